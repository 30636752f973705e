// The install run: CR LF translation, the kept output and its bound, replay then live output on attach,
// standard input, exit codes, and one install at a time.
#include "setup/installer.hpp"

#include <gtest/gtest.h>

#include "platform/pipe.hpp"
#include "support.hpp"

namespace vostrel::setup {
namespace {

using testing::base64;
using testing::RecordingChannel;

// The whole script goes to `sh -c` as a single argument, so quotes, semicolons and redirections in
// it reach the shell untouched. Everything else in the spec keeps its default.
ProcessSpec shell(std::string script) {
  return ProcessSpec{.program = "sh", .args = {"-c", std::move(script)}};
}

// A refused attach is recorded with EXPECT, so the test goes on with a channel that simply stays
// empty; the waits on it then fail in turn.
std::shared_ptr<RecordingChannel> attach(Installer& installer) {
  auto channel = std::make_shared<RecordingChannel>();
  auto attached = installer.attach(channel);
  EXPECT_TRUE(attached.has_value()) << attached.error();
  return channel;
}

TEST(CrlfTranslator, PairsLineFeedsWithCarriageReturnsAcrossReads) {
  struct Case {
    const char* name;
    // Each string is passed in a `translate` call of its own, so the places where the input is
    // split are part of the case.
    std::vector<std::string> reads;
    std::string expected;
  } cases[] = {
      {"lone LF", {"a\nb"}, "a\r\nb"},
      {"CR LF kept", {"a\r\nb"}, "a\r\nb"},
      {"two LFs", {"\n\n"}, "\r\n\r\n"},
      {"lone CR kept", {"a\rb"}, "a\rb"},
      {"CR ends a read, LF starts the next", {"a\r", "\nb"}, "a\r\nb"},
      {"LF starts a read after a plain byte", {"a", "\n"}, "a\r\n"},
      {"CR CR LF", {"\r\r\n"}, "\r\r\n"},
  };
  for (const auto& c : cases) {
    // The translator has to remember between calls whether the last byte was a CR. For the reads
    // "a\r" and "\nb", forgetting it would give "a\r\r\nb". A new translator for each case keeps
    // one case's last byte from reaching the next.
    CrlfTranslator translator;
    std::string out;
    for (const auto& read : c.reads) translator.translate(read, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

TEST(InstallEvents, AreCompactWithTheKindFirst) {
  // Comparing the dumped text pins the key order and the absence of spaces, which comparing parsed
  // values would not. Each kind also leaves out the field that isn't its own: no `code` here, no
  // `data` in the exit event.
  EXPECT_EQ(install_event_json({InstallEvent::Kind::Data, "YQ==", 0}).dump(),
            R"({"kind":"data","data":"YQ=="})");
  EXPECT_EQ(install_event_json({InstallEvent::Kind::Exit, "", -1}).dump(), R"({"kind":"exit","code":-1})");
}

TEST(Installer, AnswersThatNoInstallHasStarted) {
  Installer installer;
  auto channel = std::make_shared<RecordingChannel>();
  EXPECT_EQ(installer.attach(channel).error(), "no install has started");
  EXPECT_EQ(installer.write("x").error(), "no install has started");
  EXPECT_EQ(installer.resize(80, 24).error(), "no install has started");
  // A refused attach must leave the channel untouched: the failure goes to the caller, not into an
  // event.
  EXPECT_TRUE(channel->events().empty());
}

TEST(Installer, FeedsInputAndPassesOnOutputTranslatedThenTheExitCode) {
  Installer installer;
  ASSERT_TRUE(installer
                  .start(shell("printf 'ready\\n'; read -r line; printf 'got:%s\\n' \"$line\"; "
                               "echo to-stderr >&2; exit 3"))
                  .has_value());
  auto channel = attach(installer);
  // The script prints before it reads, so a first event shows that the child is running and its
  // output is flowing before input is sent.
  ASSERT_TRUE(channel->wait_until([](const std::vector<Json>& events) { return !events.empty(); }));
  ASSERT_TRUE(installer.write("hi ").has_value());
  // An empty write succeeds and must not end the input: the script's `read` is still waiting for
  // the line feed that comes with the next piece. The three writes together make the one line "hi
  // there".
  ASSERT_TRUE(installer.write("").has_value());
  ASSERT_TRUE(installer.write("there\n").has_value());
  ASSERT_TRUE(installer.resize(120, 40).has_value());
  ASSERT_FALSE(channel->wait_for_kind("exit").is_null());
  // Standard error goes to the null device: only the script's own prefix merges it.
  EXPECT_EQ(testing::install_output(channel->events()), "ready\r\ngot:hi there\r\n");
  EXPECT_EQ(testing::install_exit(channel->events()), 3);
  // Input that comes after the end is accepted without an error, unlike a write before any install
  // has started.
  EXPECT_TRUE(installer.write("after the end\n").has_value());
}

TEST(Installer, ReplaysKeptOutputToALateChannelAndSilencesTheOneBefore) {
  Installer installer;
  // Each `read -r go` stops the script until the test writes a line, so the test knows exactly
  // which output exists at the moment of each attach.
  ASSERT_TRUE(
      installer.start(shell("printf 'one\\n'; read -r go; printf 'two\\n'; read -r go; printf 'three'"))
          .has_value());
  auto first = attach(installer);
  ASSERT_TRUE(first->wait_until([](const std::vector<Json>& events) { return !events.empty(); }));
  ASSERT_TRUE(installer.write("\n").has_value());
  // The output may arrive in any number of data events, so the wait looks at the joined bytes and
  // not at the event count.
  ASSERT_TRUE(first->wait_until(
      [](const std::vector<Json>& events) { return testing::install_output(events) == "one\r\ntwo\r\n"; }));

  // A reloaded page attaches again: the whole kept output at once, then live output.
  auto second = attach(installer);
  // The count is checked straight after the attach with no wait, so the replay has to be sent
  // before `attach` returns. The script is stopped at its second `read`, so no live output can add
  // an event.
  ASSERT_EQ(second->events().size(), 1u);
  EXPECT_EQ(second->events()[0]["data"], base64("one\r\ntwo\r\n"));
  ASSERT_TRUE(installer.write("\n").has_value());
  ASSERT_FALSE(second->wait_for_kind("exit").is_null());
  EXPECT_EQ(testing::install_output(second->events()), "one\r\ntwo\r\nthree");
  EXPECT_EQ(testing::install_exit(second->events()), 0);
  // By now the second channel has the exit, yet the first still ends with "two": attaching the
  // second cut the first off from both the later output and the exit code.
  EXPECT_EQ(testing::install_output(first->events()), "one\r\ntwo\r\n");
  EXPECT_FALSE(testing::install_exit(first->events()));

  // After the end an attach gets the output and the exit code, and nothing follows.
  auto third = attach(installer);
  ASSERT_EQ(third->events().size(), 2u);
  EXPECT_EQ(testing::install_output(third->events()), "one\r\ntwo\r\nthree");
  EXPECT_EQ(testing::install_exit(third->events()), 0);
}

TEST(Installer, AttachingToAnEndedSilentInstallSendsOnlyTheExit) {
  Installer installer;
  ASSERT_TRUE(installer.start(shell("exit 1")).has_value());
  auto live = attach(installer);
  // Waiting on a live channel makes sure the install is over before the late attach. Otherwise the
  // late channel could be attached to a running install and have no event yet when it is counted.
  ASSERT_FALSE(live->wait_for_kind("exit").is_null());
  auto late = attach(installer);
  // With no output kept there is no empty data event: the exit stands alone.
  ASSERT_EQ(late->events().size(), 1u);
  EXPECT_EQ(late->events()[0].dump(), R"({"kind":"exit","code":1})");
}

TEST(Installer, RunsOneInstallAtATimeAndKeepsTheLastWhenAStartFails) {
  Installer installer;
  ASSERT_TRUE(installer.start(shell("printf 'first\\n'; read -r line; exit 5")).has_value());
  auto channel = attach(installer);
  // After its first line the script stops at `read`, so the install is certain to be running when
  // the second start is tried.
  ASSERT_TRUE(channel->wait_until([](const std::vector<Json>& events) { return !events.empty(); }));
  auto again = installer.start(shell("echo second"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "an install is already running");
  ASSERT_TRUE(installer.write("\n").has_value());
  ASSERT_FALSE(channel->wait_for_kind("exit").is_null());
  // The refused start left the running install alone: its input, its channel and its exit code
  // still work.
  EXPECT_EQ(testing::install_output(channel->events()), "first\r\n");
  EXPECT_EQ(testing::install_exit(channel->events()), 5);

  // This start is allowed, since the last install has ended, but the program doesn't exist. The
  // ended install may only be given up once a new one has really started, so the attach below
  // still gets "first" and 5.
  auto missing = installer.start(ProcessSpec{.program = "no-such-installer-here"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "couldn't start the install: No such file or directory");
  auto late = attach(installer);
  EXPECT_EQ(testing::install_output(late->events()), "first\r\n");
  EXPECT_EQ(testing::install_exit(late->events()), 5);

  // A new install replaces the ended one: a later attach replays only the new output.
  ASSERT_TRUE(installer.start(shell("echo second")).has_value());
  // `echo second` may be over before this attach or still running. Replay and live output join to
  // the same bytes either way.
  auto next = attach(installer);
  ASSERT_FALSE(next->wait_for_kind("exit").is_null());
  EXPECT_EQ(testing::install_output(next->events()), "second\r\n");
  EXPECT_EQ(late->events().size(), 2u) << "the old run's channel hears nothing of the new one";
}

TEST(Installer, KeepsTheLastMebibyteOfOutput) {
  Installer installer;
  // 1,048,574 zero bytes and a line feed: exactly the bound once translated; then one byte more.
  ASSERT_TRUE(installer.start(shell("head -c 1048574 /dev/zero; echo; read -r go; printf x")).has_value());
  auto channel = attach(installer);
  ASSERT_TRUE(channel->wait_until(
      [](const std::vector<Json>& events) { return testing::install_output(events).size() == kKeptOutput; }));
  // The bound counts translated bytes: the line feed from `echo` becomes two, and 1,048,574 + 2 =
  // 1,048,576. At exactly that size nothing is dropped yet.
  std::string full = std::string(1048574, '\0') + "\r\n";
  auto exact = attach(installer);
  EXPECT_EQ(exact->events()[0]["data"], base64(full));
  ASSERT_TRUE(installer.write("\n").has_value());
  ASSERT_FALSE(exact->wait_for_kind("exit").is_null());
  auto late = attach(installer);
  // The "x" is one byte over the bound, so the oldest byte goes: `substr(1)` drops one zero byte
  // from the front, and the size stays the same.
  EXPECT_EQ(late->events()[0]["data"], base64(full.substr(1) + "x"));
}

TEST(Installer, CollectsOutputWhileNothingIsAttached) {
  Installer installer;
  // More than a pipe holds: the pump reads on with no listener, so the child reaches its `read`.
  ASSERT_TRUE(installer.start(shell("seq 1 20000; read -r go")).has_value());
  // This line is written with no channel attached and perhaps while `seq` is still printing. It
  // waits in the child's standard input until `read` takes it.
  ASSERT_TRUE(installer.write("\n").has_value());
  auto channel = attach(installer);
  ASSERT_FALSE(channel->wait_for_kind("exit").is_null());
  EXPECT_EQ(testing::install_exit(channel->events()), 0);
  std::string expected;
  // The numbers have 88,894 digits, and with two bytes for each line end that makes 128,894 bytes.
  // This is well under the bound of kept output, so the replay must be complete from 1 on.
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\r\n";
  EXPECT_EQ(testing::install_output(channel->events()), expected);
}

TEST(PipeEnd, AWriteToAPipeWithoutReaderFailsWithoutEndingTheProcess) {
  auto child = start_process(ProcessSpec{.program = "true", .stdin_mode = Stdio::Pipe});
  ASSERT_TRUE(child.has_value());
  PipeEnd input(child->take_stdin());
  // The child must be gone before the write. While it lives, the pipe still has a reader and could
  // take these few bytes without an error.
  ASSERT_EQ(child->wait().value(), 0);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Reaching
  // the next line at all is half of what is tested; the other half is the system's own error text.
  auto wrote = input.write_all("nobody reads this");
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error(), "Broken pipe");
}

}  // namespace
}  // namespace vostrel::setup
