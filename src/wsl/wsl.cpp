/*
 * Builds `wsl.exe` commands, runs them through the runner and turns their raw output into text,
 * names and paths. The central path is `wsl_context`: it lists the distributions, picks one, asks
 * its shell for $HOME and caches the pair under a lock. The setup check and the install command
 * both start from that context, so they fail with its error before building anything. Error texts
 * differ when the local runner stands in, because naming WSL would then be untrue.
 */
#include "wsl/wsl.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "platform/guarded.hpp"
#include "platform/text.hpp"
#include "setup/install_script.hpp"
#include "wsl/runner.hpp"

namespace vostrel::wsl {
namespace {

// Joins surrogate pairs into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. Halving the size drops an odd last byte, which keeps `unit_at` inside the buffer.
std::string decode_utf16le(std::string_view bytes) {
  std::string text;
  auto unit_at = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  std::size_t units = bytes.size() / 2;
  for (std::size_t k = 0; k < units; ++k) {
    char16_t unit = unit_at(2 * k);
    if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < units) {
      char16_t low = unit_at(2 * (k + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD and uses up one unit only, so the unit after
    // it is still decoded on its own.
    append_utf8(text, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string_view rest = text;
  while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
  return std::string(rest);
}

// Debug-style quoting, so an odd $HOME shows exactly what was printed.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<int>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Text without the prefix comes back unchanged. `compute_context` relies on the prefix matching
// the wording in `parse_wsl_home`, so change both together.
std::string replace_prefix(const std::string& text, std::string_view prefix, std::string_view by) {
  return text.starts_with(prefix) ? std::string(by) + text.substr(prefix.size()) : text;
}

Result<std::vector<std::string>> distro_list() {
  PreparedCommand command;
  command.args = {"--list", "--quiet"};
  command.env = {{"WSL_UTF8", "1"}};
  auto output = run_wsl(std::move(command), "its distributions");
  if (!output) return fail(output.error());
  // A failed listing counts as an empty list, so the user gets the answer of `choose_distro` for
  // no distributions instead of an exit code.
  if (output->exit_code != 0) return std::vector<std::string>{};
  return distro_list_filter(wsl_output_text(output->stdout_bytes));
}

Result<WslContext> compute_context() {
  auto list = distro_list();
  if (!list) return fail(list.error());
  std::optional<std::string> requested;
  // A value that isn't valid UTF-8 is treated as if the variable were unset.
  if (const char* value = std::getenv("VOSTREL_WSL_DISTRO"); value && is_valid_utf8(value)) requested = value;
  auto distro = choose_distro(*list, requested ? &*requested : nullptr);
  if (!distro) return fail(distro.error());
  auto output = run_wsl(wsl_command(*distro, "printf '%s' \"$HOME\""), "$HOME");
  if (!output) return fail(output.error());
  if (output->exit_code != 0) {
    std::string printed = wsl_output_text(output->stdout_bytes + output->stderr_bytes);
    if (uses_local_runner())
      return fail(fmt::format("the shell couldn't start: {}", trim_white_space(printed)));
    return fail(fmt::format("WSL couldn't start {}: {}", *distro, trim_white_space(printed)));
  }
  auto home = parse_wsl_home(output->stdout_bytes);
  if (!home && uses_local_runner())
    return fail(replace_prefix(home.error(), "couldn't read $HOME in WSL", "couldn't read $HOME"));
  if (!home) return fail(home.error());
  return WslContext{*distro, *home};
}

// The cache is a function-local static, so it is built on first use and shared by the whole
// process.
Guarded<std::optional<WslContext>>& context_cache() {
  static Guarded<std::optional<WslContext>> cache;
  return cache;
}

}  // namespace

PreparedCommand wsl_command(std::string_view distro, std::string_view script) {
  PreparedCommand command;
  command.args = {"-d", std::string(distro), "--cd", "~", "--exec", "sh", "-c", std::string(script)};
  command.env = {{"WSL_UTF8", "1"}};
  return command;
}

Result<WslOutput> run_wsl(PreparedCommand command, std::string_view label, std::chrono::seconds limit) {
  // Without wsl.exe this machine's own shell runs it, and no WSL hint would be true.
  const bool local = runs_locally(command);
  // The install hint is added only when wsl.exe was meant to run. A timeout below has its own text
  // without the hint, since the process did start.
  auto cannot_run = [&](const std::string& why) {
    return local ? fail(fmt::format("couldn't run the shell for {} ({})", label, why))
                 : fail(fmt::format("couldn't run wsl.exe for {} ({}): {}", label, why, kNoDistroHint));
  };
  auto spec = process_spec_for(command);
  if (!spec) return cannot_run(spec.error());
  auto output = run_to_completion(std::move(*spec), limit);
  if (!output && output.error().timed_out)
    return fail(fmt::format("couldn't run {} for {}: it timed out after {} s", local ? "the shell" : "wsl.exe",
                            label, limit.count()));
  if (!output) return cannot_run(output.error().text);
  return WslOutput{static_cast<std::uint32_t>(output->exit_code), std::move(output->stdout_bytes),
                   std::move(output->stderr_bytes)};
}

// Unlike `run_wsl`, this neither waits nor adds a label: errors come back as the runner or the
// process start worded them.
Result<Child> start_wsl(const PreparedCommand& command) {
  auto spec = process_spec_for(command);
  if (!spec) return fail(spec.error());
  return start_process(*spec);
}

std::string wsl_output_text(std::string_view bytes) {
  // The second-byte test catches UTF-16 without a byte order mark: "Ub" arrives as 55 00 62 00. It
  // relies on the first character being below U+0100. Fewer than two bytes are read as UTF-8.
  bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || bytes[1] == '\0');
  return utf16 ? decode_utf16le(bytes) : utf8_lossy(bytes);
}

std::vector<std::string> distro_list_filter(std::string_view text) {
  std::vector<std::string> list;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The npos case must be handled apart: npos + 1 wraps to 0, so `substr` would give the same
    // text again and the loop would never end.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line, true);
    // A line with inner white space is taken for a message, not a name. The prefix test below also
    // drops longer names such as `docker-desktop-data`.
    if (line.empty() || has_white_space(line)) continue;
    if (line.starts_with("docker-desktop") || line.starts_with("rancher-desktop")) continue;
    list.emplace_back(line);
  }
  return list;
}

// Gives the list's own spelling: a request for "ubuntu" returns "Ubuntu" if that is the entry. A
// null or blank request takes the first entry, while a request that matches nothing is an error
// and never falls back to another distribution.
Result<std::string> choose_distro(const std::vector<std::string>& list, const std::string* requested) {
  std::string_view wanted = requested ? trim_white_space(*requested) : std::string_view{};
  if (!wanted.empty()) {
    for (const auto& entry : list)
      if (equal_ignoring_ascii_case(entry, wanted)) return entry;
    std::string names;
    for (const auto& entry : list) names += (names.empty() ? "" : ", ") + entry;
    return fail(fmt::format("VOSTREL_WSL_DISTRO names {}, which WSL doesn't have (it has: {})", wanted,
                            list.empty() ? "none" : names));
  }
  if (list.empty()) return fail(std::string(kNoDistroHint));
  return list.front();
}

// Trailing slashes go so that callers can append "/.vostrel/...": "/home/u/" becomes "/home/u". A
// home of "/" alone is cut to nothing and refused. The error quotes the output as it was before
// the slashes were cut.
Result<std::string> parse_wsl_home(std::string_view stdout_bytes) {
  std::string text = wsl_output_text(stdout_bytes);
  std::string_view printed = trim_white_space(text);
  std::string_view home = printed;
  while (home.ends_with('/')) home.remove_suffix(1);
  if (!home.empty() && home.front() == '/') return std::string(home);
  return fail("couldn't read $HOME in WSL: it printed " + quoted(printed));
}

std::string wsl_path(std::string_view distro, std::string_view linux_path) {
  std::string path = "\\\\wsl$\\" + std::string(distro);
  for (char c : linux_path) path += c == '/' ? '\\' : c;
  return path;
}

std::string wsl_data_file(const WslContext& context, std::string_view file_name) {
  return wsl_path(context.distro, context.home + "/.vostrel/" + std::string(file_name));
}

std::string wsl_daemon_json(const WslContext& context) {
  return wsl_path(context.distro, context.home + "/.vostrel/daemon.json");
}

// The lock is held while the context is computed, so callers that arrive meanwhile wait and then
// find the stored value instead of starting their own commands. Computing takes up to two
// `run_wsl` calls, each with its own limit.
Result<WslContext> wsl_context() {
  auto cache = context_cache().lock();
  if (!cache) return fail(cache.error());
  if (**cache) return ***cache;
  auto context = compute_context();
  if (!context) return fail(context.error());
  **cache = *context;
  return context;
}

// The probe's exit code and standard error are not looked at; a caller has to judge the result
// from the returned text.
Result<std::string> wsl_setup_check(std::string_view probe_script, std::chrono::seconds limit) {
  auto context = wsl_context();
  if (!context) return fail(context.error());
  auto output = run_wsl(wsl_command(context->distro, probe_script), "the setup check", limit);
  if (!output) return fail(output.error());
  return wsl_output_text(output->stdout_bytes);
}

// The command is only built here. Its three streams are still on the null device, so a caller that
// wants to see the output must set `stdout_mode` before starting it.
Result<PreparedCommand> wsl_install_command() {
  auto context = wsl_context();
  if (!context) return fail(context.error());
  // This comes first so that everything after it, including shell errors, goes to standard output
  // in the order it was written.
  std::string script = "exec 2>&1\n";
  script += kWslPathLine;
  script += "TERM=xterm-256color; export TERM\n";
  script += setup::kInstallScript;
  return wsl_command(context->distro, script);
}

}  // namespace vostrel::wsl
