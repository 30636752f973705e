/*
 * Pins down the rules that decide whether updates may run: a local rule over a variable and a
 * config text, one probe pass over the daemon, a loop that repeats the pass until it gets an
 * answer or a deadline comes, and a staff gate built on top of these. The scripted daemon records
 * the routes it is asked for, so the tests also fix the order of the questions and the point where
 * a pass stops. The fake clock notes each pause instead of sleeping, so waits of minutes take no
 * time.
 */
#include "updates/gates.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace vostrel::updates {
namespace {

using namespace testing;
using std::chrono::seconds;

// Either source can turn updates off, and neither can undo the other's refusal: " TRUE " wins over
// `"app_updates":true`, and "0" doesn't lift `"app_updates":false`.
TEST(Gates, LocalRule) {
  struct Case {
    std::optional<std::string> airgap;
    std::optional<std::string> config;
    bool allowed;
  };
  // The variable counts as on for 1, true, yes and on, in upper or lower case and with spaces
  // around it, Unicode ones included; "y" isn't enough. In the config only real JSON booleans in
  // an object count, so "true", 1, an array or broken JSON leave updates on.
  const Case cases[] = {
      {" TRUE ", R"({"app_updates":true})", false},
      {"Yes", std::nullopt, false},
      {"ON", std::nullopt, false},
      {"1", std::nullopt, false},
      {"\u00a0true\u3000", std::nullopt, false},
      {"0", std::nullopt, true},
      {"false", std::nullopt, true},
      {"off", std::nullopt, true},
      {"y", std::nullopt, true},
      {"", std::nullopt, true},
      {"0", R"({"app_updates":false})", false},
      {std::nullopt, R"({"app_updates":"false"})", true},
      {std::nullopt, R"({"app_updates":0})", true},
      {std::nullopt, R"({"airgap":true})", false},
      {std::nullopt, R"({"airgap":"true"})", true},
      {std::nullopt, R"({"airgap":1})", true},
      {std::nullopt, R"({"airgap":false,"app_updates":false})", false},
      {std::nullopt, R"([{"airgap":true}])", true},
      {std::nullopt, "not json", true},
      {std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates_allowed(c.config, c.airgap), c.allowed)
        << c.airgap.value_or("<unset>") << " / " << c.config.value_or("<none>");
}

// The root becomes part of a query. Slashes and unreserved characters stay, and other bytes are
// escaped one by one: é is two bytes in UTF-8 and gives %C3%A9. A percent sign becomes %25, so it
// can't be taken for an escape.
TEST(Gates, RepoRootsArePercentEncoded) {
  EXPECT_EQ(encode_repo_root("/work/my repo"), "/work/my%20repo");
  EXPECT_EQ(encode_repo_root("/w/é%x~_.-"), "/w/%C3%A9%25x~_.-");
  EXPECT_EQ(encode_repo_root(""), "");
}

// `answers` holds route, status and body; a route with no entry acts as unreachable. `requests` is
// the exact list in order, so an extra question fails a case just as a missing one does.
struct ProbeCase {
  const char* what;
  std::vector<std::tuple<std::string, int, std::string>> answers;
  GateAnswer answer;
  std::vector<std::string> requests;
  std::string stderr_text;
};

// A full pass asks for meta, the repo list, each repo's config, and meta again. The first meta
// only shows that the daemon answers: in the case where it is already air-gapped, the repos are
// still listed, and the verdict comes after the second meta. An air-gapped repo ends the pass at
// once, before the other repos and the second meta. Unreadable lists or configs are reported on
// stderr and don't block updates.
TEST(Gates, OneProbePass) {
  const std::string meta = "/v1/meta", repos = "/v1/repos";
  const ProbeCase cases[] = {
      {"daemon down", {}, GateAnswer::Unknown, {meta}, ""},
      {"meta not 200", {{meta, 503, "{}"}}, GateAnswer::Unknown, {meta}, ""},
      {"meta not JSON", {{meta, 200, "{"}}, GateAnswer::Unknown, {meta}, ""},
      {"no repos, meta air-gapped",
       {{meta, 200, R"({"airgap":true})"}, {repos, 200, "[]"}},
       GateAnswer::AirGapped,
       {meta, repos, meta},
       ""},
      {"no repos, meta open",
       {{meta, 200, R"({"airgap":false})"}, {repos, 200, "[]"}},
       GateAnswer::Allowed,
       {meta, repos, meta},
       ""},
      {"repos as an object",
       {{meta, 200, "{}"}, {repos, 200, "{}"}},
       GateAnswer::Allowed,
       {meta, repos, meta},
       "vostrel: update check: couldn't list the repos to read their air-gap setting\n"},
      {"first of three repos air-gapped",
       {{meta, 200, "{}"},
        {repos, 200, R"([{"repo_root":"/a"},{"repo_root":"/b"},{"repo_root":"/c"}])"},
        {"/v1/config?repo=/a", 200, R"({"repo":{"airgap":true}})"}},
       GateAnswer::AirGapped,
       {meta, repos, "/v1/config?repo=/a"},
       ""},
      {"entries without a root and unreadable configs are passed over",
       {{meta, 200, "{}"},
        {repos, 200, R"([{"name":"x"},3,{"repo_root":"/my repo\n"},{"repo_root":"/b"},{"repo_root":"/c"}])"},
        {"/v1/config?repo=/my%20repo%0A", 200, R"({"repo":{"airgap":null}})"},
        {"/v1/config?repo=/b", 200, R"({"repo":{"airgap":"yes"}})"},
        {"/v1/config?repo=/c", 200, R"({"repo":{"airgap":false}})"}},
       GateAnswer::Allowed,
       {meta, repos, "/v1/config?repo=/my%20repo%0A", "/v1/config?repo=/b", "/v1/config?repo=/c", meta},
       "vostrel: update check: a repo without a root: {\"name\":\"x\"}\n"
       "vostrel: update check: a repo without a root: 3\n"
       "vostrel: update check: couldn't read /my repo\\n's config; passed over\n"
       "vostrel: update check: couldn't read /b's config; passed over\n"},
  };
  for (const auto& c : cases) {
    // A fresh daemon for each case, since the request list is compared whole.
    ScriptedDaemon daemon;
    for (const auto& [route, status, body] : c.answers)
      daemon.answer(route, static_cast<std::uint16_t>(status), body);
    ::testing::internal::CaptureStderr();
    GateAnswer answer = check_update_gate(daemon.get());
    // Compared in quiet cases too, so a new message in any of them fails the test.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_text) << c.what;
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(daemon.requests(), c.requests) << c.what;
  }
}

// A failure late in a pass makes the result unknown, and the next pass starts over from the first
// question. Meta calls 1 and 2 belong to the first pass, 3 and 4 to the second, with a single 5 s
// pause between them.
TEST(Gates, SecondMetaQuestionFailingRetriesTheWholePass) {
  ScriptedDaemon daemon;
  daemon.answer("/v1/repos", 200, "[]");
  int meta_calls = 0;
  DaemonGet flaky = [&](std::string_view route) -> Result<daemon::DaemonAnswer> {
    // The counter goes up only for meta, because `&&` stops at other routes. The next line must
    // not count again.
    if (route == "/v1/meta" && ++meta_calls == 2) return fail("dropped");
    if (route == "/v1/meta") return daemon::DaemonAnswer{200, "{}"};
    return daemon.get()(route);
  };
  FakeClock clock;
  EXPECT_EQ(wait_update_gate(flaky, clock.now() + seconds(300), clock), GateAnswer::Allowed);
  EXPECT_EQ(meta_calls, 4);
  EXPECT_EQ(clock.pauses, std::vector<seconds>{seconds(5)});
}

TEST(Gates, WaitingGatePassesEveryFiveSecondsUntilTheDaemonAnswers) {
  ScriptedDaemon daemon;
  FakeClock clock;
  std::vector<seconds> meta_times;
  DaemonGet scripted = daemon.get();
  DaemonGet get = [&](std::string_view route) {
    if (route == "/v1/meta") meta_times.push_back(clock.elapsed());
    return scripted(route);
  };
  // The answers appear during the third pause, at 15 s, as that is the first one to end at 12 s or
  // later.
  clock.on_pause = [&](seconds elapsed) {
    if (elapsed >= seconds(12)) {
      daemon.answer("/v1/meta", 200, "{}");
      daemon.answer("/v1/repos", 200, "[]");
    }
  };
  EXPECT_EQ(wait_update_gate(get, clock.now() + seconds(300), clock), GateAnswer::Allowed);
  // One question at 0, 5 and 10 s, where the pass stops at the silent meta, then two at 15 s,
  // where the pass opens and closes with it.
  EXPECT_EQ(meta_times,
            (std::vector<seconds>{seconds(0), seconds(5), seconds(10), seconds(15), seconds(15)}));
  EXPECT_EQ(clock.pauses, (std::vector<seconds>{seconds(5), seconds(5), seconds(5)}));
}

TEST(Gates, WaitingGateEndsAtTheDeadline) {
  ScriptedDaemon daemon;
  FakeClock clock;
  EXPECT_EQ(wait_update_gate(daemon.get(), clock.now() + seconds(12), clock), GateAnswer::Unknown);
  // The last pause is cut to the 2 s left before the deadline, so the passes run at 0, 5, 10 and
  // 12 s.
  EXPECT_EQ(clock.pauses, (std::vector<seconds>{seconds(5), seconds(5), seconds(2)}));
  EXPECT_EQ(daemon.requests().size(), 4u) << "a last pass at the deadline";

  FakeClock late;
  ScriptedDaemon silent;
  // With a deadline already past, one pass still runs, without a pause.
  EXPECT_EQ(wait_update_gate(silent.get(), late.now() - seconds(1), late), GateAnswer::Unknown);
  EXPECT_TRUE(late.pauses.empty());
  EXPECT_EQ(silent.requests().size(), 1u);
}

// The gates run in a fixed order: the local rules, the probe pass, then the staff question.
// Whatever stops the first two gives the "off" text, an unreachable daemon included; "not staff"
// appears only once they have passed.
TEST(Gates, StaffGate) {
  const char* off = kUpdatesOffText;
  const char* not_staff = kNotStaffText;
  struct Case {
    const char* what;
    bool has_key;
    std::optional<std::string> airgap;
    std::vector<std::tuple<std::string, int, std::string>> answers;
    const char* failure;  // null: passes
    // 0 for a local refusal, 1 for a silent daemon, 3 for a full pass without repos, and 4 when
    // the staff question was asked as well.
    std::size_t requests;
  };
  const std::tuple<std::string, int, std::string> meta{"/v1/meta", 200, "{}"}, repos{"/v1/repos", 200, "[]"};
  // Only status 200 with the JSON boolean `true` counts as staff. The string "true", the number 1,
  // a 403 carrying `true` and no answer at all are refusals.
  const Case cases[] = {
      {"no key", false, std::nullopt, {meta, repos, {"/v1/debug?fresh=1", 200, R"({"staff":true})"}}, off, 0},
      {"air-gap variable", true, "1", {meta, repos, {"/v1/debug?fresh=1", 200, R"({"staff":true})"}}, off, 0},
      {"daemon down", true, std::nullopt, {}, off, 1},
      {"meta air-gapped",
       true,
       std::nullopt,
       {{"/v1/meta", 200, R"({"airgap":true})"}, repos, {"/v1/debug?fresh=1", 200, R"({"staff":true})"}},
       off,
       3},
      {"staff",
       true,
       std::nullopt,
       {meta, repos, {"/v1/debug?fresh=1", 200, R"({"staff":true})"}},
       nullptr,
       4},
      {"not staff",
       true,
       std::nullopt,
       {meta, repos, {"/v1/debug?fresh=1", 200, R"({"staff":false})"}},
       not_staff,
       4},
      {"staff as a string",
       true,
       std::nullopt,
       {meta, repos, {"/v1/debug?fresh=1", 200, R"({"staff":"true"})"}},
       not_staff,
       4},
      {"staff as 1",
       true,
       std::nullopt,
       {meta, repos, {"/v1/debug?fresh=1", 200, R"({"staff":1})"}},
       not_staff,
       4},
      {"debug forbidden",
       true,
       std::nullopt,
       {meta, repos, {"/v1/debug?fresh=1", 403, R"({"staff":true})"}},
       not_staff,
       4},
      {"debug unreachable", true, std::nullopt, {meta, repos}, not_staff, 4},
  };
  for (const auto& c : cases) {
    ScriptedDaemon daemon;
    for (const auto& [route, status, body] : c.answers)
      daemon.answer(route, static_cast<std::uint16_t>(status), body);
    auto gate = check_staff_gate(daemon.get(), std::nullopt, c.airgap, c.has_key);
    if (c.failure) {
      ASSERT_FALSE(gate) << c.what;
      EXPECT_EQ(gate.error(), c.failure) << c.what;
    } else {
      // The streamed text is evaluated only on failure, so `error()` isn't read from a result that
      // passed.
      EXPECT_TRUE(gate) << c.what << ": " << gate.error();
    }
    EXPECT_EQ(daemon.requests().size(), c.requests) << c.what;
  }
}

}  // namespace
}  // namespace vostrel::updates
