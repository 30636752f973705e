/*
 * Checks the rules by which a build judges the versions a feed offers it. Version texts are parsed
 * strictly and ranked by precedence; because build metadata has no rank, release builds are told
 * apart by a number read out of that metadata. The feed tests then cover how a version selects its
 * feed address, how the updater's JSON settings are read, and which error is reported when an
 * updater or feed check cannot go ahead. Most tests walk a table of rows, with an empty optional
 * standing for "no value" or "must fail".
 */
#include "updates/version_rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/semver.hpp"
#include "updates/feeds.hpp"

namespace vostrel::updates {
namespace {

// A text that does not parse is recorded as a failure with its name, but the test goes on with a
// default SemVer, since reading a missing value would cut the remaining rows short.
SemVer version(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesStrictlyAndKeepsCanonicalText) {
  // Leading zeros are fine in build metadata (+release.007) but not in the core or in a numeric
  // pre-release part, so 01.2.5 and 0.2.5-01 are refused below. 18446744073709551615 is the
  // largest 64-bit unsigned value; one more is refused, not wrapped.
  const char* accepted[] = {"0.2.5", "1.0.0-rc.1", "0.2.5+release.007.0123456789ab", "1.2.3-a-b.0.x+0.01",
                            "18446744073709551615.0.0"};
  for (const char* text : accepted) EXPECT_EQ(version(text).text(), text);
  const char* refused[] = {"v0.2.5",   " 0.2.5",     "0.2.5 ",    "0.2",
                           "0.2.5.1",  "01.2.5",     "0.2.5-",    "0.2.5+",
                           "0.2.5-01", "0.2.5-a..b", "0.2.5+a_b", "18446744073709551616.0.0",
                           "",         "0.2.5-é"};
  for (const char* text : refused) EXPECT_FALSE(parse_semver(text)) << text;
}

TEST(SemVer, PrecedenceFollowsSectionEleven) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.1.0",
                             "2.0.0",
                             "2.0.1-99999999999999999999999",
                             "2.0.1-100000000000000000000000"};
  // Compares neighbours only. Numeric parts rank by value, so beta.2 comes before beta.11, and the
  // last pair has numbers too long for 64 bits: comparing them as plain text would put the one
  // starting with 1 first and fail here.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_TRUE(compare_precedence(version(ascending[i]), version(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
  // Equal rank despite the metadata is why release builds need a comparison of their own.
  EXPECT_TRUE(compare_precedence(version("0.2.5"), version("0.2.5+release.3.0123456789ab")) == 0);
}

TEST(VersionRules, ReleaseBuildNumberAndAutomaticBuilds) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
    bool automatic;
  };
  // A build number needs metadata of exactly release, a decimal number that fits 64 bits, and
  // twelve lowercase hex digits; 007 reads as 7. Each row with a number is not automatic. Without
  // one, the rows fit a test on what follows the first hyphen: "rc" at its start means not
  // automatic, so +x-rc is not, while -beta-rc is. Case matters, so -RC.1 stays automatic.
  const Case cases[] = {
      {"0.2.5", std::nullopt, true},
      {"0.2.5-rc.1", std::nullopt, false},
      {"0.2.5-rc1", std::nullopt, false},
      {"0.2.5-RC.1", std::nullopt, true},
      {"0.2.5-beta.1", std::nullopt, true},
      {"0.2.5-beta-rc", std::nullopt, true},
      {"0.2.5+x-rc", std::nullopt, false},
      {"0.2.5+release.42.0123456789ab", 42, false},
      {"0.2.5+release.007.0123456789ab", 7, false},
      {"0.2.5-rc.1+release.3.0123456789ab", 3, false},
      {"0.2.5+release.42.0123456789AB", std::nullopt, true},
      {"0.2.5+release.0123456789ab.42", std::nullopt, true},
      {"0.2.5+release.42.0123456789a", std::nullopt, true},
      {"0.2.5+release.42.0123456789ab.1", std::nullopt, true},
      {"0.2.5+Release.42.0123456789ab", std::nullopt, true},
      {"0.2.5+release.18446744073709551615.0123456789ab", 18446744073709551615ull, false},
      {"0.2.5+release.18446744073709551616.0123456789ab", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The number is read from a parsed version, while is_automatic_build takes the raw text and so
    // also answers for texts that are no valid version, such as v0.2.5 and nightly-rc below.
    EXPECT_EQ(release_build_number(version(c.text)), c.number) << c.text;
    EXPECT_EQ(is_automatic_build(c.text), c.automatic) << c.text;
  }
  EXPECT_TRUE(is_automatic_build("v0.2.5"));
  EXPECT_FALSE(is_automatic_build("nightly-rc"));
}

