// Daemon streams against a peer that breaks the WebSocket protocol, stops reading or never answers: the
// stream ends at once with 1006, without a close frame and without waiting for the peer.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "daemon/engine_state.hpp"
#include "platform/websocket_frames.hpp"
#include "stream_support.hpp"
#include "ws_scripted_peer.hpp"

namespace vostrel::daemon {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChannel;
using testing::WsConversation;
using testing::WsScriptedPeer;

// Checks how a daemon stream ends when the other side misbehaves. The peer's part is a script that
// talks to the one connection and notes what it saw in a PeerView, which a test reads only after
// peer.finished() has returned true. The test's own side sees the outcome through a
// RecordingChannel. Deadlines are shortened before the stream is opened. The last test needs no
// connection: it feeds OutgoingFrames a byte stream in pieces and compares the frame starts it
// reports.
std::shared_ptr<DaemonEngine> engine_for(std::uint16_t port) {
  return std::make_shared<DaemonEngine>(Discovery{.discover = [port]() -> Result<DaemonInfo> {
                                                    return DaemonInfo{std::nullopt, port, "t0ken", "", 1};
                                                  },
                                                  .is_current = [](const DaemonInfo&) { return true; }});
}

// What the peer saw after the token: the client's bytes, and whether the client ended the connection.
struct PeerView {
  std::string token;
  // Holds the remaining raw bytes where the script calls rest, but the payload of a single frame
  // where it calls read_frame.
  std::string after;
  bool ended = false;
};

TEST(StreamFaults, AProtocolErrorEndsTheStreamAtOnceWithoutACloseFrame) {
  // A server must not mask its frames. 0x81 is a final text frame, 0x82 the mask bit with length
  // 2, then comes the key 01 02 03 04: 'h' is 0x68 ^ 0x01 = 0x69 and 'i' is 0x69 ^ 0x02 = 0x6b.
  const std::string masked_hi = std::string("\x81\x82\x01\x02\x03\x04", 6) + "\x69\x6b";  // "hi" masked
  // 0xc1 and 0xa1 are a final text frame with RSV1 or RSV2 set. In UTF-8, 0xc3 needs a
  // continuation byte and 0x28 is none. The fragmented case splits just there: a first fragment
  // ending in 0xc3 may still become valid, so the error only shows with the second one.
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"a masked frame", masked_hi},
      {"RSV1 without an extension", "\xc1\x02hi"},
      {"RSV2", "\xa1\x02hi"},
      {"a text message that is not UTF-8", "\x81\x02\xc3\x28"},
      {"a fragmented text that is not UTF-8", std::string("\x01\x01\xc3\x80\x01\x28", 6)},
  };
  for (const auto& c : cases) {
    // Declared before the peer, whose script writes to it by reference.
    PeerView view;
    WsScriptedPeer peer([&](WsConversation& daemon) {
      view.token = daemon.read_frame().value_or("");
      // The literal is split because b, e and f are hex digits and would otherwise be read as part
      // of the \x06 escape.
      daemon.send(
          "\x81\x06"
          "before");
      daemon.send(c.frame);
      view.after = daemon.rest(view.ended);
    });
    auto engine = engine_for(peer.port());
    auto channel = std::make_shared<RecordingChannel>();
    auto id = engine->stream_open("/v1/events", channel).value();
    EXPECT_EQ(channel->wait_for_kind("close").dump(), R"({"kind":"close","code":1006})") << c.name;
    ASSERT_TRUE(peer.finished()) << c.name;
    EXPECT_EQ(view.token, "t0ken") << c.name;
    EXPECT_TRUE(view.ended) << c.name << ": the client must end the connection itself";
    EXPECT_EQ(view.after, "") << c.name << ": no close frame goes to the daemon";
    auto events = channel->events();
    // Open, the text "before" and the close: what came ahead of the bad frame is delivered, the
    // bad frame itself is not.
    ASSERT_EQ(events.size(), 3u) << c.name;
    EXPECT_EQ(events[1].dump(), R"({"kind":"text","data":"before"})") << c.name;
    EXPECT_EQ(engine->stream_send(id, "later").error(), "no open stream " + std::to_string(id)) << c.name;
  }
}

TEST(StreamFaults, APeersCloseIsEchoedAndEndsTheStreamWithoutWaitingForTheConnection) {
  PeerView view;
  WsScriptedPeer peer([&](WsConversation& daemon) {
    daemon.read_frame();
    // A close frame of two bytes, the code in network order: 0x0fa1 is 15 * 256 + 161 = 4001.
    daemon.send(std::string("\x88\x02\x0f\xa1", 4));  // 4001, connection left open
    // "none" tells a missing frame from a close frame with an empty payload.
    view.after = daemon.read_frame().value_or("none");
    daemon.rest(view.ended);
  });
  auto engine = engine_for(peer.port());
  auto channel = std::make_shared<RecordingChannel>();
  engine->stream_open("/v1/events", channel);
  EXPECT_EQ(channel->wait_for_kind("close").dump(), R"({"kind":"close","code":4001})");
  ASSERT_TRUE(peer.finished());
  EXPECT_EQ(view.after, std::string("\x0f\xa1", 2)) << "the close frame is echoed with its code";
  EXPECT_TRUE(view.ended);
}

