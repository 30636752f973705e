/*
 * Reads version text into its parts, writes it back and orders two versions. parse_semver cuts the
 * text at the first "+" and then at the first "-", checks the pieces with the helpers below and
 * gives nullopt at the first wrong one, so a caller never gets a half-read version.
 * compare_precedence builds on that strictness: its numeric comparison expects identifiers without
 * leading zeros, as the parser leaves them.
 */
#include "platform/semver.hpp"

#include <algorithm>
#include <charconv>

namespace vostrel {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Leading zeros are refused, so "0" is read but "01" isn't. from_chars reports a value beyond 64
// bits as an error, which ends in nullopt instead of a wrapped number.
std::optional<std::uint64_t> parse_number_part(std::string_view text) {
  if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An empty piece fails is_identifier, so "", "a..b" and "a." are refused. With
// `numeric_without_zeros` "01" is refused too, while "01a" passes because it isn't all digits.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text, bool numeric_without_zeros) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    std::string_view piece = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (!is_identifier(piece)) return std::nullopt;
    if (numeric_without_zeros && is_digits(piece) && piece.size() > 1 && piece[0] == '0') return std::nullopt;
    out.emplace_back(piece);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// Numeric identifiers may exceed 64 bits, so they compare by length and then digit by digit.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = is_digits(a);
  bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    // Length may decide only because there are no leading zeros: "9" against "10" is one digit
    // against two, so less.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below one with a letter or hyphen, whatever its value: "999" comes
  // before "a".
  if (a_numeric) return std::strong_ordering::less;
  if (b_numeric) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::string SemVer::build_text() const {
  return join(build);
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The "+" is looked for first because build metadata may hold hyphens: in "1.0.0+a-b" the "-"
  // must not start a pre-release.
  std::size_t plus = text.find('+');
  std::string_view core_and_pre = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
  }
  std::size_t hyphen = core_and_pre.find('-');
  std::string_view core = core_and_pre.substr(0, hyphen);
  if (hyphen != std::string_view::npos) {
    auto pre = split_identifiers(core_and_pre.substr(hyphen + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number_part(core.substr(start, i < 2 ? dot - start : core.npos));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    start = dot + 1;
  }
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // True orders above false, so the version without a pre-release is greater: 1.0.0 beats
    // 1.0.0-rc.1.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) return order;
  }
  // When the shared identifiers are equal the longer list wins: 1.0.0-a.1 is above 1.0.0-a.
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_release_candidate_text(std::string_view text) {
  std::size_t hyphen = text.find('-');
  return hyphen != std::string_view::npos && text.substr(hyphen + 1, 2) == "rc";
}

}  // namespace vostrel
