/*
 * Turns a view's events and status into JSON and puts the events on the page's channel. A channel
 * that throws loses the event here, so a failed send doesn't reach the thread that reported it.
 * Output can carry a callback that tells the view its bytes were taken. Beside that stand small
 * rules for views: size bounds, a text set once and the copy limit.
 */
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "daemon/engine.hpp"
#include "pty_view/pty_views.hpp"

namespace vostrel::pty_view {

Json to_json(const ViewStatus& status) {
  if (status.kind == ViewStatus::Kind::Ready) return Json{{"kind", "ready"}, {"tmux", status.text}};
  return Json{{"kind", "unusable"}, {"message", status.text}};
}

namespace {

// Terminal output is raw bytes, and a read can end inside a UTF-8 character, so it travels as
// base64.
Json data_json(std::string_view bytes) {
  auto raw = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return Json{{"kind", "data"}, {"data", daemon::base64_encode(raw)}};
}

void deliver(const ChannelPtr& channel, Json event) {
  try {
    channel->send(std::move(event));
  } catch (...) {
  }
}

}  // namespace

void send_view_event(const ChannelPtr& channel, const ViewEvent& event) {
  deliver(channel, to_json(event));
}
void send_view_output(const ChannelPtr& channel, std::string_view bytes, std::function<void()> taken) {
  if (!taken) return deliver(channel, data_json(bytes));
  try {
    channel->send_then(data_json(bytes), taken);
  } catch (...) {
    // Without this call the lost bytes would stay counted against the view's output window.
    // `taken` is passed above without a move, so it can still be called.
    taken();  // not sent: nothing is out
  }
}

Json to_json(const ViewEvent& event) {
  struct Writer {
    Json operator()(const OpenEvent&) const { return Json{{"kind", "open"}}; }
    Json operator()(const CropEvent& crop) const {
      return Json{{"kind", "crop"},
                  {"cols", crop.cols},
                  {"left", crop.left},
                  {"width", crop.width ? Json(*crop.width) : Json(nullptr)}};
    }
    Json operator()(const DataEvent& data) const { return data_json(data.bytes); }
    Json operator()(const ExitEvent& exit) const { return Json{{"kind", "exit"}, {"code", exit.code}}; }
    Json operator()(const ErrorEvent& error) const {
      return Json{{"kind", "error"}, {"message", error.message}};
    }
  };
  return std::visit(Writer{}, event);
}

ViewSize clamp_view_size(std::uint16_t cols, std::uint16_t rows) {
  // A width of 0 becomes 1, and 5000 becomes 1000.
  auto clamp = [](std::uint16_t value) { return std::clamp<std::uint16_t>(value, 1, 1000); };
  return {clamp(cols), clamp(rows)};
}

std::optional<std::string> SetOnceText::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::string SetOnceText::set_if_empty(std::string text) {
  std::lock_guard lock(mutex_);
  // The first text wins and every caller gets the stored one, so two threads that looked it up at
  // once go on with the same value.
  if (!value_) value_ = std::move(text);
  return *value_;
}

std::optional<std::string> copy_refusal(std::string_view text) {
  // Counts bytes, not characters; a text of exactly the limit passes.
  if (text.size() <= kCopyLimit) return std::nullopt;
  return fmt::format("not copied: {} bytes is more than a view copies ({})", text.size(), kCopyLimit);
}

}  // namespace vostrel::pty_view