TEST(StreamFaults, APeerThatStopsReadingFailsTheSendAndEndsTheStream) {
  std::promise<void> let_go;
  auto released = let_go.get_future().share();
  WsScriptedPeer peer(
      [&](WsConversation& daemon) {
        // Reads the token and then nothing more while the connection stays open. The wait is
        // bounded, so the peer's script ends even if it is never let go.
        daemon.read_frame();
        released.wait_for(60s);
      },
      4096);
  auto engine = engine_for(peer.port());
  // Shortened so that the stall is noticed after 300 ms and the test stays quick.
  engine->stream_deadlines.write_stall = 300ms;
  auto channel = std::make_shared<RecordingChannel>();
  auto id = engine->stream_open("/v1/events", channel).value();
  ASSERT_FALSE(channel->wait_for_kind("open").is_null());

  // On a thread of its own, so a send that never returns fails the test instead of hanging it.
  auto answer = std::make_shared<std::promise<Result<void>>>();
  auto sent = answer->get_future();
  // The thread is detached and may outlive the test, so it holds the engine and the promise
  // through shared pointers and refers to no local variable.
  std::thread([engine, id, answer] {
    // 32 << 20 is 33,554,432 bytes, far more than socket buffers usually take in while the peer
    // isn't reading, so the write has to stall.
    answer->set_value(engine->stream_send(id, std::string(32 << 20, 'x')));
  }).detach();
  ASSERT_EQ(sent.wait_for(60s), std::future_status::ready) << "the send never answered";
  auto result = sent.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the vostrel daemon: the daemon stopped reading");
  EXPECT_EQ(channel->wait_for_kind("close").dump(), R"({"kind":"close","code":1006})");
  EXPECT_EQ(engine->stream_send(id, "later").error(), "no open stream " + std::to_string(id));
  // The peer is let go only after the checks, so the stream can't have ended because the peer went
  // away.
  let_go.set_value();
}

TEST(StreamFaults, AHandshakeWithoutAnAnswerEndsTheStreamAtItsDeadline) {
  PeerView view;
  WsScriptedPeer peer([&](WsConversation& daemon) { daemon.rest(view.ended); }, std::nullopt, false);
  auto engine = engine_for(peer.port());
  engine->stream_deadlines.handshake = 300ms;
  auto channel = std::make_shared<RecordingChannel>();
  engine->stream_open("/v1/events", channel);
  EXPECT_EQ(channel->wait_for_kind("close").dump(), R"({"kind":"close","code":1006})");
  ASSERT_TRUE(peer.finished());
  EXPECT_TRUE(view.ended) << "the client gives up on the connection";
  // Only the close: without a completed handshake no open event is sent.
  EXPECT_EQ(channel->events().size(), 1u);
}

TEST(OutgoingFrames, FindsEveryFrameStartWhateverTheWriteSizes) {
  // Client frames (masked) with 7-bit, 16-bit and 64-bit lengths, an empty one among them.
  auto frame = [](std::uint8_t first, std::uint64_t length) {
    std::string bytes(1, static_cast<char>(first));
    // The three length forms of a frame, each with the mask bit: 5 gives 0x85; 126 gives 0xfe, 00
    // 7e; 70000 gives 0xff, 00 00 00 00 00 01 11 70.
    if (length < 126) {
      bytes += static_cast<char>(0x80 | length);
    } else if (length < 65536) {
      bytes += '\xfe';
      for (int shift = 8; shift >= 0; shift -= 8) bytes += static_cast<char>(length >> shift);
    } else {
      bytes += '\xff';
      for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(length >> shift);
    }
    return bytes + "MASK" + std::string(length, '\x88');  // payload bytes that look like close frames
  };
  // With header and mask the frames take 11, 6, 134, 70014 and 8 bytes, so the boundaries are 0,
  // 11, 17, 151, 70165 and 70173.
  std::vector<std::string> frames = {frame(0x81, 5), frame(0x8a, 0), frame(0x01, 126), frame(0x80, 70000),
                                     frame(0x88, 2)};
  std::string stream;
  std::set<std::size_t> boundaries;
  for (const auto& f : frames) {
    boundaries.insert(stream.size());
    stream += f;
  }
  // The end of the stream counts too, as the next frame would start there.
  boundaries.insert(stream.size());
  // Step 1 stops at each boundary and inside each header, while 70,000 passes three whole frames
  // in one call and stops within the fourth.
  for (std::size_t step : {1, 3, 4096, 70'000}) {
    OutgoingFrames tracked;
    for (std::size_t at = 0; at < stream.size();) {
      auto size = std::min(step, stream.size() - at);
      tracked.advance(std::span(reinterpret_cast<const std::uint8_t*>(stream.data() + at), size));
      at += size;
      // Checked after each write and both ways: true on a boundary, false anywhere inside a frame.
      EXPECT_EQ(tracked.at_frame_start(), boundaries.contains(at)) << "step " << step << " at " << at;
    }
  }
}

}  // namespace
}  // namespace vostrel::daemon
