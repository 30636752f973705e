#include "platform/paths.hpp"

#include <cstdlib>
#include <system_error>

namespace vostrel {

const std::filesystem::path& executable_path() {
  static const std::filesystem::path path = [] {
    std::error_code error;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : resolved;
  }();
  return path;
}

std::optional<std::filesystem::path> resource_dir() {
  auto dir = executable_path().parent_path() / "resources";
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) return std::nullopt;
  return dir;
}

std::filesystem::path app_data_dir(const char* identifier) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".local" / "share" / identifier;
}

}  // namespace vostrel
