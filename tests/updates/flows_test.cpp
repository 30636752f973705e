/*
 * Runs the update commands from start to finish, with a feed, a daemon and a clock that the tests
 * control. A typical test publishes a signed package on one feed, runs a flow through `context()`,
 * then compares the answer, the events, the recorded check time, the install slot and the text of
 * the installed executable. The slot and the events live in the fixture, so they carry over
 * between calls within one test. A test that installs twice must therefore put the slot and the
 * executable back first.
 */
#include "updates/flows.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/updater/install.hpp"
#include "support.hpp"
#include "updates/state.hpp"

namespace vostrel::updates {
namespace {

using namespace testing;
using std::chrono::seconds;

// Keeps progress events in the order they were sent, so that a test can look at the first and the
// last ones. Tests hold it by `shared_ptr`, which keeps the events readable after the command has
// returned.
class RecordingChannel final : public Channel {
 public:
  std::uint32_t id() const override { return 1; }
  void send(Json event) override { events.push_back(std::move(event)); }
  std::vector<Json> events;
};

// One app over a local HTTPS feed, a scripted daemon and an installed tree in a temporary folder.
class Flows : public ::testing::Test {
 protected:
  // Members are initialised in declaration order and the ones below build their paths from `dir`,
  // so it has to come first. It is also destroyed last, after the server and the app that use the
  // folder.
  TempDir dir;
  TestCertificates certificates{dir / "tls"};
  // Takes a pointer to `certificates`, which must therefore be declared before it.
  FeedServer server{dir / "www", &certificates};
  MinisignKeys keys{dir / "keys"};
  // A second key pair, used for the release feed. `settings` carries both public keys, which lets
  // a test sign with the wrong one.
  MinisignKeys release_keys{dir / "release-keys"};
  fs::path install = dir / "install";
  FakeApp app{dir / "data", install / "vostrel-desktop"};
  UpdateStates states{nullptr, make_installs(), make_seen()};
  ScriptedDaemon daemon;
  FakeClock clock;
  UpdateSettings settings;

  void SetUp() override {
    // The marker holds the same kind as `installer_kind` below and as the end of the platform name
    // that `publish` writes.
    write_file(install / updater::kInstalledTreeMarker, "tgz\n");
    write_file(install / "vostrel-desktop", "vostrel 0.2.5\n");
    // The feed is served over HTTPS with a test certificate, so the settings also name the CA file
    // to accept it by.
    settings = UpdateSettings{
        .version = "0.2.5",
        .updater = {{"endpoints", {server.url("/desktop/latest.json")}}, {"pubkey", keys.pubkey_base64}},
        .release_pubkey = release_keys.pubkey_base64,
        .installer_kind = "tgz",
        .extra_ca_file = certificates.ca_file.string(),
        .executable = install / "vostrel-desktop"};
    // These answers open every daemon gate: no air gap, no repos to ask about, and staff. A test
    // overrides only the answer it wants to differ.
    daemon.answer("/v1/meta", 200, R"({"airgap":false})");
    daemon.answer("/v1/repos", 200, "[]");
    daemon.answer("/v1/debug?fresh=1", 200, R"({"staff":true})");
    ::setenv("VOSTREL_HOME", (dir / ".vostrel").c_str(), 1);
    ::unsetenv("VOSTREL_AIRGAP");
    *states.seen->fields.lock_anyway() =
        SeenFields{.last_checked = 11, .path = dir / "data" / "app-update.json"};
  }
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run later.
  void TearDown() override { ::unsetenv("VOSTREL_AIRGAP"); }

  // Built anew on each call, so a change to `settings` has to be made before calling this.
  UpdateContext context() { return UpdateContext{app, states, settings, daemon.get(), clock}; }