TEST(VersionRules, NewerReleaseBuild) {
  struct Case {
    const char* running;
    const char* offered;
    std::optional<bool> answer;  // none: fails
  };
  // Precedence decides first: 0.2.6 is not replaced by release 9 of 0.2.5. On a tie the build
  // numbers decide, so 4 beats 3 while 3 against 3 does not, even with a different hex part. A
  // running version without a number loses the tie. An offer that carries no build number is an
  // error even when its version is higher.
  const Case cases[] = {
      {"0.2.5", "0.2.6+release.1.0123456789ab", true},
      {"0.2.5", "0.2.5+release.1.0123456789ab", true},
      {"0.2.5-rc.2", "0.2.5+release.1.0123456789ab", true},
      {"0.2.5+release.3.0123456789ab", "0.2.5+release.4.abcdefabcdef", true},
      {"0.2.5+release.3.0123456789ab", "0.2.5+release.3.abcdefabcdef", false},
      {"0.2.5+release.3.0123456789ab", "0.2.5+release.2.abcdefabcdef", false},
      {"0.2.6", "0.2.5+release.9.0123456789ab", false},
      {"0.2.5", "0.2.6", std::nullopt},
      {"0.2.5", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = is_newer_release_build(version(c.running), c.offered);
    // Tests whether the row expects an answer at all, not whether that answer is true; a row
    // expecting false also takes this branch.
    if (c.answer) {
      ASSERT_TRUE(answer) << c.offered << ": " << answer.error();
      EXPECT_EQ(*answer, *c.answer) << c.running << " vs " << c.offered;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(),
                fmt::format("the release feed names {}, not a release-branch build", c.offered));
    }
  }
}

TEST(VersionRules, StableOffer) {
  struct Case {
    const char* running;
    const char* offered;
    std::optional<bool> answer;
  };
  // The answer does not say which version is higher. A running release build gets true even for
  // the older 0.2.4, and a running build without a release number gets false even for 0.2.6. An
  // offer with a pre-release part or metadata, or one that does not parse, is an error.
  const Case cases[] = {
      {"0.2.5+release.3.0123456789ab", "0.2.5", true},
      {"0.2.5+release.3.0123456789ab", "0.2.4", true},
      {"0.2.5", "0.2.6", false},
      {"0.2.5-rc.1", "0.2.6", false},
      {"0.2.5", "0.2.6-rc.1", std::nullopt},
      {"0.2.5", "0.2.6+build.5", std::nullopt},
      {"0.2.5+release.3.0123456789ab", "v0.2.6", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = check_stable_offer(version(c.running), c.offered);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.answer) << c.running << " vs " << c.offered;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), fmt::format("the stable feed names {}, not a stable release", c.offered));
    }
  }
}

