#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/channel.hpp"

namespace vostrel::testing {

// Keeps every event and lets a test wait for one.
class RecordingChannel final : public Channel {
 public:
  std::uint32_t id() const override { return 1; }
  void send(Json event) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  // Waits until an event satisfies `match`; fails the test after a minute.
  Json wait_for(const std::function<bool(const Json&)>& match) {
    std::unique_lock lock(mutex_);
    Json found;
    bool seen = changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const auto& event : events_)
        if (match(event)) {
          found = event;
          return true;
        }
      return false;
    });
    return seen ? found : Json(nullptr);
  }
  Json wait_for_kind(const std::string& kind) {
    return wait_for([&](const Json& event) { return event.value("kind", "") == kind; });
  }
  Json wait_for_text(const std::string& text) {
    return wait_for([&](const Json& event) {
      return event.value("kind", "") == "text" && event.value("data", "") == text;
    });
  }
  bool wait_for_count(std::size_t count) {
    return wait_until([&](const std::vector<Json>& events) { return events.size() >= count; });
  }
  // Waits until `done` holds for all events so far (it runs under the channel's lock); false after a minute.
  bool wait_until(const std::function<bool(const std::vector<Json>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done(events_); });
  }
  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
};

}  // namespace vostrel::testing
