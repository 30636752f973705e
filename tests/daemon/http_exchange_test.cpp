/*
 * Checks one HTTP exchange with the daemon: the exact bytes sent and how the answer is read back.
 * `exchange_with` runs `http_exchange` over a real loopback connection to a scripted peer, which
 * plays a fixed reply and then closes, resets or keeps the connection open. One table feeds
 * replies and compares status and body, or error text and kind; a second compares the request as
 * the peer received it. The chunk parser and decoder are also called directly, without a socket,
 * for sizes at the edge of 64 bits.
 */
#include "daemon/http_exchange.hpp"

#include <gtest/gtest.h>

#include "scripted_peer.hpp"

namespace vostrel::daemon {
namespace {

using testing::PeerReply;
using testing::ScriptedPeer;
using End = PeerReply::End;

// The token `tok` and the route are fixed here, and the expected request heads further down are
// written to match them.
IoResult<HttpAnswer> exchange_with(ScriptedPeer& peer, std::string_view method = "GET",
                                   std::optional<std::string_view> body = std::nullopt) {
  auto connection = TcpConnection::connect_loopback(peer.port(), std::chrono::seconds(5));
  // EXPECT and not ASSERT: a fatal gtest check returns without a value, which this function can't
  // do.
  EXPECT_TRUE(connection.has_value());
  // With a peer that keeps the connection open, a misread end of the answer would block for good;
  // the limit turns that into a failed case.
  connection->set_read_timeout(std::chrono::seconds(10));
  connection->set_write_timeout(std::chrono::seconds(10));
  return http_exchange(*connection, "tok", method, "/v1/meta?x=1", body);
}

// `status` decides how a row is read: with 0, `body_or_error` is the error text and `kind` is
// compared; otherwise it is the body and `kind` goes unused.
struct AnswerCase {
  const char* name;
  std::string reply;
  End end;
  int status;  // 0: a failure is expected
  std::string body_or_error;
  IoKind kind = IoKind::Other;
};

class AnswerReading : public ::testing::TestWithParam<AnswerCase> {};

// The rows fix how the end of a body is found. Chunked coding wins over a length, and the first of
// two lengths counts. A length that can't be used, such as -2, 2x or 18446744073709551616 (2^64,
// one more than 64 bits hold), is ignored and the body runs to the end of the stream. Bytes that
// aren't valid UTF-8 are replaced one by one: `\xff` and the lone `\xc3` each become U+FFFD, three
// bytes long.
TEST_P(AnswerReading, ReadsTheAnswerAsTheDaemonSentIt) {
  const auto& c = GetParam();
  ScriptedPeer peer({PeerReply{c.reply, c.end}});
  auto answer = exchange_with(peer);
  if (c.status != 0) {
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body_or_error);
  } else {
    ASSERT_FALSE(answer.has_value()) << answer->body;
    EXPECT_EQ(answer.error().text, c.body_or_error);
    // The kind keeps two endings apart: a close before any byte is UnexpectedEof, while a close
    // after the answer has begun is InvalidData. A caller can thus tell a dropped request from a
    // cut answer.
    EXPECT_EQ(answer.error().kind, c.kind);
  }
}

// The Content-Length line comes on top of `count`: 63 gives 64 headers, the number that must pass,
// and 65 gives 66, which must be refused.
std::string many_headers(int count) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < count; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  return head + "Content-Length: 2\r\n\r\nok";
}

