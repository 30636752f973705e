#pragma once
#include <string_view>

namespace vostrel::setup {

// The engine install script, run inside WSL after the three prefix lines `wsl_install_command` adds.
// It never asks anything: the app's screens say what is left to do.
extern const std::string_view kInstallScript;

}  // namespace vostrel::setup
