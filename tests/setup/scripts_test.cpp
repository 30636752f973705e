// The real install script and probe, run through the WSL bridge's local runner under `sh` in a sandbox:
// a HOME of its own and a PATH of the needed system tools plus stand-ins for uv, vostrel, claude, curl
// and brew. Nothing reaches the network.
#include <gtest/gtest.h>

#include "setup/installer.hpp"
#include "setup/probe.hpp"
#include "support.hpp"
#include "support/must_run.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::setup {
namespace {

using testing::RecordingChannel;
using testing::Sandbox;

// The script's step marker: a green arrow, a colour reset and a space. It must match the script
// byte for byte, or `steps` finds nothing.
constexpr std::string_view kStep = "\x1b[32m==>\x1b[0m ";

class InstallScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VOSTREL_STANDIN_ENGINE_DIR "/dist/cli.js"))
      VOSTREL_CANT_RUN_HERE("the stand-in engine is not built (npm run build)");
    // What the script, the stand-ins and the stand-in engine's command need of the system.
    sandbox_.tools({"sh", "mktemp", "rm", "cut", "mkdir", "chmod", "node", "dirname", "readlink"});
  }

  // Runs the whole install and answers its output.
  std::string install() {
    // The script sees the environment as it is at this moment, so variables have to be set before
    // the call.
    auto started = setup_install_start(installer_);
    EXPECT_TRUE(started.has_value()) << started.error();
    // Each run gets a new channel, so a second install in the same test isn't mixed with the
    // events of the first. Attaching after the start loses nothing, because output kept until then
    // is replayed.
    channel_ = std::make_shared<RecordingChannel>();
    EXPECT_TRUE(installer_.attach(channel_).has_value());
    EXPECT_FALSE(channel_->wait_for_kind("exit").is_null());
    return testing::install_output(channel_->events());
  }
  // Valid only after `install`, which creates the channel. The -2 means that the last event isn't
  // an exit, so a run that never ended can't pass for one with a real status.
  int exit_code() const { return testing::install_exit(channel_->events()).value_or(-2); }

  static std::vector<std::string> steps(const std::string& output) {
    std::vector<std::string> found;
    // The length is the line end less the start and the marker. For "installing vostrel" at
    // position 0, the marker takes 13 bytes and the CR is at 31, so 31 - 0 - 13 = 18 characters.
    // Without a later CR LF the count is huge and `substr` stops at the end of the output.
    for (std::size_t at = output.find(kStep); at != std::string::npos; at = output.find(kStep, at + 1))
      found.push_back(output.substr(at + kStep.size(), output.find("\r\n", at) - at - kStep.size()));
    return found;
  }

  // The order matters: members are destroyed from last to first, so the installer is gone before
  // the sandbox deletes its directories and puts PATH and HOME back.
  Sandbox sandbox_;
  Installer installer_;
  std::shared_ptr<RecordingChannel> channel_;
};

TEST_F(InstallScript, InstallsTheEngineWithUvAndNamesItsVersion) {
  // What the prefix lines give the script: a terminal type, and its error output in the output.
  ::setenv("TERM", "dumb", 1);
  Sandbox::script(
      sandbox_.bin() / "uv",
      "#!/bin/sh\n[ \"$1\" = tool ] && [ \"$2\" = install ] && echo \"uv sees TERM=$TERM\" >&2\nexec '" +
          std::string(VOSTREL_STANDIN_ENGINE_DIR "/stubs/uv") + "' \"$@\"\n");
  Sandbox::script(sandbox_.bin() / "tmux", "#!/bin/sh\necho tmux 3.3a\n");
  std::string output = install();
  EXPECT_EQ(exit_code(), 0) << output;
  // uv is already there, so there is no step for installing it.
  EXPECT_EQ(steps(output), (std::vector<std::string>{"installing vostrel", "vostrel 0.9.0 is installed."}))
      << output;
  // The first LF must come right after the CR of the first CR LF. A bare LF before it would make
  // the two positions differ.
  EXPECT_EQ(output.find('\n'), output.find("\r\n") + 1) << "line ends are CR LF";
  EXPECT_NE(output.find("uv sees TERM=xterm-256color\r\n"), std::string::npos) << output;
  EXPECT_EQ(sandbox_.calls(), "uv tool install --upgrade --python >=3.11 vostrel\nuv tool dir --bin\n");
  EXPECT_TRUE(std::filesystem::exists(sandbox_.home() / ".local/bin/vostrel"));

  // Again with the engine in place: the same upgrade in place, not a refusal.
  output = install();
  EXPECT_EQ(exit_code(), 0) << output;
  EXPECT_EQ(steps(output).back(), "vostrel 0.9.0 is installed.");
}

