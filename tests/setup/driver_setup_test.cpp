// Engine setup through the command driver, as the page calls it: from no engine at all, through the probe
// and the install with its output on a channel, to the engine answering. Stand-ins take the place of uv
// and the engine, in a sandbox.
#include <gtest/gtest.h>

#include <sstream>

#include "daemon/driver_client.hpp"
#include "support.hpp"
#include "support/must_run.hpp"

namespace vostrel {
namespace {

using testing::Sandbox;
using testing::unbase64;

// The steps share one driver and build on each other, so their order matters: the refusals that
// need an untouched state come before the install starts.
TEST(DriverSetup, LeadsFromNoEngineToAnAnsweringOne) {
  if (!std::filesystem::exists(VOSTREL_STANDIN_ENGINE_DIR "/dist/cli.js"))
    VOSTREL_CANT_RUN_HERE("the stand-in engine is not built (npm run build)");
  Sandbox sandbox;
  sandbox.tools({"sh", "mktemp", "rm", "cut", "mkdir", "chmod", "node", "dirname", "readlink", "tail", "tr"});
  sandbox.stubs({"uv"});
  ::setenv("VOSTREL_STANDIN_TMUX", "0", 1);
  // Made after the sandbox and the variable above are set, because a child process gets the
  // environment as it stands when it starts.
  testing::DriverClient driver(VOSTREL_DRIVER);

  EXPECT_EQ(driver.call("daemon_connect")["err"],
            "vostrel isn't installed: no `vostrel` on PATH or in ~/.local/bin");
  Json report = driver.call("setup_detect");
  ASSERT_TRUE(report.contains("ok")) << report.dump();
  // The stub uv is found in the sandbox's bin; the third tool is reported with a null path rather
  // than left out.
  EXPECT_EQ(report["ok"]["tools"][0]["path"], (sandbox.bin() / "uv").string());
  EXPECT_EQ(report["ok"]["tools"][2]["path"], nullptr);

  EXPECT_EQ(driver.call("setup_install_attach", {{"channel", {{"__channel__", 1}}}})["err"],
            "no install has started");
  // 65536 is one more than 16 bits hold. Just the start of the message is compared, and a missing
  // error reads as "", which fails the check without throwing.
  EXPECT_TRUE(driver.call("setup_install_resize", {{"cols", 65536}, {"rows", 24}})
                  .value("err", "")
                  .starts_with("invalid args `cols` for command `setup_install_resize`: "));
  Json started = driver.call("setup_install_start");
  ASSERT_TRUE(started.contains("ok") && started["ok"].is_null()) << started.dump();
  EXPECT_EQ(driver.call("setup_install_start")["err"], "an install is already running");
  ASSERT_EQ(driver.call("setup_install_attach", {{"channel", {{"__channel__", 2}}}})["ok"], nullptr);
  // Waits for the exit before the transcript is read, so the output is not searched while the
  // install still runs.
  Json exit = driver.wait_for_event(2, [](const Json& e) { return e.value("kind", "") == "exit"; });
  EXPECT_EQ(exit, (Json{{"kind", "exit"}, {"code", 0}}));
  std::string output;
  std::istringstream transcript(driver.transcript());
  for (std::string line; std::getline(transcript, line);) {
    // Parsing without exceptions turns a line that isn't JSON into a value that is no object,
    // which the next check skips.
    Json message = Json::parse(line, nullptr, false);
    // Output may be split over several data events, so the pieces are decoded and joined before
    // the search.
    if (message.is_object() && message.value("channel", 0) == 2 && message["event"]["kind"] == "data")
      output += unbase64(message["event"]["data"].get<std::string>());
  }
  EXPECT_NE(output.find("vostrel 0.9.0 is installed.\r\n"), std::string::npos) << output;
  EXPECT_EQ(driver.call("setup_install_write", {{"data", "y\n"}})["ok"], nullptr);

  // The same call that failed at the start now succeeds, without a new driver.
  Json connected = driver.call("daemon_connect");
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  EXPECT_EQ(connected["ok"]["version"], "0.9.0");
  (void)run_to_completion(
      ProcessSpec{.program = (sandbox.home() / ".local/bin/vostrel").string(), .args = {"daemon", "stop"}},
      std::chrono::seconds(30));
}

}  // namespace
}  // namespace vostrel
