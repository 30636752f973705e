#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::pty_view {

// The registry of terminal views. Terminal views are not part of this build yet: the registry stays
// empty and the view commands answer that they are unavailable.
class PtyViews {
 public:
  void close_all() {}
};

inline constexpr const char* kNotBuilt = "terminal views aren't part of this build yet";

}  // namespace vostrel::pty_view