TEST_F(InstallScript, InstallsUvFromAFullyDownloadedPrivateFileFirst) {
  // Only curl is on the PATH, not uv. The `uv tool install` call in the log therefore comes from
  // the uv that the downloaded installer put in place, found by the same run of the script.
  sandbox_.stubs({"curl"});
  std::string output = install();
  EXPECT_EQ(exit_code(), 0) << output;
  EXPECT_EQ(steps(output),
            (std::vector<std::string>{"installing uv (Python tool installer, https://docs.astral.sh/uv)",
                                      "installing vostrel", "vostrel 0.9.0 is installed."}))
      << output;
  std::string calls = sandbox_.calls();
  std::string tmp = sandbox_.tmp().string();
  // The download goes to a file under the sandbox's TMPDIR and not straight into a shell, so the
  // installer runs only once curl has finished.
  EXPECT_TRUE(calls.starts_with("curl --proto =https --tlsv1.2 -LsSf -o " + tmp + "/")) << calls;
  // The address is curl's last argument, and the next logged call is already uv's: nothing else is
  // called in between.
  EXPECT_NE(calls.find(" https://astral.sh/uv/install.sh\nuv tool install"), std::string::npos) << calls;
  EXPECT_EQ(output.find("source"), std::string::npos) << "the installer ran with --quiet";
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.tmp())) << "the downloaded installer is removed";
}

TEST_F(InstallScript, StopsWithTheDownloadsStatusWhenItFails) {
  sandbox_.stubs({"curl"});
  ::setenv("STUB_CURL_EXIT", "6", 1);
  std::string output = install();
  // The script ends with curl's own status, 6, and not with a general 1.
  EXPECT_EQ(exit_code(), 6) << output;
  EXPECT_NE(output.find("curl: (6) Could not resolve host: astral.sh/uv/install.sh\r\n"), std::string::npos)
      << "curl's own error reaches the output: " << output;
  EXPECT_NE(output.find("couldn't download uv's installer from https://astral.sh/uv/install.sh (curl exit "
                        "code 6)\r\n"),
            std::string::npos)
      << output;
  // The one step is the announcement of uv's install; the step for vostrel is never reached.
  EXPECT_EQ(steps(output).size(), 1u) << output;
  // The temporary file must go on the failing path too, not just after a successful install.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox_.tmp()));
}

TEST_F(InstallScript, StopsAtTheFirstFailingCommandWithItsStatus) {
  sandbox_.stubs({"uv"});
  ::setenv("STUB_UV_INSTALL_EXIT", "2", 1);
  std::string output = install();
  EXPECT_EQ(exit_code(), 2);
  EXPECT_NE(output.find("error: Failed to install vostrel: the stand-in was told to fail\r\n"),
            std::string::npos)
      << "standard error is merged: " << output;
  // The closing "is installed" step is missing, so nothing after the failed command claimed
  // success.
  EXPECT_EQ(steps(output), (std::vector<std::string>{"installing vostrel"}));
}

TEST_F(InstallScript, ChoosesThePackageFromVersionAndSource) {
  sandbox_.stubs({"uv"});
  // An empty variable counts as not set, as the first case shows. A source wins over a version:
  // with both given, the version isn't named in the step.
  struct Case {
    const char* version;
    const char* source;
    const char* step;
  } cases[] = {
      {"", "", "installing vostrel"},
      {"1.2.3", "", "installing vostrel==1.2.3"},
      {"1.2.3", "/src/vostrel", "installing /src/vostrel"},
  };
  for (const auto& c : cases) {
    ::setenv("VOSTREL_VERSION", c.version, 1);
    ::setenv("VOSTREL_SOURCE", c.source, 1);
    std::string output = install();
    EXPECT_EQ(exit_code(), 0) << output;
    // Only the first step depends on the case; the last one names the version that was installed.
    EXPECT_EQ(steps(output).front(), c.step);
  }
  ::unsetenv("VOSTREL_SOURCE");
  ::setenv("VOSTREL_VERSION", "1.2.3", 1);
  // The command left by the runs above is removed, so the version named at the end can only come
  // from the one that this install puts there.
  std::filesystem::remove(sandbox_.home() / ".local/bin/vostrel");
  EXPECT_EQ(steps(install()).back(), "vostrel 1.2.3 is installed.") << "the second word of --version";
}

TEST_F(InstallScript, InstallsTmuxThroughHomebrewOnlyWhenBothAreThere) {
  sandbox_.stubs({"uv"});
  std::string output = install();
  // Neither tmux nor brew is on the PATH in this run, and the output doesn't mention tmux at all.
  EXPECT_EQ(output.find("tmux"), std::string::npos) << output;
  sandbox_.stubs({"brew"});
  output = install();
  EXPECT_EQ(exit_code(), 0) << output;
  // With brew there and tmux still missing, tmux is installed before anything else.
  EXPECT_EQ(steps(output).front(), "installing tmux");
  EXPECT_NE(sandbox_.calls().find("brew install tmux\n"), std::string::npos);
}

// Runs the real probe with `setup_detect`'s default runner. The PATH and HOME are the sandbox's,
// so tools installed on the machine itself can't get into the report.
class Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VOSTREL_STANDIN_ENGINE_DIR "/dist/cli.js"))
      VOSTREL_CANT_RUN_HERE("the stand-in engine is not built (npm run build)");
    sandbox_.tools({"sh", "tail", "tr", "timeout", "node", "dirname", "readlink"});
  }
  Json detect() {
    auto report = setup_detect();
    EXPECT_TRUE(report.has_value()) << report.error();
    // After a failure this gives JSON null, so the caller's comparison fails as well, without
    // reading a result that isn't there.
    return report.value_or(Json());
  }
  std::string bin(const char* name) const { return (sandbox_.bin() / name).string(); }
  Sandbox sandbox_;
};

