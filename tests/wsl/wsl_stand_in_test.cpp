// The WSL bridge against a recording stand-in `wsl.exe` first on PATH, and the daemon start against the
// stand-in engine. The WSL context is kept for the life of the process, so each test needs a process of its
// own: ctest runs every test alone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "daemon/standin.hpp"
#include "setup/install_script.hpp"
#include "support/must_run.hpp"
#include "wsl/daemon_start.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::wsl {
namespace {

class StandInWsl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::standin_test_skip_reason(); !reason.empty()) VOSTREL_CANT_RUN_HERE(reason);
    home_.emplace(VOSTREL_WSL_STAND_IN_DIR);
    record_ = home_->home() / "wsl-calls";
    std::filesystem::create_directories(record_);
    ::setenv("FAKE_WSL_RECORD", record_.c_str(), 1);
    ::setenv("FAKE_WSL_LIST", "Debian", 1);
    ::unsetenv("VOSTREL_WSL_DISTRO");
  }

  // Counts the `.args` files, one for a call; the `.env` files beside them don't count.
  int calls() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(record_))
      count += entry.path().extension() == ".args";
    return count;
  }
  std::vector<std::string> args_of(int call) const {
    std::ifstream file(record_ / (std::to_string(call) + ".args"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> args;
    // Arguments are separated by NUL and not by line, so scripts with spaces and line breaks come
    // back whole. "--list\0--quiet\0" gives two entries. The last argument needs its closing NUL
    // too, as `start` moves on from there.
    for (std::size_t start = 0; start < bytes.size();) {
      auto end = bytes.find('\0', start);
      args.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }
  std::string env_of(int call) const {
    std::ifstream file(record_ / (std::to_string(call) + ".env"));
    std::string line;
    std::getline(file, line);
    return line;
  }
  std::string home() const { return home_->home().string(); }
  std::string log_path() const { return wsl_path("Debian", home() + "/.vostrel/app-daemon.log"); }

  // Optional because it is built in `SetUp`, after the check whether the test can run at all.
  std::optional<testing::StandInHome> home_;
  std::filesystem::path record_;
};

TEST_F(StandInWsl, FindsTheContextOnceWithExactArgumentsInUtf16) {
  ::setenv("FAKE_WSL_LIST", "Ubuntu|docker-desktop|docker-desktop-data|rancher-desktop", 1);
  ::setenv("FAKE_WSL_ENCODING", "utf-16le", 1);
  auto context = wsl_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  EXPECT_EQ(*context, (WslContext{"Ubuntu", home()}));
  // One call for the list and one for the home directory, in that order; the numbers below rely on
  // it.
  ASSERT_EQ(calls(), 2);
  EXPECT_EQ(args_of(0), (std::vector<std::string>{"--list", "--quiet"}));
  EXPECT_EQ(args_of(1), (std::vector<std::string>{"-d", "Ubuntu", "--cd", "~", "--exec", "sh", "-c",
                                                  "printf '%s' \"$HOME\""}));
  EXPECT_EQ(env_of(0), "WSL_UTF8=1");
  EXPECT_EQ(env_of(1), "WSL_UTF8=1");
  // Answered from the context kept in the process, so the count stays at 2.
  ASSERT_TRUE(wsl_context().has_value());
  EXPECT_EQ(calls(), 2) << "a found context is kept";
}

TEST_F(StandInWsl, ReadsAListWithAByteOrderMarkAndTheOverride) {
  ::setenv("FAKE_WSL_LIST", "Debian|Ubuntu", 1);
  ::setenv("FAKE_WSL_ENCODING", "utf-16le-bom", 1);
  ::setenv("VOSTREL_WSL_DISTRO", " ubuntu ", 1);
  auto context = wsl_context();
  ASSERT_TRUE(context.has_value()) << context.error();
  // The override is trimmed and compared without regard to case, and the result has the spelling
  // of the list. Debian comes first in the list and still isn't taken.
  EXPECT_EQ(context->distro, "Ubuntu");
}

TEST_F(StandInWsl, KeepsNoFailureAndTriesAgain) {
  ::setenv("FAKE_WSL_LIST_EXIT", "1", 1);
  auto context = wsl_context();
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(), kNoDistroHint);
  ::setenv("VOSTREL_WSL_DISTRO", "Ubuntu", 1);
  context = wsl_context();
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error(), "VOSTREL_WSL_DISTRO names Ubuntu, which WSL doesn't have (it has: none)");
  // Each failed attempt stopped after its list call, so two attempts make two calls. The second
  // one shows that the first failure wasn't kept, and the last line that a later success is still
  // possible.
  EXPECT_EQ(calls(), 2);
  ::unsetenv("FAKE_WSL_LIST_EXIT");
  ::unsetenv("VOSTREL_WSL_DISTRO");
  EXPECT_TRUE(wsl_context().has_value());
}

