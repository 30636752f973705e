#pragma once
#include <expected>
#include <string>

namespace vostrel {

// Every failure that can reach the page or the user is a plain text, written once where it is decided.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace vostrel
