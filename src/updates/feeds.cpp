/*
 * Turns the build's update settings into configured updaters and asks a feed for an offer. Each
 * builder starts from preset, then replaces the endpoints, key or version comparator its feed
 * needs. The regular updater takes only newer versions, while the stable and release ones take any
 * version. check_feed picks between those two and leaves the offer in the context, where a later
 * step can use it.
 */
#include "updates/feeds.hpp"

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "updates/text.hpp"

namespace vostrel::updates {
namespace {

constexpr std::string_view kLatest = "latest.json";

// Copies the settings leniently: a missing or wrongly typed endpoint list or key is left at its
// default, and endpoints that aren't strings are skipped.
updater::UpdaterSettings preset(const UpdateSettings& settings) {
  updater::UpdaterSettings out;
  if (auto endpoints = settings.updater.find("endpoints");
      endpoints != settings.updater.end() && endpoints->is_array())
    for (const auto& endpoint : *endpoints)
      if (endpoint.is_string()) out.endpoints.push_back(endpoint.get<std::string>());
  if (auto key = settings.updater.find("pubkey"); key != settings.updater.end() && key->is_string())
    out.pubkey = key->get<std::string>();
  // A version text that doesn't parse becomes a default SemVer, so the newer-version comparison
  // then runs against that.
  out.running_version = parse_semver(settings.version).value_or(SemVer{});
  out.installer_kind = settings.installer_kind;
  out.extra_ca_file = settings.extra_ca_file;
  out.install_root = settings.executable.parent_path();
  out.executable_name = settings.executable.filename().string();
  return out;
}

// Swaps the trailing "latest.json" for name: "x/latest.json" with "rc/latest.json" gives
// "x/rc/latest.json". An endpoint with another ending, such as one with a query after it, has no
// sibling.
std::optional<std::string> sibling_feed(const std::string& endpoint, std::string_view name) {
  if (endpoint.size() < kLatest.size() || !endpoint.ends_with(kLatest)) return std::nullopt;
  return fmt::format("{}{}", std::string_view(endpoint).substr(0, endpoint.size() - kLatest.size()), name);
}

}  // namespace

UpdateSettings build_update_settings(const std::filesystem::path& executable) {
  Json updater = Json::object();
  updater["endpoints"] = Json::array();
  // An empty endpoint text leaves the list empty, so updater_endpoint answers none and check_feed
  // can say that the build names no feed.
  if (*config::kUpdateEndpoint) updater["endpoints"].push_back(config::kUpdateEndpoint);
  updater["pubkey"] = config::kUpdatePublicKey;
  return UpdateSettings{.version = config::kVersion,
                        .updater = std::move(updater),
                        .release_pubkey = config::kReleasePublicKey,
                        .installer_kind = config::kInstallerKind,
                        .extra_ca_file = config::kTestCaFile,
                        .executable = executable};
}

std::optional<std::string> updater_endpoint(const UpdateSettings& settings) {
  const Json::json_pointer first_endpoint("/endpoints/0");
  // The pointer test covers a missing list and an empty one alike; at() would throw for either.
  if (!settings.updater.contains(first_endpoint)) return std::nullopt;
  const Json& first = settings.updater.at(first_endpoint);
  if (!first.is_string()) return std::nullopt;
  return first.get<std::string>();
}

std::optional<std::string> updater_pubkey(const UpdateSettings& settings) {
  auto key = settings.updater.find("pubkey");
  if (key == settings.updater.end() || !key->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode_whitespace(key->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Falls back to the endpoint itself when the version isn't a release candidate or the endpoint has
// no sibling.
std::string feed_for_version(const std::string& endpoint, const std::string& version_text) {
  if (is_release_candidate_text(version_text))
    if (auto sibling = sibling_feed(endpoint, "rc/latest.json")) return *sibling;
  return endpoint;
}

bool newer_version_comparator(const SemVer& running, const SemVer& offered) {
  // Strictly greater, so an offer equal to the running version isn't an update.
  return compare_precedence(offered, running) > 0;
}

// Accepts older and equal versions too, which is what lets a release candidate go back to a lower
// stable version.
bool any_version_comparator(const SemVer&, const SemVer&) {
  return true;
}

Result<updater::Updater> build_updater(const UpdateSettings& settings) {
  updater::UpdaterBuilder builder(preset(settings));
  builder.set_comparator(newer_version_comparator);
  if (auto endpoint = updater_endpoint(settings)) {
    std::string feed = feed_for_version(*endpoint, settings.version);
    // The endpoints are replaced only when the feed differs. Otherwise the whole configured list
    // from preset stays, where set_endpoints would cut it down to one entry.
    if (feed != *endpoint) {
      if (auto parsed = updater::check_url(feed); !parsed) return fail(parsed.error());
      if (auto set = builder.set_endpoints({feed}); !set) return fail(set.error());
    }
  }
  return builder.build();
}

Result<updater::Updater> build_stable_updater(const UpdateSettings& settings, const std::string& url) {
  if (auto parsed = updater::check_url(url); !parsed) return fail(parsed.error());
  auto key = updater_pubkey(settings);
  if (!key) return fail("this build has no production update key");
  updater::UpdaterBuilder builder(preset(settings));
  // Replaces the key copied by preset, which is untrimmed, with the trimmed one.
  builder.set_pubkey(*key);
  if (auto set = builder.set_endpoints({url}); !set) return fail(set.error());
  builder.set_comparator(any_version_comparator);
  return builder.build();
}

Result<updater::Updater> build_release_updater(const UpdateSettings& settings, const std::string& url) {
  if (auto parsed = updater::check_url(url); !parsed) return fail(parsed.error());
  updater::UpdaterBuilder builder(preset(settings));
  // The release feed is checked against its own key, so the regular key from preset must be
  // overwritten here.
  builder.set_pubkey(std::string(trim_unicode_whitespace(settings.release_pubkey)));
  if (auto set = builder.set_endpoints({url}); !set) return fail(set.error());
  builder.set_comparator(any_version_comparator);
  return builder.build();
}

Result<std::optional<std::string>> check_feed(FeedContext& context) {
  auto endpoint = updater_endpoint(context.settings);
  if (!endpoint) return fail("this build names no update feed");
  // Only a starting value, since Result needs one; both branches below replace it.
  Result<updater::Updater> built = fail("");
  if (context.kind == FeedKind::Stable) {
    built = build_stable_updater(context.settings, *endpoint);
  } else {
    auto release = sibling_feed(*endpoint, "release/latest.json");
    if (!release) return fail("this build's update feed has no release feed");
    built = build_release_updater(context.settings, *release);
  }
  if (!built) return fail(built.error());
  auto offered = built->check();
  if (!offered) return fail(offered.error());
  // Stored even when nothing is offered, which clears an offer from an earlier check. The failures
  // above return first and leave the earlier offer in place.
  context.held = std::move(*offered);
  // An empty optional is a success that means no offer; a failed check is reported as an error
  // instead.
  if (!context.held) return std::optional<std::string>();
  return std::optional<std::string>(context.held->version);
}

}  // namespace vostrel::updates
