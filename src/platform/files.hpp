#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

// The file a path names on this machine. On Linux the distribution's share `\\wsl$\<distro>\x\y` is the
// user's own file system, so it reads as `/x/y`; every other path is taken as it is.
std::filesystem::path local_path_of(std::string_view path);

// What tells one version of a file from another without reading it: a rewrite in place changes the size or
// a time stamp, a replacement by rename changes the inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Nothing when the file isn't there.
std::optional<FileIdentity> file_identity(std::string_view path);

// The whole file, or nothing when it can't be read.
std::optional<std::string> read_whole_file(std::string_view path);

}  // namespace vostrel
