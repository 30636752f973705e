#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vostrel::updater {

// The file install rules put at the top of an installed tree; a folder without it (a build folder) is
// never replaced.
inline constexpr const char* kInstalledTreeMarker = ".vostrel-installed";

// One entry of a package archive, as the checks see it.
struct ArchiveEntry {
  enum class Kind { File, Directory, Symlink, Other };
  std::string path;
  Kind kind = Kind::File;
  std::string link_target;
};

// Refuses absolute paths, ".." parts, links whose target leaves the tree, hard links and special files.
Result<void> check_archive_entry(const ArchiveEntry& entry);

// Unpacks a verified .tar.gz of the installed tree into a fresh folder beside `install_root` and swaps it
// in with one atomic rename; the old tree is removed afterwards. The package must hold the marker and
// `executable_name` at its top.
Result<void> install_tree_package(std::span<const std::uint8_t> package,
                                  const std::filesystem::path& install_root,
                                  std::string_view executable_name);

}  // namespace vostrel::updater
