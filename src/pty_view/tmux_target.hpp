#pragma once
// The tmux side of opening a view as plain values: checking page text, finding the pane a target names,
// the crop of a pane narrower than its window, and the client's arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pty_view/pty_views.hpp"

namespace vostrel::pty_view {

// Page text goes to tmux only as option values; a value tmux would read as more than one (a trailing
// ";" ends a command), or that is empty or holds control characters, is refused with this text.
std::optional<std::string> unsafe_tmux_text(std::string_view label, std::string_view value);
// Page text as a refusal quotes it: a JSON string, so odd characters show as escapes.
std::string quoted_page_text(std::string_view value);

struct PaneSpot {
  std::string session_id;
  std::string window_id;
  std::string pane_id;
  std::uint16_t pane_left = 0;
  std::uint16_t pane_width = 0;
  std::uint16_t window_width = 0;
  std::optional<int> pane_pid;  // the pane's process, when listed
};

// `list-panes` fails for a target naming no pane (display-message alone would quietly answer another),
// then `display-message` says which of the listed panes the target names.
std::vector<std::string> find_pane_args(const std::string& target);
std::optional<PaneSpot> choose_pane(std::string_view output);
// `list-panes -t <pane> -F` with `pane_fields` lists the pane's window: what became of the pane.
std::string_view pane_fields();
struct PaneFate {
  enum class Kind { Gone, Running, Other } kind;  // Other: a new process in the pane (respawned)
  std::optional<int> pane_pid;
};
PaneFate pane_fate(std::string_view listed, const std::string& pane_id, std::optional<int> pane_pid);

// The page hides the window's other columns when the pane is narrower than its window.
std::optional<CropEvent> crop_of(const PaneSpot& pane);

std::string view_session_name(int process_id, std::uint32_t view_id);
// The client's command: a new session grouped with the pane's, the pane's window and pane selected.
std::vector<std::string> attach_args(const std::string& session, const PaneSpot& pane);

}  // namespace vostrel::pty_view
