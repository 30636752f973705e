/*
 * Puts the app in the tray, starts the update machinery and shows how many items wait for the
 * user. setup_app creates the icon under kTrayId, and set_inbox_count later finds it by the same
 * id.
 */
#include "shell/tray.hpp"

#include <fmt/format.h>

namespace vostrel::shell {

TrayTexts inbox_count_texts(std::uint32_t count) {
  if (count == 0) return {std::nullopt, "vostrel: nothing needs you"};
  if (count == 1) return {"1", "vostrel: 1 item needs you"};
  return {std::to_string(count), fmt::format("vostrel: {} items need you", count)};
}

Result<void> setup_app(App& app, const ManagedStates& states) {
  // The callback keeps a reference to app, so app must outlive the icon.
  TrayOptions tray{.id = kTrayId, .tooltip = "vostrel", .with_icon = true,
                   .on_event = [&app](const TrayEvent& event) { on_tray_icon_event(app, event); }};
  // A failure here returns before updates and the session sweep are started.
  if (auto created = app.create_tray_icon(std::move(tray)); !created) return created;
  updates::init_updates(app, states.update_states(), daemon::data_dir());
  // View sessions a crashed instance left on the default server go now, off the road to the window.
  app.spawn_blocking([views = states.views] { views->sweep_server(std::nullopt); });
  return {};
}

void on_tray_icon_event(App& app, const TrayEvent& event) {
  // Reacting to the release alone keeps one press and release from showing the window twice.
  if (event.kind == TrayEvent::Kind::Click && event.button == TrayEvent::Button::Left &&
      event.state == TrayEvent::ButtonState::Up)
    show_main_window(app);
}

void show_main_window(App& app) { app.show_main_window(); }

Result<void> set_inbox_count(App& app, std::uint32_t count) {
  TrayIcon* tray = app.tray_icon(kTrayId);
  // No icon counts as success, and the count isn't kept for later.
  if (!tray) return {};
  auto texts = inbox_count_texts(count);
  if (auto titled = tray->set_title(texts.title); !titled) return titled;
  return tray->set_tooltip(texts.tooltip);
}

}  // namespace vostrel::shell
