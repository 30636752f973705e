/*
 * Builds argument lists for tmux and reads what tmux prints, without running it. The output of the
 * `find_pane_args` commands goes to `choose_pane`, and the `PaneSpot` it picks feeds `attach_args`
 * and `crop_of`. `pane_fate` later reads lines of the same field format to tell whether the pane
 * still runs the same process. The parsers skip lines that don't fit the expected form instead of
 * failing.
 */
#include "pty_view/tmux_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vostrel::pty_view {
namespace {

// `choose_pane` and `pane_fate` read these fields by index (0 to 2 the ids, 3 the active flag, 4
// to 6 the columns, 7 the pid), so a change of order has to be made there too.
constexpr std::string_view kPaneFields =
    "#{session_id}\t#{window_id}\t#{pane_id}\t#{pane_active}\t#{pane_left}\t#{pane_width}\t#{window_width}\t"
    "#{pane_pid}";

// Keeps empty pieces: "a\n" gives "a" and "", and empty text gives one empty piece. The pieces
// point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The whole text must be a number that fits the type: "", "80x" and, for the default 16 bits,
// "65536" give nothing.
template <class Number = std::uint16_t>
std::optional<Number> number(std::string_view text) {
  Number value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// tmux's ids: a sigil and digits ($1 session, @2 window, %3 pane).
bool is_tmux_id(std::string_view id, char sigil) {
  return id.size() > 1 && id[0] == sigil &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string quoted_page_text(std::string_view value) {
  // `replace` substitutes invalid UTF-8, where the default handler would throw while a message is
  // being built.
  return Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Answers the reason to refuse the text, or nothing when it passes.
std::optional<std::string> unsafe_tmux_text(std::string_view label, std::string_view value) {
  if (value.empty()) return fmt::format("the pane's {} is empty", label);
  // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and would then
  // count as control characters.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f)
      return fmt::format("the pane's {} {} holds a control character", label, quoted_page_text(value));
  if (value.back() == ';')
    return fmt::format("the pane's {} {} ends with \";\", which tmux would run as a command of its own",
                       label, quoted_page_text(value));
  return std::nullopt;
}

std::vector<std::string> find_pane_args(const std::string& target) {
  // The lone ";" separates two commands in one tmux run. The second prints just the id of the pane
  // that the target resolves to.
  return {"list-panes", "-t", target, "-F",        std::string(kPaneFields), ";", "display-message",
          "-p",         "-t", target, "#{pane_id}"};
}

// Example: with panes %1 and %2 listed, %2 active, a final line "%1" picks %1; without that line
// the answer is %2.
std::optional<PaneSpot> choose_pane(std::string_view output) {
  std::vector<PaneSpot> panes;
  std::optional<std::size_t> active;
  std::string named;
  for (auto line : split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    auto fields = split(line, '\t');
    // A line without tabs is display-message's answer, not a pane.
    if (fields.size() == 1) {
      named = std::string(fields[0]);
      continue;
    }
    if (fields.size() != 7 && fields.size() != 8) continue;
    auto left = number(fields[4]), width = number(fields[5]), window = number(fields[6]);
    if (!left || !width || !window) continue;
    if (!is_tmux_id(fields[0], '$') || !is_tmux_id(fields[1], '@') || !is_tmux_id(fields[2], '%')) continue;
    // Set only after the line has passed the checks and before the push, so the index is that of
    // the pane added below.
    if (fields[3] == "1") active = panes.size();
    std::optional<int> pid;
    if (fields.size() == 8) pid = number<int>(fields[7]);
    panes.push_back(PaneSpot{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), *left,
                             *width, *window, pid});
  }
  for (const auto& pane : panes)
    if (!named.empty() && pane.pane_id == named) return pane;
  // display-message can't resolve some targets list-panes takes (such as "=name"): the window's active pane.
  if (active) return panes[*active];
  return std::nullopt;
}

std::string_view pane_fields() {
  return kPaneFields;
}

PaneFate pane_fate(std::string_view listed, const std::string& pane_id, std::optional<int> pane_pid) {
  for (auto line : split(listed, '\n')) {
    auto fields = split(line, '\t');
    if (fields.size() != 8 || fields[2] != pane_id) continue;
    auto now = number<int>(fields[7]);
    // Compares optionals: a pid unknown on both sides also counts as Running. A pane that kept its
    // id but has another process is Other.
    if (now == pane_pid) return {PaneFate::Kind::Running, now};
    return {PaneFate::Kind::Other, now};
  }
  return {PaneFate::Kind::Gone, std::nullopt};
}

std::optional<CropEvent> crop_of(const PaneSpot& pane) {
  // Returning here when the pane fills the window also keeps the subtraction below from going
  // negative. Example: a pane 50 wide at column 100 of a 200-column window gives cols 150, left
  // 100, width 50.
  if (pane.pane_width >= pane.window_width) return std::nullopt;
  return CropEvent{static_cast<std::uint16_t>(pane.window_width - pane.pane_width), pane.pane_left,
                   pane.pane_width};
}

// `stale_view_sessions` parses this exact form, so the two must change together.
std::string view_session_name(int process_id, std::uint32_t view_id) {
  return fmt::format("vostrel-view-{}-{}", process_id, view_id);
}

std::vector<std::string> stale_view_sessions(std::string_view listed, int own_pid,
                                             const std::function<bool(int)>& running) {
  constexpr std::string_view kPrefix = "vostrel-view-";
  std::vector<std::string> stale;
  for (auto name : split(listed, '\n')) {
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!name.starts_with(kPrefix)) continue;
    // "vostrel-view-812-3" leaves "812" and "3"; a further dash makes a third piece, and the name
    // is skipped.
    auto fields = split(name.substr(kPrefix.size()), '-');
    if (fields.size() != 2) continue;
    auto pid = number<int>(fields[0]);
    auto view = number<std::uint32_t>(fields[1]);
    // Only the exact form the app writes: digits without sign or leading zero.
    if (!pid || !view || *pid <= 0 || fields[0] != std::to_string(*pid) || fields[1] != std::to_string(*view))
      continue;
    // `running` is asked only about pids other than our own.
    if (*pid == own_pid || running(*pid)) continue;
    stale.emplace_back(name);
  }
  return stale;
}

// The new session joins the group of the pane's session: it shares the windows but has its own
// current window. In the hook, doubled braces are fmt's escape, so window @2 gives the test
// `#{!=:#{window_id},@2}`.
std::vector<std::string> attach_args(const std::string& session, const PaneSpot& pane) {
  // "=" asks tmux for an exact name, so a view ending in "-3" can't match one ending in "-31"; the
  // colon lets a window id follow, as in "=name:@2".
  const std::string exact = "=" + session + ":";
  // The view ends with its window: once the session shows any other window (the pane's window closed), the
  // hook kills the view session. Only tmux's own ids and our session name enter the hook's command.
  std::string end_with_window =
      fmt::format("if-shell -F '#{{!=:#{{window_id}},{}}}' 'kill-session -t ={}'", pane.window_id, session);
  // clang-format off
  return {"new-session", "-s", session, "-t", pane.session_id,
          ";", "set-option", "-t", exact, "status", "off",
          ";", "select-window", "-t", exact + pane.window_id,
          ";", "select-pane", "-t", pane.pane_id,
          ";", "set-hook", "-t", exact, "session-window-changed", end_with_window};
  // clang-format on
}

}  // namespace vostrel::pty_view
