// The command driver: the app's command table and start-up without a window. One JSON call per line on
// standard input; answers, channel events and events to all windows as JSON lines on standard output.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "platform/blocking_pool.hpp"
#include "platform/paths.hpp"
#include "shell/commands.hpp"
#include "shell/start.hpp"
#include "shell/tray.hpp"

namespace vostrel {
namespace {

// Writes each value as one whole line. Answers and channel events may come from different threads,
// so text, newline and flush go out under one lock; serialising happens before it, to keep the
// lock short.
class Output {
 public:
  void line(const Json& value) {
    // Indent -1 keeps the value on one line, and the replace handler puts U+FFFD for invalid UTF-8
    // where dump would otherwise throw, as terminal output may contain any bytes.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is fully buffered on a pipe, so without the flush a client waiting for its
    // answer could wait forever.
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// A page's event channel, tied to the page load it was opened under. It keeps references to the
// output and to the app's counter, so both must outlive it.
class DriverChannel final : public Channel {
 public:
  DriverChannel(std::uint32_t id, std::uint64_t generation, Output& out, const std::atomic<std::uint64_t>& current)
      : id_(id), generation_(generation), out_(out), current_(current) {}
  std::uint32_t id() const override { return id_; }
  void send(Json event) override {
    // Events for an earlier page are dropped. A channel opened at generation 1 falls silent once
    // __page_load has raised the counter to 2, so it can't be mistaken for a new channel with the
    // same id.
    if (current_.load() != generation_) return;
    out_.line(Json{{"channel", id_}, {"event", std::move(event)}});
  }

 private:
  std::uint32_t id_;
  std::uint64_t generation_;
  Output& out_;
  const std::atomic<std::uint64_t>& current_;
};

class DriverTray final : public TrayIcon {
 public:
  explicit DriverTray(Output& out) : out_(out) {}
  Result<void> set_title(std::optional<std::string> title) override {
    title_ = std::move(title);
    report();
    return {};
  }
  Result<void> set_tooltip(std::string tooltip) override {
    tooltip_ = std::move(tooltip);
    report();
    return {};
  }
  void report() {
    out_.line(Json{{"tray", {{"title", title_ ? Json(*title_) : Json(nullptr)}, {"tooltip", tooltip_}}}});
  }
  std::function<void(const TrayEvent&)> on_event;

 private:
  Output& out_;
  std::optional<std::string> title_;
  std::string tooltip_;
};

// Stands in for the app's window: jobs and descriptor watches go to the poll loop, blocking work
// to the pool, and what a desktop would show becomes an output line.
class DriverApp final : public App {
 public:
  explicit DriverApp(Output& out) : out_(out) {}

  void post_main(std::function<void()> job) override { loop_.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { pool_.spawn(std::move(job)); }
  void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                std::function<void(bool)> done) override {
    loop_.watch_fd(fd, wait, deadline, std::move(done));
  }
  void emit_all(const std::string& event, const Json& payload) override {
    out_.line(Json{{"event", event}, {"payload", payload}});
  }
  bool main_window_in_view() override { return in_view_; }
  void show_main_window() override { out_.line(Json{{"window", "shown"}}); }
  Result<void> create_tray_icon(TrayOptions options) override {
    tray_ = std::make_unique<DriverTray>(out_);
    tray_->on_event = std::move(options.on_event);
    return {};
  }
  // The pointer stays owned by tray_: it is null until create_tray_icon has run, and a later
  // create_tray_icon invalidates it.
  TrayIcon* tray_icon(const std::string& id) override { return id == shell::kTrayId ? tray_.get() : nullptr; }
  void notify(const std::string& title, const std::string& body) override {
    out_.line(Json{{"notification", {{"title", title}, {"body", body}}}});
  }
  Result<void> clipboard_write(const std::string& text) override {
    clipboard_ = text;
    return {};
  }
  // The driver's clipboard is its own: the page's copies and pastes round-trip without a desktop.
  void clipboard_read(std::function<void(Result<std::string>)> done) override {
    // The clipboard is read when the posted job runs, so a write made between the call and the job
    // is what `done` receives.
    post_main([this, done = std::move(done)] { done(clipboard_); });
  }
  std::optional<std::filesystem::path> resource_dir() override { return vostrel::resource_dir(); }
  Result<std::filesystem::path> app_data_dir() override { return vostrel::app_data_dir(config::kIdentifier); }
  std::filesystem::path executable_path() override { return vostrel::executable_path(); }
  [[noreturn]] void restart() override {
    out_.line(Json{{"restart", executable_path().string()}});
    // Skips destructors and stdio flushing; the restart line is already out because line()
    // flushes.
    std::_Exit(0);
  }

  // Runs main-thread jobs and descriptor watches until `done` holds with an empty queue.
  void run_main(const std::function<bool()>& done) { loop_.run_until(done); }
  void wake() { loop_.wake(); }

  std::atomic<std::uint64_t> generation{1};
  bool in_view_ = true;

 private:
  Output& out_;
  BlockingPool pool_;
  PollLoop loop_;
  std::unique_ptr<DriverTray> tray_;
  std::string clipboard_;
};

// The facility commands the page uses, answered without a desktop.
bool facility_call(DriverApp& app, const std::string& cmd, const Json& args, Json& answer) {
  // Returns false for a command it doesn't know and then leaves `answer` untouched, so the caller
  // can refuse it by name.
  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") answer = nullptr;
  else if (cmd == "plugin:notification|is_permission_granted") answer = true;
  else if (cmd == "plugin:notification|request_permission") answer = "granted";
  else if (cmd == "plugin:notification|notify") {
    app.notify(args.value("title", ""), args.value("body", ""));
    answer = nullptr;
  } else if (cmd == "plugin:dialog|open") answer = nullptr;
  else return false;
  return true;
}

}  // namespace
}  // namespace vostrel

int main(int, char**) {
  using namespace vostrel;
  // A write to a pipe or socket whose reader has gone then fails with EPIPE instead of killing the
  // driver.
  std::signal(SIGPIPE, SIG_IGN);
  // The ends of a session (SIGTERM, SIGINT, SIGHUP) are taken by one thread, which hands the exit to the
  // main loop; blocked before any thread starts, so no other thread takes them. Children start with an
  // empty mask.
  sigset_t ends;
  sigemptyset(&ends);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, signal);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  executable_path();
  Output out;
  DriverApp app(out);
  auto states = shell::ManagedStates::create();
  if (auto ready = shell::setup_app(app, states); !ready) {
    std::cerr << "vostrel: " << ready.error() << "\n";
    return 1;
  }
  // As the app's window does: the exit hook closes every view, so no view session outlives the driver.
  auto finish = [&states] {
    shell::on_exit(states);
    std::fflush(stdout);
    // Ends the process without destroying the locals of main, which the detached signal thread and
    // pool jobs may still refer to.
    std::_Exit(0);
  };
  // Takes one signal and ends. Closing the views is posted rather than done here, so on_exit runs
  // on the main loop and not beside a command in progress.
  std::thread([&app, finish, ends] {
    int signal = 0;
    if (sigwait(&ends, &signal) != 0) return;
    app.post_main(finish);
  }).detach();

