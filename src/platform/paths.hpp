#pragma once
#include <filesystem>
#include <optional>

#include "platform/result.hpp"

namespace vostrel {

// The running executable, resolved once (call early: after an update swaps the install, the resolved
// path still names the place to restart from).
const std::filesystem::path& executable_path();

// `resources/` beside the executable, when it exists.
std::optional<std::filesystem::path> resource_dir();

// What the application data folder is found from. Relative paths count as unset (XDG rules).
struct DataFolderSources {
  const char* xdg_data_home = nullptr;
  const char* home = nullptr;
  std::optional<std::filesystem::path> account_home;  // from the password database
};

// $XDG_DATA_HOME/<identifier>, else <home>/.local/share/<identifier> with $HOME or else the account's
// home; never a relative folder. Fails with a text users can act on when there is no home at all.
Result<std::filesystem::path> app_data_dir(const char* identifier, const DataFolderSources& sources);
// The same from this process's environment and account.
Result<std::filesystem::path> app_data_dir(const char* identifier);

}  // namespace vostrel