// KeepOpen: the peer keeps the connection open, so only the answer's own framing can end the read.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerReading,
    ::testing::Values(
        AnswerCase{"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", End::KeepOpen, 200,
                   "hello"},
        AnswerCase{"length_drops_extra", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloXYZ", End::Close,
                   200, "hello"},
        AnswerCase{"length_zero_completes_at_head", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n",
                   End::KeepOpen, 204, ""},
        AnswerCase{"length_plus_sign", "HTTP/1.1 200 OK\r\ncontent-LENGTH: +3\r\n\r\nabc", End::KeepOpen, 200,
                   "abc"},
        AnswerCase{"length_spaces", "HTTP/1.1 200 OK\r\nContent-Length:  3  \r\n\r\nabc", End::KeepOpen, 200,
                   "abc"},
        AnswerCase{"length_first_of_two",
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nab", End::KeepOpen, 200,
                   "ab"},
        AnswerCase{"length_negative_reads_to_end", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\nabcdef",
                   End::Close, 200, "abcdef"},
        AnswerCase{"length_letter_reads_to_end", "HTTP/1.1 200 OK\r\nContent-Length: 2x\r\n\r\nabc",
                   End::Close, 200, "abc"},
        AnswerCase{"length_beyond_64_bits_reads_to_end",
                   "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\nabc", End::Close, 200,
                   "abc"},
        AnswerCase{"to_end_of_stream", "HTTP/1.1 500 Oops\r\nX-A: b\r\n\r\nall of it", End::Close, 500,
                   "all of it"},
        AnswerCase{
            "chunked_with_extensions_and_trailers",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;a=b\r\nwiki\r\n5 ; x\r\npedia\r\n0\r\n"
            "Trailer: x\r\n\r\n",
            End::KeepOpen, 200, "wikipedia"},
        AnswerCase{"chunked_ends_at_zero_line",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", End::KeepOpen,
                   200, "abc"},
        AnswerCase{"chunked_in_capitals_after_another_coding",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                   End::KeepOpen, 200, "ok"},
        AnswerCase{"chunked_wins_over_length",
                   "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
                   End::KeepOpen, 200, "ok"},
        AnswerCase{"invalid_utf8_replaced", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\na\xff\xc3z",
                   End::KeepOpen, 404, "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        AnswerCase{"closed_without_a_byte", "", End::Close, 0,
                   "the daemon closed the connection without answering", IoKind::UnexpectedEof},
        AnswerCase{"closed_in_status_line", "HTTP/1.1 20", End::Close, 0, "the daemon's answer ended early",
                   IoKind::InvalidData},
        AnswerCase{"closed_inside_head", "HTTP/1.1 200 OK\r\nContent-Le", End::Close, 0,
                   "the daemon's answer ended early", IoKind::InvalidData},
        AnswerCase{"closed_before_length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", End::Close, 0,
                   "the daemon's answer ended early", IoKind::InvalidData},
        AnswerCase{"chunked_cut_in_size_line",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1", End::Close, 0,
                   "bad chunked answer from the daemon", IoKind::InvalidData},
        AnswerCase{"chunked_bad_size_line",
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", End::Close,
                   0, "bad chunked answer from the daemon", IoKind::InvalidData},
        AnswerCase{"chunked_cut_in_data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
                   End::Close, 0, "the daemon's answer ended early", IoKind::InvalidData},
        AnswerCase{"chunked_cut_before_crlf", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab",
                   End::Close, 0, "the daemon's answer ended early", IoKind::InvalidData},
        AnswerCase{"too_many_headers", many_headers(65), End::Close, 0,
                   "bad answer from the daemon: too many headers", IoKind::InvalidData},
        AnswerCase{"sixty_four_headers_pass", many_headers(63), End::KeepOpen, 200, "ok"},
        AnswerCase{"bad_version", "HTTP/2.0 200 OK\r\n\r\n", End::Close, 0,
                   "bad answer from the daemon: invalid HTTP version", IoKind::InvalidData},
        AnswerCase{"bad_status", "HTTP/1.1 2x0 OK\r\n\r\n", End::Close, 0,
                   "bad answer from the daemon: invalid response status", IoKind::InvalidData},
        AnswerCase{"bad_header_name", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", End::Close, 0,
                   "bad answer from the daemon: invalid header name", IoKind::InvalidData},
        AnswerCase{"bad_header_value", std::string("HTTP/1.1 200 OK\r\nX: a\x01z\r\n\r\n"), End::Close, 0,
                   "bad answer from the daemon: invalid header value", IoKind::InvalidData},
        AnswerCase{"bad_new_line", "HTTP/1.1 200 OK\r\nX: y\r\n\rz", End::Close, 0,
                   "bad answer from the daemon: invalid new line", IoKind::InvalidData},
        AnswerCase{"reset_before_answer", "", End::Reset, 0, "Connection reset by peer",
                   IoKind::ConnectionReset}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeadCase {
  const char* name;
  std::string_view method;
  std::optional<std::string_view> body;
  std::string expected;
};

class RequestHead : public ::testing::TestWithParam<HeadCase> {};

// The whole request is compared, so the order of the headers counts as well as their content. The
// reply has length 0 and is complete at the end of its head.
TEST_P(RequestHead, WritesTheExactBytes) {
  const auto& c = GetParam();
  ScriptedPeer peer({PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  ASSERT_TRUE(exchange_with(peer, c.method, c.body).has_value());
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0], c.expected);
}

// Stops short of the blank line, because a row may still add Content-Type and Content-Length
// before it.
constexpr std::string_view kCommonHead =
    "Host: localhost\r\nAuthorization: Bearer tok\r\nAccept: application/json\r\nConnection: close\r\n";

// A GET without a body sends neither Content-Type nor a length, while a POST without one states a
// length of 0. The length counts bytes, not characters: `{"a":"é"}` has 9 characters, but `é`
// takes two bytes in UTF-8, which makes 10.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestHead,
    ::testing::Values(
        HeadCase{"get", "GET", std::nullopt,
                 "GET /v1/meta?x=1 HTTP/1.1\r\n" + std::string(kCommonHead) + "\r\n"},
        HeadCase{"post_without_body", "POST", std::nullopt,
                 "POST /v1/meta?x=1 HTTP/1.1\r\n" + std::string(kCommonHead) +
                     "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n"},
        HeadCase{"put_with_body", "PUT", R"({"a":"é"})",
                 "PUT /v1/meta?x=1 HTTP/1.1\r\n" + std::string(kCommonHead) +
                     "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\":\"é\"}"},
        // Without its length the daemon would read a GET's body as the start of the next request.
        HeadCase{"get_with_body_carries_its_length", "GET", "{}",
                 "GET /v1/meta?x=1 HTTP/1.1\r\n" + std::string(kCommonHead) +
                     "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"}),
    [](const auto& info) { return std::string(info.param.name); });

