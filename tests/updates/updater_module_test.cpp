// The app's road to the updater: entry points that load vostrel-updater.so on first use. This executable
// links the loader as the app does and lives beside the module in the build folder.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/updater/updater.hpp"

namespace vostrel::updater {
namespace {

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string all{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
  return all.find(name) != std::string::npos;
}

// One test: the module is loaded once per process, so the order of these steps matters.
TEST(UpdaterModule, LoadsTheUpdateStackOnlyWhenFirstNeededAndAnswersThroughIt) {
  EXPECT_FALSE(mapped("libcurl"));
  EXPECT_FALSE(mapped("vostrel-updater.so"));

  ASSERT_TRUE(check_url("https://updates.example/feed.json").has_value());
  EXPECT_TRUE(mapped("vostrel-updater.so"));
  EXPECT_TRUE(mapped("libcurl"));
  auto refused = check_url("not a url");
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().empty());

  UpdaterBuilder plain_http({.running_version = *parse_semver("0.2.5")});
  auto set = plain_http.set_endpoints({"http://127.0.0.1:9/feed.json"});
  ASSERT_FALSE(set.has_value()) << "an http feed must be refused";

  UpdaterBuilder builder({.pubkey = "key", .running_version = *parse_semver("0.2.5")});
  // Port 9 on loopback: nobody listens, so the check fails with the client's text, carried back whole.
  ASSERT_TRUE(builder.set_endpoints({"https://127.0.0.1:9/feed.json"}).has_value());
  auto updater = builder.build();
  ASSERT_TRUE(updater.has_value()) << updater.error();
  auto checked = updater->check();
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().find("127.0.0.1"), std::string::npos) << checked.error();
}

}  // namespace
}  // namespace vostrel::updater
