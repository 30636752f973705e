#pragma once
// The updater's entry points as a table, so the app can load the update stack (libcurl with its TLS,
// libsodium, libarchive) from a module when the first check runs instead of at start-up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/updater/updater.hpp"

namespace vostrel::updater {

inline constexpr const char* kModuleFileName = "vostrel-updater.so";
inline constexpr const char* kModuleTableSymbol = "vostrel_updater_module_table";

struct ModuleTable {
  // The module and the app must come from the same build: the types cross between them.
  const char* build_tag;
  std::size_t table_size;
  Result<void> (*check_url)(const std::string& url);
  Result<void> (*set_endpoints)(UpdaterBuilder& builder, std::vector<std::string> urls);
  Result<Updater> (*build)(const UpdaterBuilder& builder);
  Result<std::optional<Update>> (*check)(const Updater& updater);
  Result<std::vector<std::uint8_t>> (*download)(const Update& update, const ChunkCallback& on_chunk);
  Result<void> (*install)(const Update& update, std::span<const std::uint8_t> package);
  Result<void> (*download_and_install)(const Update& update, const ChunkCallback& on_chunk);
};

}  // namespace vostrel::updater
