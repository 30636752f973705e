#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace vostrel::wsl {

// The chosen distribution, spelled as WSL lists it, and its $HOME; found once per process.
struct WslContext {
  std::string distro;
  std::string home;
  bool operator==(const WslContext&) const = default;
};

// Appends the user's ~/.local/bin, where the engine's command lives, to a script's PATH.
inline constexpr std::string_view kWslPathLine = "PATH=\"$PATH:$HOME/.local/bin\"; export PATH\n";
inline constexpr std::string_view kNoDistroHint =
    "vostrel runs inside WSL on Windows, and WSL has no Linux distribution yet: install one with `wsl "
    "--install` in PowerShell, then open the app again";
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// One `wsl.exe` process, described with the exact Windows argument list.
struct PreparedCommand {
  std::string program = "wsl.exe";
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the app's own
  std::uint32_t creation_flags = kCreateNoWindow;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  bool own_session = false;  // for a process that must outlive the app
};

struct WslOutput {
  std::uint32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// `wsl.exe -d <distro> --cd ~ --exec sh -c <script>` with WSL_UTF8=1, no console window.
PreparedCommand wsl_command(std::string_view distro, std::string_view script);
// A hung wsl.exe must not hold its caller (and the context lock) for ever.
inline constexpr std::chrono::seconds kRunLimit{60};
// The setup check's probe bounds each of its queries to 10 s itself (about 80 s in all at worst), and a
// distribution may first have to boot: its own limit lies well above that.
inline constexpr std::chrono::seconds kSetupCheckLimit{180};

// Runs to completion (at most `limit`) with standard input on the null device and both outputs captured.
Result<WslOutput> run_wsl(PreparedCommand command, std::string_view label,
                          std::chrono::seconds limit = kRunLimit);
// Starts the command with the standard streams it names.
Result<Child> start_wsl(const PreparedCommand& command);

// UTF-16LE when it starts FF FE or its second byte is 00, else UTF-8; invalid input becomes U+FFFD.
std::string wsl_output_text(std::string_view bytes);
std::vector<std::string> distro_list_filter(std::string_view text);
Result<std::string> choose_distro(const std::vector<std::string>& list, const std::string* requested);
Result<std::string> parse_wsl_home(std::string_view stdout_bytes);

std::string wsl_path(std::string_view distro, std::string_view linux_path);
std::string wsl_data_file(const WslContext& context, std::string_view file_name);
std::string wsl_daemon_json(const WslContext& context);

// The cached context, or the first success of computing it; failures are not kept.
Result<WslContext> wsl_context();
Result<std::string> wsl_setup_check(std::string_view probe_script,
                                    std::chrono::seconds limit = kSetupCheckLimit);
Result<PreparedCommand> wsl_install_command();

}  // namespace vostrel::wsl
