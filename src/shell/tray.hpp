#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/result.hpp"
#include "shell/states.hpp"

namespace vostrel::shell {

inline constexpr const char* kTrayId = "inbox";

struct TrayTexts {
  std::optional<std::string> title;
  std::string tooltip;
};
// The title and tooltip for the number of items that need the user.
TrayTexts inbox_count_texts(std::uint32_t count);

// The setup hook: the tray icon, then the update machinery. Fails only when the tray icon can't be built.
Result<void> setup_app(App& app, const ManagedStates& states);

void on_tray_icon_event(App& app, const TrayEvent& event);
void show_main_window(App& app);
Result<void> set_inbox_count(App& app, std::uint32_t count);

}  // namespace vostrel::shell
