#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vostrel {

// UTF-8 with each invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Reads the scalar at `i` of valid UTF-8 and steps past it.
char32_t next_scalar(std::string_view text, std::size_t& i);
void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space set.
bool is_white_space(char32_t c);
bool has_white_space(std::string_view text);
// Trims white space (and NUL characters when asked) from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text, bool also_nul = false);
// The last `count` scalars of valid UTF-8.
std::string_view last_scalars(std::string_view text, std::size_t count);

}  // namespace vostrel
