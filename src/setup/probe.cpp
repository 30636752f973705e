/*
 * Builds one shell script that looks up tools and signs of a sign-in, hands it to a runner, and
 * turns the tab-separated lines it prints into a JSON report. The script and the parser share a
 * line format, so a change to a field or its order has to be made on both sides. Findings go into
 * a map by tool name, which is then put into the order of kProbeTools. A runner's failure is
 * passed on as the answer.
 */
#include "setup/probe.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/text.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::setup {
namespace {

// Each tool line has four fields: "tool", name, path, version. Tabs in the version become blanks
// because a tab separates fields. Input comes from the null device, so a tool that reads it gets
// end of file instead of waiting.
constexpr std::string_view kProbeHead =
    "PATH=\"$PATH:$HOME/.local/bin\"; export PATH\n"
    "t() { if command -v timeout >/dev/null 2>&1; then timeout 10 \"$@\"; else \"$@\"; fi; }\n"
    "tool() {\n"
    "  name=$1; shift\n"
    "  p=\"$(command -v \"$name\" 2>/dev/null)\" || p=\n"
    "  v=\n"
    "  [ -n \"$p\" ] && v=\"$(t \"$p\" \"$@\" </dev/null 2>&1 | tail -n 1 | tr '\\t' ' ')\"\n"
    "  printf 'tool\\t%s\\t%s\\t%s\\n' \"$name\" \"$p\" \"$v\"\n"
    "}\n";

// Set to anything, each of these signs claude in without a stored sign-in; only their presence is told.
constexpr std::array<std::string_view, 6> kAuthVariables{
    "ANTHROPIC_API_KEY",       "ANTHROPIC_AUTH_TOKEN",   "CLAUDE_CODE_OAUTH_TOKEN",
    "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY"};

// Newlines become blanks too, so JSON spread over several lines still arrives as one auth line.
// The closing exit 0 keeps a failed lookup of claude from becoming the script's own exit status.
constexpr std::string_view kProbeTail =
    "c=\"$(command -v claude 2>/dev/null)\" && printf 'auth\\t%s\\n' \"$(t \"$c\" auth status </dev/null "
    "2>/dev/null | tr '\\t\\n' '  ')\"\n"
    "exit 0\n";

constexpr std::size_t kVersionCharacters = 40;

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) (void)next_scalar(text, i);
  return text.substr(0, i);
}

// Keeps the last line that isn't blank: "notice\ntool 1.2\n" gives "tool 1.2". The first trim
// drops the final newline, which rfind would otherwise find, leaving empty text.
std::optional<std::string> version_of(std::string_view field) {
  std::string_view text = trim_white_space(field);
  if (auto newline = text.rfind('\n'); newline != std::string_view::npos) text = text.substr(newline + 1);
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  return std::string(first_characters(text, kVersionCharacters));
}

// A set variable wins over whatever the status says. Text that isn't a JSON object with a boolean
// loggedIn gives Unknown rather than SignedOut.
SigninState signin_of(bool auth_variable, const std::optional<std::string>& auth) {
  if (auth_variable) return SigninState::EnvironmentKey;
  if (!auth || auth->empty()) return SigninState::Unknown;
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  Json status = Json::parse(*auth, nullptr, false);
  if (status.is_discarded() || !status.is_object()) return SigninState::Unknown;
  auto logged_in = status.find("loggedIn");
  if (logged_in == status.end() || !logged_in->is_boolean()) return SigninState::Unknown;
  return logged_in->get<bool>() ? SigninState::SignedIn : SigninState::SignedOut;
}

