#pragma once
#include "platform/process.hpp"
#include "platform/result.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::wsl {

// The process that carries out a prepared `wsl.exe` command on this machine. A `wsl.exe` first on PATH
// runs with the exact argument list; otherwise the local runner takes its place: the "distribution" is
// this machine and the script runs with its shell in the user's home.
Result<ProcessSpec> process_spec_for(const PreparedCommand& command);

// Whether prepared commands run here through the local runner (no `wsl.exe` on PATH). Texts that would
// name WSL for this machine's own environment then say what is true here.
bool uses_local_runner();
bool runs_locally(const PreparedCommand& command);

// The name the local runner lists: the system's ID from /etc/os-release, capitalised.
std::string local_distro_name();

}  // namespace vostrel::wsl