  // Publishes a signed package of `version` on feed `feed_path`, signed by `signer`.
  void publish(const std::string& version, const std::string& feed_path = "/desktop/latest.json",
               const MinisignKeys* signer = nullptr) {
    // Builds the package, copies it under the served folder, signs the copy, and last writes the
    // feed that carries the URL and the signature.
    auto package = make_tree_package(dir / "packages", version);
    fs::path served = dir / "www" / ("vostrel-" + version + ".tar.gz");
    // Some tests publish the same version more than once, and without this option the second copy
    // would fail on the existing file.
    fs::copy_file(package, served, fs::copy_options::overwrite_existing);
    // The trusted comment names the same version as the feed, as the updater compares the two. A
    // null `signer` means the stable key.
    std::string signature = (signer ? *signer : keys).sign(served, "timestamp:1\tversion:" + version);
    // The leading slash has to go: joining a path with an absolute one discards the left side, so
    // the feed would be written outside the temporary folder.
    write_file(dir / "www" / feed_path.substr(1),
               Json{{"version", version},
                    {"platforms",
                     {{"linux-x86_64-tgz",
                       {{"url", server.url("/vostrel-" + version + ".tar.gz")}, {"signature", signature}}}}}}
                   .dump());
  }
  // SetUp seeds 11, so a flow that still leaves 11 recorded no check. An unset value reads as 0.
  std::uint64_t last_checked() { return states.seen->fields.lock_anyway()->last_checked.value_or(0); }
  // One flag for each app event, in order: {true, false} is a check that announced its start and
  // its end, and {true} one that never announced the end.
  std::vector<bool> checking_flags() {
    std::vector<bool> flags;
    for (const auto& event : app.events()) flags.push_back(event["payload"]["checking"].get<bool>());
    return flags;
  }
  // The executable is a plain text file naming its version, so reading it shows which package is
  // in place.
  std::string installed_text() { return read_file(install / "vostrel-desktop"); }
};

// Refusals must come before anything visible happens: no event, no recorded time and no feed
// request. The number of daemon requests shows how far the gates got.
TEST_F(Flows, CheckRefusedBeforeTheSlot) {
  struct Case {
    const char* what;
    std::string version;
    bool has_key;
    const char* airgap;
    bool daemon_up;
    bool repo_airgapped;
    const char* text;
    // 0 means that a local rule refused, 1 that the pass stopped at `/v1/meta`, and 3 that meta,
    // the repo list and the config of `/r` were asked.
    std::size_t daemon_requests;
  };
  // The no-key case also sets the air-gap variable and still expects the no-key text, which fixes
  // the order of those two rules.
  const Case cases[] = {
      {"release candidate", "0.2.5-rc.1", true, nullptr, true, false, kNotAutomaticText, 0},
      {"release-branch build", "0.2.5+release.3.0123456789ab", true, nullptr, true, false, kNotAutomaticText,
       0},
      {"no key, even air-gapped", "0.2.5", false, "1", true, false, kNoKeyText, 0},
      {"air-gap variable", "0.2.5", true, " Yes ", true, false, kUpdatesOffText, 0},
      {"engine silent", "0.2.5", true, nullptr, false, false, kEngineSilentText, 1},
      {"repo air-gapped", "0.2.5", true, nullptr, true, true, kUpdatesOffText, 3},
  };
  for (const auto& c : cases) {
    // A new daemon for each case, because its request list grows and the counts below are per
    // case. Left without answers, it acts as an engine that is down.
    ScriptedDaemon scripted;
    if (c.daemon_up) {
      scripted.answer("/v1/meta", 200, "{}");
      scripted.answer("/v1/repos", 200, R"([{"repo_root":"/r"}])");
      scripted.answer("/v1/config?repo=/r", 200, Json{{"repo", {{"airgap", c.repo_airgapped}}}}.dump());
    }
    // Set or cleared in each round, as the value from the round before is still in the
    // environment.
    if (c.airgap)
      ::setenv("VOSTREL_AIRGAP", c.airgap, 1);
    else
      ::unsetenv("VOSTREL_AIRGAP");
    auto changed = settings;
    changed.version = c.version;
    if (!c.has_key) changed.updater["pubkey"] = "";
    auto answer = update_check_command(UpdateContext{app, states, changed, scripted.get(), clock});
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error(), c.text) << c.what;
    EXPECT_EQ(scripted.requests().size(), c.daemon_requests) << c.what;
    EXPECT_TRUE(app.events().empty()) << c.what;
    EXPECT_EQ(last_checked(), 11u) << c.what;
  }
  // Checked once after the loop, since the server is shared by all the cases.
  EXPECT_TRUE(server.requests().empty());
}

// The feed offers the version already running, so nothing is installed. The check still counts as
// done, and its time must agree in memory, in the answer and in the record file.
TEST_F(Flows, CheckWithNothingNewerRecordsTheCheck) {
  publish("0.2.5");
  auto answer = update_check_command(context());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(checking_flags(), (std::vector<bool>{true, false}));
  EXPECT_GT(last_checked(), 1700000000u);
  EXPECT_EQ((*answer)["last_checked"], last_checked());
  EXPECT_EQ((*answer)["pending"], nullptr);
  EXPECT_EQ(parse_record(read_file(dir / "data" / "app-update.json"))->last_checked, last_checked());
  EXPECT_EQ(installed_text(), "vostrel 0.2.5\n");
}

// A plain check installs what it finds: the executable changes at once, and the new version is
// then reported as pending.
TEST_F(Flows, CheckInstallsANewerVersionThenReportsItPending) {
  publish("0.3.0");
  auto answer = update_check_command(context());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["pending"], "0.3.0");
  EXPECT_EQ((*answer)["checking"], false);
  EXPECT_EQ(installed_text(), "vostrel 0.3.0\n");
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"]["checking"], true);
  EXPECT_EQ(events[1]["payload"]["pending"], "0.3.0");

