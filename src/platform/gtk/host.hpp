#pragma once
#include <functional>

#include "platform/app.hpp"
#include "platform/assets.hpp"
#include "platform/page_call.hpp"

namespace vostrel {

// What the shell hands the desktop host. The host owns GTK, the window `main`, the webview, the page
// bridge and the platform facilities; the shell never sees a GTK type.
struct HostHooks {
  // Once, when the main loop is ready. A failure ends start-up with it.
  std::function<Result<void>(App&)> setup;
  // Every time a page starts loading in window `main`.
  std::function<void(App&)> page_load_started;
  // Application commands (no "plugin:" prefix) the page may call; answers false for an unknown name,
  // and the host then rejects the call.
  std::function<bool(App&, PageCall)> invoke;
  // Once, when the event loop ends.
  std::function<void(App&)> exit;
};

// Builds the window from the configuration, serves `assets`, runs the main loop; answers the exit code.
int run_host(const AssetSet& assets, HostHooks hooks);

}  // namespace vostrel
