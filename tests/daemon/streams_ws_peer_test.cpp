// Daemon streams against the npm `ws` server (ws_peer.mjs).
#include <gtest/gtest.h>
#include <unistd.h>

#include "daemon/engine.hpp"
#include "platform/process.hpp"
#include "scripted_peer.hpp"
#include "stream_support.hpp"
#include "support/must_run.hpp"

namespace vostrel::daemon {
namespace {

using testing::RecordingChannel;

// Runs streams against a real WebSocket server in a Node child process, and then against
// discoveries and peers that never let a session start. The fixture starts the server, reads its
// port from the first line of output and hands it to the engine through a discovery of its own.
// That discovery reads the fixture's port and token at each call, so a test may change the token
// before it opens a stream. The Streams tests build their own engines and need no child process.
// Outcomes are read from a RecordingChannel.
class WsPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VOSTREL_STANDIN_ENGINE_DIR "/node_modules/ws"))
      VOSTREL_CANT_RUN_HERE("npm `ws` is not installed (npm ci in standin-engine)");
    // Standard output is piped because the port is read from it; standard error is inherited, so
    // the peer's messages appear with the test's.
    auto started = start_process(ProcessSpec{.program = "node",
                                             .args = {VOSTREL_WS_PEER_SCRIPT, VOSTREL_STANDIN_ENGINE_DIR},
                                             .stdout_mode = Stdio::Pipe,
                                             .stderr_mode = Stdio::Inherit});
    ASSERT_TRUE(started.has_value()) << started.error();
    peer_.emplace(std::move(*started));
    // Read byte by byte, so nothing after the newline is taken. The read blocks until the peer
    // prints, and the end of its output leaves the line empty or cut short.
    std::string line;
    char c;
    while (::read(peer_->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty()) << "the peer printed no port";
    port_ = static_cast<std::uint16_t>(std::stoi(line));
    // Captures the fixture, not copies of the values, so a later change to token_ reaches the next
    // discovery.
    engine_ = Engine::create(Discovery{.discover = [this]() -> Result<DaemonInfo> {
                                         return DaemonInfo{std::nullopt, port_, token_, "", 1};
                                       },
                                       .is_current = [](const DaemonInfo&) { return true; }});
  }
  void TearDown() override {
    // Empty when SetUp stopped before the peer was started. The kill comes first, as waiting for a
    // server that keeps running would not end.
    if (peer_) {
      (void)peer_->kill();
      (void)peer_->wait();
    }
  }

  // A failed open returns 0, which is also the first id an engine hands out, so the failure shows
  // in the check and not in the value.
  std::uint32_t open(const std::string& route, const std::shared_ptr<RecordingChannel>& channel) {
    auto id = engine_->stream_open(route, channel);
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or(0);
  }

  std::optional<Child> peer_;
  std::uint16_t port_ = 0;
  std::string token_ = "peer-token";
  std::shared_ptr<Engine> engine_;
};

TEST_F(WsPeer, SendsTheTokenFirstAndRelaysBothWays) {
  auto channel = std::make_shared<RecordingChannel>();
  auto id = open("/v1/hello?x=1", channel);
  EXPECT_EQ(channel->wait_for_kind("open"), Json({{"kind", "open"}}));
  EXPECT_FALSE(channel->wait_for_text("host=localhost route=/v1/hello?x=1").is_null());
  ASSERT_TRUE(engine_->stream_send(id, "écho").has_value());
  EXPECT_FALSE(channel->wait_for_text("écho").is_null());
  ASSERT_TRUE(engine_->stream_send(id, "").has_value());
  engine_->stream_close(id);
  // A close from this side is reported as 1006 too.
  EXPECT_EQ(channel->wait_for_kind("close"), Json({{"kind", "close"}, {"code", 1006}}));
  // Only the first and last events are compared, since an answer to the empty message may or may
  // not arrive before the close.
  auto events = channel->events();
  EXPECT_EQ(events.front().dump(), R"({"kind":"open"})");
  EXPECT_EQ(events.back().dump(), R"({"kind":"close","code":1006})");
}

TEST_F(WsPeer, RelaysEmptyAndBinaryMessagesAndIgnoresPings) {
  auto channel = std::make_shared<RecordingChannel>();
  open("/v1/empties", channel);
  // This is the last of the peer's messages, so once it is here the list below is complete: open,
  // empty binary, empty text, binary.
  channel->wait_for([](const Json& e) { return e.value("data", "") == "AP+A"; });
  open("/v1/ping", std::make_shared<RecordingChannel>());
  auto pinged = std::make_shared<RecordingChannel>();
  open("/v1/ping", pinged);
  // Messages keep their order on a connection, so when this text arrives the ping has already been
  // handled. A ping passed on as an event would make the count three.
  EXPECT_FALSE(pinged->wait_for_text("after-ping").is_null());
  auto events = channel->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].dump(), R"({"kind":"binary","data":""})");
  EXPECT_EQ(events[2].dump(), R"({"kind":"text","data":""})");
  EXPECT_EQ(events[3].dump(), R"({"kind":"binary","data":"AP+A"})");
  ASSERT_EQ(pinged->events().size(), 2u) << "a ping is no event";
}