TEST_F(Probe, ReportsToolsVersionsHomebrewAndTheSignIn) {
  sandbox_.stubs({"uv", "vostrel", "claude", "brew", "codex"});
  // agy is put in the home directory's `.local/bin`, not in the sandbox's `bin`, so it is found
  // only through the directory that the probe adds to the PATH. It prints a TAB, which the report
  // shows as a space.
  Sandbox::script(sandbox_.home() / ".local/bin/agy", "#!/bin/sh\nprintf 'agy\\t1.0\\n'\n");
  ::setenv("STUB_CLAUDE_VERSION", ("first line\n  " + std::string(45, 'c') + "é  ").c_str(), 1);
  ::setenv("STUB_CLAUDE_AUTH", "{\"loggedIn\": true,\n\"email\": \"a@b.c\"}", 1);
  Json report = detect();
  Json expected = Json::parse(R"json({"os":"linux","tools":[
    {"name":"uv","required":true,"path":null,"version":"uv 0.5.11 (stand-in)"},
    {"name":"tmux","required":true,"path":null,"version":null},
    {"name":"vostrel","required":true,"path":null,"version":"vostrel 0.9.0"},
    {"name":"claude","required":true,"path":null,"version":null},
    {"name":"codex","required":false,"path":null,"version":"codex-cli 0.46.0"},
    {"name":"agy","required":false,"path":null,"version":"agy 1.0"}],
    "homebrew":null,"claude_signin":"signed_in"})json");
  expected["tools"][0]["path"] = bin("uv");
  expected["tools"][2]["path"] = bin("vostrel");
  expected["tools"][3]["path"] = bin("claude");
  expected["tools"][3]["version"] = std::string(40, 'c');
  expected["tools"][4]["path"] = bin("codex");
  expected["tools"][5]["path"] = (sandbox_.home() / ".local/bin/agy").string();
  expected["homebrew"] = bin("brew");
  // Comparing the dumps pins the order of the rows and of the keys, not just the values.
  EXPECT_EQ(report.dump(), expected.dump());
}

TEST_F(Probe, ToldApartSignInStates) {
  sandbox_.stubs({"claude"});
  struct Case {
    // An empty key counts as no key, so the first case goes by claude's own answer. A key that is
    // set wins even over a signed-in answer.
    const char* key;
    const char* auth;
    const char* signin;
  } cases[] = {
      {"", R"({"loggedIn": false})", "signed_out"},
      {"sk-secret", R"({"loggedIn": true})", "environment_key"},
      {"", "", "unknown"},
      {"", "Please run /login", "unknown"},
  };
  for (const auto& c : cases) {
    ::setenv("ANTHROPIC_API_KEY", c.key, 1);
    ::setenv("STUB_CLAUDE_AUTH", c.auth, 1);
    EXPECT_EQ(detect()["claude_signin"], c.signin) << c.auth;
  }
  // The key is still set for this last check: without claude the state is null, whatever the
  // environment holds.
  std::filesystem::remove(sandbox_.bin() / "claude");
  ::setenv("ANTHROPIC_API_KEY", "sk-secret", 1);
  EXPECT_EQ(detect()["claude_signin"], nullptr) << "no claude, no sign-in state";
}

// The probe cuts each of its queries off at 10 s, so its own worst case is a multiple of that: the check's
// limit lies above it. A check that doesn't end says it timed out, and after how long.
TEST_F(Probe, HasALimitAboveItsOwnWorstCaseAndSaysWhenItTimedOut) {
  std::string script = build_probe_script();
  std::size_t queries = 0;
  // Counts the calls that stand at the start of a line: seven, with brew among them. The sign-in
  // query isn't such a call and is added by itself, which makes eight.
  for (auto at = script.find("\ntool "); at != std::string::npos; at = script.find("\ntool ", at + 1))
    ++queries;
  if (script.find(" auth status ") != std::string::npos) ++queries;
  ASSERT_EQ(queries, 8u);
  // Eight queries of 10 s make 80 s at worst. The limit must be above that, or the check could be
  // cut off while the probe was still within its own bounds.
  EXPECT_GT(wsl::kSetupCheckLimit, std::chrono::seconds(10) * queries);
  EXPECT_GE(wsl::kSetupCheckLimit, std::chrono::seconds(120));

  // `sleep` isn't among the tools linked in `SetUp`. Without it the script would fail at once and
  // never reach the limit.
  sandbox_.tools({"sleep"});
  auto hung = wsl::wsl_setup_check("sleep 30", std::chrono::seconds(1));
  ASSERT_FALSE(hung.has_value());
  // The message names the limit that was passed in, 1 s, and not the setup check's usual one.
  EXPECT_EQ(hung.error(), "couldn't run the shell for the setup check: it timed out after 1 s");
}

}  // namespace
}  // namespace vostrel::setup