  // Counts calls handed to the command table and not yet answered. It is atomic because a reply
  // may come from another thread than the one that took the call.
  std::atomic<int> pending{0};
  std::atomic<bool> input_ended{false};
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Commands are parsed and run on the main loop, in input order. The line is captured by copy
      // because the reader overwrites it with the next one.
      app.post_main([&, line] {
        Json call = Json::parse(line, nullptr, false);
        if (call.is_discarded() || !call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
          out.line(Json{{"call", nullptr}, {"err", "malformed call: expected {\"call\":N,\"cmd\":\"name\",\"args\":{}}"}});
          return;
        }
        Json id = call.value("call", Json(nullptr));
        std::string cmd = call["cmd"];
        Json args = call.value("args", Json::object());
        // Holds the id by value, since a command may answer long after this job has returned.
        auto answer = [&out, id](Result<Json> result) {
          if (result) out.line(Json{{"call", id}, {"ok", std::move(*result)}});
          else out.line(Json{{"call", id}, {"err", result.error()}});
        };
        if (cmd == "__page_load") {
          // The counter goes up before the states are released, so events that views send while
          // closing already count as the old page's and are dropped.
          app.generation++;
          shell::release_app_states(states);
          return answer(Json(nullptr));
        }
        if (cmd == "__exit") {
          // The views are closed before the answer is written, so a client that has read the
          // answer can rely on it.
          shell::on_exit(states);
          answer(Json(nullptr));
          std::fflush(stdout);
          std::_Exit(0);
        }
        if (cmd == "__window_in_view") {
          app.in_view_ = args.value("in_view", true);
          return answer(Json(nullptr));
        }
        // Applies the check a local page in the main window would meet. The driver's own
        // double-underscore commands are handled above and don't pass through it.
        if (!config::page_may_call(cmd, "main", config::PageOrigin::Local))
          return answer(fail(config::refusal_text(cmd)));
        if (cmd.starts_with("plugin:")) {
          Json result;
          if (facility_call(app, cmd, args, result)) return answer(std::move(result));
          return answer(fail(cmd + " is not available without a window"));
        }
        // Taken when the call starts, not when it makes its channel: if a page load comes in
        // between, the channel still belongs to the old page and stays silent.
        std::uint64_t generation = app.generation.load();
        PageCall page_call{
            .cmd = cmd,
            .args = args,
            .channel = [&, generation](std::uint32_t k) -> ChannelPtr {
              return std::make_shared<DriverChannel>(k, generation, out, app.generation);
            },
            .reply = [&, answer](Result<Json> result) {
              // The answer goes out before the count drops. At zero, with input ended, main may
              // leave its loop and exit the process, which would lose an answer not yet written.
              answer(std::move(result));
              if (--pending == 0) app.wake();
            }};
        // Counted before the handler runs, because it may reply before returning: the count then
        // goes 0, 1, 0 rather than below zero.
        ++pending;
        // False means the table has no such command, so the count is taken back here and the error
        // is answered directly.
        if (!shell::invoke_handler(app, states, std::move(page_call))) {
          --pending;
          answer(fail(shell::command_not_found(cmd)));
        }
      });
    }
    // Set before the wake, so the loop finds it when it looks again. Lines read earlier are
    // already posted, and the loop returns only with an empty queue, so the last commands still
    // run.
    input_ended = true;
    app.wake();
  });
  app.run_main([&] { return input_ended.load() && pending.load() == 0; });
  reader.join();
  finish();
}
