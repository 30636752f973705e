// The update gates against the stand-in engine, through the real Engine the app uses. The engine keeps
// its WSL context per process, so the whole story is one test.
#include <gtest/gtest.h>

#include "daemon/engine.hpp"
#include "daemon/standin.hpp"
#include "support/must_run.hpp"
#include "updates/gates.hpp"

namespace vostrel::updates {
namespace {

// The steps share one engine and build on each other, so each setting is put back before the next
// is tried.
TEST(StandInGates, AirGapAndStaffComeFromTheEngine) {
  if (!vostrel::testing::standin_built())
    VOSTREL_CANT_RUN_HERE("the stand-in engine is not built (npm run build)");
  vostrel::testing::StandInHome home;
  auto engine = daemon::Engine::create();
  DaemonGet get = engine_get(engine);
  // No config, no variable and a key present: the local rules pass, so the engine's answers alone
  // decide.
  auto staff_gate = [&] { return check_staff_gate(get, std::nullopt, std::nullopt, true); };

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check_update_gate(get), GateAnswer::Allowed);
  std::string passed_over = ::testing::internal::GetCapturedStderr();
  // Searched for and not compared whole, so other messages may surround it. The unreadable config
  // doesn't stop the gate from allowing updates.
  EXPECT_NE(
      passed_over.find("vostrel: update check: couldn't read /home/dev/src/atlas's config; passed over\n"),
      std::string::npos)
      << passed_over;

  home.control("PATCH", "/world", Json{{"debug", {{"staff", false}}}});
  EXPECT_EQ(staff_gate().error(), kNotStaffText);
  home.control("PATCH", "/world", Json{{"debug", {{"staff", true}}}});
  EXPECT_TRUE(staff_gate()) << "staff on";

  // Goes through the engine's own config route, unlike the `/world` changes. A failed `ASSERT`
  // leaves only this lambda, so the test goes on.
  auto repo_airgap = [&](bool on) {
    Json change = {{"scope", "repo"}, {"repo", "/home/dev/src/harbor"}, {"values", {{"airgap", on}}}};
    auto answer = engine->request("PATCH", "/v1/config", change.dump());
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : answer.error());
  };
  repo_airgap(true);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check_update_gate(get), GateAnswer::AirGapped);
  ::testing::internal::GetCapturedStderr();
  // Staff is still on from the step above, but the air gap is checked first and gives the text.
  EXPECT_EQ(staff_gate().error(), kUpdatesOffText);
  // Without this, the repo would still cause the air gap in the next step, and the meta setting
  // would go untested.
  repo_airgap(false);

  home.control("PATCH", "/world", Json{{"meta", {{"airgap", true}}}});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check_update_gate(get), GateAnswer::AirGapped);
  ::testing::internal::GetCapturedStderr();
  home.control("PATCH", "/world", Json{{"meta", {{"airgap", false}}}});

  // The engine gone and no command to start it again: unreachable.
  home.stop_daemon();
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check_update_gate(get), GateAnswer::Unknown);
  // An engine that can't be reached counts as updates off, not as a missing staff right.
  EXPECT_EQ(staff_gate().error(), kUpdatesOffText);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vostrel::updates
