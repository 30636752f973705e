#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/daemon_info.hpp"
#include "platform/result.hpp"

namespace vostrel::wsl {

inline constexpr std::string_view kDaemonStartScript =
    "PATH=\"$PATH:$HOME/.local/bin\"; export PATH\n"
    "mkdir -p \"$HOME/.vostrel\"\n"
    "exec vostrel daemon --tcp --idle-exit </dev/null >/dev/null 2>\"$HOME/.vostrel/app-daemon.log\"\n";

// A daemon that answers, reused, or one started in WSL and waited for (20 s); a failed start explained in
// one text.
Result<daemon::DaemonInfo> discover_daemon();
Result<daemon::DaemonInfo> start_daemon_in_wsl();

// Whether `daemon.json` in the WSL home still names this record's port and token.
bool daemon_info_is_current(const daemon::DaemonInfo& info);
bool daemon_info_matches(std::string_view daemon_json_path, const daemon::DaemonInfo& info);
bool daemon_runs_without_tcp(std::string_view daemon_json_path);
// The last 501 characters of the trimmed log; empty when unreadable or not UTF-8.
std::string daemon_log_tail(std::string_view log_path);
bool lacks_daemon_command(std::string_view text);
std::string engine_too_old_error();
std::string exit_status_text(std::uint32_t code);

}  // namespace vostrel::wsl
