/*
 * Tests the text and process layers around wsl.exe: decoding what it prints, choosing a
 * distribution, building paths and scripts, and launching commands. Most cases feed fixed strings
 * to pure functions, and the list tests chain wsl_output_text into distro_list_filter. The later
 * tests start real processes through run_wsl, so they need a POSIX shell. PATH is the state these
 * share, because it decides whether a command goes to wsl.exe or to the local shell.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "setup/install_script.hpp"
#include "wsl/daemon_start.hpp"
#include "wsl/runner.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::wsl {
namespace {

// Writes each unit low byte first, so "U" becomes 55 00. It adds no byte order mark; cases that
// want one prepend FF FE.
std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

TEST(WslCommand, BuildsTheExactWindowsArguments) {
  // The script travels as a single argument after -c, so its quotes and trailing newline must
  // arrive unchanged.
  auto command = wsl_command("Ubuntu-22.04", "echo 'a b'\n");
  EXPECT_EQ(command.program, "wsl.exe");
  EXPECT_EQ(command.args, (std::vector<std::string>{"-d", "Ubuntu-22.04", "--cd", "~", "--exec", "sh", "-c",
                                                    "echo 'a b'\n"}));
  EXPECT_EQ(command.env, (std::vector<std::pair<std::string, std::string>>{{"WSL_UTF8", "1"}}));
  EXPECT_EQ(command.creation_flags, 0x08000000u);
}

TEST(WslOutputText, DecodesUtf16OrUtf8) {
  // The edge cases: leading byte order marks go but a later one stays, an odd last byte is
  // dropped, and the lone surrogate D800 becomes U+FFFD without swallowing the "b" after it. That
  // input needs an explicit length of 2 because its first byte is NUL. UTF-8 input keeps its own
  // mark.
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {utf16le(u"Ubuntu\r\n"), "Ubuntu\r\n"},
      {"\xFF\xFE" + utf16le(u"Ubuntu"), "Ubuntu"},
      {utf16le(u"\uFEFF\uFEFFx\uFEFF"), "x\uFEFF"},
      {utf16le(u"ab") + "c", "ab"},
      {utf16le(u"a") + std::string("\x00\xD8", 2) + utf16le(u"b"), "a\uFFFDb"},
      {utf16le(u"a\U0001F600"), "a\U0001F600"},
      {"U", "U"},
      {"\xEF\xBB\xBFUbuntu", "\xEF\xBB\xBFUbuntu"},
      {"a\xFF", "a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl_output_text(c.bytes), c.text);
}

TEST(DistroList, KeepsOnlyUsableDistributions) {
  EXPECT_EQ(distro_list_filter(wsl_output_text(
                utf16le(u"Ubuntu\r\ndocker-desktop\r\ndocker-desktop-data\r\nrancher-desktop\r\n"))),
            std::vector<std::string>{"Ubuntu"});
  // Blank lines and the "(Default)" line yield no entry.
  EXPECT_EQ(distro_list_filter("Ubuntu\r\nDebian\r\n   \r\nUbuntu (Default)\r\n"),
            (std::vector<std::string>{"Ubuntu", "Debian"}));
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs in the input. NULs, spaces and the no-break space are
  // trimmed off the names, duplicates stay, and a last line without a newline still counts.
  EXPECT_EQ(distro_list_filter("\0 Arch\u00a0\0\nArch\nlast"s),
            (std::vector<std::string>{"Arch", "Arch", "last"}));
  EXPECT_EQ(distro_list_filter(wsl_output_text("\xFF\xFE" + utf16le(u"Ubuntu\r\n"))),
            std::vector<std::string>{"Ubuntu"});
}

TEST(ChooseDistro, TakesTheOverrideAsTheListSpellsIt) {
  std::vector<std::string> list{"Debian", "Ubuntu"};
  // A blank override counts as none, and then the first entry wins. Matching trims and ignores
  // case for ASCII letters only, so "ubuntü" doesn't find "UBUNTÜ".
  struct Case {
    std::optional<std::string> requested;
    std::vector<std::string> list;
    std::string outcome;
    bool ok;
  } cases[] = {
      {" ubuntu ", list, "Ubuntu", true},
      {"   ", list, "Debian", true},
      {std::nullopt, list, "Debian", true},
      {"Arch", list, "VOSTREL_WSL_DISTRO names Arch, which WSL doesn't have (it has: Debian, Ubuntu)", false},
      {"Ubuntu", {}, "VOSTREL_WSL_DISTRO names Ubuntu, which WSL doesn't have (it has: none)", false},
      {"ubuntü",
       {"UBUNTÜ"},
       "VOSTREL_WSL_DISTRO names ubuntü, which WSL doesn't have (it has: UBUNTÜ)",
       false},
      {std::nullopt, {}, std::string(kNoDistroHint), false},
  };
  for (const auto& c : cases) {
    auto chosen = choose_distro(c.list, c.requested ? &*c.requested : nullptr);
    EXPECT_EQ(chosen.has_value(), c.ok);
    // outcome holds the chosen name or the error text, and ok says which.
    EXPECT_EQ(chosen ? *chosen : chosen.error(), c.outcome);
  }
  EXPECT_EQ(kNoDistroHint.size(), 146u);
}

TEST(ParseWslHome, WantsAnAbsolutePath) {
  EXPECT_EQ(parse_wsl_home("/home/user/\n").value(), "/home/user");
  EXPECT_EQ(parse_wsl_home(utf16le(u"/root")).value(), "/root");
  // A bare "/" is refused although it is absolute.
  EXPECT_EQ(parse_wsl_home("/").error(), "couldn't read $HOME in WSL: it printed \"/\"");
  EXPECT_EQ(parse_wsl_home("").error(), "couldn't read $HOME in WSL: it printed \"\"");
  EXPECT_EQ(parse_wsl_home(" a\"b\\c\x01 ").error(),
            "couldn't read $HOME in WSL: it printed \"a\\\"b\\\\c\\u{1}\"");
}

TEST(WslPaths, NameTheEngineFilesUnderTheShare) {
  WslContext context{"Ubuntu", "/home/u"};
  EXPECT_EQ(wsl_path("Ubuntu", "/a/b c"), "\\\\wsl$\\Ubuntu\\a\\b c");
  EXPECT_EQ(wsl_data_file(context, "app-daemon.log"), "\\\\wsl$\\Ubuntu\\home\\u\\.vostrel\\app-daemon.log");
  EXPECT_EQ(wsl_daemon_json(context), "\\\\wsl$\\Ubuntu\\home\\u\\.vostrel\\daemon.json");
  EXPECT_EQ(kWslPathLine.size(), 43u);
}

TEST(InstallScript, IsTheFixedScript) {
  // set -eu has to come first to govern all the commands after it.
  EXPECT_TRUE(setup::kInstallScript.starts_with("set -eu\n"));
  EXPECT_EQ(setup::kInstallScript.find("| sh"), std::string_view::npos)
      << "no download is piped into a shell";
  EXPECT_TRUE(setup::kInstallScript.ends_with("is installed.\"\n"));
  EXPECT_EQ(setup::kInstallScript.find('\t'), std::string_view::npos);
}

TEST(DaemonStartTexts, ExplainFailedStarts) {
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  EXPECT_EQ(exit_status_text(3221225477u), "exit code: 0xc0000005");
  EXPECT_EQ(
      engine_too_old_error(),
      "engine too old: the installed vostrel has no `daemon` command. Upgrade it: uv tool upgrade vostrel");
  EXPECT_TRUE(lacks_daemon_command("Error: No such command 'daemon'."));
  EXPECT_TRUE(lacks_daemon_command("Error: No such command \"daemon\"."));
  // The match is case-sensitive: a lowercase "no" doesn't count.
  EXPECT_FALSE(lacks_daemon_command("Error: no such command 'daemon'."));
  // mkdir must run before the last line, whose redirection opens the log in that directory. exec
  // replaces the shell with the daemon, and appending to PATH lets existing entries win.
  EXPECT_EQ(
      kDaemonStartScript,
      "PATH=\"$PATH:$HOME/.local/bin\"; export PATH\nmkdir -p \"$HOME/.vostrel\"\n"
      "exec vostrel daemon --tcp --idle-exit </dev/null >/dev/null 2>\"$HOME/.vostrel/app-daemon.log\"\n");
}

TEST(LocalRunner, TakesWslExesPlaceWhenNoneIsOnPath) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  auto list = process_spec_for(PreparedCommand{.args = {"--list", "--quiet"}, .env = {{"WSL_UTF8", "1"}}});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->program, "/bin/sh");
  // Everything up to --exec is dropped, leaving sh and its arguments; the working directory moves
  // into cwd.
  auto script = process_spec_for(wsl_command("Debian", "echo hi"));
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->program, "sh");
  EXPECT_EQ(script->args, (std::vector<std::string>{"-c", "echo hi"}));
  EXPECT_TRUE(script->cwd.has_value());
  EXPECT_EQ(script->env_set, (std::vector<std::pair<std::string, std::string>>{{"WSL_UTF8", "1"}}));

  auto listed = run_wsl(PreparedCommand{.args = {"--list", "--quiet"}}, "its distributions");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(distro_list_filter(wsl_output_text(listed->stdout_bytes)),
            std::vector<std::string>{local_distro_name()});
  // A nonzero exit is still a value: run_wsl returns code 3 along with the output.
  auto ran = run_wsl(wsl_command("Debian", "printf '%s|%s' \"$WSL_UTF8\" \"$PWD\"; exit 3"), "x");
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(ran->exit_code, 3u);
  EXPECT_EQ(ran->stdout_bytes, "1|" + script->cwd->string());
}

TEST(RunWsl, ExplainsAWslExeThatCannotStart) {
  // An explicit path is tried as given, without the local shell taking over, so the error names
  // wsl.exe and ends with the hint.
  auto ran = run_wsl(PreparedCommand{.program = "/nonexistent/wsl.exe", .args = {"--list", "--quiet"}},
                     "its distributions");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "couldn't run wsl.exe for its distributions (No such file or directory): " +
                             std::string(kNoDistroHint));
}

TEST(RunWsl, WithoutWslExeNamesNoWsl) {
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", "/nonexistent", 1);
  auto ran = run_wsl(wsl_command("Debian", "exit 0"), "the setup check");
  ::setenv("PATH", path.c_str(), 1);
  // PATH is restored before this check, since a failed ASSERT leaves the test at once.
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error(), "couldn't run the shell for the setup check (No such file or directory)");
}

}  // namespace
}  // namespace vostrel::wsl