TEST(Feeds, RegularFeedForVersion) {
  const std::string endpoint = "https://example.test/vostrel/downloads/desktop/latest.json";
  struct Case {
    std::string endpoint;
    const char* version;
    std::string feed;
  };
  // Only an rc version moves to the rc feed, and only when the endpoint ends in exactly
  // latest.json: that last part becomes rc/latest.json. A capital letter or a trailing query
  // leaves the endpoint as it was.
  const Case cases[] = {
      {endpoint, "0.2.6-rc.1", "https://example.test/vostrel/downloads/desktop/rc/latest.json"},
      {endpoint, "0.2.5", endpoint},
      {endpoint, "0.2.6-beta.1", endpoint},
      {endpoint, "0.2.5+release.3.0123456789ab", endpoint},
      {"latest.json", "0.2.6-rc.1", "rc/latest.json"},
      {"https://example.test/Latest.json", "0.2.6-rc.1", "https://example.test/Latest.json"},
      {"https://example.test/latest.json?channel=x", "0.2.6-rc.1",
       "https://example.test/latest.json?channel=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_for_version(c.endpoint, c.version), c.feed) << c.version;
}

TEST(Feeds, Comparators) {
  struct Case {
    const char* running;
    const char* offered;
    bool newer;
  };
  const Case cases[] = {{"0.2.5", "0.2.6", true},  {"0.2.5", "0.2.6-rc.1", true},
                        {"0.2.5", "0.2.5", false}, {"0.2.5", "0.2.5+release.4.0123456789ab", false},
                        {"0.2.5", "0.2.4", false}, {"0.2.5-rc.2", "0.2.5", true}};
  // The newer comparator goes by precedence alone, so 0.2.5+release.4 is not newer than 0.2.5. The
  // other one accepts every row, the older 0.2.4 included.
  for (const auto& c : cases) {
    EXPECT_EQ(newer_version_comparator(version(c.running), version(c.offered)), c.newer) << c.offered;
    EXPECT_TRUE(any_version_comparator(version(c.running), version(c.offered)));
  }
}

// The default version is no release candidate, so an endpoint is used as written unless a test
// passes an rc version.
UpdateSettings settings_with(Json updater, std::string version = "0.2.5") {
  return UpdateSettings{.version = std::move(version), .updater = std::move(updater)};
}

TEST(Feeds, ReadersOfTheUpdaterConfiguration) {
  // The key is trimmed, and one that is blank after trimming counts as no key, just like a value
  // of the wrong type.
  EXPECT_EQ(updater_pubkey(settings_with({{"pubkey", " \tKEY\n"}})), "KEY");
  EXPECT_EQ(updater_pubkey(settings_with({{"pubkey", " \n "}})), std::nullopt);
  EXPECT_EQ(updater_pubkey(settings_with({{"pubkey", 5}})), std::nullopt);
  EXPECT_EQ(updater_pubkey(settings_with(Json::object())), std::nullopt);
  EXPECT_EQ(updater_endpoint(settings_with({{"endpoints", {""}}})), "");
  EXPECT_EQ(updater_endpoint(settings_with({{"endpoints", Json::array()}})), std::nullopt);
  // Endpoints must be an array whose first entry is a string; a bare string is not taken as a list
  // of one.
  EXPECT_EQ(updater_endpoint(settings_with({{"endpoints", "https://x"}})), std::nullopt);
  EXPECT_EQ(updater_endpoint(settings_with({{"endpoints", {7}}})), std::nullopt);
}

TEST(Feeds, BuilderAndFeedCheckFailures) {
  // Turns either outcome into text, so an updater that is built by mistake shows up as "built" in
  // the failed comparison.
  auto failure = [](const Result<updater::Updater>& built) {
    return built ? std::string("built") : built.error();
  };
  EXPECT_EQ(failure(build_updater(settings_with({{"endpoints", {"http://example.test/latest.json"}}}))),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(failure(build_updater(settings_with({{"endpoints", Json::array()}}))),
            "Updater does not have any endpoints set.");
  EXPECT_EQ(failure(build_updater(settings_with({{"endpoints", {"latest.json"}}}, "0.2.6-rc.1"))),
            "relative URL without a base");
  EXPECT_EQ(
      failure(build_stable_updater(settings_with({{"pubkey", " "}}), "https://example.test/latest.json")),
      "this build has no production update key");
  // The key is just as blank as in the check above, yet the address error is the one reported: the
  // address is judged before the key.
  EXPECT_EQ(failure(build_stable_updater(settings_with({{"pubkey", " "}}), "")),
            "relative URL without a base");

  struct Case {
    Json updater;
    FeedKind kind;
    const char* text;
  };
  // The rows follow the order of the checks. A stable check wants an endpoint, then a usable
  // address, then a key. A release check first needs an endpoint it can derive the release feed
  // from, and Latest.json with a capital does not qualify.
  const Case cases[] = {
      {Json::object(), FeedKind::Stable, "this build names no update feed"},
      {{{"endpoints", {""}}, {"pubkey", "K"}}, FeedKind::Stable, "relative URL without a base"},
      {{{"endpoints", {""}}}, FeedKind::Release, "this build's update feed has no release feed"},
      {{{"endpoints", {"https://example.test/Latest.json"}}},
       FeedKind::Release,
       "this build's update feed has no release feed"},
      {{{"endpoints", {"https://example.test/latest.json"}}},
       FeedKind::Stable,
       "this build has no production update key"},
  };
  for (const auto& c : cases) {
    auto settings = settings_with(c.updater);
    FeedContext context{settings, c.kind, std::nullopt};
    auto answer = check_feed(context);
    ASSERT_FALSE(answer) << c.updater.dump();
    EXPECT_EQ(answer.error(), c.text);
  }
}

}  // namespace
}  // namespace vostrel::updates
