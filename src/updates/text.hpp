#pragma once
#include <string>
#include <string_view>

namespace vostrel::updates {

bool is_valid_utf8(std::string_view text);

// Trims white space in the Unicode sense from both ends of UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Control characters escaped, so a diagnostic built from outside text stays one line.
std::string one_line(std::string_view text);

// Writes "vostrel: update check: {text}" to standard error as one line.
void report_update_check(std::string_view text);

}  // namespace vostrel::updates
