#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/main_loop.hpp"

namespace vostrel::gtk {

// Descriptor waits on the GLib main loop through one epoll set that the loop polls as a single source at
// high priority. A GSource per wait makes GLib wake its own poll once when the wait begins and once when it
// ends, a whole extra loop turn each time; here a wait costs one epoll_ctl to begin and one to end.
// Main thread only. One wait per descriptor at a time.
class FdWatches {
 public:
  FdWatches() = default;
  ~FdWatches();
  FdWatches(const FdWatches&) = delete;
  FdWatches& operator=(const FdWatches&) = delete;

  // Runs `done` once from the loop: true when `fd` is ready (an error or hang-up counts as ready), false
  // once `deadline` passed first. Never runs it before returning.
  void watch(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
             std::function<void(bool)> done);

  // For the loop's source: the wait until the earliest deadline (-1 for none), whether a deadline passed,
  // and the end of every wait that is ready or past its deadline.
  int timeout_ms() const;
  bool deadline_passed() const;
  void dispatch();

 private:
  struct Watch {
    int fd;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> done;
  };

  bool attach();

  int epoll_fd_ = -1;
  struct Source;
  Source* source_ = nullptr;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Watch> watches_;
};

}  // namespace vostrel::gtk
