/*
 * Maps a prepared `wsl.exe` command to a process that can start here. One PATH lookup decides: if
 * the program is found, its arguments pass through unchanged, otherwise just two argument shapes
 * are understood, the distribution listing and the `--exec` form that `wsl_command` builds.
 * Anything else is an error, so a new shape in wsl.cpp needs a branch here too.
 */
#include "wsl/runner.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace vostrel::wsl {
namespace {

std::filesystem::path user_home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

}  // namespace

std::string local_distro_name() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (!line.starts_with("ID=")) continue;
    std::string id = line.substr(3);
    if (id.size() >= 2 && (id.front() == '"' || id.front() == '\'')) id = id.substr(1, id.size() - 2);
    if (id.empty()) break;
    if (id[0] >= 'a' && id[0] <= 'z') id[0] = static_cast<char>(id[0] - 32);
    return id;
  }
  return "Linux";
}

bool runs_locally(const PreparedCommand& command) {
  return !find_on_path(command.program);
}

bool uses_local_runner() {
  return runs_locally(PreparedCommand{});
}

Result<ProcessSpec> process_spec_for(const PreparedCommand& command) {
  ProcessSpec spec;
  spec.env_set = command.env;
  spec.stdin_mode = command.stdin_mode;
  spec.stdout_mode = command.stdout_mode;
  spec.stderr_mode = command.stderr_mode;
  spec.new_session = command.own_session;
  if (auto program = find_on_path(command.program)) {
    spec.program = program->string();
    spec.args = command.args;
    return spec;
  }
  const auto& args = command.args;
  if (args == std::vector<std::string>{"--list", "--quiet"}) {
    spec.program = "/bin/sh";
    // "sh" fills $0 and the name arrives as $1, so the shell never parses it as script text.
    spec.args = {"-c", "printf '%s\\n' \"$1\"", "sh", local_distro_name()};
    return spec;
  }
  // The distribution in args[1] is ignored. `-d X --cd ~ --exec sh -c S` becomes program `sh` with
  // arguments `-c S`.
  if (args.size() >= 6 && args[0] == "-d" && args[2] == "--cd" && args[3] == "~" && args[4] == "--exec") {
    spec.program = args[5];
    spec.args.assign(args.begin() + 6, args.end());
    spec.cwd = user_home();
    return spec;
  }
  return fail("the local runner can't carry out this wsl.exe command");
}

}  // namespace vostrel::wsl
