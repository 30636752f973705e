/*
 * Decodes standard base64 strictly: padding is required, and blanks or the URL alphabet's "-" and
 * "_" are refused. Lengths and padding are checked first, then each symbol adds six bits and each
 * full eight leave as a byte.
 */
#include "platform/updater/base64.hpp"

#include <fmt/format.h>

namespace vostrel::updater {
namespace {

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 == 1) return fail(fmt::format("Invalid input length: {}", text.size()));
  std::size_t padding_start = text.size();
  while (padding_start > 0 && text[padding_start - 1] == '=') --padding_start;
  std::size_t padding = text.size() - padding_start;
  if (padding > 2 || (padding > 0 && text.size() % 4 != 0)) return fail("Invalid padding");
  // Unpadded text ends here: "QQ" is refused, "QQ==" is read.
  if (padding == 0 && text.size() % 4 != 0) return fail("Invalid padding");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < padding_start; ++i) {
    int value = symbol_value(static_cast<unsigned char>(text[i]));
    // A "=" before the final padding also lands here, having no value.
    if (value < 0)
      return fail(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i));
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // For "QQ==" the second symbol makes 12 bits: the top 8 give 0x41, "A", and 4 zero bits stay.
    // "QR==" would leave 0001 and fail below.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((accumulator >> bits) & 0xFF);
    }
  }
  // Bits left over in the last symbol must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) {
    std::size_t last = padding_start - 1;
    return fail(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
  }
  return out;
}

}  // namespace vostrel::updater
