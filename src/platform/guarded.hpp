#pragma once
#include <exception>
#include <mutex>
#include <utility>

#include "platform/result.hpp"

namespace vostrel {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind a mutex that remembers when a holder left by an exception, so later users can answer
// that instead of working on a half-changed value.
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), entry_(other.entry_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > entry_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& owner) : owner_(&owner), lock_(owner.mutex_), entry_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int entry_;
  };

  // Fails with kPoisonedLock when an earlier holder threw.
  Result<Lock> lock() {
    Lock held(*this);
    if (poisoned_) return fail(kPoisonedLock);
    return held;
  }

  // For users that must carry on even after a holder failed.
  Lock lock_anyway() { return Lock(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace vostrel
