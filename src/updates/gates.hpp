#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel::updates {

enum class GateAnswer : std::uint8_t { Allowed = 0, AirGapped = 1, Unknown = 2 };

// One blocking GET to the daemon (a copy of the managed Engine's request in the app).
using DaemonGet = std::function<Result<daemon::DaemonAnswer>(std::string_view route)>;

DaemonGet engine_get(std::shared_ptr<daemon::Engine> engine);

// The monotonic clock and the pause of the waiting gate, replaceable in tests.
class GateClock {
 public:
  virtual ~GateClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void pause(std::chrono::steady_clock::duration duration) = 0;
};
GateClock& system_gate_clock();

inline constexpr const char* kUpdatesOffText =
    "updates are off on this machine (air-gapped or app_updates off)";
inline constexpr const char* kNotStaffText = "only vostrel staff can update this build from here";

// The local rule over `config.json`'s text and VOSTREL_AIRGAP.
bool updates_allowed(const std::optional<std::string>& config_text, const std::optional<std::string>& airgap);

// Reads `config.json` in the data folder (absent when missing, unreadable or not UTF-8) and VOSTREL_AIRGAP.
std::optional<std::string> read_config_text(const std::filesystem::path& data_dir);
std::optional<std::string> read_airgap_variable();

std::string encode_repo_root(std::string_view root);
std::optional<Json> daemon_get_json(const DaemonGet& get, std::string_view route);

// One pass of questions to the daemon.
GateAnswer check_update_gate(const DaemonGet& get);
// Passes every 5 s until the daemon answers or the deadline passes.
GateAnswer wait_update_gate(const DaemonGet& get, std::chrono::steady_clock::time_point deadline,
                            GateClock& clock);
Result<void> check_staff_gate(const DaemonGet& get, const std::optional<std::string>& config_text,
                              const std::optional<std::string>& airgap, bool has_key);

}  // namespace vostrel::updates
