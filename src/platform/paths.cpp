/*
 * Works out where the program and its files live. The resource folder is looked for beside the
 * executable, and the data folder comes from the environment or, failing that, the user's account.
 * The two `app_data_dir` overloads split the work: one gathers the sources, the other chooses
 * among them without reading the environment. No folder is created here.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace vostrel {

const std::filesystem::path& executable_path() {
  static const std::filesystem::path path = [] {
    // With an error code the lookup doesn't throw; a failure becomes an empty path, which is kept
    // for later calls too.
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

namespace {

std::optional<std::filesystem::path> absolute_folder(const char* value) {
  if (!value || !*value || !std::filesystem::path(value).is_absolute()) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> app_data_dir(const char* identifier, const DataFolderSources& sources) {
  // A relative value counts as unset: with XDG_DATA_HOME "data" and HOME "/home/u", the result is
  // "/home/u/.local/share/" plus the identifier.
  if (auto xdg = absolute_folder(sources.xdg_data_home)) return *xdg / identifier;
  auto home = absolute_folder(sources.home);
  if (!home && sources.account_home && sources.account_home->is_absolute()) home = sources.account_home;
  if (!home)
    return fail(
        "the app has no data folder: neither XDG_DATA_HOME nor HOME names an absolute folder, "
        "and the account has no home folder");
  return *home / ".local" / "share" / identifier;
}

Result<std::filesystem::path> app_data_dir(const char* identifier) {
  DataFolderSources sources{.xdg_data_home = std::getenv("XDG_DATA_HOME"), .home = std::getenv("HOME")};
  // The password database may be a network service: asked only when the environment names no folder.
  if (!absolute_folder(sources.xdg_data_home) && !absolute_folder(sources.home)) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user without an entry also returns 0, but leaves `found` null. `pw_dir` points into
    // `buffer`, so it is copied while that still exists.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
      sources.account_home = std::filesystem::path(found->pw_dir);
  }
  return app_data_dir(identifier, sources);
}

}  // namespace vostrel