  // A second check finds the slot installed: no feed request, one event.
  std::size_t feed_requests = server.requests().size();
  auto again = update_check_command(context());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["pending"], "0.3.0");
  EXPECT_EQ(server.requests().size(), feed_requests);
  // Two events came from the first check and one from the second.
  EXPECT_EQ(app.events().size(), 3u);
  // The slot is still marked as installed, and the staff command answers with that same version.
  EXPECT_EQ(update_install_command(context()).value(), "0.3.0");
}

TEST_F(Flows, FailedInstallLeavesTheSlotIdleAndTheCheckUnrecorded) {
  publish("0.3.0");
  // Only the package goes. The feed still announces 0.3.0, so the flow gets past the version check
  // and fails at the download.
  fs::remove(dir / "www" / "vostrel-0.3.0.tar.gz");
  auto answer = update_check_command(context());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "`Download request failed with status: 404 Not Found`");
  // The closing event is sent on failure too, so a listener isn't left showing a check in
  // progress.
  EXPECT_EQ(checking_flags(), (std::vector<bool>{true, false}));
  EXPECT_EQ(last_checked(), 11u);
  EXPECT_FALSE(fs::exists(dir / "data" / "app-update.json"));
  // An idle slot is what lets a later attempt start.
  EXPECT_EQ(states.installs->slot.lock_anyway()->state, InstallSlot::State::Idle);
}

TEST_F(Flows, ACheckWhileAnotherFlowInstallsAnswersAlreadyInstalling) {
  // `begin_install` puts the slot in `Installing`. The result is kept in a named variable so that
  // it lives until the check has run.
  auto held = begin_install(states.installs);
  auto answer = update_check_command(context());
  EXPECT_EQ(answer.error(), kAlreadyInstallingText);
  // Only the opening event arrives here, whereas a failed download also sends the closing one.
  EXPECT_EQ(checking_flags(), (std::vector<bool>{true}));
  EXPECT_EQ(last_checked(), 11u);
  EXPECT_EQ(states.installs->slot.lock_anyway()->state, InstallSlot::State::Installing);
}

TEST_F(Flows, StaffInstallNeedsStaffAndSendsNoEvent) {
  publish("0.3.0");
  // A later answer for the same route replaces the one from SetUp.
  daemon.answer("/v1/debug?fresh=1", 200, R"({"staff":false})");
  EXPECT_EQ(update_install_command(context()).error(), kNotStaffText);
  daemon.answer("/v1/debug?fresh=1", 200, R"({"staff":true})");
  auto rc = settings;
  rc.version = "0.2.5-rc.1";  // staff installs work on every build
  // 0.3.0 is now on offer on both the stable and the rc feed.
  publish("0.3.0", "/desktop/rc/latest.json");
  auto installed = update_install_command(UpdateContext{app, states, rc, daemon.get(), clock});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "0.3.0");
  // Unlike a check, a staff install sends no app event and leaves the recorded check time alone.
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(last_checked(), 11u);
  EXPECT_EQ(installed_text(), "vostrel 0.3.0\n");
}

TEST_F(Flows, BackgroundUpdateNotifiesOnlyWhenTheWindowIsOutOfView) {
  // Both rounds have to install for real, so each one resets the slot and the executable. Without
  // that, the second would find the update already installed.
  for (bool in_view : {true, false}) {
    publish("0.3.0");
    *states.installs->slot.lock_anyway() = InstallSlot{};
    write_file(install / "vostrel-desktop", "vostrel 0.2.5\n");
    // A new app for each round keeps the events and notifications of the two apart.
    FakeApp fresh_app(dir / "data", install / "vostrel-desktop");
    fresh_app.in_view = in_view;
    background_update(UpdateContext{fresh_app, states, settings, daemon.get(), clock}, dir / ".vostrel");
    // The two events are sent either way; only the notification depends on the window.
    EXPECT_EQ(fresh_app.events().size(), 2u);
    auto notifications = fresh_app.notifications();
    if (in_view) {
      EXPECT_TRUE(notifications.empty());
    } else {
      ASSERT_EQ(notifications.size(), 1u);
      EXPECT_EQ(notifications[0].first, "vostrel updated");
      EXPECT_EQ(notifications[0].second, "vostrel 0.3.0 is installed. Restart vostrel to update.");
    }
  }
}

