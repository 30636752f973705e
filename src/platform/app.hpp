#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/main_loop.hpp"
#include "platform/result.hpp"

namespace vostrel {

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // No title clears it.
  virtual Result<void> set_title(std::optional<std::string> title) = 0;
  virtual Result<void> set_tooltip(std::string tooltip) = 0;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  bool with_icon = true;
  std::function<void(const TrayEvent&)> on_event;
};

// The application handle the commands and hooks work through. The window implements it over GTK; the
// command driver implements it without any window.
class App : public MainLoop {
 public:
  // An event to every window, such as "app-update".
  virtual void emit_all(const std::string& event, const Json& payload) = 0;

  // Window `main`: shown and not minimized.
  virtual bool main_window_in_view() = 0;
  // Unminimize, show, focus window `main`; each failed step is skipped.
  virtual void show_main_window() = 0;

  virtual Result<void> create_tray_icon(TrayOptions options) = 0;
  // The tray icon with that id, or null when there is none.
  virtual TrayIcon* tray_icon(const std::string& id) = 0;

  virtual void notify(const std::string& title, const std::string& body) = 0;

  virtual Result<void> clipboard_write(const std::string& text) = 0;
  // Answers on the main thread once the clipboard's owner has answered; never spins a nested main loop.
  virtual void clipboard_read(std::function<void(Result<std::string>)> done) = 0;

  // Folder with LICENSE, SCHEDULE-A and THIRD_PARTY_NOTICES.txt, when it can be found.
  virtual std::optional<std::filesystem::path> resource_dir() = 0;
  // $XDG_DATA_HOME/com.kelvaran.vostrel (default ~/.local/share/com.kelvaran.vostrel), never relative;
  // a failure when the user has no home folder at all.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  // The executable path resolved at start-up, so a restart after an update runs the new binary.
  virtual std::filesystem::path executable_path() = 0;

  // Replaces the process with the executable kept at start-up and the same arguments; never returns.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace vostrel
