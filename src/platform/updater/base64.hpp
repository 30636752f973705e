#pragma once
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vostrel::updater {

// Standard alphabet, padded. Failures name the offending byte and its offset.
Result<std::string> base64_decode(std::string_view text);

}  // namespace vostrel::updater
