#pragma once

namespace vostrel::setup {

// The current engine install run. Engine setup is not part of this build yet: no run ever starts.
class Installer {};

inline constexpr const char* kNotBuilt = "engine setup isn't part of this build yet";

}  // namespace vostrel::setup
