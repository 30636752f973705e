// Terminal views through the command driver: the same command table the page calls in the app, without a
// window, against real tmux on a private server.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "daemon/driver_client.hpp"
#include "support.hpp"
#include "support/must_run.hpp"

namespace vostrel {
namespace {

using testing_support::base64_decode;
using testing_support::TmuxServer;

// Follows one view through its life: open, type, see the output, then a page load that ends it
// while the agent's own session stays.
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
  // The open event is awaited before the server is asked, so the listing can't come too early to
  // show the view's session.
  ASSERT_EQ(driver.wait_for_event(3, [](const Json& e) { return e["kind"] == "open"; })["kind"], "open");
  // The newline in the pattern ties the prefix to the start of a line. tmux lists sessions by
  // name, so "agent" comes first and the view's line always has a newline before it.
  EXPECT_NE(server.query({"list-sessions", "-F", "#{session_name}"}).find("\nvostrel-view-"),
            std::string::npos);

  // The terminal echoes the typed text, so that text must not satisfy the wait below. It contains
  // "$((2+3))"; "via5driver" appears only once the shell has worked out the sum.
  auto written = driver.call("pty_view_write", Json{{"id", id}, {"data", "echo via$((2+3))driver\r"}});
  EXPECT_TRUE(written.contains("ok") && written["ok"].is_null()) << written.dump();
  auto echoed = driver.wait_for_event(3, [](const Json& e) {
    return e["kind"] == "data" &&
           base64_decode(e["data"].get<std::string>()).find("via5driver") != std::string::npos;
  });
  EXPECT_EQ(echoed["kind"], "data");

  // The carriage return and newline must come back unchanged from the driver's in-memory
  // clipboard.
  EXPECT_EQ(driver.call("pty_view_copy", Json{{"text", "a\r\nb"}})["ok"], nullptr);
  EXPECT_EQ(driver.call("pty_view_paste")["ok"], "a\r\nb");

  driver.call("__page_load");
  // No polling is needed: the page load answers after releasing the states, so the view's session
  // must be gone by now.
  EXPECT_EQ(server.query({"list-sessions", "-F", "#{session_name}"}), "agent");
  // Closing a view that the page load has already ended is answered with null, not with an error.
  EXPECT_EQ(driver.call("pty_view_close", Json{{"id", id}})["ok"], nullptr);
}

// However the driver ends (a session's SIGTERM, ^C, a logout's SIGHUP, or the end of its input), its exit
// hook closes every view, so no view session stays behind on the server.
TEST(DriverViews, EveryEndOfTheDriverClosesItsViews) {
  if (!find_on_path("tmux")) VOSTREL_CANT_RUN_HERE("tmux isn't installed");
  struct Case {
    const char* name;
    int signal;  // 0: the end of input
  };
  for (const auto& c :
       {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"SIGHUP", SIGHUP}, Case{"end of input", 0}}) {
    TmuxServer server;
    ASSERT_EQ(server.run({"new-session", "-d", "-s", "agent", "-x", "80", "-y", "24", "sh"}).exit_code, 0);
    testing::DriverClient driver(VOSTREL_DRIVER);
    Json opened = driver.call("pty_view_open", Json{{"server", server.name},
                                                    {"target", "agent"},
                                                    {"cols", 80},
                                                    {"rows", 24},
                                                    {"channel", {{"__channel__", 3}}}});
    ASSERT_TRUE(opened.contains("ok")) << c.name << ": " << opened.dump();
    ASSERT_EQ(driver.wait_for_event(3, [](const Json& e) { return e["kind"] == "open"; })["kind"], "open")
        << c.name;
    // Shows that a view session exists before the driver ends; without this the last check of the
    // loop would pass even if none had been made.
    ASSERT_NE(server.query({"list-sessions", "-F", "#{session_name}"}), "agent") << c.name;

    // The two ways out differ: a signal reaches the driver's waiting thread, which posts the exit,
    // while the end of input lets its main loop return. Both must close the views and exit with 0.
    if (c.signal)
      ASSERT_TRUE(driver.process().kill(c.signal)) << c.name;
    else
      driver.close_input();
    auto code = driver.process().wait();
    ASSERT_TRUE(code) << c.name;
    EXPECT_EQ(*code, 0) << c.name;
    EXPECT_EQ(server.query({"list-sessions", "-F", "#{session_name}"}), "agent") << c.name;
  }
}

// At start the driver, as the app, sweeps the default tmux server of view sessions whose instance is gone.
TEST(DriverViews, StartingSweepsTheDefaultServerOfViewSessionsLeftByACrash) {
  if (!find_on_path("tmux")) VOSTREL_CANT_RUN_HERE("tmux isn't installed");
  // A tmux "default server" of the test's own: tmux keeps its sockets under TMUX_TMPDIR.
  auto tmpdir = std::filesystem::path("/tmp") / ("vostrel-tmuxdir-" + std::to_string(current_process_id()));
  std::filesystem::create_directories(tmpdir);
  const char* old = std::getenv("TMUX_TMPDIR");
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  std::optional<std::string> old_tmpdir = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMUX_TMPDIR", tmpdir.c_str(), 1);
  // Runs tmux without the user's configuration, and with TMUX unset so that a tmux session around
  // the test run isn't addressed instead. Gives the exit code, or -1 if the run failed.
  auto tmux = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"-f", "/dev/null"});
    auto run = run_to_completion(ProcessSpec{.program = "tmux", .args = args, .env_unset = {"TMUX"}},
                                 std::chrono::seconds(20));
    return run ? run->exit_code : -1;
  };
  // A short-lived process supplies a pid that really existed. With pid 4321 the stale session is
  // named "vostrel-view-4321-1", as if instance 4321 had left it.
  auto ended = start_process(ProcessSpec{.program = "true"});
  ASSERT_TRUE(ended);
  const std::string stale = "vostrel-view-" + std::to_string(ended->pid()) + "-1";
  // Waiting also reaps the child. Until then its pid would still exist as a zombie, and the
  // session's owner could look alive to the sweep.
  ASSERT_TRUE(ended->wait());
  ASSERT_EQ(tmux({"new-session", "-d", "-s", "agent", "sh"}), 0);
  ASSERT_EQ(tmux({"new-session", "-d", "-s", stale, "sh"}), 0);

  {
    testing::DriverClient driver(VOSTREL_DRIVER);
    bool gone = false;
    // The sweep has no answer to wait for, so the session is polled every 20 ms for up to 15
    // seconds.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         !gone && std::chrono::steady_clock::now() < deadline;) {
      // The "=" makes tmux match the name exactly; without it a prefix of another session's name
      // would do.
      gone = tmux({"has-session", "-t", "=" + stale}) != 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << stale << " is still on the default server";
    // The agent session must survive the sweep. This also shows that the server is still up, since
    // has-session would fail for the stale name on a dead server too.
    EXPECT_EQ(tmux({"has-session", "-t", "=agent"}), 0);
  }
  (void)tmux({"kill-server"});
  // The environment belongs to the whole test process, so later tests must find it as it was,
  // including unset.
  if (old_tmpdir)
    ::setenv("TMUX_TMPDIR", old_tmpdir->c_str(), 1);
  else
    ::unsetenv("TMUX_TMPDIR");
  std::filesystem::remove_all(tmpdir);
}

}  // namespace
}  // namespace vostrel
