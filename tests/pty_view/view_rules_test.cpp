// The plain rules of terminal views: event and status JSON, size clamping, the client lookup, refusing
// page text tmux would misread, picking the pane a target names, the crop, the copy limit, install_cli.
#include <gtest/gtest.h>

#include <fstream>

#include "pty_view/pty_views.hpp"
#include "pty_view/tmux_target.hpp"
#include "setup/cli_link.hpp"

namespace vostrel::pty_view {
namespace {

// Comparing the dumped text rather than parsed values pins the key order and the lack of
// whitespace too. An unset width must still appear, as null, and the quotes and backslash of a
// message must come out escaped.
TEST(ViewJson, WritesEachKindWithItsKeysInOrder) {
  struct Case {
    ViewEvent event;
    std::string json;
  };
  // The data case passes the length 8 because its last byte is NUL, which a plain literal would
  // lose. Base64 carries that byte and 0xff, which is not valid UTF-8, through JSON: 8 bytes
  // become 12 characters, the last one padding.
  const Case cases[] = {
      {OpenEvent{}, R"({"kind":"open"})"},
      {CropEvent{2, 0, std::nullopt}, R"({"kind":"crop","cols":2,"left":0,"width":null})"},
      {CropEvent{65535, 65535, 80}, R"({"kind":"crop","cols":65535,"left":65535,"width":80})"},
      {DataEvent{std::string("\x1b[1mhi\xff\x00", 8)}, R"({"kind":"data","data":"G1sxbWhp/wA="})"},
      {ExitEvent{-1}, R"({"kind":"exit","code":-1})"},
      {ErrorEvent{"a \"quoted\" back\\slash"}, R"({"kind":"error","message":"a \"quoted\" back\\slash"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.json);
  EXPECT_EQ(to_json(ViewStatus{ViewStatus::Kind::Ready, "tmux 3.3a"}).dump(),
            R"({"kind":"ready","tmux":"tmux 3.3a"})");
  // Asked for on whatever platform runs the test, so the Windows answer is checked everywhere.
  EXPECT_EQ(to_json(windows_backend()->status()).dump(),
            R"({"kind":"unusable","message":"Sessions can't be shown in the app on Windows yet."})");
}

TEST(ViewSizes, ClampEachSideTo1Through1000) {
  struct Case {
    std::uint16_t cols, rows, want_cols, want_rows;
  };
  // Each side is clamped without regard to the other: 0x5000 becomes 1x1000, and in 1000x1001 just
  // the rows change. 65535 is the largest value the 16-bit fields hold.
  for (auto c : {Case{0, 5000, 1, 1000}, Case{80, 24, 80, 24}, Case{1000, 1001, 1000, 1000},
                 Case{1, 65535, 1, 1000}}) {
    auto size = clamp_view_size(c.cols, c.rows);
    EXPECT_EQ(size.cols, c.want_cols) << c.cols;
    EXPECT_EQ(size.rows, c.want_rows) << c.rows;
  }
}

TEST(ClientLookup, MatchesThePidBeforeTheFirstSpaceExactly) {
  struct Case {
    std::string output;
    std::optional<std::string> tty;
  };
  // The second case holds three near misses for 1234: a longer pid that starts with the same
  // digits, a line with a leading space, and a pid with no tty after it. CRLF line ends must not
  // leak a CR into the tty, and of two lines with the same pid the first wins.
  const Case cases[] = {
      {"1234 /dev/pts/3\n", "/dev/pts/3"},
      {"12345 /dev/pts/4\n 1234 /dev/pts/5\n1234\n", std::nullopt},
      {"99 /dev/pts/1\r\n1234 /dev/pts/3\r\n", "/dev/pts/3"},
      {"1234 /dev/pts/7", "/dev/pts/7"},  // a last line without LF
      {"1234 /dev/pts/8\n1234 /dev/pts/9\n", "/dev/pts/8"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(client_tty_in(c.output, 1234), c.tty) << c.output;
}

TEST(PageText, RefusesWhatTmuxWouldReadAsMoreThanAValue) {
  // The first argument is just the word the message uses for the value; the second is the text
  // checked. No value back means the text may be used.
  EXPECT_EQ(unsafe_tmux_text("target", ""), "the pane's target is empty");
  EXPECT_EQ(unsafe_tmux_text("target", "agent;"),
            "the pane's target \"agent;\" ends with \";\", which tmux would run as a command of its own");
  // The newline is written as \n in the message, so the refusal itself stays on one line.
  EXPECT_EQ(unsafe_tmux_text("server", "a\nkill-server"),
            "the pane's server \"a\\nkill-server\" holds a control character");
  // The length 3 keeps the NUL inside the string, which would otherwise end at "a". A backslash
  // before the final semicolon doesn't rescue the text.
  for (std::string bad : {std::string("a\x1b"), std::string("a\t"), std::string("a\0b", 3),
                          std::string("a\x7f"), std::string("\\;"), std::string(";")})
    EXPECT_TRUE(unsafe_tmux_text("target", bad)) << bad;
  // A semicolon matters just at the end, so "a;b" passes. The bytes of "é" lie above 0x7f and must
  // not be taken for control characters.
  for (std::string fine : {"agent", "agent:0.1", "%3", "=agent:", "a;b", "a b", "é"})
    EXPECT_EQ(unsafe_tmux_text("target", fine), std::nullopt) << fine;
}

TEST(PaneChoice, TakesThePaneDisplayNamesAmongTheListedOnesElseTheActiveOne) {
  // Tab-separated rows: session, window, pane, active flag, left column, width, window width. The
  // line after the rows is the pane that display-message named. Here %3 fills columns 0 to 39,
  // column 40 is the border, and %4 runs from 41 to 80, which makes 81.
  const std::string listed = "$1\t@2\t%3\t0\t0\t40\t81\n$1\t@2\t%4\t1\t41\t40\t81\n";
  auto named = choose_pane(listed + "%3\n");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->pane_id, "%3");
  EXPECT_EQ(named->session_id, "$1");
  EXPECT_EQ(named->window_id, "@2");
  // An empty last line names no pane, so the row with active flag 1 is taken, %4.
  auto unresolved = choose_pane(listed + "\n");
  ASSERT_TRUE(unresolved);
  EXPECT_EQ(unresolved->pane_id, "%4");
  EXPECT_EQ(unresolved->pane_left, 41);
  // A pane display-message names that list-panes didn't list is never shown.
  EXPECT_EQ(choose_pane(listed + "%9\n")->pane_id, "%4");
  // With no rows there is nothing to fall back on, so even a well-formed pane id gives no result.
  EXPECT_FALSE(choose_pane("%9\n"));
  // Only tmux's own ids reach the client's command.
  EXPECT_FALSE(choose_pane("$1\t@2';x\t%3\t1\t0\t80\t80\n%3\n"));
}

TEST(PaneChoice, ReadsThePanesProcessWhenListed) {
  // The pid is an optional eighth field. The rows above that lack it and the empty one below still
  // yield a pane; pane_pid is then just unset.
  EXPECT_EQ(choose_pane("$1\t@2\t%3\t1\t0\t80\t80\t4242\n%3\n")->pane_pid, 4242);
  EXPECT_EQ(choose_pane("$1\t@2\t%3\t1\t0\t80\t80\t\n%3\n")->pane_pid, std::nullopt);
}

// A pane id alone doesn't prove it is the same program, since tmux keeps the id when a pane is
// respawned. The pid tells them apart: same id and pid is Running, same id with another pid is
// Other, no such id is Gone. An empty listing counts as Gone.
TEST(PaneFate, TellsAGonePaneFromARunningOrRespawnedOne) {
  const std::string window = "$1\t@2\t%3\t0\t0\t40\t81\t100\n$1\t@2\t%4\t1\t41\t40\t81\t200\n";
  struct Case {
    std::string listed, pane;
    int pid;
    PaneFate::Kind kind;
  };
  for (const auto& c :
       std::vector<Case>{{window, "%3", 100, PaneFate::Kind::Running},
                         {window, "%3", 99, PaneFate::Kind::Other},
                         {window, "%5", 100, PaneFate::Kind::Gone},
                         {"", "%3", 100, PaneFate::Kind::Gone},
                         // %3 is no prefix match of %30
                         {"$1\t@2\t%30\t1\t0\t80\t80\t100\n", "%3", 100, PaneFate::Kind::Gone}}) {
    SCOPED_TRACE(c.listed + c.pane);
    EXPECT_EQ(pane_fate(c.listed, c.pane, c.pid).kind, c.kind);
  }
  // For Other, the result also carries the pid found in the listing, 100, not the 99 asked about.
  EXPECT_EQ(pane_fate(window, "%3", 99).pane_pid, 100);
}

TEST(StaleViews, AreOnlyViewSessionsOfInstancesNoLongerRunning) {
  // This process is 100; 200 is another instance still running; 300 and 301 are gone.
  auto running = [](int pid) { return pid == 200; };
  // The callback answers false for 100, so our own sessions are spared by the pid passed in, not
  // by the callback.
  struct Case {
    std::string name;
    bool stale;
  };
  // A name counts just when it is the exact prefix, a pid and a number, both in plain decimal.
  // Leading zeros, a sign, a missing or third number, stray spaces or another case make it someone
  // else's session, which must be left alone.
  const Case cases[] = {
      {"vostrel-view-300-1", true},
      {"vostrel-view-301-4294967295", true},
      {"vostrel-view-100-1", false},  // our own
      {"vostrel-view-200-3", false},  // a running instance's
      {"agent", false},
      {"vostrel-view-300", false},
      {"vostrel-view-300-1-2", false},
      {"vostrel-view-300-", false},
      {"vostrel-view--300-1", false},
      {"vostrel-view-0300-1", false},
      {"vostrel-view-300-01", false},
      {"vostrel-view-+300-1", false},
      {"vostrel-view-x300-1", false},
      {"my-vostrel-view-300-1", false},
      {"vostrel-view-300-1 ", false},
      {"Vostrel-view-300-1", false},
  };
  std::string listed;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    listed += c.name + "\n";
    if (c.stale) expected.push_back(c.name);
    // Each name is tried alone first, so a failure points at the name; the joined listing below
    // then checks that the order is kept.
    EXPECT_EQ(stale_view_sessions(c.name + "\n", 100, running).size(), c.stale ? 1u : 0u) << c.name;
  }
  EXPECT_EQ(stale_view_sessions(listed, 100, running), expected);
  EXPECT_EQ(stale_view_sessions("vostrel-view-300-1\r\n", 100, running),
            std::vector<std::string>{"vostrel-view-300-1"});
}

// What /proc/<pid>/exe reads for a running process; the app's program is named vostrel-desktop.
TEST(StaleViews, AnInstanceIsAProgramOfTheAppsNameEvenOnceAnUpdateReplacedIt) {
  struct Case {
    std::string_view link;
    bool ours;
  };
  // The last path component must match in full, so a folder of that name or a longer file name
  // doesn't count. Linux adds " (deleted)" to the link once the running file is unlinked; that
  // suffix is dropped before comparing.
  const Case cases[] = {
      {"/opt/vostrel/vostrel-desktop", true},
      {"/home/dev/src/vostrel/build/vostrel-desktop", true},  // another build
      {"/opt/vostrel/vostrel-desktop (deleted)", true},       // an update replaced its file
      {"/usr/bin/sleep", false},
      {"/usr/bin/sleep (deleted)", false},
      {"/opt/vostrel/vostrel-desktop-old", false},
      {"/opt/vostrel/vostrel-desktop.new (deleted)", false},
      {"/opt/vostrel-desktop/bin/vostrel", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_program(c.link, "vostrel-desktop"), c.ours) << c.link;
}

TEST(Crop, HidesTheColumnsBesideAPaneNarrowerThanItsWindow) {
  EXPECT_FALSE(crop_of(PaneSpot{.pane_left = 0, .pane_width = 80, .window_width = 80}));
  // 41 + 39 = 80, so the pane touches the window's right edge and the hidden columns, 80 - 39 =
  // 41, all lie to its left.
  auto crop = crop_of(PaneSpot{.pane_left = 41, .pane_width = 39, .window_width = 80});
  ASSERT_TRUE(crop);
  EXPECT_EQ(to_json(*crop).dump(), R"({"kind":"crop","cols":41,"left":41,"width":39})");
}

// A lone ";" argument separates tmux commands, so one client start runs them all in order. The "="
// makes tmux match the session name exactly instead of by prefix. The hook ends the view session
// once its current window is no longer @2, so a view can't drift to another window of the group.
TEST(ClientCommand, GroupsAViewSessionAndSelectsThePaneByIdsOnly) {
  PaneSpot pane{"$1", "@2", "%3", 0, 80, 80};
  // clang-format off
  std::vector<std::string> want = {"new-session", "-s", "vostrel-view-9-4", "-t", "$1",
                                   ";", "set-option", "-t", "=vostrel-view-9-4:", "status", "off",
                                   ";", "select-window", "-t", "=vostrel-view-9-4:@2",
                                   ";", "select-pane", "-t", "%3",
                                   ";", "set-hook", "-t", "=vostrel-view-9-4:", "session-window-changed",
                                   "if-shell -F '#{!=:#{window_id},@2}' 'kill-session -t =vostrel-view-9-4'"};
  // clang-format on
  EXPECT_EQ(attach_args(view_session_name(9, 4), pane), want);
  // The server arguments come before the command, where tmux expects its global options.
  EXPECT_EQ(kill_session_args({"A", "B"}, "S"),
            (std::vector<std::string>{"-u", "A", "B", "kill-session", "-t", "=S"}));
}

TEST(CopyLimit, CountsBytesNotCharacters) {
  // The limit itself is allowed; one byte more is refused.
  EXPECT_EQ(copy_refusal(std::string(1048576, 'a')), std::nullopt);
  EXPECT_EQ(copy_refusal(std::string(1048577, 'a')),
            "not copied: 1048577 bytes is more than a view copies (1048576)");
  // 600000 characters would fit, but each takes two bytes in UTF-8, which makes 1200000.
  std::string two_byte;
  for (int i = 0; i < 600000; ++i) two_byte += "é";
  EXPECT_EQ(copy_refusal(two_byte), "not copied: 1200000 bytes is more than a view copies (1048576)");
  EXPECT_EQ(copy_refusal(""), std::nullopt);
}

// Builds a throwaway folder laid out like a macOS app's contents, with an empty program in MacOS;
// each test adds what it needs under Resources/engine.
class EngineFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() /
           ("vostrel-cli-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted run may have left. The test's name in the path keeps the tests of
    // this fixture out of each other's folders.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "MacOS");
    std::ofstream(root / "MacOS/app") << "";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(EngineFolder, IsFoundOnlyWithARegularBinVostrel) {
  EXPECT_EQ(setup::engine_dir_beside(root / "MacOS/app"), std::nullopt);
  std::filesystem::create_directories(root / "Resources/engine/bin/vostrel");
  EXPECT_EQ(setup::engine_dir_beside(root / "MacOS/app"), std::nullopt);  // a folder there doesn't count
  // The folder has to go first, since a file can't be opened for writing where a directory stands.
  std::filesystem::remove(root / "Resources/engine/bin/vostrel");
  std::ofstream(root / "Resources/engine/bin/vostrel") << "";
  // The expected path is canonical because the temp folder may be reached through a symlink, as on
  // macOS.
  EXPECT_EQ(setup::engine_dir_beside(root / "MacOS/app"),
            std::filesystem::canonical(root / "Resources/engine"));
}

TEST_F(EngineFolder, ProvidesTmuxWhenItsBinTmuxExists) {
  auto engine = root / "Resources/engine";
  // Without an engine, or with one that has no bin/tmux, the answer is the bare name and not a
  // path.
  EXPECT_EQ(tmux_program_in(std::nullopt), "tmux");
  std::filesystem::create_directories(engine / "bin");
  EXPECT_EQ(tmux_program_in(engine), "tmux");
  std::filesystem::create_directories(engine / "bin/tmux");  // only existence is asked
  EXPECT_EQ(tmux_program_in(engine), engine / "bin/tmux");
}

TEST(Focus, AMissingTmuxFailsAtOnce) {
  ViewTarget target{"/nonexistent/tmux", {"-L", "x"}, "S", std::make_shared<SetOnceText>(), 1234};
  auto focused = switch_view_client(target);
  ASSERT_FALSE(focused);
  EXPECT_EQ(focused.error(), "couldn't run tmux: No such file or directory");
  // A failed run must leave the shared set-once text unset, since a value stored there could not
  // be replaced later.
  EXPECT_EQ(target.client_tty->get(), std::nullopt);
}

TEST(InstallCli, AnswersItsRefusalsInOrder) {
  const char* no_engine = "this build of the app carries no engine to link (a dev build, or not macOS)";
  const char* moved =
      "move vostrel to Applications and open it from there first: a link to where it runs now would break";
  struct Case {
    std::optional<std::filesystem::path> engine;
    std::optional<std::string> dir;
    const char* home;
    std::string error;
  };
  // Each case breaks one rule while later ones may be broken too, which fixes the order: no
  // engine, then a place the app won't stay in, then a relative folder, then the platform.
  // "/VolumesX" shows that the match is on a whole path component. With no home, the default
  // folder stays the relative ".local/bin" and is refused.
  const Case cases[] = {
      {std::nullopt, "/usr/local/bin", "/home/u", no_engine},
      {"/Volumes/vostrel/Resources/engine", std::nullopt, "/home/u", moved},
      {"/private/var/folders/x/AppTranslocation/y/Resources/engine", "/bin", "/home/u", moved},
      {"/VolumesX/Resources/engine", "/opt/bin", "/home/u", "linking vostrel onto PATH is for macOS"},
      {"/opt/vostrel/Resources/engine", std::nullopt, nullptr, ".local/bin: not an absolute path"},
      {"/opt/vostrel/Resources/engine", "bin", "/home/u", "bin: not an absolute path"},
      {"/opt/vostrel/Resources/engine", std::nullopt, "/home/u", "linking vostrel onto PATH is for macOS"},
  };
  for (const auto& c : cases) {
    auto answer = setup::link_engine_command(c.engine, c.dir, c.home);
    // Stops here on an unexpected success, as there would be no error to read.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // The test binary has no engine folder beside it, whatever the arguments.
  for (auto replace : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)})
    EXPECT_EQ(setup::install_cli("/abs", replace).error(), no_engine);
}

}  // namespace
}  // namespace vostrel::pty_view
