// The desktop host with the test page and a few test commands in front of the real command table and
// setup hook: what the window tests and benchmarks drive through WebDriver.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "platform/gtk/host.hpp"
#include "shell/commands.hpp"
#include "shell/start.hpp"
#include "shell/tray.hpp"

namespace vostrel {
namespace {

// Forwards to the host and counts what the tests must see happen.
class RecordingApp final : public App {
 public:
  // Keeps a reference and not a copy, so the wrapped app must outlive this object.
  explicit RecordingApp(App& inner) : inner_(inner) {}
  void post_main(std::function<void()> job) override { inner_.post_main(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { inner_.spawn_blocking(std::move(job)); }
  void emit_all(const std::string& event, const Json& payload) override { inner_.emit_all(event, payload); }
  bool main_window_in_view() override { return inner_.main_window_in_view(); }
  void show_main_window() override {
    // Counted before the call is forwarded, so the request counts whatever the host does with it.
    ++shown;
    inner_.show_main_window();
  }
  Result<void> create_tray_icon(TrayOptions options) override { return inner_.create_tray_icon(std::move(options)); }
  TrayIcon* tray_icon(const std::string& id) override { return inner_.tray_icon(id); }
  void notify(const std::string& title, const std::string& body) override { inner_.notify(title, body); }
  Result<void> clipboard_write(const std::string& text) override { return inner_.clipboard_write(text); }
  void clipboard_read(std::function<void(Result<std::string>)> done) override {
    inner_.clipboard_read(std::move(done));
  }
  std::optional<std::filesystem::path> resource_dir() override { return inner_.resource_dir(); }
  Result<std::filesystem::path> app_data_dir() override { return inner_.app_data_dir(); }
  std::filesystem::path executable_path() override { return inner_.executable_path(); }
  [[noreturn]] void restart() override {
    inner_.restart();
    // Keeps the `[[noreturn]]` promise should the forwarded call come back.
    std::abort();
  }

  std::atomic<int> shown{0};

 private:
  App& inner_;
};

// Empty until the setup hook runs, because the wrapper needs the host's `App` to refer to. Code
// that may run earlier has to test it first.
std::optional<RecordingApp> recording;
std::mutex held_mutex;
// A single slot, guarded by `held_mutex`: a second "hold" overwrites the reply of the first, which
// then goes unanswered by this code.
std::function<void(Result<Json>)> held_reply;
// Shared between the commands and the worker that sends the drip, hence atomic.
std::atomic<bool> drip_running{false};
std::atomic<std::uint64_t> drip_sent{0};

// System time rather than a steady clock, so the figures can be compared with times taken in other
// processes. Fractions of a millisecond are kept.
double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

Result<Json> as_json(Result<std::string> text) {
  if (!text) return fail(text.error());
  return Json(*text);
}

// Handles the commands meant for tests and returns true, or returns false with `call` untouched so
// that the caller can still pass it on whole. Branches that finish later move `call.reply` into
// the callback or job that answers.
bool test_command(App& app, PageCall& call) {
  const std::string& cmd = call.cmd;
  if (cmd == "echo") {
    call.reply(call.args);
  } else if (cmd == "fail") {
    call.reply(fail(call.args.value("text", "")));
  } else if (cmd == "never") {
    // Dropped unanswered: the host must still answer the page.
  } else if (cmd == "hold") {
    std::lock_guard lock(held_mutex);
    held_reply = std::move(call.reply);
  } else if (cmd == "release_hold") {
    std::function<void(Result<Json>)> reply;
    {
      std::lock_guard lock(held_mutex);
      // Taken out under the lock but called after it is released, so a reply that leads to another
      // "hold" can't deadlock on `held_mutex`.
      reply = std::move(held_reply);
    }
    if (reply) reply(Json("late"));
    // Tells the page whether a held reply was there to release. `reply` was called and not moved
    // from, so it still tests true.
    call.reply(Json(static_cast<bool>(reply)));
  } else if (cmd == "burst") {
    // Events from a worker thread, then the answer.
    auto channel = call.channel(call.args.at("channel").at("__channel__").get<std::uint32_t>());
    auto count = call.args.value("count", 0);
    // The reply travels with the job and is called after the loop, so the answer follows the last
    // event. A count of 3 sends n = 0, 1, 2 and then answers {"sent": 3}.
    app.spawn_blocking([channel, count, reply = std::move(call.reply)] {
      for (int i = 0; i < count; ++i) channel->send(Json{{"kind", "n"}, {"n", i}});
      reply(Json{{"sent", count}});
    });
  } else if (cmd == "drip") {
    auto channel = call.channel(call.args.at("channel").at("__channel__").get<std::uint32_t>());
    // Set before the worker starts; otherwise its loop could see false and end at once.
    drip_running = true;
    drip_sent = 0;
    app.spawn_blocking([channel] {
      while (drip_running) {
        channel->send(Json{{"kind", "drip"}, {"n", drip_sent.load()}});
        ++drip_sent;
        // Paced, so the page's reload competes with a steady stream rather than a flood.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Answered straight away, while the worker goes on until "drip_stop".
    call.reply(Json(nullptr));
  } else if (cmd == "drip_stop") {
    drip_running = false;
    // The count at this moment. The worker may be in the middle of a pass and send one more event.
    call.reply(Json(drip_sent.load()));
  } else if (cmd == "shown_count") {
    call.reply(Json(recording ? recording->shown.load() : 0));
  } else if (cmd == "clipboard_copy") {
    auto written = app.clipboard_write(call.args.value("text", ""));
    call.reply(written ? Result<Json>(nullptr) : fail(written.error()));
  } else if (cmd == "clipboard_paste") {
    app.clipboard_read([reply = std::move(call.reply)](Result<std::string> text) { reply(as_json(text)); });
  } else if (cmd == "clipboard_paste_from_worker") {
    // The same read begun off the main thread. `app` is captured by reference and must outlive the
    // job; the inner callback copies `reply`, which is const inside this lambda.
    app.spawn_blocking([&app, reply = std::move(call.reply)] {
      app.clipboard_read([reply](Result<std::string> text) { reply(as_json(text)); });
    });
  } else if (cmd == "mark") {
    std::cout << Json{{"mark", call.args.value("label", "")}, {"at", wall_ms()}}.dump() << std::endl;
    call.reply(Json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace vostrel

// Wires the hooks and hands over to the host. The test commands get the first look at a page call,
// and the JSON lines on standard output mark the start and the exit for whoever launched the
// process.
int main(int argc, char** argv) {
  using namespace vostrel;
  auto states = shell::ManagedStates::create();
  HostHooks hooks{
      .setup =
          [states](App& app) {
            // The wrapper must exist before the setup, so that what the setup builds on holds the
            // counting app and not the bare one.
            recording.emplace(app);
            return shell::setup_app(*recording, states);
          },
      .page_load_started = [states](App&) { shell::release_app_states(states); },
      .invoke =
          [states](App& app, PageCall call) {
            // A call that arrives before the setup falls back to the host's own app.
            App& used = recording ? static_cast<App&>(*recording) : app;
            if (test_command(used, call)) return true;
            return shell::invoke_handler(used, states, std::move(call));
          },
      .exit =
          [states](App&) {
            shell::on_exit(states);
            // Printed after the shell's exit work, so a reader of the line knows that `on_exit`
            // has returned.
            std::cout << Json{{"exit", true}}.dump() << std::endl;
          },
  };
  Json args(std::vector<std::string>(argv + 1, argv + argc));
  // Printed before the host starts, so that the time can serve as the zero point of a start-up
  // measurement.
  std::cout << Json{{"started", wall_ms()}, {"pid", getpid()}, {"args", args}}.dump() << std::endl;
  return run_host(embedded_assets(), std::move(hooks));
}
