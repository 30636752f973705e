/*
 * Checks, repairs, decodes and encodes UTF-8, and trims or cuts text at scalar boundaries.
 * utf8_lossy and is_valid_utf8 take arbitrary bytes and share valid_sequence as their judge. The
 * white space and cutting functions rely on next_scalar or on skipping continuation bytes, so they
 * expect text that is already valid. Returned views point into the caller's text, which must
 * outlive them.
 */
#include "platform/text.hpp"

namespace vostrel {
namespace {

// The length of the valid sequence at `i`, or 0; `taken` is how much of a broken one is still valid.
std::size_t valid_sequence(std::string_view bytes, std::size_t i, std::size_t& taken) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  unsigned char lead = byte(i);
  taken = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead: E0 and F0 raise the low end to shut out
  // overlong forms, ED lowers the high end to shut out surrogates, and F4 stops at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0) return 0;
  // For E2 82 41 this stops with `taken` at 2, so the two broken bytes become one U+FFFD and the
  // 41 is read afresh.
  while (taken < length && i + taken < bytes.size()) {
    unsigned char next = byte(i + taken);
    unsigned char min = taken == 1 ? low : 0x80, max = taken == 1 ? high : 0xBF;
    if (next < min || next > max) break;
    ++taken;
  }
  return taken == length ? length : 0;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t taken = 0;
    if (std::size_t length = valid_sequence(bytes, i, taken)) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text += "\xEF\xBF\xBD";
      // `taken` is at least 1, so the loop moves on even at a byte that can't start a sequence.
      i += taken;
    }
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t taken = 0;
    std::size_t length = valid_sequence(bytes, i, taken);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// `i` must be inside the text. E2 82 AC gives 2, then 0x82, then 0x20AC, six bits joining at each
// step.
char32_t next_scalar(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 1;
  // A sequence cut off by the end is read as a single byte, which keeps the reads below in bounds.
  if (i + length > text.size()) length = 1;
  char32_t scalar = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (byte(i + k) & 0x3F);
  i += length;
  return scalar;
}

// The reverse of next_scalar: 0x20AC becomes E2 82 AC. The value isn't checked, so surrogates and
// anything above 0x10FFFF are for the caller to keep out.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_white_space(next_scalar(text, i))) return true;
  return false;
}

std::string_view trim_white_space(std::string_view text, bool also_nul) {
  auto trimmed = [&](char32_t c) { return is_white_space(c) || (also_nul && c == 0); };
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!trimmed(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Backwards, a scalar's start is found by stepping over continuation bytes (10xxxxxx), but not
    // past `begin`.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    if (!trimmed(next_scalar(text, at))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// A `count` beyond the text's length gives the whole text, and 0 gives an empty view.
std::string_view last_scalars(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  while (count > 0 && start > 0) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    --count;
  }
  return text.substr(start);
}

}  // namespace vostrel
