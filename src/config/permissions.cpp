/*
 * Decides which commands a page may call. A table lists the facility commands granted to window
 * `main`, and it is flattened once into a list of full command keys. The permission check looks a
 * facility call up in that list by exact match, while a command without the facility prefix
 * depends on the page's origin alone. Table and list are built on first use and stay unchanged
 * until the program ends, so the views handed out remain valid.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace vostrel::config {
namespace {

// Window `main` is granted `core:default` (the default sets of the nine built-in facilities),
// `dialog:allow-open` and `notification:default`; these are the commands that grant opens. Everything
// of `updater` and `clipboard-manager`, and the rest of `dialog`, `app`, `webview` and `window`, is refused.
struct FacilityGrant {
  std::string_view facility;
  std::string_view granted_through;
  std::vector<std::string_view> commands;
};

// Entries hold the bare command names; the prefix and the `|` are added when the keys are built. A
// command left out here is refused, so a new facility call needs its entry in this table first.
const std::vector<FacilityGrant>& grants() {
  static const std::vector<FacilityGrant> table = {
      {"app", "core:app:default",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "platform_version"}},
      {"event", "core:event:default", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", "core:image:default", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", "core:menu:default",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
        "set_text", "text"}},
      {"path", "core:path:default",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", "core:resources:default", {"close"}},
      {"tray", "core:tray:default",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview", "core:webview:default",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", "core:window:default",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
        "title"}},
      {"dialog", "dialog:allow-open", {"open"}},
      {"notification", "notification:default",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"}},
  };
  return table;
}

constexpr std::string_view kFacilityPrefix = "plugin:";
// The grant's only window pattern is the plain text `main`: no wildcard, so it matches that label alone.
constexpr std::string_view kGrantedWindow = "main";

}  // namespace

std::span<const std::string_view> granted_facility_commands() {
  // The views below point into these strings, so both lists are static and this one is built
  // first. Growing or changing it later could leave the views dangling. The `listen` command of
  // `event`, for example, becomes `plugin:event|listen`.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& grant : grants())
      for (auto command : grant.commands)
        out.push_back(std::string(kFacilityPrefix) + std::string(grant.facility) + "|" + std::string(command));
    return out;
  }();
  static const std::vector<std::string_view> views(keys.begin(), keys.end());
  return views;
}

bool page_may_call(std::string_view command, std::string_view window_label, PageOrigin origin) {
  // Without the prefix neither the table nor the window's label is looked at.
  if (!command.starts_with(kFacilityPrefix)) return origin == PageOrigin::Local;
  if (origin != PageOrigin::Local || window_label != kGrantedWindow) return false;
  auto keys = granted_facility_commands();
  // The whole key must match, case included: from local window `main`, `plugin:dialog|open` passes
  // and `plugin:dialog|save` does not, as `dialog` has `open` alone.
  return std::find(keys.begin(), keys.end(), command) != keys.end();
}

}  // namespace vostrel::config

namespace vostrel::config {
// Only builds the text; the decision is made in page_may_call. It quotes the command as it was
// received, prefix included.
std::string refusal_text(std::string_view command) {
  return std::string(command) + " not allowed: window main holds no permission for it";
}
}  // namespace vostrel::config
