#pragma once
#include <nlohmann/json.hpp>

namespace vostrel {

// Key order is part of what the page reads, so everything sent to it keeps insertion order.
using Json = nlohmann::ordered_json;

}  // namespace vostrel
