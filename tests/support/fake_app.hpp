/*
 * Test doubles for the desktop, and a box for a call's answer. Main-thread jobs run inline and
 * blocking ones go to a real pool, so a test can read a main command's results at once but has to
 * wait on its AnswerBox for a task's. Tests steer the fakes by setting public fields such as
 * tray_possible or clipboard_failure, and read the outcome from others.
 */
#pragma once
// An App without a desktop for unit tests: records what the commands did to the window, tray,
// notifications and events, and runs blocking work on real threads.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "platform/blocking_pool.hpp"

namespace vostrel::testing_support {

class FakeTray final : public TrayIcon {
 public:
  Result<void> set_title(std::optional<std::string> title) override {
    // Refuses before assigning, so the earlier title stays.
    if (fail_title) return fail("tray title refused");
    this->title = std::move(title);
    return {};
  }
  Result<void> set_tooltip(std::string tooltip) override {
    this->tooltip = std::move(tooltip);
    return {};
  }
  std::optional<std::string> title;
  std::string tooltip;
  bool fail_title = false;
  std::function<void(const TrayEvent&)> on_event;
};

class FakeApp : public App {
 public:
  // Runs on the calling thread, so a job posted by a task runs on that task's pool thread.
  void post_main(std::function<void()> job) override { job(); }
  void spawn_blocking(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex);
      // Counted before the job is queued, so whoever has a task's answer also sees the task
      // counted.
      ++tasks_spawned;
    }
    pool.spawn(std::move(job));
  }
  void emit_all(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(event, payload);
  }
  bool main_window_in_view() override { return in_view; }
  void show_main_window() override { ++windows_shown; }
  Result<void> create_tray_icon(TrayOptions options) override {
    if (!tray_possible) return fail("no session bus");
    // A second call replaces the tray, and pointers from tray_icon to the first one are then
    // dangling.
    tray = std::make_unique<FakeTray>();
    tray->tooltip = options.tooltip;
    tray->on_event = std::move(options.on_event);
    return {};
  }
  // Null for any other id, and for "inbox" until create_tray_icon has succeeded.
  TrayIcon* tray_icon(const std::string& id) override { return id == "inbox" ? tray.get() : nullptr; }
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex);
    notifications.emplace_back(title, body);
  }
  Result<void> clipboard_write(const std::string& text) override {
    clipboard = text;
    return {};
  }
  void clipboard_read(std::function<void(Result<std::string>)> done) override {
    // Either way done is called once, before clipboard_read returns.
    if (clipboard_failure) return done(fail(*clipboard_failure));
    done(clipboard);
  }
  std::optional<std::filesystem::path> resource_dir() override { return resources; }
  Result<std::filesystem::path> app_data_dir() override { return data; }
  std::filesystem::path executable_path() override { return "/nonexistent/vostrel-desktop"; }
  // Must not return, so it throws; a test sees a restart as an exception.
  [[noreturn]] void restart() override { throw std::runtime_error("restart"); }

  // Guards tasks_spawned, events and notifications. The other fields are used without it, so set
  // them before a call and read them after its answer.
  std::mutex mutex;
  BlockingPool pool;
  int tasks_spawned = 0;
  int windows_shown = 0;
  bool in_view = true;
  bool tray_possible = true;
  std::unique_ptr<FakeTray> tray;
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<std::string, std::string>> notifications;
  std::string clipboard;
  std::optional<std::string> clipboard_failure;
  std::optional<std::filesystem::path> resources;
  std::filesystem::path data = "/nonexistent/data";
};

// Collects the one answer of a page call, waiting for it when the call ran as a task.
class AnswerBox {
 public:
  std::function<void(Result<Json>)> reply() {
    // Captures this, so the box must outlive the call's answer.
    return [this](Result<Json> answer) {
      std::lock_guard lock(mutex_);
      // Every answer is kept, so count() would reveal a second reply to one call.
      answers_.push_back(std::move(answer));
      // Notified under the lock, so a waiter can't return and destroy the box while notify_all is
      // still running.
      ready_.notify_all();
    };
  }
  Result<Json> wait() {
    std::unique_lock lock(mutex_);
    // The condition also covers an answer that came before the wait. There is no time limit: a
    // call that never answers blocks here.
    ready_.wait(lock, [&] { return !answers_.empty(); });
    return answers_.front();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Result<Json>> answers_;
};

}  // namespace vostrel::testing_support
