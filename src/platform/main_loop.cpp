/*
 * Waits on descriptors for the main thread in two ways: the `MainLoop` default hands the wait to
 * the blocking pool and posts the result back, while `PollLoop` polls its watches itself.
 * `PollLoop` empties its job queue first and sleeps in poll(2) only when no job is left. Other
 * threads reach it through the locked queue and an event descriptor that ends the sleep; the
 * watches have no lock and belong to the loop's thread.
 */
#include "platform/main_loop.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

#include "platform/tcp.hpp"

namespace vostrel {
namespace {

using Clock = std::chrono::steady_clock;

short poll_events(FdWait wait) {
  return wait == FdWait::Readable ? POLLIN : POLLOUT;
}

// Milliseconds until `deadline`, rounded up so a wait never ends just before it.
int ms_until(Clock::time_point deadline) {
  // 0.2 ms left gives 1, a passed deadline gives 0, and a very distant one is capped so that the
  // cast fits.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

}  // namespace

void MainLoop::watch_fd(int fd, FdWait wait, Clock::time_point deadline, std::function<void(bool)> done) {
  spawn_blocking([this, fd, wait, deadline, done = std::move(done)]() mutable {
    auto waited = wait_ready(fd, wait, deadline);
    // An error counts as ready: the next read or write tells what went wrong.
    bool ready = waited || waited.error().kind != IoKind::TimedOut;
    post_main([ready, done = std::move(done)] { done(ready); });
  });
}

PollLoop::PollLoop() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_fd_ < 0) throw std::runtime_error("the main loop has no event descriptor");
}

PollLoop::~PollLoop() {
  ::close(wake_fd_);
}

void PollLoop::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  wake_locked();
}

void PollLoop::wake() {
  std::lock_guard lock(mutex_);
  wake_locked();
}

void PollLoop::wake_locked() {
  if (wake_pending_) return;
  wake_pending_ = true;
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void PollLoop::watch_fd(int fd, FdWait wait, Clock::time_point deadline, std::function<void(bool)> done) {
  watches_.emplace(next_watch_++, Watch{fd, wait, deadline, std::move(done)});
}

bool PollLoop::run_until(const std::function<bool()>& done, std::optional<Clock::time_point> give_up) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    // Runs with the mutex released, so a job may itself call `post` or `wake`.
    if (job) {
      job();
      continue;
    }
    if (done()) return true;
    if (give_up && Clock::now() >= *give_up) return false;
    // -1 means no limit. With `give_up` 500 ms away and a watch due in 200, the wait is 200. A job
    // posted after the queue was seen empty still ends the wait through the event descriptor.
    int timeout_ms = give_up ? ms_until(*give_up) : -1;
    for (const auto& [id, watch] : watches_)
      timeout_ms = timeout_ms < 0 ? ms_until(watch.deadline) : std::min(timeout_ms, ms_until(watch.deadline));
    run_watches(timeout_ms);
  }
}

void PollLoop::run_watches(int timeout_ms) {
  std::vector<pollfd> polled{{wake_fd_, POLLIN, 0}};
  // `ids[i]` belongs to `polled[i + 1]`, as the first slot is the wake descriptor.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, watch] : watches_) {
    polled.push_back({watch.fd, poll_events(watch.wait), 0});
    ids.push_back(id);
  }
  if (::poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) return;
  if (polled[0].revents) {
    std::uint64_t count;
    // Reading and clearing the flag under one lock keeps a new wake from falling between them and
    // being lost.
    std::lock_guard lock(mutex_);
    (void)!::read(wake_fd_, &count, sizeof count);
    wake_pending_ = false;
  }
  auto now = Clock::now();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto found = watches_.find(ids[i]);
    if (found == watches_.end()) continue;
    bool ready = polled[i + 1].revents != 0;
    if (!ready && now < found->second.deadline) continue;
    // Taken out before it is called, so it runs once and may add new watches.
    auto callback = std::move(found->second.done);
    watches_.erase(found);
    callback(ready);
  }
}

}  // namespace vostrel
