#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/engine.hpp"
#include "platform/app.hpp"
#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::updates {

// The one-at-a-time update slot.
class Installs;
// What the update machinery has seen: last check, last version run, the record's path, the version just
// updated to.
class Seen;

std::shared_ptr<Installs> make_installs();
std::shared_ptr<Seen> make_seen();

// The managed states the update commands work on.
struct UpdateStates {
  std::shared_ptr<daemon::Engine> engine;
  std::shared_ptr<Installs> installs;
  std::shared_ptr<Seen> seen;
};

// Loads app-update.json, records the running version and, for builds that update by themselves, starts
// the background update. Never fails.
void init_updates(App& app, const UpdateStates& states, const std::filesystem::path& data_dir);

// Command bodies. The ones answering Result run on a blocking-pool thread and may block.
Json app_update_status(App& app, const UpdateStates& states);
void app_update_dismiss(App& app, const UpdateStates& states);
Result<Json> app_update_check(App& app, const UpdateStates& states);
Result<Json> app_update_install(App& app, const UpdateStates& states);
Result<Json> app_stable_check(App& app, const UpdateStates& states);
Result<Json> app_return_to_stable(App& app, const UpdateStates& states, const std::string& version,
                                  ChannelPtr on_progress);
Result<Json> app_release_build_install(App& app, const UpdateStates& states, ChannelPtr on_progress);

}  // namespace vostrel::updates
