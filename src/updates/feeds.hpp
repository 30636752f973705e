#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/semver.hpp"
#include "platform/updater/updater.hpp"

namespace vostrel::updates {

// The build's update settings, fixed when it was built.
struct UpdateSettings {
  std::string version;         // the package version's text
  Json updater;                // {"endpoints": [...], "pubkey": "..."}
  std::string release_pubkey;  // the release feed's key
  std::string installer_kind;
  std::string extra_ca_file;         // test builds only
  std::filesystem::path executable;  // the running executable, kept at start-up
};

// From the build's settings and the executable path kept at start-up.
UpdateSettings build_update_settings(const std::filesystem::path& executable);

std::optional<std::string> updater_endpoint(const UpdateSettings& settings);
// The configured key, trimmed; none when missing or blank.
std::optional<std::string> updater_pubkey(const UpdateSettings& settings);

// A release candidate reads "rc/latest.json" beside the configured "latest.json".
std::string feed_for_version(const std::string& endpoint, const std::string& version_text);

bool newer_version_comparator(const SemVer& running, const SemVer& offered);
bool any_version_comparator(const SemVer& running, const SemVer& offered);

Result<updater::Updater> build_updater(const UpdateSettings& settings);
Result<updater::Updater> build_stable_updater(const UpdateSettings& settings, const std::string& url);
Result<updater::Updater> build_release_updater(const UpdateSettings& settings, const std::string& url);

enum class FeedKind { Stable, Release };

struct FeedContext {
  const UpdateSettings& settings;
  FeedKind kind;
  std::optional<updater::Update> held;
};

// Asks the stable or release feed; stores its offer as the held update and answers its version.
Result<std::optional<std::string>> check_feed(FeedContext& context);

}  // namespace vostrel::updates
