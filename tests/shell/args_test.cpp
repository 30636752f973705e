/*
 * Checks how the JSON arguments of a command are decoded into typed values, and the exact text of
 * each refusal. Each test parses a JSON text, wraps it in `CommandArgs` with a command name and,
 * for channels, a function that turns an id into a channel, then asks for single keys. An answer
 * is either the value or an error that names the key, the command and the reason. Keys are decoded
 * independently, so a bad one doesn't spoil its neighbours.
 */
#include "shell/args.hpp"

#include <gtest/gtest.h>

namespace vostrel::shell {
namespace {

struct U32Case {
  const char* args;
  const char* expected;  // the decoded value, or the whole failure text
};

// Adds nothing to the base class; it only ties the table's row type to the test.
class U32Decoding : public testing::TestWithParam<U32Case> {};

TEST_P(U32Decoding, AcceptsOnlyIntegersInRange) {
  auto [args, expected] = GetParam();
  Json parsed = Json::parse(args);
  CommandArgs decoded("set_inbox_count", parsed, nullptr);
  auto count = decoded.u32("count");
  // Value and error are both turned into text, so one column of the table can hold either outcome.
  EXPECT_EQ(count ? std::to_string(*count) : count.error(), expected);
}

// 4294967295 is the largest 32-bit value, and one more is refused. The way a number is written
// decides its type: 1.0 and 1e3 are whole but count as floating point. A null is a wrong type, not
// a missing key. Key names are case-sensitive, and extra keys are ignored. Tests are named by
// position, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, U32Decoding,
    testing::Values(
        U32Case{R"({"count":0})", "0"}, U32Case{R"({"count":4294967295})", "4294967295"},
        U32Case{R"({"count":4294967296})",
                "invalid args `count` for command `set_inbox_count`: invalid value: integer `4294967296`, expected u32"},
        U32Case{R"({"count":-1})",
                "invalid args `count` for command `set_inbox_count`: invalid value: integer `-1`, expected u32"},
        U32Case{R"({"count":1.5})",
                "invalid args `count` for command `set_inbox_count`: invalid type: floating point `1.5`, expected u32"},
        U32Case{R"({"count":1.0})",
                "invalid args `count` for command `set_inbox_count`: invalid type: floating point `1.0`, expected u32"},
        U32Case{R"({"count":1e3})",
                "invalid args `count` for command `set_inbox_count`: invalid type: floating point `1000.0`, expected u32"},
        U32Case{R"({"count":"1"})",
                "invalid args `count` for command `set_inbox_count`: invalid type: string \"1\", expected u32"},
        U32Case{R"({"count":null})",
                "invalid args `count` for command `set_inbox_count`: invalid type: null, expected u32"},
        U32Case{R"({})",
                "invalid args `count` for command `set_inbox_count`: command set_inbox_count missing required key count"},
        U32Case{R"({"Count":1})",
                "invalid args `count` for command `set_inbox_count`: command set_inbox_count missing required key count"},
        U32Case{R"({"count":3,"other":"ignored"})", "3"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(U16Decoding, RefusesPastItsRange) {
  Json parsed = Json::parse(R"({"cols":65535,"rows":65536})");
  CommandArgs decoded("pty_view_resize", parsed, nullptr);
  // 65535 is the last value that fits 16 bits. It decodes although `rows` in the same object is
  // one too large.
  EXPECT_EQ(*decoded.u16("cols"), 65535);
  EXPECT_EQ(decoded.u16("rows").error(),
            "invalid args `rows` for command `pty_view_resize`: invalid value: integer `65536`, expected u16");
}

TEST(OptionalDecoding, AbsentAndNullMeanNothing) {
  Json parsed = Json::parse(R"({"dir":null,"server":"s","replace":true,"flag":1})");
  CommandArgs decoded("install_cli", parsed, nullptr);
  // There are two layers here: the outer result says whether decoding worked, the inner optional
  // whether a value was given. Null and a missing key are both successes without a value, while a
  // required key refuses them.
  EXPECT_EQ(*decoded.optional_text("dir"), std::nullopt);
  EXPECT_EQ(*decoded.optional_text("missing"), std::nullopt);
  EXPECT_EQ(*decoded.optional_text("server"), "s");
  EXPECT_EQ(*decoded.optional_bool("replace"), true);
  // Optional doesn't mean lenient: a value that is there must have the right type, and 1 isn't
  // taken for true.
  EXPECT_EQ(decoded.optional_bool("flag").error(),
            "invalid args `flag` for command `install_cli`: invalid value: integer `1`, expected a boolean");
}

TEST(TextDecoding, RefusesOtherKinds) {
  Json parsed = Json::parse(R"({"url":["x"]})");
  CommandArgs decoded("open_url", parsed, nullptr);
  // A list with one string isn't unwrapped to that string.
  EXPECT_EQ(decoded.text("url").error(),
            "invalid args `url` for command `open_url`: invalid type: a sequence, expected a string");
}

// The least a channel needs here: it keeps the id it was made with, so a test can tell which id
// was resolved, and drops what is sent.
class RecordingChannel final : public Channel {
 public:
  explicit RecordingChannel(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  void send(Json) override {}

 private:
  std::uint32_t id_;
};

TEST(ChannelDecoding, ResolvesThePagesReference) {
  // Makes a channel for whatever id it is given, so the refusals of `bad` and `num` below come
  // from the form of the reference and not from an unknown id.
  auto resolve = [](std::uint32_t k) -> ChannelPtr { return std::make_shared<RecordingChannel>(k); };
  Json parsed = Json::parse(R"({"channel":{"__channel__":7},"bad":{"__channel__":"7"},"num":7})");
  CommandArgs decoded("daemon_stream_open", parsed, resolve);
  // The first dereference opens the result, the second the channel pointer. A reference must be an
  // object whose `__channel__` is a number: the text "7" and a bare 7 are both refused.
  EXPECT_EQ((*decoded.channel("channel"))->id(), 7u);
  EXPECT_FALSE(decoded.channel("bad"));
  EXPECT_FALSE(decoded.channel("num"));
  EXPECT_EQ(decoded.channel("missing").error(),
            "invalid args `missing` for command `daemon_stream_open`: command daemon_stream_open missing required "
            "key missing");
}

TEST(ArgumentObject, ANonObjectCountsAsNoKeys) {
  Json parsed = Json::parse("[1,2]");
  CommandArgs decoded("set_inbox_count", parsed, nullptr);
  // A list gives the same error as an empty object, so callers have no separate failure for
  // arguments of the wrong shape.
  EXPECT_EQ(decoded.u32("count").error(),
            "invalid args `count` for command `set_inbox_count`: command set_inbox_count missing required key count");
}

}  // namespace
}  // namespace vostrel::shell
