#pragma once
// Helpers of the terminal view tests: a channel that records events, a private tmux server, and a tmux
// stand-in that records its argument vectors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/stream_support.hpp"
#include "platform/channel.hpp"
#include "platform/main_loop.hpp"
#include "platform/process.hpp"

namespace vostrel::testing_support {

inline std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::string out;
  int bits = 0, buffer = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

using testing::RecordingChannel;

inline bool saw(const Json& event) {
  return !event.is_null();
}

// The bytes of every data event, in order.
inline std::string output_of(const std::vector<Json>& events) {
  std::string out;
  for (const auto& event : events)
    if (event["kind"] == "data") out += base64_decode(event["data"].get<std::string>());
  return out;
}

inline bool wait_for_output(RecordingChannel& channel, const std::string& text) {
  return channel.wait_until(
      [&](const std::vector<Json>& events) { return output_of(events).find(text) != std::string::npos; });
}

// A main loop on a thread of its own, as the app's main loop reads views: jobs and descriptor watches.
class LoopThread final : public MainLoop {
 public:
  LoopThread() : thread_([this] { loop_.run_until([this] { return stopping_.load(); }); }) {}
  ~LoopThread() override {
    stopping_ = true;
    loop_.wake();
    thread_.join();
  }
  void post_main(std::function<void()> job) override { loop_.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
  // From the loop's thread only, as the app's.
  void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                std::function<void(bool)> done) override {
    loop_.watch_fd(fd, wait, deadline, std::move(done));
  }

 private:
  PollLoop loop_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

// A tmux server of the test's own (`-L` with a unique name, no configuration), killed at the end.
class TmuxServer {
 public:
  TmuxServer() {
    static int count = 0;
    name = "vostrel-test-" + std::to_string(current_process_id()) + "-" + std::to_string(++count);
  }
  ~TmuxServer() { (void)run({"kill-server"}); }
  ProcessOutput run(std::vector<std::string> args) const {
    std::vector<std::string> all{"-L", name, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    auto done = run_to_completion(ProcessSpec{.program = "tmux", .args = all, .env_unset = {"TMUX"}},
                                  std::chrono::seconds(20));
    return done ? *done : ProcessOutput{-1, "", done.error().text};
  }
  std::string query(std::vector<std::string> args) const {
    auto out = run(std::move(args)).stdout_bytes;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  bool has_session(const std::string& session) const {
    return run({"has-session", "-t", "=" + session}).exit_code == 0;
  }
  // Polls a tmux query until it gives `expected` (or holds it, when asked), within a bound.
  bool wait_for_query(std::vector<std::string> args, const std::string& expected, bool holds = false) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      auto answer = query(args);
      if (holds ? answer.find(expected) != std::string::npos : answer == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string name;
};

// A `tmux` first on PATH that records each argument vector (one argument a line, "--" after each run).
class RecordingTmux {
 public:
  RecordingTmux() {
    dir = std::filesystem::temp_directory_path() /
          ("vostrel-tmux-record-" + std::to_string(current_process_id()));
    std::filesystem::create_directories(dir);
    record = dir / "record";
    std::filesystem::remove(record);
    std::ofstream(dir / "tmux") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                << record.string() << "'\necho -- >> '" << record.string() << "'\n";
    std::filesystem::permissions(dir / "tmux", std::filesystem::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  ~RecordingTmux() {
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
  }
  // The recorded runs, each as its argument vector.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(record);
    std::vector<std::string> current;
    for (std::string line; std::getline(in, line);) {
      if (line == "--")
        out.push_back(std::exchange(current, {}));
      else
        current.push_back(line);
    }
    return out;
  }
  std::filesystem::path dir, record;
  std::string old_path;
};

}  // namespace vostrel::testing_support
