/*
 * Two reader threads split the child's output into lines and store them under one mutex; test code
 * sends calls and blocks on a condition variable until the wanted answer or event is there.
 * Answers are removed when taken, events are kept. When the driver's standard output ends, every
 * waiter is released, so a driver that dies gives null results instead of a hang.
 */
#pragma once
// Runs the command driver (build/vostrel-driver) as a child and speaks its line protocol: calls by id,
// answers and channel events as they come.
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "platform/process.hpp"

namespace vostrel::testing {

class DriverClient {
 public:
  explicit DriverClient(const std::string& driver) {
    auto started = start_process(ProcessSpec{.program = driver,
                                             .stdin_mode = Stdio::Pipe,
                                             .stdout_mode = Stdio::Pipe,
                                             .stderr_mode = Stdio::Pipe});
    if (!started) throw std::runtime_error(started.error());
    child_.emplace(std::move(*started));
    input_ = child_->take_stdin();
    // Each thread owns the descriptor it takes here, and `read_lines` closes it at the end.
    reader_ = std::thread([this, fd = child_->take_stdout()] { read_lines(fd, false); });
    errors_ = std::thread([this, fd = child_->take_stderr()] { read_lines(fd, true); });
  }
  ~DriverClient() {
    // Closing the input comes first, as it tells the driver to finish. The joins return only once
    // both output pipes have ended, so a driver that ignores the end of its input would block
    // here.
    close_input();
    reader_.join();
    errors_.join();
    (void)child_->wait();
  }

  // Sends one call and gives its id; `answer` waits for it.
  int send(const std::string& cmd, Json args = Json::object()) {
    int id;
    {
      std::lock_guard lock(mutex_);
      id = next_call_++;
    }
    std::string line = Json{{"call", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
    // Writing has its own mutex: with `mutex_` held during a blocked write, the readers couldn't
    // store lines, and both pipes could fill up. It also keeps calls from several threads from
    // mixing within a line.
    std::lock_guard writing(write_mutex_);
    for (std::size_t done = 0; done < line.size();) {
      ssize_t wrote = ::write(input_, line.data() + done, line.size() - done);
      if (wrote <= 0) break;
      done += static_cast<std::size_t>(wrote);
    }
    return id;
  }
  // Each answer can be taken once. Asking again for the same id waits until the driver ends and
  // then gives null.
  Json answer(int id) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answers_.contains(id) || ended_; });
    auto found = answers_.find(id);
    if (found == answers_.end()) return nullptr;
    Json answer = std::move(found->second);
    answers_.erase(found);
    return answer;
  }
  Json call(const std::string& cmd, Json args = Json::object()) { return answer(send(cmd, std::move(args))); }

  // Waits until channel `k` has an event that satisfies `match`.
  Json wait_for_event(int channel, const std::function<bool(const Json&)>& match) {
    std::unique_lock lock(mutex_);
    Json found;
    changed_.wait(lock, [&] {
      // The scan starts at the channel's first event each time, so an event that came before the
      // call, or that matched an earlier wait, satisfies it too.
      for (const auto& event : events_[channel])
        if (match(event)) {
          found = event;
          return true;
        }
      return ended_;
    });
    return found;
  }
  std::size_t event_count(int channel) {
    std::lock_guard lock(mutex_);
    return events_[channel].size();
  }

  // The driver's process, to signal it or wait for its end.
  Child& process() { return *child_; }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    // The -1 makes a second call harmless, such as the destructor's after a test has closed the
    // input itself.
    input_ = -1;
  }
  // Everything the driver wrote, for checks that something never appears.
  std::string transcript() {
    std::lock_guard lock(mutex_);
    return transcript_;
  }

 private:
  void read_lines(int fd, bool is_stderr) {
    std::string pending;
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      std::size_t end;
      // One read may hold several lines or part of one: after "ab\ncd", "ab" is handled and "cd"
      // stays pending until its line feed comes.
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        transcript_ += line + "\n";
        if (is_stderr) continue;
        // With exceptions off, a line that isn't JSON gives a value without keys; it stays in the
        // transcript and is otherwise ignored.
        Json message = Json::parse(line, nullptr, false);
        if (message.contains("call") && message["call"].is_number())
          answers_[message["call"].get<int>()] = message;
        else if (message.contains("channel"))
          events_[message["channel"].get<int>()].push_back(message["event"]);
        changed_.notify_all();
      }
    }
    ::close(fd);
    // Only the end of standard output counts, because answers and events arrive there alone.
    if (!is_stderr) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
  }

  std::optional<Child> child_;
  int input_ = -1;
  std::thread reader_;
  std::thread errors_;
  std::mutex mutex_;
  std::mutex write_mutex_;
  std::condition_variable changed_;
  std::map<int, Json> answers_;
  std::map<int, std::vector<Json>> events_;
  std::string transcript_;
  int next_call_ = 1;
  bool ended_ = false;
};

}  // namespace vostrel::testing
