#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/app.hpp"
#include "platform/channel.hpp"
#include "platform/result.hpp"
#include "updates/feeds.hpp"
#include "updates/gates.hpp"
#include "updates/updates.hpp"

namespace vostrel::updates {

// Everything an update flow works with; the app builds it from the build settings and the managed
// Engine, tests hand in a stand-in daemon and clock.
struct UpdateContext {
  App& app;
  UpdateStates states;
  UpdateSettings settings;
  DaemonGet daemon_get;
  GateClock& clock;
};

UpdateContext app_context(App& app, const UpdateStates& states);

inline constexpr const char* kNotAutomaticText = "this build doesn't update by itself";
inline constexpr const char* kNoKeyText = "this build has no update key (a local build)";
inline constexpr const char* kEngineSilentText =
    "the vostrel engine isn't answering, so whether updates are on isn't known";
inline constexpr const char* kAlreadyInstallingText = "an app update is already being installed";
inline constexpr std::chrono::seconds kBackgroundGateWait{300};

using InstallOutcome = Result<std::optional<std::string>>;
using GateProbe = std::function<GateAnswer(const DaemonGet&)>;

void emit_update_status(const UpdateContext& context);

// Checks the regular feed and installs a newer version; none when the feed offers nothing newer.
InstallOutcome install_update(const UpdateContext& context);
Result<void> update_gate(const UpdateContext& context, const std::filesystem::path& data_dir,
                         const GateProbe& probe);
InstallOutcome install_in_slot(const UpdateContext& context, const std::function<InstallOutcome()>& step);
InstallOutcome run_update_check(const UpdateContext& context, const std::filesystem::path& data_dir,
                                const GateProbe& probe);
Result<void> staff_gate(const UpdateContext& context);

void init_updates_with(const UpdateContext& context, const std::filesystem::path& data_dir,
                       const std::function<void(std::function<void()>)>& start_background);
// The one automatic update run of a process.
void background_update(const UpdateContext& context, const std::filesystem::path& data_dir);

Result<Json> update_check_command(const UpdateContext& context);
Result<Json> update_install_command(const UpdateContext& context);
Result<Json> stable_check_command(const UpdateContext& context);
Result<Json> return_to_stable_command(const UpdateContext& context, const std::string& version,
                                      const ChannelPtr& on_progress);
Result<Json> release_build_install_command(const UpdateContext& context, const ChannelPtr& on_progress);

}  // namespace vostrel::updates