TEST_F(Flows, BackgroundUpdateWaitsUpToThreeHundredSecondsForTheEngine) {
  ScriptedDaemon silent;
  ::testing::internal::CaptureStderr();
  background_update(UpdateContext{app, states, settings, silent.get(), clock}, dir / ".vostrel");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "vostrel: update check: the vostrel engine isn't answering, so whether updates are on isn't known\n");
  EXPECT_EQ(clock.elapsed(), seconds(300));
  // Passes run at 0, 5, 10 and so on up to 300 s, which makes 61. Each one stops at its unanswered
  // `/v1/meta`, so passes and requests are equal in number.
  EXPECT_EQ(silent.requests().size(), 61u) << "a pass every 5 s and one at the deadline";
  EXPECT_TRUE(app.events().empty());

  // An engine that comes up at 40 s lets the run go on at the next pass.
  publish("0.2.5");
  ScriptedDaemon late;
  FakeClock late_clock;
  // Runs on each pause of the fake clock. The eighth pause reaches 40 s and brings the engine up
  // just before the next pass, so the wait ends at exactly 40 s.
  late_clock.on_pause = [&](seconds elapsed) {
    if (elapsed < seconds(40)) return;
    late.answer("/v1/meta", 200, "{}");
    late.answer("/v1/repos", 200, "[]");
  };
  ::testing::internal::CaptureStderr();
  background_update(UpdateContext{app, states, settings, late.get(), late_clock}, dir / ".vostrel");
  // Silent passes print nothing by themselves; the message above appears only when the whole wait
  // has run out.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(late_clock.elapsed(), seconds(40));
  EXPECT_EQ(checking_flags(), (std::vector<bool>{true, false}));
}

TEST_F(Flows, ReleaseBuildInstallReportsProgress) {
  // The package has the same base version, 0.2.5, as the running build and differs only after the
  // plus sign, yet it is still installed.
  publish("0.2.5+release.7.0123456789ab", "/desktop/release/latest.json", &release_keys);
  auto channel = std::make_shared<RecordingChannel>();
  auto answer = release_build_install_command(context(), channel);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "0.2.5+release.7.0123456789ab");
  // One "found", at least one "downloading" and one "installing". This also keeps the `size() - 2`
  // index below from wrapping round.
  ASSERT_GE(channel->events.size(), 3u);
  const Json found = {{"kind", "found"}, {"version", "0.2.5+release.7.0123456789ab"}};
  EXPECT_EQ(channel->events.front(), found);
  const Json installing = {{"kind", "installing"}};
  EXPECT_EQ(channel->events.back(), installing);
  std::uint64_t size = fs::file_size(dir / "www" / "vostrel-0.2.5+release.7.0123456789ab.tar.gz");
  // The event just before "installing" is the last download report, so its count must have reached
  // the full file size.
  const Json& last_download = channel->events[channel->events.size() - 2];
  EXPECT_EQ(last_download["kind"], "downloading");
  EXPECT_EQ(last_download["downloaded"], size);
  EXPECT_EQ(last_download["total"], size);
  EXPECT_EQ(installed_text(), "vostrel 0.2.5+release.7.0123456789ab\n");
}

TEST_F(Flows, ReleaseFeedPackagesNeedTheReleaseKey) {
  // Signed with the stable key on purpose. That key is valid for the stable feed but must not be
  // accepted on the release feed.
  publish("0.2.5+release.7.0123456789ab", "/desktop/release/latest.json", &keys);
  auto channel = std::make_shared<RecordingChannel>();
  auto answer = release_build_install_command(context(), channel);
  EXPECT_EQ(answer.error(), "The signature was created with a different key than the one provided");
  EXPECT_EQ(installed_text(), "vostrel 0.2.5\n");
  EXPECT_EQ(states.installs->slot.lock_anyway()->state, InstallSlot::State::Idle);
}

