/*
 * Parses the head of an HTTP/1.x response and the size line of a chunk from input that may stop at
 * any byte. Both parsers start at the first byte on every call and answer Complete, Partial or
 * Error, so after Partial the caller adds bytes and passes the whole again. The head parser walks
 * a Cursor over blank lines, version, status and headers. Its header views point into the caller's
 * bytes and are valid only as long as those are.
 */
#include "daemon/http_head.hpp"

namespace vostrel::daemon {
namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61. Neighbours such
  // as '@' and '[' become 0x60 and 0x7b, just outside the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_value_char(unsigned char c) {
  // Bytes from 0x80 up pass, so non-ASCII text in a value or reason is accepted.
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool at_end() const { return pos_ >= bytes_.size(); }
  // Does no bounds check: call at_end first.
  unsigned char peek() const { return static_cast<unsigned char>(bytes_[pos_]); }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::size_t pos() const { return pos_; }
  std::string_view slice(std::size_t from, std::size_t to) const { return bytes_.substr(from, to - from); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

HeadParse error(std::string text) {
  HeadParse result;
  result.status = ParseStatus::Error;
  result.error = std::move(text);
  return result;
}

HeadParse partial() {
  // A fresh HeadParse is already Partial, and returning it keeps a half-read code or header list
  // from the caller.
  return HeadParse{};
}

// A line end at the cursor: CR LF or a bare LF. 1: consumed, 0: need more, -1: invalid.
int take_newline(Cursor& cursor) {
  if (cursor.at_end()) return 0;
  if (cursor.peek() == '\n') {
    cursor.advance();
    return 1;
  }
  if (cursor.peek() != '\r') return -1;
  cursor.advance();
  // A CR as the last byte may be half of a CR LF split between two reads, so it isn't an error
  // yet.
  if (cursor.at_end()) return 0;
  if (cursor.peek() != '\n') return -1;
  cursor.advance();
  return 1;
}

}  // namespace

HeadParse parse_response_head(std::string_view bytes) {
  Cursor cursor(bytes);
  // Blank lines before the status line are tolerated.
  while (!cursor.at_end() && (cursor.peek() == '\r' || cursor.peek() == '\n')) {
    int taken = take_newline(cursor);
    if (taken == 0) return partial();
    if (taken < 0) return error("invalid new line");
  }
  constexpr std::string_view kVersion = "HTTP/1.";
  // Compared byte by byte so that a short prefix and a wrong one differ: "HTT" is Partial, "HTX"
  // is an error at once.
  for (char expected : kVersion) {
    if (cursor.at_end()) return partial();
    if (cursor.peek() != static_cast<unsigned char>(expected)) return error("invalid HTTP version");
    cursor.advance();
  }
  if (cursor.at_end()) return partial();
  if (cursor.peek() != '0' && cursor.peek() != '1') return error("invalid HTTP version");
  cursor.advance();
  if (cursor.at_end()) return partial();
  if (cursor.peek() != ' ') return error("invalid token");
  cursor.advance();

  HeadParse result;
  // Exactly three digits, so the code stays below 1000 and fits 16 bits. A fourth digit is neither
  // a blank nor a line end and is refused below.
  for (int digit = 0; digit < 3; ++digit) {
    if (cursor.at_end()) return partial();
    if (cursor.peek() < '0' || cursor.peek() > '9') return error("invalid response status");
    result.code = static_cast<std::uint16_t>(result.code * 10 + (cursor.peek() - '0'));
    cursor.advance();
  }
  if (cursor.at_end()) return partial();
  // The reason is optional, so "HTTP/1.1 200" followed directly by a line end passes. Its text is
  // checked but not kept.
  if (cursor.peek() == ' ') {
    cursor.advance();
    while (!cursor.at_end() && cursor.peek() != '\r' && cursor.peek() != '\n') {
      if (!is_value_char(cursor.peek())) return error("invalid response status");
      cursor.advance();
    }
  }
  if (int taken = take_newline(cursor); taken <= 0) {
    if (taken == 0) return partial();
    return error("invalid response status");
  }

  for (;;) {
    if (cursor.at_end()) return partial();
    if (cursor.peek() == '\r' || cursor.peek() == '\n') {
      int taken = take_newline(cursor);
      if (taken == 0) return partial();
      if (taken < 0) return error("invalid new line");
      result.status = ParseStatus::Complete;
      // Counted from the start of the input, skipped blank lines included, so the body begins at
      // exactly this offset.
      result.head_length = cursor.pos();
      return result;
    }
    // Placed after the blank-line test: 64 headers and a blank line are complete, while the first
    // byte of a 65th header is an error.
    if (result.headers.size() == kHeaderSlots) return error("too many headers");
    std::size_t name_start = cursor.pos();
    while (!cursor.at_end() && cursor.peek() != ':') {
      // Blanks and line ends aren't token characters, so a line without a colon, a blank before
      // the colon and a folded continuation line all fail here.
      if (!is_token_char(cursor.peek())) return error("invalid header name");
      cursor.advance();
    }
    if (cursor.at_end()) return partial();
    if (cursor.pos() == name_start) return error("invalid header name");
    std::string_view name = cursor.slice(name_start, cursor.pos());
    cursor.advance();  // ':'
    while (!cursor.at_end() && (cursor.peek() == ' ' || cursor.peek() == '\t')) cursor.advance();
    std::size_t value_start = cursor.pos();
    while (!cursor.at_end() && cursor.peek() != '\r' && cursor.peek() != '\n') {
      if (!is_value_char(cursor.peek())) return error("invalid header value");
      cursor.advance();
    }
    // Trailing blanks stay in the value; valid_length strips them for itself.
    std::string_view value = cursor.slice(value_start, cursor.pos());
    int taken = take_newline(cursor);
    if (taken == 0) return partial();
    if (taken < 0) return error("invalid header value");
    result.headers.push_back(HeaderSlot{name, value});
  }
}

ChunkSizeParse parse_chunk_size(std::string_view bytes) {
  ChunkSizeParse result;
  std::size_t pos = 0;
  int digits = 0;
  auto invalid = [] { return ChunkSizeParse{ParseStatus::Error, 0, 0}; };
  for (; pos < bytes.size(); ++pos) {
    unsigned char c = static_cast<unsigned char>(bytes[pos]);
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (value < 0) break;
    // Sixteen hexadecimal digits fill 64 bits exactly, so the size can't overflow. Leading zeros
    // count towards the limit.
    if (++digits > 16) return invalid();
    // "1a" gives 1, then 1 * 16 + 10 = 26.
    result.size = result.size * 16 + static_cast<std::uint64_t>(value);
  }
  // The digits may go on in the next read, "1" becoming "1a", so no size is reported before a byte
  // that ends them.
  if (pos == bytes.size()) return ChunkSizeParse{};
  if (digits == 0) return invalid();
  while (pos < bytes.size() && (bytes[pos] == ' ' || bytes[pos] == '\t')) ++pos;
  if (pos < bytes.size() && bytes[pos] == ';') {
    while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') ++pos;
  }
  if (pos == bytes.size()) return ChunkSizeParse{};
  // Stricter than take_newline: a bare LF is refused here.
  if (bytes[pos] != '\r') return invalid();
  if (++pos == bytes.size()) return ChunkSizeParse{};
  if (bytes[pos] != '\n') return invalid();
  result.status = ParseStatus::Complete;
  // pos stands on the LF, so one more covers it: "1a\r\n" consumes 4 bytes.
  result.consumed = pos + 1;
  return result;
}

}  // namespace vostrel::daemon