std::string_view signin_text(SigninState state) {
  switch (state) {
    case SigninState::SignedIn:
      return "signed_in";
    case SigninState::EnvironmentKey:
      return "environment_key";
    case SigninState::SignedOut:
      return "signed_out";
    case SigninState::Unknown:
      break;
  }
  return "unknown";
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::string build_probe_script() {
  std::string script(kProbeHead);
  for (const auto& tool : kProbeTools) script += fmt::format("tool {} {}\n", tool.name, tool.version_args);
  script += "tool brew --version\n";
  script += "for k in";
  for (auto name : kAuthVariables) script += fmt::format(" {}", name);
  // The loop's shell expands $k but not the escaped dollar, so eval sees v=${ANTHROPIC_API_KEY:-}.
  // The value isn't printed; one envauth line appears for each variable that isn't empty.
  script += "; do eval \"v=\\${$k:-}\"; [ -n \"$v\" ] && echo envauth; done\n";
  script += kProbeTail;
  return script;
}

// brew has no row in kProbeTools, so it stays out of this list; a row without a match is still
// listed, with neither path nor version.
std::vector<ToolInfo> collect_tool_info(const FoundTools& found) {
  std::vector<ToolInfo> tools;
  for (const auto& row : kProbeTools) {
    ToolInfo info{std::string(row.name), row.required, std::nullopt, std::nullopt};
    if (auto it = found.find(info.name); it != found.end()) {
      info.path = it->second.first;
      info.version = it->second.second;
    }
    tools.push_back(std::move(info));
  }
  return tools;
}

SetupReport parse_probe_output(std::string_view output) {
  FoundTools found;
  bool auth_variable = false;
  std::optional<std::string> auth;
  while (!output.empty()) {
    auto end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
    while (line.ends_with('\r')) line.remove_suffix(1);

    std::vector<std::string_view> fields;
    // Splits at no more than three tabs, so the fourth field keeps the rest. The push after the
    // loop means fields[0] exists even for an empty line.
    while (fields.size() < 3) {
      auto tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      fields.push_back(line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    fields.push_back(line);

    if (fields[0] == "tool") {
      // "tool\tuv" is skipped, while "tool\tuv\t\t" records uv as looked up but not found.
      if (fields.size() < 3) continue;
      std::optional<std::string> path;
      if (!fields[2].empty()) path = std::string(fields[2]);
      std::optional<std::string> version;
      if (path && fields.size() > 3) version = version_of(fields[3]);
      found[std::string(fields[1])] = {std::move(path), std::move(version)};
    } else if (fields[0] == "envauth") {
      auth_variable = true;
    } else if (fields[0] == "auth") {
      auth = fields.size() > 1 ? std::optional<std::string>(trim_white_space(fields[1])) : std::nullopt;
    }
  }

  SetupReport report;
  report.tools = collect_tool_info(found);
  if (auto brew = found.find("brew"); brew != found.end()) report.homebrew = brew->second.first;
  auto claude = std::find_if(report.tools.begin(), report.tools.end(),
                             [](const ToolInfo& tool) { return tool.name == "claude"; });
  // envauth lines are printed whether or not claude exists, so the sign-in is filled in only once
  // its path is known.
  if (claude != report.tools.end() && claude->path) report.claude_signin = signin_of(auth_variable, auth);
  return report;
}

Json report_json(const SetupReport& report) {
  Json tools = Json::array();
  for (const auto& tool : report.tools) {
    Json entry = Json::object();
    entry["name"] = tool.name;
    entry["required"] = tool.required;
    entry["path"] = optional_text(tool.path);
    entry["version"] = optional_text(tool.version);
    tools.push_back(std::move(entry));
  }
  Json json = Json::object();
  json["os"] = "linux";
  json["tools"] = std::move(tools);
  json["homebrew"] = optional_text(report.homebrew);
  json["claude_signin"] =
      report.claude_signin ? Json(std::string(signin_text(*report.claude_signin))) : Json(nullptr);
  return json;
}

Result<Json> setup_detect() {
  return setup_detect(wsl::wsl_setup_check);
}

Result<Json> setup_detect(const ProbeRunner& run) {
  auto output = run(build_probe_script(), wsl::kSetupCheckLimit);
  if (!output) return fail(output.error());
  return report_json(parse_probe_output(*output));
}

}  // namespace vostrel::setup
