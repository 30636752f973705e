#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::setup {

// What linking the engine command made: the link and what it points to.
struct CliLink {
  std::filesystem::path path;
  std::filesystem::path target;
};
Result<Json> to_json(const CliLink& link);

// The app's own engine folder: Resources/engine beside the executable's folder, recognised by its
// bin/vostrel file; canonical, or none.
std::optional<std::filesystem::path> app_engine_dir();
std::optional<std::filesystem::path> engine_dir_beside(const std::filesystem::path& executable);

// `install_cli`: linking belongs to the macOS build, so every answer here is one of its refusals.
Result<CliLink> install_cli(const std::optional<std::string>& dir, std::optional<bool> replace);
Result<CliLink> link_engine_command(const std::optional<std::filesystem::path>& engine_dir,
                                    const std::optional<std::string>& dir, const char* home);

}  // namespace vostrel::setup
