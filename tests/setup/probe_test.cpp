// Reading what the environment probe prints, the probe's text, and the limit detect runs it under.
#include "setup/probe.hpp"

#include <gtest/gtest.h>

#include "wsl/wsl.hpp"

namespace vostrel::setup {
namespace {

// Builds one probe line with TABs between the fields. The first field must not be empty: the
// separator depends on whether any text is there yet, so an empty first field would lose its TAB.
std::string line(std::initializer_list<std::string> fields) {
  std::string text;
  for (const auto& field : fields) text += (text.empty() ? "" : "\t") + field;
  return text + "\n";
}

// The reference points into `report`, which has to outlive it. A missing name throws, which fails
// the test, so each lookup also checks that the tool has its row.
const ToolInfo& tool(const SetupReport& report, std::string_view name) {
  for (const auto& info : report.tools)
    if (info.name == name) return info;
  throw std::runtime_error("no such tool");
}

TEST(ProbeScript, HasTheToolTableAndNamesNoSecret) {
  std::string script = build_probe_script();
  // Any edit that changes the script's length fails here, even in parts that the checks below
  // don't look at.
  EXPECT_EQ(script.size(), 799u);
  // The user's own directory is added after the existing PATH, so a tool found in both places is
  // taken from the existing PATH.
  EXPECT_TRUE(script.starts_with("PATH=\"$PATH:$HOME/.local/bin\"; export PATH\n"));
  // The line feed in front ties the match to the start of a line, and the unbroken text pins the
  // order of the calls. `brew` is queried like a tool, but the report gives it as `homebrew` and
  // not as a seventh row.
  EXPECT_NE(script.find("\ntool uv --version\ntool tmux -V\ntool vostrel --version\ntool claude --version\n"
                        "tool codex --version\ntool agy --version\ntool brew --version\n"),
            std::string::npos);
  // The closing `exit 0` keeps the result of the last query from becoming the probe's own status.
  EXPECT_TRUE(script.ends_with("exit 0\n"));
}

TEST(ProbeOutput, GivesSixToolsInTableOrderEvenFromNothing) {
  // The rows come from the table and not from the output, so a probe that printed nothing still
  // gives a full report. `claude_signin` is null here and not "unknown", because no claude was
  // found.
  auto report = parse_probe_output("");
  ASSERT_EQ(report.tools.size(), 6u);
  EXPECT_EQ(
      report_json(report).dump(),
      R"({"os":"linux","tools":[{"name":"uv","required":true,"path":null,"version":null},)"
      R"({"name":"tmux","required":true,"path":null,"version":null},)"
      R"({"name":"vostrel","required":true,"path":null,"version":null},)"
      R"({"name":"claude","required":true,"path":null,"version":null},)"
      R"({"name":"codex","required":false,"path":null,"version":null},)"
      R"({"name":"agy","required":false,"path":null,"version":null}],"homebrew":null,"claude_signin":null})");
}

// A version is trimmed and then cut to 40 characters, not bytes: 38 v's, "é" and "a" make 40
// characters in 41 bytes, so only the "b" goes. The path decides whether a tool was found, so an
// empty path drops the version too. Only the first three TABs separate fields.
TEST(ProbeOutput, ReadsToolLines) {
  std::string sixty = std::string(57, 'v') + "é.z";  // 60 characters, 61 bytes
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> path;
    std::optional<std::string> version;
  } cases[] = {
      {"found with a version", line({"tool", "uv", "/u/uv", "uv 0.5.1"}), "/u/uv", "uv 0.5.1"},
      {"version trimmed", line({"tool", "uv", "/u/uv", "  uv 0.5.1 \t"}), "/u/uv", "uv 0.5.1"},
      {"60 characters cut to 40", line({"tool", "uv", "/u/uv", sixty}), "/u/uv", std::string(40, 'v')},
      {"several-byte character counts once", line({"tool", "uv", "/u/uv", std::string(38, 'v') + "éab"}),
       "/u/uv", std::string(38, 'v') + "éa"},
      {"no version", line({"tool", "uv", "/u/uv", ""}), "/u/uv", std::nullopt},
      {"white space only", line({"tool", "uv", "/u/uv", "   "}), "/u/uv", std::nullopt},
      {"no fourth field", line({"tool", "uv", "/u/uv"}), "/u/uv", std::nullopt},
      {"empty path drops the version", line({"tool", "uv", "", "uv 1"}), std::nullopt, std::nullopt},
      {"the fourth field keeps its TABs", line({"tool", "uv", "/u/uv", "a\tb"}), "/u/uv", "a\tb"},
      {"CR LF line ends", "tool\tuv\t/u/uv\tuv 2\r\r\n", "/u/uv", "uv 2"},
      {"the later line wins", line({"tool", "uv", "/a", "1"}) + line({"tool", "uv", "/b", "2"}), "/b", "2"},
      {"no path field", line({"tool", "uv"}), std::nullopt, std::nullopt},
      {"name case counts", line({"tool", "UV", "/u/uv", "1"}), std::nullopt, std::nullopt},
      {"other kinds and blank lines", "\n\nnoise\tuv\t/x\t1\ntool\n", std::nullopt, std::nullopt},
      {"a last line without LF", "tool\tuv\t/u/uv\tuv 3", "/u/uv", "uv 3"},
  };
  for (const auto& c : cases) {
    auto report = parse_probe_output(c.output);
    // `tool` throws when there is no row, so the cases whose line is ignored also show that uv
    // stays listed with both values empty.
    EXPECT_EQ(tool(report, "uv").path, c.path) << c.name;
    EXPECT_EQ(tool(report, "uv").version, c.version) << c.name;
  }
}

TEST(ProbeOutput, ReadsHomebrewAndTheClaudeSignIn) {
  // Most cases start with this line because the sign-in state is given only when claude has a
  // path. The last case leaves it out and gets null in spite of a key and a signed-in answer.
  const std::string claude = line({"tool", "claude", "/c/claude", "2.0 (Claude Code)"});
  struct Case {
    const char* name;
    // The order of precedence is: no claude gives null, then `envauth` gives "environment_key",
    // then the last `auth` line decides. Its text must be exactly one JSON object with a boolean
    // `loggedIn`. Anything else is "unknown", so that an unreadable answer isn't taken for a
    // sign-out.
    std::string output;
    const char* signin;  // nullptr: JSON null
  } cases[] = {
      {"signed in", claude + line({"auth", R"({"loggedIn": true})"}), "signed_in"},
      {"signed out", claude + line({"auth", R"( {"loggedIn":false,"x":1} )"}), "signed_out"},
      {"a key beats the sign-in", claude + "envauth\n" + line({"auth", R"({"loggedIn": true})"}),
       "environment_key"},
      {"no auth line", claude, "unknown"},
      {"empty auth text", claude + line({"auth", "  "}), "unknown"},
      {"not JSON", claude + line({"auth", "Not logged in"}), "unknown"},
      {"two JSON values", claude + line({"auth", R"({"loggedIn": true} {})"}), "unknown"},
      {"loggedIn as text", claude + line({"auth", R"({"loggedIn": "true"})"}), "unknown"},
      {"not an object", claude + line({"auth", "true"}), "unknown"},
      {"the last auth line decides", claude + line({"auth", "{}"}) + line({"auth", R"({"loggedIn":true})"}),
       "signed_in"},
      {"no claude, key set", "envauth\n" + line({"auth", R"({"loggedIn": true})"}), nullptr},
  };
  for (const auto& c : cases) {
    Json json = report_json(parse_probe_output(c.output));
    // A null pointer must not be turned into a JSON string, so the null case builds its value
    // explicitly.
    EXPECT_EQ(json["claude_signin"], c.signin ? Json(c.signin) : Json(nullptr)) << c.name;
  }
  // Only the path of brew is reported; its version is dropped. An empty path gives null, as it
  // does for the tools.
  EXPECT_EQ(report_json(parse_probe_output(line({"tool", "brew", "/h/brew", "Homebrew 4"})))["homebrew"],
            "/h/brew");
  EXPECT_EQ(report_json(parse_probe_output(line({"tool", "brew", "", ""})))["homebrew"], nullptr);
}

TEST(ProbeOutput, KeepsOptionalAgentsListedWhenMissing) {
  auto report = parse_probe_output(line({"tool", "codex", "/x/codex", "codex 1"}));
  EXPECT_EQ(tool(report, "codex").path, "/x/codex");
  EXPECT_FALSE(tool(report, "codex").required);
  // No line named agy, yet the lookup finds its row: an optional tool that is missing is shown as
  // not found and not left out.
  EXPECT_FALSE(tool(report, "agy").path);
  EXPECT_FALSE(tool(report, "agy").required);
}

// The probe may take far longer than any other WSL run (10 s a query, a distribution that first boots):
// detect runs it under the setup check's own limit, not the general one.
TEST(SetupDetect, RunsTheProbeUnderTheSetupChecksOwnLimit) {
  std::vector<std::pair<std::string, std::chrono::seconds>> runs;
  auto report = setup_detect([&](std::string_view script, std::chrono::seconds limit) -> Result<std::string> {
    // The script comes as a view, so the list stores a string of its own that is still valid after
    // the call.
    runs.emplace_back(script, limit);
    return line({"tool", "uv", "/x/uv", "uv 1"});
  });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].first, build_probe_script());
  EXPECT_EQ(runs[0].second, wsl::kSetupCheckLimit);
  // If the two limits were equal, the check above couldn't tell which of them detect had used.
  EXPECT_NE(wsl::kSetupCheckLimit, wsl::kRunLimit);
  ASSERT_TRUE(report.has_value()) << report.error();
  // The runner's output went through the parser into the JSON report, where uv is the first row.
  EXPECT_EQ((*report)["tools"][0]["path"], "/x/uv");

  auto failed = setup_detect([](std::string_view, std::chrono::seconds) -> Result<std::string> {
    return fail("couldn't run the shell for the setup check: it timed out after 180 s");
  });
  ASSERT_FALSE(failed.has_value());
  // The runner's failure comes back word for word, with nothing put in front of it.
  EXPECT_EQ(failed.error(), "couldn't run the shell for the setup check: it timed out after 180 s");
}

}  // namespace
}  // namespace vostrel::setup
