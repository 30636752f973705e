/*
 * Runs blocking jobs on detached threads that share one mutex-guarded queue, adding a thread when
 * too few are idle and letting a thread go after a quiet spell.
 */
#include "platform/blocking_pool.hpp"

#include <thread>

namespace vostrel {

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  // Detached threads can't be joined, so the count reaching zero stands in for it; queued jobs
  // still run first.
  drained_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A woken thread counts as idle until it has the lock again, so idle threads are compared with
  // queued jobs: with one idle and two queued, a new thread starts.
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker(); }).detach();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void BlockingPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      bool woke = wake_.wait_for(lock, idle_timeout_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke || (stopping_ && jobs_.empty())) break;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // A job that throws must not take the pool down; its caller answers from inside the job.
    try {
      job();
    } catch (...) {
    }
    job = nullptr;
    lock.lock();
  }
  --threads_;
  drained_.notify_all();
}

}  // namespace vostrel
