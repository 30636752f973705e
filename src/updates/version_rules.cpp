/*
 * Decides from version texts what kind of build is running and whether a feed's offer fits it. The
 * build number in the metadata marks a release-branch build, and the other rules rest on it. An
 * error means the feed named the wrong kind of build, while false means the offer is valid but
 * does not apply.
 */
#include "updates/version_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vostrel::updates {

std::optional<std::uint64_t> release_build_number(const SemVer& version) {
  std::string metadata = version.build_text();
  std::size_t first = metadata.find('.');
  // Exactly two dots are accepted: "release.42.0123456789ab" gives 42, while a missing or a fourth
  // part gives none.
  if (first == std::string::npos) return std::nullopt;
  std::size_t second = metadata.find('.', first + 1);
  if (second == std::string::npos || metadata.find('.', second + 1) != std::string::npos) return std::nullopt;
  std::string_view text(metadata);
  std::string_view word = text.substr(0, first);
  std::string_view number = text.substr(first + 1, second - first - 1);
  std::string_view tag = text.substr(second + 1);
  if (word != "release") return std::nullopt;
  if (tag.size() != 12 || !std::all_of(tag.begin(), tag.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return std::nullopt;
  if (number.empty() ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for 64 bits is refused, not wrapped.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

bool is_automatic_build(std::string_view version_text) {
  if (auto parsed = parse_semver(version_text); parsed && release_build_number(*parsed)) return false;
  return !is_release_candidate_text(version_text);
}

Result<bool> is_newer_release_build(const SemVer& running, std::string_view offered) {
  auto offer = parse_semver(offered);
  std::optional<std::uint64_t> offered_number = offer ? release_build_number(*offer) : std::nullopt;
  if (!offered_number)
    return fail(fmt::format("the release feed names {}, not a release-branch build", offered));
  // Precedence decides first, so 1.5.0 with build 7 beats 1.4.0 with build 90. Build numbers count
  // only between equal versions.
  auto order = compare_precedence(*offer, running);
  if (order != 0) return order > 0;
  auto running_number = release_build_number(running);
  // At equal precedence, a running build without a number gives way to the release-branch build.
  if (!running_number) return true;
  return *offered_number > *running_number;
}

Result<bool> check_stable_offer(const SemVer& running, std::string_view offered) {
  auto offer = parse_semver(offered);
  if (!offer || !offer->pre_release.empty() || !offer->build.empty())
    return fail(fmt::format("the stable feed names {}, not a stable release", offered));
  // The two versions are not compared, so a release-branch build of 1.5.0 may go back to stable
  // 1.4.0.
  return release_build_number(running).has_value();
}

}  // namespace vostrel::updates
