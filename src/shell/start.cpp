/*
 * Creates the objects the app shares for its whole run, and closes streams and views at page loads
 * and at exit. ManagedStates holds shared pointers, so the copies captured by the host hooks all
 * reach the same engine and views. The headless check stays apart from them: it makes its own
 * engine, asks once and turns the answer into an exit code.
 */
#include "shell/start.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/commands.hpp"
#include "shell/tray.hpp"

namespace vostrel::shell {

ManagedStates ManagedStates::create() {
  ManagedStates states;
  states.engine = daemon::Engine::create();
  states.installer = std::make_shared<setup::Installer>();
  states.views = std::make_shared<pty_view::PtyViews>();
  states.installs = updates::make_installs();
  states.seen = updates::make_seen();
  return states;
}

AppContext generate_context(const AssetSet& assets) { return AppContext{assets}; }

int headless_check() {
  auto engine = daemon::Engine::create();
  auto answer = engine->request("GET", "/v1/meta", std::nullopt);
  // Drops this function's engine before anything is printed; the answer is still read below.
  engine.reset();
  if (!answer) {
    std::cerr << answer.error() << "\n" << std::flush;
    return 1;
  }
  if (answer->status == 200) {
    std::cout << "vostrel daemon: " << answer->body << "\n" << std::flush;
    return 0;
  }
  // Any status but 200 counts as a failure and goes to stderr, so stdout carries only a good
  // answer.
  std::cerr << "vostrel daemon answered " << answer->status << ": " << answer->body << "\n" << std::flush;
  return 1;
}

void release_app_states(const ManagedStates& states) {
  states.engine->close_all_streams();
  states.views->close_all();
}

void on_exit(const ManagedStates& states) { states.views->close_all(); }

}  // namespace vostrel::shell
