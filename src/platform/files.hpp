#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The file a path names on this machine. On Linux the distribution's share `\\wsl$\<distro>\x\y` is the
// user's own file system, so it reads as `/x/y`; every other path is taken as it is.
std::filesystem::path local_path_of(std::string_view path);

// The whole file, or nothing when it can't be read.
std::optional<std::string> read_whole_file(std::string_view path);

}  // namespace vostrel
