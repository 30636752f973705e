/*
 * Checks how the app's data folder is chosen: from XDG_DATA_HOME, then HOME, then the account's
 * home, passing over values that are empty or relative. The first test hands the sources in
 * directly; the second changes the process's real environment and compares with the password
 * database.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace vostrel {
namespace {

constexpr const char* kNoFolder =
    "the app has no data folder: neither XDG_DATA_HOME nor HOME names an absolute folder, "
    "and the account has no home folder";

TEST(AppDataDir, NeverRelativeAndFailsOnlyWithoutAnyHome) {
  struct Case {
    const char* what;
    DataFolderSources sources;
    const char* folder;  // null: the failure
  };
  // An XDG_DATA_HOME folder gets only the id appended, a home folder also .local/share. With
  // "data" and "/home/u", the relative "data" is skipped and the result is
  // /home/u/.local/share/id.
  const Case cases[] = {
      {"XDG_DATA_HOME first", {"/x/data", "/home/u", "/home/acct"}, "/x/data/id"},
      {"HOME without XDG_DATA_HOME", {nullptr, "/home/u", "/home/acct"}, "/home/u/.local/share/id"},
      {"an empty XDG_DATA_HOME", {"", "/home/u", std::nullopt}, "/home/u/.local/share/id"},
      {"a relative XDG_DATA_HOME", {"data", "/home/u", std::nullopt}, "/home/u/.local/share/id"},
      {"neither set: the account's home", {nullptr, nullptr, "/home/acct"}, "/home/acct/.local/share/id"},
      {"both relative: the account's home", {"data", ".", "/home/acct"}, "/home/acct/.local/share/id"},
      {"an empty HOME: the account's home", {nullptr, "", "/home/acct"}, "/home/acct/.local/share/id"},
      {"no home anywhere", {nullptr, nullptr, std::nullopt}, nullptr},
      {"a relative home in the account", {nullptr, "home", "acct"}, nullptr},
  };
  for (const auto& c : cases) {
    auto folder = app_data_dir("id", c.sources);
    if (!c.folder) {
      ASSERT_FALSE(folder) << c.what << ": " << folder.value();
      EXPECT_EQ(folder.error(), kNoFolder) << c.what;
      continue;
    }
    ASSERT_TRUE(folder) << c.what << ": " << folder.error();
    EXPECT_EQ(*folder, std::filesystem::path(c.folder)) << c.what;
  }
}

// The process's own environment: with HOME and XDG_DATA_HOME unset, the account's home, never the
// working folder.
TEST(AppDataDir, WithoutHomeInTheEnvironmentAsksThePasswordDatabase) {
  const char* saved_home = std::getenv("HOME");
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  // Copied, because changing the environment can invalidate the pointers getenv returned.
  std::string home = saved_home ? saved_home : "", xdg = saved_xdg ? saved_xdg : "";
  ::unsetenv("HOME");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  auto folder = app_data_dir("com.kelvaran.vostrel");
  // Restored before anything is asserted: a failed ASSERT returns at once and would leave later
  // tests with the altered environment.
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
  if (saved_xdg)
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");

  const passwd* account = ::getpwuid(::getuid());
  // The account may have no entry or no absolute home on this machine, and then the right outcome
  // is the failure.
  if (account && account->pw_dir && std::filesystem::path(account->pw_dir).is_absolute()) {
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, std::filesystem::path(account->pw_dir) / ".local/share/com.kelvaran.vostrel");
  } else {
    EXPECT_EQ(folder.error(), kNoFolder);
  }
}

}  // namespace
}  // namespace vostrel
