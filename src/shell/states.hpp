#pragma once
#include <memory>

#include "daemon/engine.hpp"
#include "pty_view/pty_views.hpp"
#include "setup/installer.hpp"
#include "updates/updates.hpp"

namespace vostrel::shell {

// The managed states, created once in this order and kept until the process ends.
struct ManagedStates {
  std::shared_ptr<daemon::Engine> engine;
  std::shared_ptr<setup::Installer> installer;
  std::shared_ptr<pty_view::PtyViews> views;
  std::shared_ptr<updates::Installs> installs;
  std::shared_ptr<updates::Seen> seen;

  static ManagedStates create();
  updates::UpdateStates update_states() const { return {engine, installs, seen}; }
};

}  // namespace vostrel::shell
