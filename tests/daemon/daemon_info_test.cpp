/*
 * Checks how a daemon record is parsed, how a recorded daemon is probed over HTTP, where the data
 * directory lies and how Base64 is encoded. The parser is driven by a table of inputs, each with
 * either the expected record or the expected error. The probe tests write a real `daemon.json`
 * into a folder of their own and point it at a scripted peer on a local port. The directory test
 * changes environment variables of the test process itself.
 */
#include "daemon/daemon_info.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "daemon/engine.hpp"
#include "scripted_peer.hpp"

namespace vostrel::daemon {
namespace {

// One row of the table. With `expected` set, parsing must succeed and `error` is unused; without
// it, parsing must fail with `error`.
struct ReadCase {
  const char* name;
  std::string bytes;
  std::optional<DaemonInfo> expected;
  std::string error = "";  // exact text, or the prefix when it ends with ": "
};

class DaemonJson : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DaemonJson, ReadsOrRefusesTheRecord) {
  const auto& c = GetParam();
  auto info = parse_daemon_info(c.bytes);
  if (c.expected) {
    ASSERT_TRUE(info.has_value()) << info.error();
    EXPECT_EQ(*info, *c.expected);
    return;
  }
  ASSERT_FALSE(info.has_value());
  // A trailing ": " asks for a prefix match, so rows that give just `kUnreadable` leave the
  // parser's own wording open, while rows that add a reason pin the full text.
  if (c.error.ends_with(": "))
    EXPECT_TRUE(info.error().starts_with(c.error)) << info.error();
  else
    EXPECT_EQ(info.error(), c.error);
}

// Takes the fields in an order that is handy for the table; `DaemonInfo` itself is laid out as
// socket, port, token, version, pid, which is also the order of the array form.
DaemonInfo record(std::optional<std::uint16_t> port, std::string token, std::uint32_t pid,
                  std::string version = "", std::optional<std::string> socket = std::nullopt) {
  return DaemonInfo{std::move(socket), port, std::move(token), std::move(version), pid};
}

const std::string kUnreadable = "daemon.json is unreadable: ";

// Some rows fix the order of checks: with no transport and an empty token the transport is
// reported, and with token and pid both missing the token is named. The number rows sit outside
// the field types: 70000 is above 65535, and 4294967296 is 2^32, one more than a 32-bit pid can
// hold. 8080.0 and 7e0 are whole in value but not written as integers, so they are refused as
// well. Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DaemonJson,
    ::testing::Values(
        ReadCase{"token_pid_port", R"({"token":"t","pid":7,"port":8123})", record(8123, "t", 7)},
        ReadCase{"all_fields_any_order",
                 " \n{\"version\":\"1.2\",\"socket\":\"/s\",\"pid\":1,\"port\":0,\"token\":\"t\"}\r\n\t",
                 record(0, "t", 1, "1.2", "/s")},
        ReadCase{"socket_only_passes", R"({"token":"t","pid":7,"socket":"/run/v.sock"})",
                 record(std::nullopt, "t", 7, "", "/run/v.sock")},
        ReadCase{"unknown_keys_ignored",
                 R"({"token":"t","pid":7,"port":1,"x":{"y":[1,null]},"z":null,"n":1.5})", record(1, "t", 7)},
        ReadCase{"token_of_spaces_passes", R"({"token":"  ","pid":7,"port":1})", record(1, "  ", 7)},
        ReadCase{"array_form", R"([null, 9000, "t", "0.9.0", 42])", record(9000, "t", 42, "0.9.0")},
        ReadCase{"neither_transport_before_empty_token", R"({"token":"","pid":7})", std::nullopt,
                 "daemon.json names neither a socket nor a port"},
        ReadCase{"both_null", R"({"token":"t","pid":7,"port":null,"socket":null})", std::nullopt,
                 "daemon.json names neither a socket nor a port"},
        ReadCase{"empty_token", R"({"token":"","pid":7,"port":1})", std::nullopt, "daemon.json has no token"},
        ReadCase{"missing_token_first", R"({"port":1})", std::nullopt, kUnreadable + "missing field `token`"},
        ReadCase{"missing_pid", R"({"token":"t","port":1})", std::nullopt,
                 kUnreadable + "missing field `pid`"},
        ReadCase{"version_null", R"({"token":"t","pid":7,"port":1,"version":null})", std::nullopt,
                 kUnreadable},
        ReadCase{"port_too_large", R"({"token":"t","pid":7,"port":70000})", std::nullopt, kUnreadable},
        ReadCase{"port_fraction", R"({"token":"t","pid":7,"port":8080.0})", std::nullopt, kUnreadable},
        ReadCase{"pid_negative", R"({"token":"t","pid":-7,"port":1})", std::nullopt, kUnreadable},
        ReadCase{"pid_exponent", R"({"token":"t","pid":7e0,"port":1})", std::nullopt, kUnreadable},
        ReadCase{"pid_beyond_u32", R"({"token":"t","pid":4294967296,"port":1})", std::nullopt, kUnreadable},
        ReadCase{"duplicate_key", R"({"token":"t","pid":7,"port":1,"token":"u"})", std::nullopt,
                 kUnreadable + "duplicate field `token`"},
        ReadCase{"empty_file", "", std::nullopt, kUnreadable},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{\"token\":\"t\",\"pid\":7,\"port\":1}", std::nullopt,
                 kUnreadable},
        ReadCase{"text_after_value", R"({"token":"t","pid":7,"port":1} x)", std::nullopt, kUnreadable},
        ReadCase{"bad_extra_value", R"({"token":"t","pid":7,"port":1,"x":[1,})", std::nullopt, kUnreadable},
        ReadCase{"token_with_line_feed", R"({"token":"t\nX-Evil: 1","pid":7,"port":1})", std::nullopt,
                 kUnreadable + "the token holds a line break or NUL"},
        ReadCase{"token_with_nul", R"({"token":"t\u0000","pid":7,"port":1})", std::nullopt,
                 kUnreadable + "the token holds a line break or NUL"},
        ReadCase{"array_without_version", R"([null, 9000, "t", 42])", std::nullopt,
                 kUnreadable + "invalid length 4, expected struct DaemonInfo with 5 elements"},
        ReadCase{"other_type", R"("t")", std::nullopt,
                 kUnreadable + "invalid type: string, expected struct DaemonInfo"}),
    [](const auto& info) { return std::string(info.param.name); });

