// The table the app looks up in the loaded module; built into the module only.
#include "platform/updater/module.hpp"

namespace {

using namespace vostrel::updater;

// Captureless lambdas convert to the plain function pointers the table holds, which turns member
// calls into entries taking the object first. The loader compares `build_tag` and `table_size`
// before it calls another entry.
const ModuleTable kTable{
    .build_tag = VOSTREL_UPDATER_BUILD_TAG,
    .table_size = sizeof(ModuleTable),
    .check_url = [](const std::string& url) { return check_url(url); },
    .set_endpoints = [](UpdaterBuilder& builder,
                        std::vector<std::string> urls) { return builder.set_endpoints(std::move(urls)); },
    .build = [](const UpdaterBuilder& builder) { return builder.build(); },
    .check = [](const Updater& updater) { return updater.check(); },
    .download = [](const Update& update, const ChunkCallback& on_chunk) { return update.download(on_chunk); },
    .install = [](const Update& update,
                  std::span<const std::uint8_t> package) { return update.install(package); },
    .download_and_install =
        [](const Update& update, const ChunkCallback& on_chunk) {
          return update.download_and_install(on_chunk);
        },
};

}  // namespace

// C linkage keeps the name unmangled, so `dlsym` finds it under `kModuleTableSymbol`. The table
// has static storage, so the pointer holds while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const ModuleTable* vostrel_updater_module_table() {
  return &kTable;
}
