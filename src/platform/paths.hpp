#pragma once
#include <filesystem>
#include <optional>

namespace vostrel {

// The running executable, resolved once (call early: after an update swaps the install, the resolved
// path still names the place to restart from).
const std::filesystem::path& executable_path();

// `resources/` beside the executable, when it exists.
std::optional<std::filesystem::path> resource_dir();

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>.
std::filesystem::path app_data_dir(const char* identifier);

}  // namespace vostrel
