#pragma once
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel {

// A Semantic Versioning 2.0.0 version, read strictly: no leading "v", no blanks, no missing part.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  // major.minor.patch, then "-" pre-release and "+" build metadata when present.
  std::string text() const;
  // The build metadata identifiers joined by "." (empty when there are none).
  std::string build_text() const;

  // Every part equal, build metadata included.
  bool operator==(const SemVer&) const = default;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence of section 11: build metadata is ignored, so builds differing only there compare equal.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// A test on text: the two bytes right after the first "-" anywhere in the text are "rc".
bool is_release_candidate_text(std::string_view text);

}  // namespace vostrel
