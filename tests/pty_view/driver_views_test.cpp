// Terminal views through the command driver: the same command table the page calls in the app, without a
// window, against real tmux on a private server.
#include <gtest/gtest.h>

#include "daemon/driver_client.hpp"
#include "support.hpp"
#include "support/must_run.hpp"

namespace vostrel {
namespace {

using testing_support::base64_decode;
using testing_support::TmuxServer;

TEST(DriverViews, OpenTypeSeeAndAPageLoadEndsTheView) {
  if (!find_on_path("tmux")) VOSTREL_CANT_RUN_HERE("tmux isn't installed");
  TmuxServer server;
  ASSERT_EQ(server.run({"new-session", "-d", "-s", "agent", "-x", "80", "-y", "24", "sh"}).exit_code, 0);
  testing::DriverClient driver(VOSTREL_DRIVER);
  EXPECT_EQ(driver.call("pty_view_status")["ok"]["kind"], "ready");

  Json opened = driver.call("pty_view_open", Json{{"server", server.name},
                                                  {"target", "agent"},
                                                  {"cols", 80},
                                                  {"rows", 24},
                                                  {"channel", {{"__channel__", 3}}}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  auto id = opened["ok"].get<std::uint32_t>();
  ASSERT_EQ(driver.wait_for_event(3, [](const Json& e) { return e["kind"] == "open"; })["kind"], "open");
  EXPECT_NE(server.query({"list-sessions", "-F", "#{session_name}"}).find("\nvostrel-view-"),
            std::string::npos);

  auto written = driver.call("pty_view_write", Json{{"id", id}, {"data", "echo via$((2+3))driver\r"}});
  EXPECT_TRUE(written.contains("ok") && written["ok"].is_null()) << written.dump();
  auto echoed = driver.wait_for_event(3, [](const Json& e) {
    return e["kind"] == "data" &&
           base64_decode(e["data"].get<std::string>()).find("via5driver") != std::string::npos;
  });
  EXPECT_EQ(echoed["kind"], "data");

  EXPECT_EQ(driver.call("pty_view_copy", Json{{"text", "a\r\nb"}})["ok"], nullptr);
  EXPECT_EQ(driver.call("pty_view_paste")["ok"], "a\r\nb");

  driver.call("__page_load");
  EXPECT_EQ(server.query({"list-sessions", "-F", "#{session_name}"}), "agent");
  EXPECT_EQ(driver.call("pty_view_close", Json{{"id", id}})["ok"], nullptr);
}

}  // namespace
}  // namespace vostrel