TEST_F(Flows, StableCheckAndReturnToStable) {
  settings.version = "0.2.5+release.3.0123456789ab";
  // Older than the running 0.2.5 build. From a release build, going back to stable may lower the
  // version.
  publish("0.2.4");
  EXPECT_EQ(stable_check_command(context()).value(), "0.2.4");
  auto channel = std::make_shared<RecordingChannel>();
  // The requested version must match the feed's text exactly: "v0.2.4" is refused although the
  // feed has 0.2.4, and no progress is sent.
  EXPECT_EQ(return_to_stable_command(context(), "v0.2.4", channel).error(),
            "the stable release is now 0.2.4, not v0.2.4; check again");
  EXPECT_TRUE(channel->events.empty());
  auto answer = return_to_stable_command(context(), "0.2.4", channel);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "0.2.4");
  EXPECT_EQ(installed_text(), "vostrel 0.2.4\n");

  // The feed still offers 0.2.4, but on a stable build the answer is null. The version in the
  // settings decides this, not the executable on disk, which is 0.2.4 by now.
  settings.version = "0.2.5";
  EXPECT_EQ(stable_check_command(context()).value(), nullptr);
}

// A package answer whose Content-Length is no number, its body framed by the end of the connection,
// still installs through every flow; the progress has no total.
TEST_F(Flows, PackagesWithAnOddLengthFramedByTheCloseInstallInEveryFlow) {
  const std::string stable = "0.3.0", release = "0.2.5+release.7.0123456789ab", older = "0.2.4";
  // Sends the package with the given header text and a body in pieces of 1000. The feed file is
  // untouched, so only the download is odd.
  auto serve_oddly = [&](const std::string& version, const std::string& length) {
    server.set_routes(Json{
        {"/vostrel-" + version + ".tar.gz", {{"raw", {"Content-Length: " + length}}, {"chunks", {1000}}}}}
                          .dump());
  };
  struct Case {
    const char* flow;
    std::string length;
  };
  // A parser that stops at the first bad character could read 1 from "1,024" or 12 from "12ab" and
  // cut the package short; a signed one could take "-1" as a length.
  const Case cases[] = {{"check", "1,024"},  {"check", "12ab"}, {"check", "-1"},     {"background", "1,024"},
                        {"release", "12ab"}, {"release", "-1"}, {"stable", "1,024"}, {"stable", "-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flow) + " with Content-Length: " + c.length);
    *states.installs->slot.lock_anyway() = InstallSlot{};
    write_file(install / "vostrel-desktop", "vostrel 0.2.5\n");
    // The "stable" cases change the version below, so each round sets it back.
    settings.version = "0.2.5";
    std::string expected;
    auto channel = std::make_shared<RecordingChannel>();
    // `flow` is a `const char*`, and comparing it directly would compare addresses; the view
    // compares the text.
    if (std::string_view(c.flow) == "check" || std::string_view(c.flow) == "background") {
      publish(stable);
      serve_oddly(stable, c.length);
      expected = stable;
      if (std::string_view(c.flow) == "check") {
        auto answer = update_check_command(context());
        ASSERT_TRUE(answer) << answer.error();
      } else {
        // Gives no answer to test here, so the installed text below is what shows success.
        background_update(context(), dir / ".vostrel");
      }
    } else if (std::string_view(c.flow) == "release") {
      publish(release, "/desktop/release/latest.json", &release_keys);
      serve_oddly(release, c.length);
      expected = release;
      auto answer = release_build_install_command(context(), channel);
      ASSERT_TRUE(answer) << answer.error();
    } else {
      settings.version = "0.2.5+release.3.0123456789ab";
      publish(older);
      serve_oddly(older, c.length);
      expected = older;
      auto answer = return_to_stable_command(context(), older, channel);
      ASSERT_TRUE(answer) << answer.error();
    }
    EXPECT_EQ(installed_text(), "vostrel " + expected + "\n");
    // These two flows take no channel, so there is no recorded progress to look at.
    if (std::string_view(c.flow) == "check" || std::string_view(c.flow) == "background") continue;
    std::uint64_t size = fs::file_size(dir / "www" / ("vostrel-" + expected + ".tar.gz"));
    ASSERT_GE(channel->events.size(), 3u);
    const Json& last_download = channel->events[channel->events.size() - 2];
    EXPECT_EQ(last_download["kind"], "downloading");
    EXPECT_EQ(last_download["downloaded"], size);
    // The bytes are still counted, but without a usable length the total is null instead of a
    // guess.
    EXPECT_EQ(last_download["total"], nullptr);
    EXPECT_EQ(channel->events.back(), Json({{"kind", "installing"}}));
  }
}

}  // namespace
}  // namespace vostrel::updates
