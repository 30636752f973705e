/*
 * Sends one HTTP request over a connected socket and turns the bytes that come back into a status
 * and a body. http_exchange feeds each read to an AnswerReader, whose add only decides when
 * reading can stop; finish then parses everything received from the start and yields the answer or
 * the error. Both steps use the same precedence: chunked coding, then a Content-Length that
 * valid_length accepts, then the end of the stream.
 */
#include "daemon/http_exchange.hpp"

#include <fmt/format.h>

#include <array>

#include "platform/text.hpp"

namespace vostrel::daemon {
namespace {

constexpr std::size_t kReadSize = 16384;
constexpr const char* kEndedEarly = "the daemon's answer ended early";
constexpr const char* kBadChunked = "bad chunked answer from the daemon";

bool is_chunked(std::span<const HeaderSlot> headers) {
  auto coding = find_header(headers, "transfer-encoding");
  // find_header has lower-cased the value, so "Chunked" matches, and so does a list such as "gzip,
  // chunked".
  return coding && coding->find("chunked") != std::string::npos;
}

IoError invalid_data(std::string text) {
  return IoError{IoKind::InvalidData, std::move(text)};
}

}  // namespace

std::string request_head(std::string_view token, std::string_view method, std::string_view path,
                         std::optional<std::string_view> body) {
  std::string head = fmt::format(
      "{} {} HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {}\r\nAccept: application/json\r\n"
      "Connection: close\r\n",
      method, path, token);
  // A GET without a body gets neither header, while a DELETE without one still states a length of
  // 0.
  if (method != "GET" || body) {
    head += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", body ? body->size() : 0);
  }
  head += "\r\n";
  return head;
}

std::string request_bytes(std::string_view token, std::string_view method, std::string_view path,
                          std::optional<std::string_view> body) {
  std::string bytes = request_head(token, method, path, body);
  if (body) bytes += *body;
  return bytes;
}

bool AnswerReader::add(std::string_view bytes) {
  received_.append(bytes);
  // A whole head is never 0 bytes long, so 0 can mean "not parsed yet". The parser keeps no state,
  // so until the head is whole each call parses received_ from its first byte.
  if (head_length_ == 0) {
    auto parsed = parse_response_head(received_);
    // True only stops the reading here; finish meets the same error and reports it.
    if (parsed.status == ParseStatus::Error) return true;
    if (parsed.status == ParseStatus::Partial) return false;
    head_length_ = parsed.head_length;
    chunked_ = is_chunked(parsed.headers);
    // Only the derived values are kept, because the header views point into received_, which the
    // next append may move. A length that valid_length refuses stays empty, and the body then runs
    // to the end of the stream.
    if (auto header = find_header(parsed.headers, "content-length")) content_length_ = valid_length(*header);
  }
  std::string_view body = std::string_view(received_).substr(head_length_);
  if (!chunked_) return content_length_ && body.size() >= *content_length_;
  // Resumes where the last call stopped: the body is scanned once, however it arrives.
  for (;;) {
    auto line = parse_chunk_size(body.substr(chunk_position_));
    // A size line cut short waits for more bytes; a malformed one ends the reading and is reported
    // by decode_chunked.
    if (line.status != ParseStatus::Complete) return line.status == ParseStatus::Error;
    if (line.size == 0) return true;
    std::size_t data = chunk_position_ + line.consumed;
    // The size can be close to 2^64, so it is compared alone first to keep the sum from wrapping.
    // For "5\r\nhello\r\n" at position 0, data is 3 and 3 + 5 + 2 = 10 bytes are needed. Until
    // they are there, chunk_position_ stays put and the next call reads this size line again.
    if (line.size > body.size() || data + line.size + 2 > body.size()) return false;
    chunk_position_ = data + line.size + 2;
  }
}

IoResult<HttpAnswer> AnswerReader::finish() const {
  // Must come before the parse, which would call empty input Partial and give the less exact text.
  if (received_.empty()) {
    return std::unexpected(
        IoError{IoKind::UnexpectedEof, "the daemon closed the connection without answering"});
  }
  auto parsed = parse_response_head(received_);
  if (parsed.status == ParseStatus::Error)
    return std::unexpected(invalid_data("bad answer from the daemon: " + parsed.error));
  if (parsed.status == ParseStatus::Partial) return std::unexpected(invalid_data(kEndedEarly));
  std::string_view after_head = std::string_view(received_).substr(parsed.head_length);
  std::string_view body_bytes = after_head;
  // Declared outside the branch because body_bytes may view it until the return.
  std::string decoded;
  if (is_chunked(parsed.headers)) {
    auto chunks = decode_chunked(after_head);
    if (!chunks) return std::unexpected(invalid_data(chunks.error()));
    decoded = std::move(*chunks);
    body_bytes = decoded;
  } else if (auto header = find_header(parsed.headers, "content-length")) {
    if (auto length = valid_length(*header)) {
      // Too few bytes are an error, surplus ones are dropped: with a length of 5 and 7 bytes
      // received, the last 2 go.
      if (after_head.size() < *length) return std::unexpected(invalid_data(kEndedEarly));
      body_bytes = after_head.substr(0, *length);
    }
  }
  // Replacing invalid UTF-8 can change the byte count, so it happens only after the lengths have
  // been applied.
  return HttpAnswer{parsed.code, utf8_lossy(body_bytes)};
}

std::optional<std::string> find_header(std::span<const HeaderSlot> headers, std::string_view name) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const auto& header : headers) {
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = lower(header.name[i]) == lower(name[i]);
    if (!same) continue;
    std::string value = utf8_lossy(header.value);
    for (char& c : value) c = lower(c);
    return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> valid_length(std::string_view value) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  // One sign at most: in "++5" the second '+' fails the digit test below.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so length never wraps. After 1844674407370955161 a digit 5 still
    // fits, giving 2^64 - 1, but a 6 is refused.
    if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  return length;
}