// 1F is 1 * 16 + 15 = 31, and `consumed` covers the two digits and the CRLF. Sixteen f digits are
// 2^64 - 1, the largest size that fits; a 1 with sixteen zeros is 2^64 and is refused. A line
// without its end is Partial, as more bytes could complete it, but a line without a digit is an
// error.
TEST(ChunkSizeLine, ParsesSizesAndRefusesOverlongOnes) {
  EXPECT_EQ(parse_chunk_size("1F\r\n").size, 31u);
  EXPECT_EQ(parse_chunk_size("1F\r\n").consumed, 4u);
  EXPECT_EQ(parse_chunk_size("ffffffffffffffff\r\n").status, ParseStatus::Complete);
  EXPECT_EQ(parse_chunk_size("10000000000000000\r\n").status, ParseStatus::Error);
  EXPECT_EQ(parse_chunk_size("5;ext").status, ParseStatus::Partial);
  EXPECT_EQ(parse_chunk_size("\r\n").status, ParseStatus::Error);
}

// The size line takes 18 bytes and claims 2^64 - 1 more. Added in 64 bits, the end of the chunk
// would wrap round to 17, which lies inside the 20 bytes given, so the size has to be compared
// with what is left instead.
TEST(ChunkedDecoding, RefusesAChunkThatClaimsMoreThanAllBytes) {
  auto decoded = decode_chunked("ffffffffffffffff\r\nab");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), "the daemon's answer ended early");
}

}  // namespace
}  // namespace vostrel::daemon
