/*
 * Checks the JSON calls a page makes, wraps answers for it, and queues work for the main thread.
 * MainQueue keeps jobs and page messages in one list, so they come out in posting order. A post
 * that finds the list empty calls schedule_; drain then takes the whole list, runs the jobs and
 * delivers the messages between them as JSON arrays. The mutex guards just the list, and callbacks
 * run outside it.
 */
#include "platform/gtk/page_bridge.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace vostrel::gtk {

Result<CallRequest> parse_call(std::string_view message_json) {
  if (message_json.size() > kMaxCallBytes)
    return fail(fmt::format("call refused: {} bytes is more than the limit of {}", message_json.size(),
                            kMaxCallBytes));
  Json message = Json::parse(message_json, nullptr, false);
  if (message.is_discarded()) return fail("malformed call: not JSON");
  if (!message.is_object()) return fail("malformed call: expected an object {cmd, args}");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("malformed call: cmd must be a string");
  CallRequest request{cmd->get<std::string>(), Json::object()};
  // Absent args leave the empty object; a present null is refused like any other non-object.
  if (auto args = message.find("args"); args != message.end()) {
    if (!args->is_object())
      return fail(fmt::format("malformed call of {}: args must be an object", request.cmd));
    request.args = std::move(*args);
  }
  return request;
}

std::string reply_envelope(const Result<Json>& answer) {
  Json envelope = answer ? Json{{"ok", *answer}} : Json{{"err", answer.error()}};
  // Invalid UTF-8 is replaced, since a strict dump would throw.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string command_not_found_text(std::string_view cmd) {
  return fmt::format("Command {} not found", cmd);
}

// Copies of the returned function share one Once, so the first answer wins. If the last copy goes
// away unused, the destructor delivers an error and the call still ends.
std::function<void(Result<Json>)> reply_once(std::string cmd, std::function<void(Result<Json>)> deliver) {
  struct Once {
    std::string cmd;
    std::function<void(Result<Json>)> deliver;
    std::atomic<bool> answered{false};
    void answer(Result<Json> result) {
      if (!answered.exchange(true)) deliver(std::move(result));
    }
    ~Once() { answer(fail(fmt::format("{} ended without an answer", cmd))); }
  };
  auto once = std::make_shared<Once>();
  once->cmd = std::move(cmd);
  once->deliver = std::move(deliver);
  return [once](Result<Json> result) { once->answer(std::move(result)); };
}

MainQueue::MainQueue(std::function<void()> schedule, Deliver deliver,
                     std::function<std::uint64_t()> generation)
    : schedule_(std::move(schedule)), deliver_(std::move(deliver)), generation_(std::move(generation)) {}

void MainQueue::post(std::function<void()> job) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = items_.empty();
    items_.emplace_back(std::move(job));
  }
  // Later posts ride on the drain already scheduled. The lock is released first, so schedule_ may
  // use the queue.
  if (was_empty) schedule_();
}

void MainQueue::run_or_post(std::function<void()> job, bool on_main_thread) {
  // During a drain items_ can be empty while older items still wait in the drain's local list, so
  // running inline would overtake them.
  if (on_main_thread && !draining_) {
    std::unique_lock lock(mutex_);
    if (items_.empty()) {
      lock.unlock();
      return job();
    }
  }
  post(std::move(job));
}

void MainQueue::post_message(std::uint64_t generation, Json message, std::function<void()> taken) {
  bool was_empty;
  {
    std::lock_guard lock(mutex_);
    was_empty = items_.empty();
    items_.emplace_back(Message{generation, std::move(message), std::move(taken)});
  }
  if (was_empty) schedule_();
}

void MainQueue::drain() {
  std::deque<Item> items;
  {
    std::lock_guard lock(mutex_);
    // Jobs can post while the drain runs; the first such post finds items_ empty and schedules
    // another drain.
    items.swap(items_);
  }
  // Jobs left in `items` were posted before whatever a job runs now: nothing may overtake them.
  draining_ = true;
  struct Drained {
    bool& draining;
    ~Drained() { draining = false; }
  } drained{draining_};
  std::string batch;
  std::vector<std::function<void()>> takens;  // of the messages in `batch`
  auto hand_over = [&] {
    if (batch.empty()) return;
    batch += ']';
    std::function<void()> delivered;
    if (!takens.empty())
      delivered = [takens = std::exchange(takens, {})] {
        for (const auto& taken : takens) taken();
      };
    deliver_(std::move(batch), std::move(delivered));
    // A moved-from string has no guaranteed content, and an empty batch is what starts the next
    // array.
    batch.clear();
  };
  for (auto& item : items) {
    if (auto* job = std::get_if<std::function<void()>>(&item)) {
      // Earlier messages go out before the job: M1, M2, job, M3 gives [M1,M2], the job, then [M3].
      hand_over();
      // A throwing job must not take the main loop down with it.
      try {
        (*job)();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "vostrel: a main-thread job failed: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "vostrel: a main-thread job failed\n");
      }
      continue;
    }
    auto& message = std::get<Message>(item);
    // Read per message: a job above may have started a new page.
    if (message.generation != generation_()) {
      // A message for another page generation is dropped, but taken still runs, at once rather
      // than through the delivered callback.
      if (message.taken) message.taken();
      continue;
    }
    if (message.taken) takens.push_back(std::move(message.taken));
    batch += batch.empty() ? '[' : ',';
    batch += message.body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  hand_over();
}

}  // namespace vostrel::gtk
