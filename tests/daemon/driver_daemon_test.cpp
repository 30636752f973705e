// The daemon_ commands through the command driver and the headless check of the real binary, against the
// stand-in engine: the whole road from a page call to the daemon and back.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/standin.hpp"
#include "driver_client.hpp"
#include "platform/process.hpp"
#include "scripted_peer.hpp"
#include "support/must_run.hpp"

namespace vostrel {
namespace {

class DriverDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::standin_built()) VOSTREL_CANT_RUN_HERE("the stand-in engine is not built (npm run build)");
    home_.emplace();
  }
  // Reads the file at the time of the call, so a daemon must have written its record by then.
  std::string daemon_token() {
    std::ifstream file(home_->engine_file("daemon.json"));
    return Json::parse(file).value("token", "");
  }
  std::optional<testing::StandInHome> home_;
};

// One driver process serves the whole test, so stream ids run on from step to step: 0, then 1,
// then 2 after the page load. Channel numbers are picked by the caller and are independent of
// those ids.
TEST_F(DriverDaemon, ConnectsRequestsAndRelaysAStreamWithoutShowingTheToken) {
  testing::DriverClient driver(VOSTREL_DRIVER);
  Json connected = driver.call("daemon_connect");
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  EXPECT_EQ(connected["ok"]["version"], "0.9.0");
  EXPECT_TRUE(connected["ok"]["pid"].is_number_unsigned());
  // "pid" sorts before "version", so this holds only while the answer keeps the order in which its
  // fields were written.
  EXPECT_EQ(connected["ok"].begin().key(), "version");

  Json meta = driver.call("daemon_request", {{"method", "GET"}, {"path", "/v1/meta"}});
  ASSERT_TRUE(meta.contains("ok")) << meta.dump();
  EXPECT_EQ(meta["ok"]["status"], 200);
  // The body is relayed as a string, not as nested JSON, and therefore needs a second parse.
  EXPECT_EQ(Json::parse(meta["ok"]["body"].get<std::string>())["api_version"], "1.4");
  // A null body counts as no body. The 404 comes back under "ok", since the daemon did answer;
  // "err" is for calls that are refused or fail, like the next two.
  Json missing = driver.call("daemon_request", {{"method", "GET"}, {"path", "/v1/nope"}, {"body", nullptr}});
  EXPECT_EQ(missing["ok"]["status"], 404);
  Json refused = driver.call("daemon_request", {{"method", "GET"}, {"path", "/v2/meta"}});
  EXPECT_EQ(refused["err"], "not a daemon route: /v2/meta");
  Json bad_body = driver.call("daemon_request", {{"method", "POST"}, {"path", "/v1/x"}, {"body", 5}});
  EXPECT_TRUE(bad_body.value("err", "").starts_with("invalid args `body` for command `daemon_request`: "))
      << bad_body.dump();

  Json opened =
      driver.call("daemon_stream_open", {{"path", "/v1/events"}, {"channel", {{"__channel__", 1}}}});
  ASSERT_EQ(opened["ok"], 0) << opened.dump();
  // Waiting for the open event makes sure the stream stands before anything is sent on it.
  driver.wait_for_event(1, [](const Json& e) { return e.value("kind", "") == "open"; });
  EXPECT_EQ(driver.call("daemon_stream_send", {{"id", 0}, {"data", "{}"}})["ok"], nullptr);
  EXPECT_EQ(driver.call("daemon_stream_send", {{"id", 9}, {"data", "{}"}})["err"], "no open stream 9");
  EXPECT_TRUE(driver.call("daemon_stream_send", {{"id", -1}, {"data", "{}"}})
                  .value("err", "")
                  .starts_with("invalid args `id` for command `daemon_stream_send`: "));
  home_->control("POST", "/streams/push", Json{{"text", "pushed"}});
  driver.wait_for_event(1, [](const Json& e) { return e.value("data", "") == "pushed"; });
  EXPECT_EQ(driver.call("daemon_stream_close", {{"id", 0}})["ok"], nullptr);
  Json closed = driver.wait_for_event(1, [](const Json& e) { return e.value("kind", "") == "close"; });
  // Comparing the dump fixes the field order too. Code 1006 is expected here although the page
  // itself closed the stream.
  EXPECT_EQ(closed.dump(), R"({"kind":"close","code":1006})");

  ASSERT_EQ(
      driver.call("daemon_stream_open", {{"path", "/v1/events"}, {"channel", {{"__channel__", 2}}}})["ok"],
      1);
  driver.wait_for_event(2, [](const Json& e) { return e.value("kind", "") == "open"; });
  // A page load drops the open streams but doesn't reset the counter: stream 1 is gone, and the
  // next one opened gets 2, so an id kept from the old page can't reach a new stream.
  EXPECT_EQ(driver.call("__page_load")["ok"], nullptr);
  EXPECT_EQ(driver.call("daemon_stream_send", {{"id", 1}, {"data", "{}"}})["err"], "no open stream 1");
  EXPECT_EQ(
      driver.call("daemon_stream_open", {{"path", "/v1/events"}, {"channel", {{"__channel__", 3}}}})["ok"],
      2);

  std::string token = daemon_token();
  // The search below needs a real token, because an empty string is found at position 0 of any
  // text.
  ASSERT_FALSE(token.empty());
  driver.close_input();
  // The transcript holds the lines of both standard output and standard error, so log lines are
  // covered as well.
  EXPECT_EQ(driver.transcript().find(token), std::string::npos) << "the token reached the driver's output";
}