class ProbeDaemon : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs and neighbouring tests out of each other's
  // files. The test info exists here because a fixture is constructed while its test is current.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("probe-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string path() const { return (dir / "daemon.json").string(); }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir);
    // The temporary stream is flushed and closed at the end of the statement, so a probe right
    // after it reads the complete file. Each write replaces the earlier record.
    std::ofstream(dir / "daemon.json") << text;
  }
  // Removing a folder that was never created is not an error, so a test that writes nothing still
  // ends cleanly.
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(ProbeDaemon, GivesTheRecordWithoutSocketWhenMetaAnswers200) {
  // The peer comes first because the record has to contain the port it was given.
  testing::ScriptedPeer peer({{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}});
  write(fmt::format(R"({{"token":"secret","pid":9,"port":{},"socket":"/s","version":"1.0"}})", peer.port()));
  auto info = probe_daemon(path());
  ASSERT_TRUE(info.has_value());
  // The file names the socket "/s", yet the result has none: a probed record keeps only the port
  // that answered.
  EXPECT_EQ(*info, (DaemonInfo{std::nullopt, peer.port(), "secret", "1.0", 9}));
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(peer.requests()[0].starts_with("GET /v1/meta HTTP/1.1\r\n"));
  EXPECT_NE(peer.requests()[0].find("Authorization: Bearer secret\r\n"), std::string::npos);
}

TEST_F(ProbeDaemon, GivesNothingForAnyOtherOutcome) {
  // This has to run before the first `write`, while the file doesn't exist yet.
  EXPECT_FALSE(probe_daemon(path()).has_value()) << "missing file";
  write(R"({"token":"t","pid":9,"socket":"/s"})");
  EXPECT_FALSE(probe_daemon(path()).has_value()) << "no port";
  // From here the record itself parses and has a port, so only the connection or the HTTP status
  // can make the probe fail.
  write(fmt::format(R"({{"token":"t","pid":9,"port":{}}})", testing::closed_port()));
  EXPECT_FALSE(probe_daemon(path()).has_value()) << "nobody listens";
  testing::ScriptedPeer unavailable({{"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}});
  write(fmt::format(R"({{"token":"t","pid":9,"port":{}}})", unavailable.port()));
  EXPECT_FALSE(probe_daemon(path()).has_value()) << "status 503";
}

// The inputs break in three ways after or inside the token: a raw line feed in the string, text
// that ends before the closing quote, and an array whose pid is negative. An error that quoted its
// input would show the token.
TEST(DaemonJsonErrors, NeverQuoteTheToken) {
  for (std::string bytes : {"{\"token\":\"s3cr3t\n\",\"pid\":1,\"port\":1}", "{\"port\":1,\"token\":\"s3cr3t",
                            "[null,1,\"s3cr3t\",\"\",-1]"}) {
    auto info = parse_daemon_info(bytes);
    ASSERT_FALSE(info.has_value()) << bytes;
    EXPECT_EQ(info.error().find("s3cr3t"), std::string::npos) << info.error();
  }
}

// The steps build on each other. An empty VOSTREL_HOME still counts as set and wins, so it must be
// unset before HOME can show; with neither set the path is relative. The slash at the end of
// "/home/u/" must not be doubled.
TEST(DataDir, FollowsVostrelHomeThenHome) {
  ::setenv("VOSTREL_HOME", "", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path(""));
  ::unsetenv("VOSTREL_HOME");
  ::setenv("HOME", "/home/u/", 1);
  EXPECT_EQ(data_dir(), std::filesystem::path("/home/u/.vostrel"));
  ::unsetenv("HOME");
  EXPECT_EQ(data_dir(), std::filesystem::path(".vostrel"));
}

TEST(Base64, EncodesEveryByteWithPadding) {
  auto encode = [](std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // The explicit length keeps the leading NUL, at which a plain C string would end. 00 FF FE gives
  // "AP/+", covering both special characters, and the lone 80 gives "gA==".
  EXPECT_EQ(encode(std::string("\0\xff\xfe\x80", 4)), "AP/+gA==");
}

}  // namespace
}  // namespace vostrel::daemon
