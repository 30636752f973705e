/*
 * Exercises TcpConnection over loopback against a ScriptedPeer that serves one scripted reply per
 * test. Two tests cover whole outcomes, a refused connect and a full exchange read to its end; two
 * make the peer stall, so that a read or a write has to give up by its own timeout. In the
 * stalling tests release(1) comes after the timeout has been checked, so the peer can't end the
 * wait early.
 */
#include "platform/tcp.hpp"

#include <gtest/gtest.h>

#include <array>

#include "scripted_peer.hpp"

namespace vostrel {
namespace {

using testing::PeerReply;
using testing::ScriptedPeer;
using End = PeerReply::End;

// A read of zero bytes marks the end of the stream. A failed read is recorded as a non-fatal
// failure and ends the loop too, so the caller still compares whatever had arrived.
std::string read_to_end(TcpConnection& connection) {
  std::string received;
  std::array<std::byte, 4096> buffer;
  for (;;) {
    auto got = connection.read_some(buffer);
    EXPECT_TRUE(got.has_value()) << got.error().text;
    if (!got || *got == 0) return received;
    received.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
}

TEST(TcpConnection, RefusedWhenNobodyListens) {
  auto connection = TcpConnection::connect_loopback(testing::closed_port(), std::chrono::seconds(5));
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind, IoKind::ConnectionRefused);
}

// More than the socket buffers take at once, so the write has to wait for the peer.
TEST(TcpConnection, WritesALargeBodyWholeAndReadsTheAnswerToTheEnd) {
  ScriptedPeer peer({PeerReply{"answered", End::Close}});
  auto connection = TcpConnection::connect_loopback(peer.port());
  ASSERT_TRUE(connection.has_value()) << connection.error().text;
  connection->set_write_timeout(std::chrono::seconds(30));
  connection->set_read_timeout(std::chrono::seconds(30));
  // 1 << 20 is 1,048,576 bytes, the number that the Content-Length below announces.
  std::string body(1 << 20, 'x');
  std::string head = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_TRUE(connection->write_all(head).has_value());
  ASSERT_TRUE(connection->write_all(body).has_value());
  EXPECT_EQ(read_to_end(*connection), "answered");
  EXPECT_EQ(peer.requests().at(0).size(), head.size() + body.size());
}

TEST(TcpConnection, AReadTimesOutWhenThePeerStaysSilent) {
  ScriptedPeer peer({PeerReply{"late", End::Hold}});
  auto connection = TcpConnection::connect_loopback(peer.port());
  ASSERT_TRUE(connection.has_value());
  connection->set_read_timeout(std::chrono::milliseconds(100));
  ASSERT_TRUE(connection->write_all(std::string_view("GET / HTTP/1.1\r\n\r\n")).has_value());
  std::array<std::byte, 64> buffer;
  auto got = connection->read_some(buffer);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, IoKind::TimedOut);
  peer.release(1);
}

TEST(TcpConnection, AWriteTimesOutWhenThePeerStopsReading) {
  ScriptedPeer peer({PeerReply{"", End::Hold, false}});
  auto connection = TcpConnection::connect_loopback(peer.port());
  ASSERT_TRUE(connection.has_value());
  connection->set_write_timeout(std::chrono::milliseconds(200));
  // 64 << 20 is 67,108,864 bytes, far more than the socket buffers hold, so write_all must block
  // once the peer leaves them full.
  std::string flood(64 << 20, 'x');
  auto written = connection->write_all(flood);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, IoKind::TimedOut);
  peer.release(1);
}

}  // namespace
}  // namespace vostrel
