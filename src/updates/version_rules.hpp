#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.hpp"
#include "platform/semver.hpp"

namespace vostrel::updates {

// The build number of a release-branch build: build metadata "release.<number>.<12 lowercase hex>".
std::optional<std::uint64_t> release_build_number(const SemVer& version);

// Release candidates and release-branch builds do not update by themselves; every other text does, even
// one that does not parse.
bool is_automatic_build(std::string_view version_text);

// Whether the release feed's offer is a release-branch build newer than the running one.
Result<bool> is_newer_release_build(const SemVer& running, std::string_view offered);

// Fails unless the stable feed offers a plain stable release; answers whether the running build is a
// release-branch build that may return to it.
Result<bool> check_stable_offer(const SemVer& running, std::string_view offered);

}  // namespace vostrel::updates
