#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "config/app_config.hpp"
#include "platform/gtk/host.hpp"
#include "platform/paths.hpp"
#include "platform/thread.hpp"
#include "shell/commands.hpp"
#include "shell/start.hpp"
#include "shell/tray.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::shell {

int run(int argc, char** argv) {
  // A peer that goes away must fail a write, not end the app.
  std::signal(SIGPIPE, SIG_IGN);
  executable_path();
  constexpr std::size_t kContextStack = 8 * 1024 * 1024;
  std::optional<AppContext> context;
  try {
    auto started = run_on_thread_with_stack(kContextStack, [&] { context = generate_context(embedded_assets()); });
    if (!started) {
      std::cerr << "unable to create thread with 8MiB stack\n";
      std::abort();
    }
  } catch (...) {
    std::cerr << "vostrel: the generated application context panicked during creation\n";
    std::exit(101);
  }

  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--version") {
    std::cout << "vostrel " << config::kVersion << "\n" << std::flush;
    return 0;
  }
  if (first == "--headless-check") std::exit(headless_check());

  // The page's first call finds the daemon, and finding it first works out where the engine lives (two
  // short processes). Working that out now, while the window and its web process start, takes it off the
  // road to the first screen; a failure isn't kept, so the page's own call tries again and reports it.
  std::thread([] { (void)wsl::wsl_context(); }).detach();

  auto states = ManagedStates::create();
  HostHooks hooks{
      .setup = [states](App& app) { return setup_app(app, states); },
      .page_load_started = [states](App&) { release_app_states(states); },
      .invoke = [states](App& app, PageCall call) { return invoke_handler(app, states, std::move(call)); },
      .exit = [states](App&) { on_exit(states); },
  };
  return run_host(context->assets, std::move(hooks));
}

}  // namespace vostrel::shell
