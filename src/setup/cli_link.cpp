/*
 * Finds the engine folder that belongs to the running executable and answers requests to link its
 * command onto PATH. The checks run in a fixed order (no engine, a location that won't last, a
 * destination that isn't absolute), so the caller hears the first reason that applies.
 */
#include "setup/cli_link.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vostrel::setup {
namespace fs = std::filesystem;

Result<Json> to_json(const CliLink& link) {
  auto path = link.path.string(), target = link.target.string();
  // A Linux path may hold any bytes but zero, while JSON text must be UTF-8.
  if (!is_valid_utf8(path) || !is_valid_utf8(target)) return fail("path contains invalid UTF-8 characters");
  return Json{{"path", path}, {"target", target}};
}

std::optional<fs::path> engine_dir_beside(const fs::path& executable) {
  std::error_code error;
  // Links are resolved first, so an app started through a symlink is judged by its real folder:
  // /opt/app/bin/x looks for /opt/app/Resources/engine.
  fs::path resolved = fs::canonical(executable, error);
  if (error) return std::nullopt;
  fs::path engine = fs::canonical(resolved.parent_path() / "../Resources/engine", error);
  if (error) return std::nullopt;
  if (!fs::is_regular_file(engine / "bin/vostrel", error)) return std::nullopt;
  return engine;
}

std::optional<fs::path> app_engine_dir() {
  return engine_dir_beside(executable_path());
}

Result<CliLink> link_engine_command(const std::optional<fs::path>& engine_dir,
                                    const std::optional<std::string>& dir, const char* home) {
  if (!engine_dir) return fail("this build of the app carries no engine to link (a dev build, or not macOS)");
  auto first = engine_dir->begin();
  // Compares whole path parts, so /Volumes/Disk/engine matches but /home/Volumes/engine doesn't.
  bool on_volume = first != engine_dir->end() && *first == "/" && std::next(first) != engine_dir->end() &&
                   *std::next(first) == "Volumes";
  bool translocated = false;
  for (const auto& part : *engine_dir) translocated = translocated || part == "AppTranslocation";
  if (on_volume || translocated)
    return fail(
        "move vostrel to Applications and open it from there first: a link to where it runs now would break");
  // With neither `dir` nor a home this is the relative .local/bin, which the next check refuses.
  fs::path destination = dir ? fs::path(*dir) : fs::path(home ? home : "") / ".local/bin";
  if (!destination.is_absolute()) return fail(fmt::format("{}: not an absolute path", destination.string()));
  return fail("linking vostrel onto PATH is for macOS");
}

Result<CliLink> install_cli(const std::optional<std::string>& dir, std::optional<bool>) {
  return link_engine_command(app_engine_dir(), dir, std::getenv("HOME"));
}

}  // namespace vostrel::setup
