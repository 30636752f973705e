#pragma once
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::updater {

// One JSON document, white space around it allowed, and stricter than nlohmann's default: a byte-order
// mark or a key that occurs twice in one object makes the text unreadable.
Result<Json> parse_json_strict(std::string_view text);

}  // namespace vostrel::updater
