#pragma once
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::setup {

struct ProbeTool {
  std::string_view name;
  std::string_view version_args;
  std::string_view override_variable;  // carried for reference only: nothing reads it
  bool required;
};

// The tools the engine needs or can use, in the order the report lists them.
inline constexpr std::array<ProbeTool, 6> kProbeTools{{
    {"uv", "--version", "", true},
    {"tmux", "-V", "", true},
    {"vostrel", "--version", "VOSTREL_BIN", true},
    {"claude", "--version", "VOSTREL_CLAUDE_BIN", true},
    {"codex", "--version", "VOSTREL_CODEX_BIN", false},
    {"agy", "--version", "VOSTREL_AGY_BIN", false},
}};

struct ToolInfo {
  std::string name;
  bool required = false;
  std::optional<std::string> path;
  std::optional<std::string> version;  // at most 40 characters
};

enum class SigninState { SignedIn, EnvironmentKey, SignedOut, Unknown };

struct SetupReport {
  std::vector<ToolInfo> tools;
  std::optional<std::string> homebrew;
  std::optional<SigninState> claude_signin;  // none when claude isn't there
};

using FoundTools = std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>>;

// The shell script that looks the tools up where the engine runs; it writes nothing there.
std::string build_probe_script();
std::vector<ToolInfo> collect_tool_info(const FoundTools& found);
// Reads what the probe printed; nothing in it can make this fail.
SetupReport parse_probe_output(std::string_view output);
// {"os":"linux","tools":[{"name","required","path","version"}...],"homebrew","claude_signin"}
Json report_json(const SetupReport& report);

// Runs the probe script where the engine runs, within `limit`, answering what it printed.
using ProbeRunner = std::function<Result<std::string>(std::string_view script, std::chrono::seconds limit)>;
// The probe run through the WSL bridge's setup check (or `run`), under the setup check's own limit.
Result<Json> setup_detect();
Result<Json> setup_detect(const ProbeRunner& run);

}  // namespace vostrel::setup
