#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace vostrel {

enum class FdWait { Readable, Writable };

// The main thread's loop as the subsystems see it: posts, blocking work, and waits on a descriptor that
// never block the main thread.
class MainLoop {
 public:
  virtual ~MainLoop() = default;

  // Runs `job` on the main thread after the work queued before it.
  virtual void post_main(std::function<void()> job) = 0;
  // Runs `job` on the blocking pool.
  virtual void spawn_blocking(std::function<void()> job) = 0;
  // Called on the main thread only. Runs `done` there once: true when `fd` is ready (an error or a hang-up
  // counts as ready: the next read or write tells which), false once `deadline` passed first. This default
  // waits on the blocking pool; a loop that can watch descriptors itself overrides it.
  virtual void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                        std::function<void(bool ready)> done);
};

// A main loop on poll(2) for hosts without GLib (the command driver, tests): jobs posted from any thread
// and descriptor watches, run on the thread that calls `run_until`.
class PollLoop {
 public:
  PollLoop();
  ~PollLoop();
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void post(std::function<void()> job);
  // From the loop's own thread.
  void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                std::function<void(bool ready)> done);
  // Runs jobs and watches until `done` holds with no job queued; `done` is checked after every job and
  // after every `wake`. False when `give_up` came first.
  bool run_until(const std::function<bool()>& done,
                 std::optional<std::chrono::steady_clock::time_point> give_up = std::nullopt);
  // Makes `run_until` look at its condition again.
  void wake();
  std::size_t watch_count() const { return watches_.size(); }

 private:
  struct Watch {
    int fd;
    FdWait wait;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> done;
  };
  void run_watches(int timeout_ms);
  // With `mutex_` held: one write to the event descriptor until the loop has read it.
  void wake_locked();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  int wake_fd_ = -1;
  bool wake_pending_ = false;
  std::uint64_t next_watch_ = 0;
  std::map<std::uint64_t, Watch> watches_;
};

}  // namespace vostrel
