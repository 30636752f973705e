#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::daemon {

// Beast's parser refuses a "+5" Content-Length and a second, different one, and limits headers by bytes
// rather than count; the daemon's answers are read by rules of our own, so the head is parsed here.

enum class ParseStatus { Complete, Partial, Error };

inline constexpr std::size_t kHeaderSlots = 64;

struct HeaderSlot {
  std::string_view name;
  std::string_view value;  // leading blanks skipped, the rest as sent
};

struct HeadParse {
  ParseStatus status = ParseStatus::Partial;
  std::size_t head_length = 0;  // status line, header lines and the blank line
  std::uint16_t code = 0;
  std::vector<HeaderSlot> headers;  // views into the parsed bytes
  std::string error;                // one of the parser's fixed texts
};

// An HTTP/1.x response head at the start of `bytes`; more than 64 header lines is "too many headers".
HeadParse parse_response_head(std::string_view bytes);

struct ChunkSizeParse {
  ParseStatus status = ParseStatus::Partial;
  std::size_t consumed = 0;  // the size, its extensions and the CR LF
  std::uint64_t size = 0;
};

// A chunk-size line: at most 16 hexadecimal digits, optional blanks and ";" extensions, then CR LF.
ChunkSizeParse parse_chunk_size(std::string_view bytes);

}  // namespace vostrel::daemon
