// The engine connection against the stand-in engine, found and started the way the app does it (the local
// runner in wsl.exe's place). The WSL context is kept per process, so each test needs a process of its own.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "daemon/engine.hpp"
#include "daemon/standin.hpp"
#include "stream_support.hpp"
#include "support/must_run.hpp"

namespace vostrel::daemon {
namespace {

using testing::RecordingChannel;

class StandInEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reason is asked for before the home is made, so a skipped test leaves HOME and PATH
    // untouched.
    if (auto reason = testing::standin_test_skip_reason(); !reason.empty()) VOSTREL_CANT_RUN_HERE(reason);
    home_.emplace();
    engine_ = Engine::create();
  }
  // Resetting the home tells the daemon to exit and then removes the directory. It does nothing
  // when SetUp never created one.
  void TearDown() override { home_.reset(); }

  // Gives null when the control listener can't be reached, and a discarded value when its answer
  // is not JSON.
  Json control(std::string_view method, std::string_view path, std::optional<Json> body = std::nullopt) {
    return home_->control(method, path, std::move(body));
  }
  // An answer without the field gives -1, which can't be taken for a real count such as 0.
  int open_streams() { return control("GET", "/streams").value("open", -1); }
  // The daemon's side offers no notification, so its state is asked again until it holds.
  bool eventually(const std::function<bool()>& holds) {
    // At most 600 tries with 50 ms between them, so about 30 seconds plus the time the checks
    // take. A state that holds on the third try costs two sleeps, about 100 ms.
    for (int tries = 0; tries < 600; ++tries) {
      if (holds()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Reduces the daemon's log to its stream entries as "event:body", so a text message {"hello":1}
  // becomes text:{"hello":1}. When the log can't be had, the list is empty.
  std::vector<std::string> stream_log_events() {
    std::vector<std::string> events;
    Json log = control("GET", "/log");
    for (const auto& entry : log["requests"])
      if (entry.value("method", "") == "WS")
        events.push_back(entry.value("event", "") + ":" + entry.value("body", ""));
    return events;
  }
  // Waits for the daemon to count `count` authorised streams, through the stream's own events.
  std::shared_ptr<RecordingChannel> open_events(std::uint32_t* id = nullptr) {
    // The wait is for the channel's open event. The checks don't stop the test: after a failed
    // open the id is 0 and the channel is returned all the same.
    auto channel = std::make_shared<RecordingChannel>();
    auto opened = engine_->stream_open("/v1/events", channel);
    EXPECT_TRUE(opened.has_value());
    if (id) *id = opened.value_or(0);
    EXPECT_FALSE(channel->wait_for_kind("open").is_null());
    return channel;
  }

  // Optional, so that its lifetime runs from SetUp to TearDown instead of that of the fixture
  // object.
  std::optional<testing::StandInHome> home_;
  std::shared_ptr<Engine> engine_;
};

TEST_F(StandInEngine, StartsTheDaemonAndRelaysRequests) {
  auto version = engine_->connect();
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(version->version, "0.9.0");
  auto meta = engine_->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->status, 200);
  EXPECT_EQ(Json::parse(meta->body)["engine_version"], "0.9.0");
  // A 404 is still an answer: the result has a value and carries the status, as errors are kept
  // for requests that got no usable answer.
  auto missing = engine_->request("GET", "/v1/no-such-route", std::nullopt);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
}

TEST_F(StandInEngine, ReadsChunkedAndTruncatedAnswers) {
  ASSERT_TRUE(engine_->connect().has_value());
  // The answer comes in small chunks with extensions and a trailer. If any of that framing leaked
  // into the body, parsing it below would throw.
  control("POST", "/faults",
          Json{{"path", "/v1/meta"},
               {"times", 1},
               {"chunked", {{"sizes", {1, 2, 3}}, {"extensions", true}, {"trailers", {{"X-T", "1"}}}}}});
  auto chunked = engine_->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(chunked.has_value()) << chunked.error();
  EXPECT_EQ(Json::parse(chunked->body)["engine_version"], "0.9.0");
  // The fault covers one request, so a POST sent again would be answered. The expected error
  // therefore also shows that the engine doesn't repeat a POST by itself.
  control("POST", "/faults",
          Json{{"path", "/v1/meta"}, {"method", "POST"}, {"times", 1}, {"truncate", true}});
  auto truncated = engine_->request("POST", "/v1/meta", "{}");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error(), "the vostrel daemon: the daemon's answer ended early");
}

TEST_F(StandInEngine, RetriesADroppedGetAndFollowsARotatedToken) {
  ASSERT_TRUE(engine_->connect().has_value());
  // The one dropped answer has to be made good by a second attempt inside the same request call.
  control("POST", "/faults", Json{{"path", "/v1/meta"}, {"times", 1}, {"drop", true}});
  auto answer = engine_->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  // The engine still holds the old token here. Nobody calls connect again, so the request itself
  // must pick up the new one.
  control("POST", "/token/rotate");
  answer = engine_->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
}

TEST_F(StandInEngine, FindsARestartedDaemon) {
  ASSERT_TRUE(engine_->connect().has_value());
  // The next request finds its daemon gone and must get to a running one without another connect.
  home_->stop_daemon();
  auto answer = engine_->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
}

TEST_F(StandInEngine, StreamsSendTheTokenFirstAndRelayBothWays) {
  std::uint32_t id = 0;
  auto channel = open_events(&id);
  control("POST", "/streams/push", Json{{"text", "plain"}});
  control("POST", "/streams/push", Json{{"binary", "AAEC/w=="}});
  EXPECT_FALSE(channel->wait_for_text("plain").is_null());
  // wait_for_text matches text events only, so the binary message is found by its data, which must
  // be the string that was pushed.
  EXPECT_FALSE(channel->wait_for([](const Json& e) { return e.value("data", "") == "AAEC/w=="; }).is_null());
  ASSERT_TRUE(engine_->stream_send(id, R"({"hello":1})").has_value());
  // stream_send can return before the daemon has logged the message, so the log is polled until it
  // has three entries and then compared as a whole, order included.
  ASSERT_TRUE(eventually([&] { return stream_log_events().size() == 3; }));
  EXPECT_EQ(stream_log_events(),
            (std::vector<std::string>{"handshake:", "authorised:", R"(text:{"hello":1})"}));
  control("POST", "/streams/close", Json{{"code", 1000}});
  EXPECT_EQ(channel->wait_for_kind("close").value("code", 0), 1000);
}

TEST_F(StandInEngine, ReconnectsOnceAfter4401WhenTheTokenChanged) {
  auto channel = open_events();
  control("POST", "/streams/push", Json{{"text", "first session"}});
  ASSERT_FALSE(channel->wait_for_text("first session").is_null());
  // The token must change before the close: under an unchanged token a 4401 ends the stream, as
  // the next test checks.
  control("POST", "/token/rotate");
  control("POST", "/streams/close", Json{{"code", 4401}});
  // The second session is open once the daemon counts an authorised stream again.
  auto authorised = [&] {
    int count = 0;
    for (const auto& event : stream_log_events()) count += event == "authorised:";
    return count;
  };
  // The first session logged one authorisation in open_events, so the reconnect makes it two.
  ASSERT_TRUE(eventually([&] { return authorised() == 2; }));
  control("POST", "/streams/push", Json{{"text", "second session"}});
  ASSERT_FALSE(channel->wait_for_text("second session").is_null());
  // The channel must not notice the reconnect: one open, no close. The second session's text has
  // arrived by now, so the events cover both sessions.
  int opens = 0;
  for (const auto& event : channel->events()) {
    opens += event.value("kind", "") == "open";
    EXPECT_NE(event.value("kind", ""), "close");
  }
  EXPECT_EQ(opens, 1);
}

TEST_F(StandInEngine, A4401UnderTheSameTokenEndsTheStream) {
  auto channel = open_events();
  control("POST", "/streams/close", Json{{"code", 4401}});
  EXPECT_EQ(channel->wait_for_kind("close").value("code", 0), 4401);
}

TEST_F(StandInEngine, ARefusedHandshakeClosesWith1008) {
  ASSERT_TRUE(engine_->connect().has_value());
  control("POST", "/streams/refuse", Json{{"status", 403}, {"times", 1}});
  // open_events can't be used here, since it expects an open event and a refused handshake gives
  // only the close.
  auto channel = std::make_shared<RecordingChannel>();
  engine_->stream_open("/v1/events", channel);
  EXPECT_EQ(channel->wait_for_kind("close").value("code", 0), 1008);
  EXPECT_EQ(channel->events().size(), 1u);
}

TEST_F(StandInEngine, APageLoadClosesEveryStream) {
  std::uint32_t first = 0, second = 0;
  auto one = open_events(&first);
  auto two = open_events(&second);
  EXPECT_EQ(open_streams(), 2);
  engine_->close_all_streams();
  EXPECT_EQ(one->wait_for_kind("close").value("code", 0), 1006);
  EXPECT_EQ(two->wait_for_kind("close").value("code", 0), 1006);
  // Once closed, an id is no longer known, and a send to it is an error.
  EXPECT_EQ(engine_->stream_send(first, "x").error(), "no open stream " + std::to_string(first));
  std::uint32_t third = 0;
  open_events(&third);
  // Ids go on counting after the streams are closed. In a new engine the three are 0, 1 and 2.
  EXPECT_EQ(third, second + 1);
  EXPECT_TRUE(eventually([&] { return open_streams() == 1; })) << "the closed streams are gone at the daemon";
}

}  // namespace
}  // namespace vostrel::daemon
