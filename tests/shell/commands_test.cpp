/*
 * Sends page calls through invoke_handler the way a web page would and checks where each command
 * runs, how its arguments are decoded and what it answers. FakeApp takes the desktop's place and
 * ScriptedEngine the daemon's; both record what reached them, and an AnswerBox collects the reply.
 * Main commands answer before invoke_handler returns, while tasks answer from a pool thread, so
 * call() waits on the box for either kind. The fixture creates no tray, so tests that look at one
 * have to run setup_app first.
 */
#include "shell/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "shell/tray.hpp"
#include "support/fake_app.hpp"

namespace vostrel::shell {
namespace {

using testing_support::AnswerBox;
using testing_support::FakeApp;

// Echoes the method and route back with status 200, so a test can read from the answer which
// arguments arrived. The stream methods do nothing and report success.
class ScriptedEngine final : public daemon::Engine {
 public:
  Result<daemon::DaemonAnswer> request(std::string_view method, std::string_view route,
                                       std::optional<std::string> body) override {
    // Throws instead of returning a failed Result, to exercise the exception path of a task. It
    // comes before last_body is stored, so a throwing request leaves that field alone.
    if (route == "/v1/throw") throw std::runtime_error("socket table corrupted");
    last_body = body;
    return daemon::DaemonAnswer{200, std::string(method) + " " + std::string(route)};
  }
  Result<daemon::DaemonVersion> connect() override { return daemon::DaemonVersion{"1.2.3", 42}; }
  Result<std::uint32_t> stream_open(std::string_view, ChannelPtr) override { return 0u; }
  Result<void> stream_send(std::uint32_t, std::string_view) override { return {}; }
  void stream_close(std::uint32_t) override {}
  void close_all_streams() override {}
  // Starts as a text no test sends, which keeps two outcomes apart: "untouched" means request()
  // never got as far as storing a body, and nullopt means it ran without one.
  std::optional<std::string> last_body = "untouched";
};

struct Fixture : testing::Test {
  Fixture() {
    states = ManagedStates::create();
    engine = std::make_shared<ScriptedEngine>();
    // Commands reach the engine through states; the typed pointer to the same object lets tests
    // read last_body.
    states.engine = engine;
  }
  Result<Json> call(const std::string& cmd, Json args) {
    AnswerBox box;
    bool known = invoke_handler(app, states, PageCall{cmd, std::move(args), nullptr, box.reply()});
    // An unknown name never gets a reply, so waiting on the box here would block forever.
    if (!known) return fail("unknown");
    return box.wait();
  }
  FakeApp app;
  ManagedStates states;
  std::shared_ptr<ScriptedEngine> engine;
};

TEST(CommandTable, HoldsTheThirtyCommandsAndWhereEachRuns) {
  // Main commands run on the app's main thread, Task commands on the blocking pool. Both sides are
  // maps, so the order of the table doesn't matter, but adding, dropping or moving a command
  // between the two kinds breaks the equality.
  const std::map<std::string_view, Runs> expected = {
      {"open_url", Runs::Main},          {"about_read", Runs::Main},           {"set_inbox_count", Runs::Main},
      {"app_restart", Runs::Main},       {"install_cli", Runs::Main},          {"setup_detect", Runs::Task},
      {"setup_install_start", Runs::Task}, {"setup_install_attach", Runs::Main}, {"setup_install_write", Runs::Main},
      {"setup_install_resize", Runs::Main}, {"pty_view_status", Runs::Task},   {"pty_view_open", Runs::Main},
      {"pty_view_write", Runs::Main},    {"pty_view_resize", Runs::Main},      {"pty_view_focus", Runs::Task},
      {"pty_view_close", Runs::Task},    {"pty_view_copy", Runs::Main},        {"pty_view_paste", Runs::Main},
      {"daemon_connect", Runs::Task},    {"daemon_request", Runs::Task},       {"daemon_stream_open", Runs::Main},
      {"daemon_stream_send", Runs::Task}, {"daemon_stream_close", Runs::Main}, {"app_update_status", Runs::Main},
      {"app_update_dismiss", Runs::Main}, {"app_update_check", Runs::Task},    {"app_update_install", Runs::Task},
      {"app_stable_check", Runs::Task},  {"app_return_to_stable", Runs::Task}, {"app_release_build_install", Runs::Task},
  };
  std::map<std::string_view, Runs> actual;
  for (const auto& command : command_table()) actual[command.name] = command.runs;
  EXPECT_EQ(actual, expected);
}

TEST_F(Fixture, NamesMatchExactly) {
  // Near misses of real names: cut short, other case, a space after or before, empty, prefixed,
  // and a bare prefix. A refused name returns false and leaves the reply uncalled, so the caller
  // has to answer the page itself.
  for (const char* name : {"open_ur", "OPEN_URL", "open_url ", " open_url", "", "plugin:open_url", "daemon_"}) {
    AnswerBox box;
    EXPECT_FALSE(invoke_handler(app, states, PageCall{name, Json::object(), nullptr, box.reply()})) << name;
    EXPECT_EQ(box.count(), 0u);
  }
  // The first of the two spaces belongs to the name, the second to the message.
  EXPECT_EQ(command_not_found("open_url "), "Command open_url  not found");
}

TEST_F(Fixture, MainCommandsAnswerInsideTheCallAndTasksOnThePool) {
  AnswerBox main_box;
  invoke_handler(app, states, PageCall{"app_update_status", Json::object(), nullptr, main_box.reply()});
  // No wait is needed: FakeApp runs a main job inline, so the answer is in the box once
  // invoke_handler returns.
  EXPECT_EQ(main_box.count(), 1u);
  EXPECT_EQ(app.tasks_spawned, 0);

  auto answer = call("daemon_request", Json{{"method", "GET"}, {"path", "/v1/meta"}});
  EXPECT_EQ(app.tasks_spawned, 1);
  EXPECT_EQ(*answer, (Json{{"status", 200}, {"body", "GET /v1/meta"}}));
}

TEST_F(Fixture, ATaskDecodesItsArgumentsBeforeItsBody) {
  auto answer = call("daemon_request", Json{{"method", "GET"}, {"path", 3}});
  // The wrong type of `path` is found while decoding, and last_body shows that the engine was
  // never asked.
  EXPECT_EQ(answer.error(),
            "invalid args `path` for command `daemon_request`: invalid value: integer `3`, expected a string");
  EXPECT_EQ(engine->last_body, "untouched");
}

TEST_F(Fixture, ANullBodyIsNoBody) {
  // A JSON null decodes to an absent body, not to the text "null". The change from "untouched" to
  // nullopt also proves that the request ran.
  ASSERT_TRUE(call("daemon_request", Json{{"method", "POST"}, {"path", "/v1/x"}, {"body", nullptr}}));
  EXPECT_EQ(engine->last_body, std::nullopt);
}

TEST_F(Fixture, AThrowingBodyRejectsItsCallAndTheNextCallStillWorks) {
  auto failed = call("daemon_request", Json{{"method", "GET"}, {"path", "/v1/throw"}});
  // The exception's text becomes this call's error, after the command's name. The connect that
  // follows shows that neither the pool nor the managed state was left unusable.
  EXPECT_EQ(failed.error(), "command daemon_request failed: socket table corrupted");
  EXPECT_TRUE(call("daemon_connect", Json::object()));
}

TEST_F(Fixture, ConnectAnswersTheDaemonVersion) {
  EXPECT_EQ(*call("daemon_connect", Json::object()), (Json{{"version", "1.2.3"}, {"pid", 42}}));
}

struct CountCase {
  std::uint32_t count;
  std::optional<std::string> title;
  std::string tooltip;
};

TEST_F(Fixture, InboxCountSetsTitleAndTooltip) {
  ASSERT_TRUE(setup_app(app, states));
  EXPECT_EQ(app.tray->tooltip, "vostrel");
  EXPECT_EQ(app.tray->title, std::nullopt);
  // The zero case comes after counts that set a title, so its nullopt shows that the old title is
  // removed. The last count is the largest a 32-bit unsigned value holds.
  for (const auto& [count, title, tooltip] :
       {CountCase{2, "2", "vostrel: 2 items need you"}, CountCase{1, "1", "vostrel: 1 item needs you"},
        CountCase{1000, "1000", "vostrel: 1000 items need you"},
        CountCase{0, std::nullopt, "vostrel: nothing needs you"},
        CountCase{4294967295, "4294967295", "vostrel: 4294967295 items need you"}}) {
    ASSERT_TRUE(call("set_inbox_count", Json{{"count", count}}));
    EXPECT_EQ(app.tray->title, title);
    EXPECT_EQ(app.tray->tooltip, tooltip);
  }
}

TEST_F(Fixture, InboxCountWithoutATrayIsNotAFailure) {
  // Without setup_app, tray_icon returns null; the command still succeeds and answers null.
  EXPECT_EQ(*call("set_inbox_count", Json{{"count", 3}}), Json(nullptr));
}

TEST_F(Fixture, AFailedTitleLeavesTheTooltip) {
  ASSERT_TRUE(setup_app(app, states));
  app.tray->fail_title = true;
  // The title is set before the tooltip, and its failure ends the command, so the tooltip keeps
  // its starting text instead of counting 5 items.
  EXPECT_EQ(call("set_inbox_count", Json{{"count", 5}}).error(), "tray title refused");
  EXPECT_EQ(app.tray->tooltip, "vostrel");
}

TEST_F(Fixture, SetupFailsWithoutATray) {
  app.tray_possible = false;
  EXPECT_EQ(setup_app(app, states).error(), "no session bus");
}

TEST_F(Fixture, OnlyALeftClickReleasedShowsTheWindow) {
  ASSERT_TRUE(setup_app(app, states));
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using S = TrayEvent::ButtonState;
  // Each of these differs in exactly one field from the left click released that is sent
  // afterwards, so kind, button and state are all shown to matter.
  for (TrayEvent ignored : {TrayEvent{K::Click, B::Left, S::Down}, TrayEvent{K::Click, B::Right, S::Up},
                            TrayEvent{K::Click, B::Middle, S::Up}, TrayEvent{K::DoubleClick, B::Left, S::Up},
                            TrayEvent{K::Enter, B::Left, S::Up}, TrayEvent{K::Move, B::Left, S::Up},
                            TrayEvent{K::Leave, B::Left, S::Up}})
    app.tray->on_event(ignored);
  EXPECT_EQ(app.windows_shown, 0);
  app.tray->on_event(TrayEvent{K::Click, B::Left, S::Up});
  EXPECT_EQ(app.windows_shown, 1);
}

TEST_F(Fixture, ClipboardCommandsCopyUpToTheLimitAndPasteWhatTheClipboardAnswers) {
  EXPECT_EQ(call("pty_view_copy", Json{{"text", "one\r\ntwo"}}), Result<Json>(nullptr));
  EXPECT_EQ(call("pty_view_paste", Json::object()), Result<Json>("one\r\ntwo"));
  // One byte over the limit of 1024 * 1024. The clipboard still holds the earlier text afterwards,
  // so the refusal comes before the write.
  EXPECT_EQ(call("pty_view_copy", Json{{"text", std::string(1048577, 'x')}}).error(),
            "not copied: 1048577 bytes is more than a view copies (1048576)");
  EXPECT_EQ(app.clipboard, "one\r\ntwo");
  app.clipboard_failure = "no clipboard on this display";
  EXPECT_EQ(call("pty_view_paste", Json::object()).error(), "no clipboard on this display");
}

TEST_F(Fixture, ViewCommandsForUnknownIdsAnswerNull) {
  // No view was opened, so id 9 is unknown. Even a resize to 0 columns and 5000 rows gets null,
  // not an error about its size.
  for (auto [cmd, args] : {std::pair{"pty_view_write", Json{{"id", 9}, {"data", "x"}}},
                           std::pair{"pty_view_resize", Json{{"id", 9}, {"cols", 0}, {"rows", 5000}}},
                           std::pair{"pty_view_focus", Json{{"id", 9}}}, std::pair{"pty_view_close", Json{{"id", 9}}}})
    EXPECT_EQ(call(cmd, args), Result<Json>(nullptr)) << cmd;
  EXPECT_EQ(call("install_cli", Json{{"dir", "/usr/local/bin"}, {"replace", true}}).error(),
            "this build of the app carries no engine to link (a dev build, or not macOS)");
}

}  // namespace
}  // namespace vostrel::shell