TEST_F(StandInWsl, ExplainsAHomeQueryThatFails) {
  ::setenv("FAKE_WSL_HOME", "", 1);
  ::setenv("FAKE_WSL_HOME_STDERR", "  The distribution was not found.\n", 1);
  ::setenv("FAKE_WSL_HOME_EXIT", "1", 1);
  auto context = wsl_context();
  ASSERT_FALSE(context.has_value());
  // With a failing exit code the error quotes what the command wrote to its error output, trimmed
  // at both ends.
  EXPECT_EQ(context.error(), "WSL couldn't start Debian: The distribution was not found.");
  ::setenv("FAKE_WSL_HOME_EXIT", "0", 1);
  context = wsl_context();
  ASSERT_FALSE(context.has_value());
  // The command now succeeds but still prints an empty home. That is an error of its own, as no
  // path can be built on it.
  EXPECT_EQ(context.error(), "couldn't read $HOME in WSL: it printed \"\"");
}

TEST_F(StandInWsl, SetupCheckGivesTheOutputWhateverTheExitCode) {
  auto output = wsl_setup_check("printf 'tool: %s\\n' \"$WSL_UTF8\"; exit 4");
  ASSERT_TRUE(output.has_value()) << output.error();
  // Exit code 4 doesn't hide the output. The "1" shows that WSL_UTF8 reached the script's
  // environment.
  EXPECT_EQ(*output, "tool: 1\n");
}

TEST_F(StandInWsl, InstallCommandCarriesThePrefixAndTheScript) {
  auto command = wsl_install_command();
  ASSERT_TRUE(command.has_value()) << command.error();
  // The size is asserted first because the checks below index the arguments: 1 is the distribution
  // and 7 the script.
  ASSERT_EQ(command->args.size(), 8u);
  EXPECT_EQ(command->args[1], "Debian");
  EXPECT_TRUE(
      command->args[7].starts_with("exec 2>&1\nPATH=\"$PATH:$HOME/.local/bin\"; export "
                                   "PATH\nTERM=xterm-256color; export TERM\nset -eu\n"));
  // The three lines put in front are 10, 43 and 33 bytes with their line ends, 86 together. "set
  // -eu" isn't among them: it is the first line of the install script itself, so the prefix test
  // above reaches into it.
  EXPECT_EQ(command->args[7].size(), 10 + 43 + 33 + setup::kInstallScript.size());
  EXPECT_TRUE(command->args[7].ends_with(setup::kInstallScript));
}

TEST_F(StandInWsl, StartsTheDaemonAndReusesItAfterwards) {
  auto info = start_daemon_in_wsl();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_TRUE(info->port.has_value());
  EXPECT_FALSE(info->socket.has_value());
  EXPECT_EQ(info->version, "0.9.0");
  // List, home query and start script: call 2 is the start.
  ASSERT_EQ(calls(), 3);
  EXPECT_EQ(args_of(2), (std::vector<std::string>{"-d", "Debian", "--cd", "~", "--exec", "sh", "-c",
                                                  std::string(kDaemonStartScript)}));
  EXPECT_EQ(env_of(2), "WSL_UTF8=1");
  EXPECT_TRUE(daemon_info_is_current(*info));

  // The daemon started above still answers, so discovery returns the same information without
  // another `wsl.exe` call.
  auto again = discover_daemon();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *info);
  EXPECT_EQ(calls(), 3) << "an answering daemon is not started again";

  // A new token makes the information held in `info` stale, although the daemon and its port are
  // the same.
  home_->control("POST", "/token/rotate");
  EXPECT_FALSE(daemon_info_is_current(*info));
}

TEST_F(StandInWsl, ReportsAMissingEngine) {
  ::setenv("PATH", (std::string(VOSTREL_WSL_STAND_IN_DIR) + ":/usr/bin:/bin").c_str(), 1);
  auto info = start_daemon_in_wsl();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), "vostrel isn't installed in WSL (Debian): no `vostrel` on PATH or in ~/.local/bin");
}

TEST_F(StandInWsl, ReportsAnEngineWithoutTheDaemonCommand) {
  ::setenv("VOSTREL_STANDIN_MODE", "no-daemon", 1);
  auto info = start_daemon_in_wsl();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(), engine_too_old_error());
}

