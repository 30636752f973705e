/*
 * Checks the commands that open a web address and read the app's licence files, against real
 * processes and files. Addresses are first tested as plain text; then a script named xdg-open,
 * placed in a temporary folder at the front of PATH, records how open_url calls it. Tests that
 * change PATH put it back before they assert, so a failure can't affect later tests.
 */
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/fake_app.hpp"

namespace vostrel::shell {
namespace {

struct UrlCase {
  std::string url;
  const char* expected;  // "" when allowed
};

class WebAddress : public testing::TestWithParam<UrlCase> {};

TEST_P(WebAddress, SchemeFirstThenCharacters) {
  const auto& [url, expected] = GetParam();
  auto checked = check_web_address(url);
  EXPECT_EQ(checked ? std::string() : checked.error(), expected) << url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebAddress,
    testing::Values(
        UrlCase{"https://example.com/a?b=c#d", ""}, UrlCase{"http://", ""},
        UrlCase{"https://x.y/-._~:/?#[]@!$&'()*+,;=%20", ""},
        UrlCase{"", "refusing to open : not an http(s) address"},
        UrlCase{"HTTPS://example.com", "refusing to open HTTPS://example.com: not an http(s) address"},
        UrlCase{"file:///etc/passwd", "refusing to open file:///etc/passwd: not an http(s) address"},
        UrlCase{"mailto:a@b.c", "refusing to open mailto:a@b.c: not an http(s) address"},
        UrlCase{" https://example.com", "refusing to open  https://example.com: not an http(s) address"},
        UrlCase{"https://example.com/a b", "refusing to open https://example.com/a b: not a plain URL"},
        UrlCase{"https://example.com/\"", "refusing to open https://example.com/\": not a plain URL"},
        UrlCase{"https://example.com/\\", "refusing to open https://example.com/\\: not a plain URL"},
        UrlCase{"https://example.com/<>", "refusing to open https://example.com/<>: not a plain URL"},
        UrlCase{"https://example.com/{|}^`", "refusing to open https://example.com/{|}^`: not a plain URL"},
        UrlCase{"https://example.com/\n", "refusing to open https://example.com/\n: not a plain URL"},
        UrlCase{"https://exämple.com", "refusing to open https://exämple.com: not a plain URL"},
        UrlCase{"https://ex%C3%A4mple.com", ""},
        UrlCase{"ftp://a b", "refusing to open ftp://a b: not an http(s) address"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Owns a fresh folder and deletes it with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char name[] = "/tmp/vostrel-test-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const {
    // Binary mode keeps the bytes as given, and the temporary stream closes at the end of the
    // statement, so a script is complete before it is run.
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

TEST(OpenUrl, HandsTheAddressToXdgOpenAsItsOnlyArgument) {
  TempDir dir;
  auto record = dir.path() / "args";
  // Writes the number of arguments, then each on its own line. The record is renamed into place,
  // so the wait below never sees a half-written file.
  dir.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + record.string() + ".tmp && mv " +
                            record.string() + ".tmp " + record.string() + "\n");
  std::filesystem::permissions(dir.path() / "xdg-open", std::filesystem::perms::owner_all);
  std::string old_path = getenv("PATH");
  // The old PATH stays behind the new folder, because the script itself needs mv.
  setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
  // Holds characters a shell would act on; they arrive unchanged only if no shell reads the
  // address.
  std::string url = "https://example.com/a?x=1&y=$(touch%20pwned);";
  auto opened = open_url(url);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error();
  // The script runs in its own process and may finish after open_url returns, so this polls for up
  // to 500 * 10 ms, or 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(record);
  std::string count, argument;
  std::getline(in, count);
  std::getline(in, argument);
  EXPECT_EQ(count, "1");
  EXPECT_EQ(argument, url);
}

TEST(OpenUrl, AMissingOpenerIsReported) {
  std::string old_path = getenv("PATH");
  setenv("PATH", "/nonexistent", 1);
  auto opened = open_url("https://example.com");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(opened.error(), "couldn't open https://example.com: No such file or directory");
}

TEST(AboutRead, EachFileStandsAlone) {
  TempDir dir;
  dir.write("LICENSE", "licence text\n");
  // The bytes ff fe are never valid UTF-8, so this file's text becomes null.
  dir.write("THIRD_PARTY_NOTICES.txt", "bad \xff\xfe utf-8");
  testing_support::FakeApp app;
  app.resources = dir.path();
  Json about = about_read(app);
  // SCHEDULE-A was never written and is null too, yet LICENSE keeps its text. Comparing the dumped
  // string also fixes the order of keys and files.
  EXPECT_EQ(about.dump(), R"({"version":"0.2.5","files":[{"name":"LICENSE","text":"licence text\n"},)"
                          R"({"name":"SCHEDULE-A","text":null},{"name":"THIRD_PARTY_NOTICES.txt","text":null}]})");
}

TEST(AboutRead, NoResourceFolderGivesNullTexts) {
  testing_support::FakeApp app;
  Json about = about_read(app);
  for (const auto& file : about["files"]) EXPECT_TRUE(file["text"].is_null());
  // Without this, an empty list would pass the loop above unnoticed.
  EXPECT_EQ(about["files"].size(), 3u);
}

}  // namespace
}  // namespace vostrel::shell
