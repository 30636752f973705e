#pragma once
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::shell {

// The scheme and character rules alone, so they can be checked without starting anything.
Result<void> check_web_address(std::string_view url);

// Hands an http(s) address to the default browser (`xdg-open` with the address as its one argument).
Result<void> open_url(const std::string& url);

// The package version and the three licence texts (null where a file can't be read as UTF-8).
Json about_read(App& app);

}  // namespace vostrel::shell