std::expected<std::string, std::string> decode_chunked(std::string_view bytes) {
  std::string output;
  std::size_t position = 0;
  for (;;) {
    auto line = parse_chunk_size(bytes.substr(position));
    // No more bytes will come at this stage, so Partial is as final as Error, for instance when
    // the zero-size line never arrived.
    if (line.status != ParseStatus::Complete) return std::unexpected(kBadChunked);
    if (line.size == 0) return output;
    std::size_t data = position + line.consumed;
    // data can't exceed bytes.size(), so the subtraction is sound, whereas data + line.size could
    // wrap for a huge size.
    if (line.size > bytes.size() - data) return std::unexpected(kEndedEarly);
    output.append(bytes.substr(data, line.size));
    std::size_t after = data + line.size;
    // The two bytes after the data must be present before position moves past them, which also
    // keeps the next substr in range.
    if (bytes.size() - after < 2) return std::unexpected(kEndedEarly);
    position = after + 2;
  }
}

IoResult<HttpAnswer> http_exchange(TcpConnection& connection, std::string_view token, std::string_view method,
                                   std::string_view path, std::optional<std::string_view> body) {
  if (auto written = connection.write_all(request_bytes(token, method, path, body)); !written)
    return std::unexpected(written.error());
  AnswerReader reader;
  std::array<std::byte, kReadSize> buffer;
  for (;;) {
    auto got = connection.read_some(buffer);
    // A read interrupted by a signal has delivered nothing, so it is simply repeated.
    if (!got && got.error().kind == IoKind::Interrupted) continue;
    if (!got) return std::unexpected(got.error());
    // The end of the stream may be the normal end of the body or a cut; finish tells which.
    if (*got == 0) break;
    if (reader.add(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got))) break;
  }
  connection.shutdown_both();
  return reader.finish();
}

}  // namespace vostrel::daemon
