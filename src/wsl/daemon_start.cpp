#include "wsl/daemon_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "wsl/runner.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::wsl {
namespace {

using daemon::DaemonInfo;
using daemon::parse_daemon_info;
using daemon::probe_daemon;

constexpr std::chrono::seconds kStartLimit{20};
constexpr std::chrono::milliseconds kPollPause{200};
constexpr std::size_t kLogTailCharacters = 501;
constexpr std::uint32_t kCommandNotFound = 127;

std::optional<DaemonInfo> read_record(std::string_view path) {
  auto bytes = read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  auto info = parse_daemon_info(*bytes);
  if (!info) return std::nullopt;
  return std::move(*info);
}

// " in WSL (Ubuntu)"; nothing on this machine's own environment, which is no WSL.
std::string in_wsl(const WslContext& context) {
  return uses_local_runner() ? "" : fmt::format(" in WSL ({})", context.distro);
}

// A file of the engine as the user finds it: the share path with WSL, the file's own path here.
std::string shown_path(const std::string& share_path) {
  return uses_local_runner() ? local_path_of(share_path).string() : share_path;
}

// The daemon runs on; its wsl.exe is only waited for, so nothing is left a zombie.
void hand_to_waiter(Child child) {
  try {
    std::thread([child = std::move(child)]() mutable { (void)child.wait(); }).detach();
  } catch (const std::system_error&) {
    child.release();
  }
}

Result<DaemonInfo> exit_analysis(const WslContext& context, std::string_view daemon_json,
                                 std::uint32_t code) {
  if (auto info = probe_daemon(daemon_json)) return std::move(*info);
  const bool local = uses_local_runner();
  if (code == kCommandNotFound)
    return fail(
        fmt::format("vostrel isn't installed{}: no `vostrel` on PATH or in ~/.local/bin", in_wsl(context)));
  std::string tail = daemon_log_tail(wsl_data_file(context, "app-daemon.log"));
  if (lacks_daemon_command(tail)) return fail(engine_too_old_error());
  std::string text =
      fmt::format("`vostrel daemon` exited{} ({}): {}", in_wsl(context), exit_status_text(code), tail);
  if (daemon_runs_without_tcp(daemon_json))
    text += local ? ". A daemon already runs there without --tcp, which the app can't reach: stop it with "
                    "`vostrel daemon stop` and the app starts one that can"
                  : ". A daemon already runs there without --tcp, which the Windows app can't reach: stop it "
                    "with `vostrel daemon stop` in WSL and the app starts one that can";
  return fail(text);
}

}  // namespace

Result<DaemonInfo> discover_daemon() {
  return start_daemon_in_wsl();
}

Result<DaemonInfo> start_daemon_in_wsl() {
  auto context = wsl_context();
  if (!context) return fail(context.error());
  std::string daemon_json = wsl_daemon_json(*context);
  if (auto info = probe_daemon(daemon_json)) return std::move(*info);

  PreparedCommand command = wsl_command(context->distro, kDaemonStartScript);
  command.own_session = true;
  auto started = start_wsl(command);
  if (!started) return fail(fmt::format("couldn't start vostrel{}: {}", in_wsl(*context), started.error()));
  Child child = std::move(*started);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    if (auto info = probe_daemon(daemon_json)) {
      hand_to_waiter(std::move(child));
      return std::move(*info);
    }
    auto ended = child.try_wait();
    if (!ended) return fail(ended.error());
    if (*ended) return exit_analysis(*context, daemon_json, static_cast<std::uint32_t>(**ended));
    if (std::chrono::steady_clock::now() > deadline)
      return fail(fmt::format("`vostrel daemon` didn't start{} within {}s (see {})", in_wsl(*context),
                              kStartLimit.count(), shown_path(wsl_data_file(*context, "app-daemon.log"))));
    std::this_thread::sleep_for(kPollPause);
  }
}

bool daemon_info_is_current(const DaemonInfo& info) {
  auto context = wsl_context();
  if (!context) return false;
  return daemon_info_matches(wsl_daemon_json(*context), info);
}

// The check runs before every request: a stat while the file stays the same, a read once it changed. File
// times tick coarsely (a jiffy), so two writes close together can leave the same time stamps: a version is
// trusted only once its times are older than a tick or two, after which any write stamps a later time.
std::optional<DaemonInfo> current_record(std::string_view path) {
  constexpr std::int64_t kSettledNs = 100'000'000;
  struct Seen {
    std::string path;
    FileIdentity identity;
    std::optional<DaemonInfo> record;
  };
  static std::mutex mutex;
  static std::optional<Seen> seen;
  auto identity = file_identity(path);
  if (!identity) return std::nullopt;
  std::lock_guard lock(mutex);
  if (seen && seen->path == path && seen->identity == *identity) return seen->record;
  auto record = read_record(path);
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Read after the stat: a write in between stamps the file anew, so the next check reads again.
  if (std::max(identity->modified_ns, identity->changed_ns) < now - kSettledNs)
    seen = Seen{std::string(path), *identity, record};
  else
    seen.reset();
  return record;
}

bool daemon_info_matches(std::string_view daemon_json_path, const DaemonInfo& info) {
  auto record = current_record(daemon_json_path);
  return record && record->port && info.port && *record->port == *info.port && record->token == info.token;
}

bool daemon_runs_without_tcp(std::string_view daemon_json_path) {
  auto record = read_record(daemon_json_path);
  return record && !record->port;
}

std::string daemon_log_tail(std::string_view log_path) {
  auto bytes = read_whole_file(log_path);
  if (!bytes || !is_valid_utf8(*bytes)) return "";
  return std::string(last_scalars(trim_white_space(*bytes), kLogTailCharacters));
}

bool lacks_daemon_command(std::string_view text) {
  return text.find("No such command 'daemon'") != std::string_view::npos ||
         text.find("No such command \"daemon\"") != std::string_view::npos;
}

std::string engine_too_old_error() {
  return fmt::format("{}: {}{}", "engine too old", "the installed vostrel",
                     " has no `daemon` command. Upgrade it: uv tool upgrade vostrel");
}

std::string exit_status_text(std::uint32_t code) {
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:08x}", code);
  return fmt::format("exit code: {}", code);
}

}  // namespace vostrel::wsl
