// The app's side of the updater module: the same entry points as the updater itself, each loading the
// module on first use. Linked into the app in place of the updater, so nothing of the update stack is
// mapped until an update check or a feed address needs it.
#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>

#include "platform/paths.hpp"
#include "platform/updater/module.hpp"

namespace vostrel::updater {
namespace {

Result<const ModuleTable*> load_module() {
  static std::once_flag once;
  static Result<const ModuleTable*> loaded = fail("the update module was not loaded");
  std::call_once(once, [] {
    auto path = executable_path().parent_path() / kModuleFileName;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* error = dlerror();
      loaded = fail(fmt::format("couldn't load the update module: {}", error ? error : path.string()));
      return;
    }
    auto find = reinterpret_cast<const ModuleTable* (*)()>(dlsym(handle, kModuleTableSymbol));
    const ModuleTable* table = find ? find() : nullptr;
    if (!table || table->table_size != sizeof(ModuleTable) ||
        std::string_view(table->build_tag) != VOSTREL_UPDATER_BUILD_TAG) {
      // Another build's module (an update swapped in under a running app) is never called into.
      loaded = fail(fmt::format("the update module {} is not of this build; restart the app", path.string()));
      return;
    }
    loaded = table;
  });
  return loaded;
}

}  // namespace

Result<void> check_url(const std::string& url) {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->check_url(url);
}

Result<void> UpdaterBuilder::set_endpoints(std::vector<std::string> urls) {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->set_endpoints(*this, std::move(urls));
}

Result<Updater> UpdaterBuilder::build() const {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->build(*this);
}

Result<std::optional<Update>> Updater::check() const {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->check(*this);
}

Result<std::vector<std::uint8_t>> Update::download(const ChunkCallback& on_chunk) const {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->download(*this, on_chunk);
}

Result<void> Update::install(std::span<const std::uint8_t> package) const {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->install(*this, package);
}

Result<void> Update::download_and_install(const ChunkCallback& on_chunk) const {
  auto table = load_module();
  if (!table) return fail(table.error());
  return (*table)->download_and_install(*this, on_chunk);
}

}  // namespace vostrel::updater