TEST_F(StandInWsl, QuotesTheLastCharactersOfTheLogOfACrash) {
  ::setenv("VOSTREL_STANDIN_MODE", "crash", 1);
  ::setenv("VOSTREL_STANDIN_CRASH_CODE", "3", 1);
  // Trimmed, this is 803 characters: "start " has 6, then 792 x, one é and 4 for " end". The é
  // takes two bytes, which shows whether the cut counts characters or bytes.
  std::string crash = "  start " + std::string(792, 'x') + "é end\n\n";
  ::setenv("VOSTREL_STANDIN_CRASH_TEXT", crash.c_str(), 1);
  auto info = start_daemon_in_wsl();
  ASSERT_FALSE(info.has_value());
  // The first 302 of the 803 characters fall away: "start " and 296 x, which leaves 792 - 296 =
  // 496.
  std::string tail = std::string(496, 'x') + "é end";  // 501 characters
  EXPECT_EQ(info.error(), "`vostrel daemon` exited in WSL (Debian) (exit code: 3): " + tail);
}

TEST_F(StandInWsl, PointsAtADaemonWithoutTcp) {
  ::setenv("VOSTREL_STANDIN_MODE", "no-tcp", 1);
  auto info = start_daemon_in_wsl();
  ASSERT_FALSE(info.has_value());
  // Beginning and end are compared separately; the text between them is left open, and the whole
  // message is printed on failure.
  EXPECT_TRUE(
      info.error().starts_with("`vostrel daemon` exited in WSL (Debian) (exit code: 1): Error: a vostrel "
                               "daemon already runs on "))
      << info.error();
  EXPECT_TRUE(
      info.error().ends_with("without --tcp. A daemon already runs there without --tcp, which the Windows "
                             "app can't reach: stop it with "
                             "`vostrel daemon stop` in WSL and the app starts one that can"))
      << info.error();
}

// Waits out the 20-second start limit: the daemon runs but never writes daemon.json.
TEST_F(StandInWsl, GivesUpOnADaemonThatNeverAnnouncesItself) {
  ::setenv("VOSTREL_STANDIN_MODE", "no-info", 1);
  auto info = start_daemon_in_wsl();
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error(),
            "`vostrel daemon` didn't start in WSL (Debian) within 20s (see " + log_path() + ")");
}

TEST(DaemonInfoMatches, ComparesPortAndTokenOnly) {
  // The process id in the name keeps runs at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("matches-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "daemon.json").string();
  daemon::DaemonInfo cached{std::nullopt, 8000, "t", "1", 5};
  // The cached daemon has token "t" and port 8000. The first row differs in pid and version and
  // still matches; another token, another port or a socket in place of a port doesn't. The last
  // row repeats a key with the right value and is refused all the same.
  struct Case {
    const char* json;
    bool matches;
  } cases[] = {
      {R"({"token":"t","pid":6,"port":8000,"version":"2"})", true},
      {R"({"token":"u","pid":5,"port":8000})", false},
      {R"({"token":"t","pid":5,"port":8001})", false},
      {R"({"token":"t","pid":5,"socket":"/s"})", false},
      {R"({"token":"t","pid":5,"port":8000,"port":8000})", false},
  };
  for (const auto& c : cases) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read below. Opening it again for the next row empties it first.
    std::ofstream(file) << c.json;
    EXPECT_EQ(daemon_info_matches(file, cached), c.matches) << c.json;
  }
  std::filesystem::remove(file);
  // With the file gone nothing can match, and the call answers false rather than failing.
  EXPECT_FALSE(daemon_info_matches(file, cached));
  std::ofstream(file) << R"({"token":"t","pid":5,"socket":"/s"})";
  // A socket without a port is what marks a daemon that runs without TCP; the next file has a port
  // and gives false.
  EXPECT_TRUE(daemon_runs_without_tcp(file));
  std::ofstream(file) << R"({"token":"t","pid":5,"port":1})";
  EXPECT_FALSE(daemon_runs_without_tcp(file));
  std::ofstream(dir / "log") << "\n  " << std::string(800, 'a') << "\xC3\xA9 \n";
  // White space is trimmed before the cut: 800 a and one é are 801 characters, and the last 501
  // are 500 a and the é.
  EXPECT_EQ(daemon_log_tail((dir / "log").string()), std::string(500, 'a') + "\xC3\xA9");
  std::ofstream(dir / "log") << "bad \xFF";
  // The byte FF can't occur in UTF-8, and a log that isn't valid text gives an empty tail, not a
  // damaged one.
  EXPECT_EQ(daemon_log_tail((dir / "log").string()), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vostrel::wsl
