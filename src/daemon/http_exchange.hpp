#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/http_head.hpp"
#include "platform/tcp.hpp"

namespace vostrel::daemon {

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;  // invalid UTF-8 replaced by U+FFFD
};

// The request head. A body always comes with Content-Type and Content-Length, whatever the method: a GET
// body without its length would be read by the daemon as the start of a second request.
std::string request_head(std::string_view token, std::string_view method, std::string_view path,
                         std::optional<std::string_view> body);

// The request as one write: head and body.
std::string request_bytes(std::string_view token, std::string_view method, std::string_view path,
                          std::optional<std::string_view> body);

// One answer, read as its bytes arrive. It is whole at its chunked end, at its Content-Length, or (without
// either) at the end of the stream; a head that can't be parsed ends it at once.
class AnswerReader {
 public:
  // True once the answer is whole before the end of the stream.
  bool add(std::string_view bytes);
  // The answer from what arrived; call once it is whole or the stream ended.
  IoResult<HttpAnswer> finish() const;

 private:
  std::string received_;
  std::size_t head_length_ = 0;  // 0 until the head is whole
  bool chunked_ = false;
  std::optional<std::uint64_t> content_length_;
  std::size_t chunk_position_ = 0;  // where the chunked scan stopped, relative to the body
};

// One request and its answer over a connection the caller made and set time-outs on. The answer runs to its
// chunked end, to its Content-Length, or to the end of the stream. The socket is shut down at the end.
IoResult<HttpAnswer> http_exchange(TcpConnection& connection, std::string_view token, std::string_view method,
                                   std::string_view path, std::optional<std::string_view> body);

// The first header of that name (ASCII case ignored), lower-cased.
std::optional<std::string> find_header(std::span<const HeaderSlot> headers, std::string_view name);
// Optional blanks, an optional '+', decimal digits that fit in 64 bits, optional blanks.
std::optional<std::uint64_t> valid_length(std::string_view value);
std::expected<std::string, std::string> decode_chunked(std::string_view bytes);

}  // namespace vostrel::daemon
