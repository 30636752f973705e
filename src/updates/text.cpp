/*
 * Turns outside text into something fit to use or print: checks its UTF-8, strips white space from
 * its ends, and writes one-line diagnostics to standard error. The trimming decodes without
 * checking, so text goes through the validity check first. Escaping works byte by byte and leaves
 * multi-byte characters whole.
 */
#include "updates/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>

namespace vostrel::updates {

bool is_valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = bytes[i];
    std::size_t length;
    std::uint32_t code;
    if (c < 0x80)
      length = 1, code = c;
    else if ((c & 0xE0) == 0xC0)
      length = 2, code = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      length = 3, code = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      length = 4, code = c & 0x07;
    else
      return false;
    // A sequence cut off by the end of the text is refused here, before the loop below reads its
    // missing bytes.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Smallest code point each length may carry, indexed by length. The bytes C1 81 decode to
    // 0x41, below 0x80 for two bytes, so this overlong form is refused, as are surrogates and
    // codes past 0x10FFFF.
    static constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

namespace {

bool is_unicode_space(std::uint32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 || code == 0x1680 ||
         (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 || code == 0x202F ||
         code == 0x205F || code == 0x3000;
}

// The code point starting at `at` and its length in bytes; text is assumed valid UTF-8.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  // A truncated tail yields a code that is not white space, so trimming stops there and reads
  // nothing past the end.
  if (at + length > text.size()) return {0xFFFD, 1};
  // Keeps the payload bits of the lead byte. For E3 80 80 the mask is 0x0F, giving 3, then 0xC0,
  // then 0x3000, which counts as white space.
  std::uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k)
    code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {code, length};
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    auto [code, length] = decode_at(text, 0);
    if (!is_unicode_space(code)) break;
    text.remove_prefix(length);
  }
  for (;;) {
    if (text.empty()) return text;
    // Steps back over continuation bytes to the lead byte, so the last character is judged and
    // removed whole.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [code, length] = decode_at(text, start);
    if (!is_unicode_space(code)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02x}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

void report_update_check(std::string_view text) {
  std::string line = fmt::format("vostrel: update check: {}\n", one_line(text));
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vostrel::updates
