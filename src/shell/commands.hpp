#pragma once
#include <span>
#include <string_view>

#include "platform/app.hpp"
#include "platform/page_call.hpp"
#include "shell/states.hpp"

namespace vostrel::shell {

enum class Runs { Main, Task };

struct CommandInfo {
  std::string_view name;
  Runs runs;
};

// The 30 commands the page may call, by exact name.
std::span<const CommandInfo> command_table();

// Hands one page call to its command: at once on the main thread, or as a task on the blocking pool.
// Answers false for a name that is not one of the 30 (the call is then not answered here).
bool invoke_handler(App& app, const ManagedStates& states, PageCall call);

// The text the page receives for an unknown name.
std::string command_not_found(std::string_view name);

}  // namespace vostrel::shell