TEST_F(WsPeer, EndsWithThePeersCloseCode) {
  // opened tells whether an open event comes before the close. 1005 stands for a close frame
  // without a code, 1006 for a connection that ended without a close frame. A refused handshake
  // never opens and is reported as 1008.
  struct Case {
    const char* route;
    int code;
    bool opened;
  } cases[] = {
      {"/v1/close-1000", 1000, true},
      {"/v1/close-without-code", 1005, true},
      {"/v1/terminate", 1006, true},
      {"/v1/forbidden", 1008, false},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<RecordingChannel>();
    open(c.route, channel);
    EXPECT_EQ(channel->wait_for_kind("close").value("code", 0), c.code) << c.route;
    EXPECT_EQ(channel->events().front().value("kind", "") == "open", c.opened) << c.route;
  }
}

TEST_F(WsPeer, ARefusedTokenThatIsStillCurrentEndsWith4401) {
  // Set before the stream opens. A new discovery would give the same "stale" token again, so a
  // second session has no better token to offer.
  token_ = "stale";
  auto channel = std::make_shared<RecordingChannel>();
  open("/v1/echo", channel);
  EXPECT_EQ(channel->wait_for_kind("close").value("code", 0), 4401);
  EXPECT_EQ(channel->events().size(), 2u) << "open, then close without a second session";
}

TEST(Streams, HandsOutIdsAndRefusesRoutesWithoutOne) {
  auto engine = Engine::create(Discovery{.discover = []() -> Result<DaemonInfo> { return fail("no daemon"); },
                                         .is_current = [](const DaemonInfo&) { return true; }});
  auto channel = std::make_shared<RecordingChannel>();
  // An id is handed out although discovery fails. That failure reaches the caller later, as a
  // close event on the channel.
  EXPECT_EQ(engine->stream_open("/v1/events", channel).value(), 0u);
  EXPECT_EQ(engine->stream_open("/v2/x", channel).error(), "not a daemon route: /v2/x");
  // The refused route used up no id, so this stream gets 1 and not 2.
  EXPECT_EQ(engine->stream_open("/v1/events", channel).value(), 1u);
  EXPECT_EQ(engine->stream_send(0, "x").error(), "no open stream 0");
  // Closing an id that was never handed out does nothing, however often it is done.
  engine->stream_close(7);
  engine->stream_close(7);
  // Both accepted streams share the channel and send one close each; the refused route sends no
  // event.
  ASSERT_TRUE(channel->wait_for_count(2));
  for (const auto& event : channel->events()) EXPECT_EQ(event.dump(), R"({"kind":"close","code":1006})");
}

TEST(Streams, ARecordWithoutPortClosesWith1006) {
  auto engine = Engine::create(Discovery{.discover = []() -> Result<DaemonInfo> {
                                           return DaemonInfo{"/s", std::nullopt, "t", "", 1};
                                         },
                                         .is_current = [](const DaemonInfo&) { return true; }});
  auto channel = std::make_shared<RecordingChannel>();
  // The record is found but has no port to connect to, so the stream ends without an open event.
  engine->stream_open("/v1/events", channel);
  EXPECT_EQ(channel->wait_for_kind("close").dump(), R"({"kind":"close","code":1006})");
  EXPECT_EQ(channel->events().size(), 1u);
}

TEST(Streams, AHandshakeAnsweredWithOtherThanAnUpgradeClosesWith1006) {
  // Declared before the engine, whose discovery refers to it.
  testing::ScriptedPeer peer({{"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}});
  auto engine = Engine::create(Discovery{.discover = [&]() -> Result<DaemonInfo> {
                                           return DaemonInfo{std::nullopt, peer.port(), "t", "", 1};
                                         },
                                         .is_current = [](const DaemonInfo&) { return true; }});
  auto channel = std::make_shared<RecordingChannel>();
  engine->stream_open("/v1/events", channel);
  EXPECT_EQ(channel->wait_for_kind("close").value("code", 0), 1006);
  // The peer stores a request before it answers, so the request is there once the close has
  // arrived. A count of one also shows that the handshake was not tried again.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(peer.requests()[0].starts_with("GET /v1/events HTTP/1.1\r\nHost: localhost\r\n"));
  EXPECT_EQ(peer.requests()[0].find("Authorization"), std::string::npos) << "the handshake carries no token";
}

}  // namespace
}  // namespace vostrel::daemon
