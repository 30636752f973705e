#pragma once
#include "platform/app.hpp"
#include "platform/assets.hpp"
#include "shell/states.hpp"

namespace vostrel::shell {

// What the platform starts with, built once before anything else.
struct AppContext {
  AssetSet assets;
};
AppContext generate_context(const AssetSet& assets);

// The process: `--version`, `--headless-check`, or the window. Answers the exit code.
int run(int argc, char** argv);

// One GET of /v1/meta through a fresh Engine; answers the exit code.
int headless_check();

// Page-load hook: every page start closes the daemon streams, then the terminal views.
void release_app_states(const ManagedStates& states);

// Exit: only the terminal views are closed (their tmux sessions end).
void on_exit(const ManagedStates& states);

}  // namespace vostrel::shell