struct HeadlessOutcome {
  int exit_code;
  std::string out;
  std::string err;
};

// Runs the real binary to its end. Exit code -1 marks a run that didn't complete, with the reason
// in `err`, where the failure messages of the tests show it.
HeadlessOutcome headless_check() {
  auto run = run_to_completion(ProcessSpec{.program = VOSTREL_APP, .args = {"--headless-check"}},
                               std::chrono::minutes(2));
  if (!run) return {-1, "", run.error().text};
  return {run->exit_code, run->stdout_bytes, run->stderr_bytes};
}

TEST_F(DriverDaemon, HeadlessCheckPrintsTheMetaAnswer) {
  auto outcome = headless_check();
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_TRUE(outcome.out.starts_with("vostrel daemon: {\"api_version\":\"1.4\"")) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("}\n"));
  // Standard error must stay empty on success; the meta answer goes to standard output alone.
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out.find(daemon_token()), std::string::npos);
}

TEST_F(DriverDaemon, HeadlessCheckReportsAnotherStatus) {
  // The first GET is the liveness probe of the daemon.json below, the second the check's own request.
  testing::ScriptedPeer daemon({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"},
                                {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 6\r\n\r\nbusy!\n"}});
  // The folder must exist first, as opening an output file doesn't create its parents.
  std::filesystem::create_directories(home_->engine_file(""));
  std::ofstream(home_->engine_file("daemon.json"))
      << fmt::format(R"({{"port":{},"token":"t0k","pid":1,"version":"x"}})", daemon.port());
  auto outcome = headless_check();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  // Two line feeds are right: the six-byte body "busy!\n" brings one, and the check ends its
  // message with another.
  EXPECT_EQ(outcome.err, "vostrel daemon answered 503: busy!\n\n");
}

// PATH is cut down to the system folders so that the lookup finds no `vostrel` to start. The error
// must then be the only output, on standard error.
TEST_F(DriverDaemon, HeadlessCheckReportsAFailureAlone) {
  ::setenv("PATH", "/usr/bin:/bin", 1);
  auto outcome = headless_check();
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  // No wsl.exe here: the local runner's text names no WSL.
  EXPECT_EQ(outcome.err, "vostrel isn't installed: no `vostrel` on PATH or in ~/.local/bin\n");
}

}  // namespace
}  // namespace vostrel
