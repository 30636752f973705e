#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::gtk {

// A call bigger than this is refused before it is parsed further.
inline constexpr std::size_t kMaxCallBytes = 16 * 1024 * 1024;

struct CallRequest {
  std::string cmd;
  Json args;
};

// The page posts {cmd, args}; `message_json` is that value as JSON text.
Result<CallRequest> parse_call(std::string_view message_json);

// What the page's promise resolves with: {"ok": answer} or {"err": "text"}.
std::string reply_envelope(const Result<Json>& answer);

std::string command_not_found_text(std::string_view cmd);

// Wraps `deliver` so that it runs exactly once: the first answer wins, later ones are dropped, and a
// reply that is dropped unanswered answers "<cmd> ended without an answer".
std::function<void(Result<Json>)> reply_once(std::string cmd, std::function<void(Result<Json>)> deliver);

// One FIFO from any thread to the main thread. Jobs run in the order posted; page messages (channel
// events and events to all windows) are gathered into one batch per turn, and a batch is handed over
// before any job that was posted after its messages, so the page sees everything in order.
class MainQueue {
 public:
  // `schedule` asks the main loop to call drain() once; it is called when the queue turns non-empty.
  // `deliver` hands one batch (a JSON array text) to the page; `generation` names the current page.
  // `deliver` calls its second argument once the page has run the batch (or the batch was dropped).
  using Deliver = std::function<void(std::string batch, std::function<void()> delivered)>;
  MainQueue(std::function<void()> schedule, Deliver deliver, std::function<std::uint64_t()> generation);

  void post(std::function<void()> job);
  // Runs `job` at once when called on the main thread outside drain() with nothing queued, where it can't
  // overtake anything; otherwise posts it.
  void run_or_post(std::function<void()> job, bool on_main_thread);
  // A message for the page of `generation`; dropped at delivery if another page has loaded since.
  // `taken`, when given, runs once the page has run the message's batch or the message was dropped.
  void post_message(std::uint64_t generation, Json message, std::function<void()> taken = {});

  // On the main thread: runs what was queued until now.
  void drain();

 private:
  struct Message {
    std::uint64_t generation;
    Json body;
    std::function<void()> taken;
  };
  using Item = std::variant<std::function<void()>, Message>;

  std::function<void()> schedule_;
  Deliver deliver_;
  std::function<std::uint64_t()> generation_;
  std::mutex mutex_;
  std::deque<Item> items_;
  bool draining_ = false;  // main thread only
};

}  // namespace vostrel::gtk
