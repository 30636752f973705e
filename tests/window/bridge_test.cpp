/*
 * Checks the path between the web page and the native side of the GTK window. Calls from the page
 * are parsed and size-limited, and their answers are wrapped as ok or err and given once.
 * MainQueue carries jobs and page messages from other threads to the main loop; the tests drive it
 * through Loop, which records what would be scheduled and delivered and leaves drain() to the
 * test. The last tests cover serving brotli-compressed page files under the app's own origin and
 * recognising that origin.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/gtk/page_bridge.hpp"
#include "platform/gtk/page_server.hpp"

namespace vostrel::gtk {
namespace {

struct CallCase {
  std::string message;
  std::string cmd;    // expected on success
  std::string error;  // expected failure text, or empty
};

TEST(ParseCall, AcceptsCallsAndNamesWhatIsWrong) {
  // Left-out args become an empty-handed object, as in the about_read row, but an explicit null is
  // refused. The command is checked before its arguments, so an error about args can name the
  // command.
  const CallCase cases[] = {
      {R"({"cmd":"echo","args":{"a":1}})", "echo", ""},
      {R"({"cmd":"plugin:event|listen","args":{"event":"app-update"}})", "plugin:event|listen", ""},
      {R"({"cmd":"about_read"})", "about_read", ""},
      {R"("echo")", "", "malformed call: expected an object {cmd, args}"},
      {R"([1,2])", "", "malformed call: expected an object {cmd, args}"},
      {R"({"args":{}})", "", "malformed call: cmd must be a string"},
      {R"({"cmd":7,"args":{}})", "", "malformed call: cmd must be a string"},
      {R"({"cmd":"echo","args":[1]})", "", "malformed call of echo: args must be an object"},
      {R"({"cmd":"echo","args":null})", "", "malformed call of echo: args must be an object"},
      {R"({"cmd":"echo",)", "", "malformed call: not JSON"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_call(c.message);
    // An empty error text marks a row that must parse.
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.message << ": " << parsed.error();
      EXPECT_EQ(parsed->cmd, c.cmd);
      EXPECT_TRUE(parsed->args.is_object());
    } else {
      ASSERT_FALSE(parsed) << c.message;
      EXPECT_EQ(parsed.error(), c.error) << c.message;
    }
  }
}

TEST(ParseCall, RefusesOversizedCallsBeforeParsing) {
  // The text is well-formed JSON, so its size is the only ground for refusal. The x's alone fill
  // the limit of 16777216, and the 33 bytes around them make 16777249, the count the error must
  // give.
  std::string big = R"({"cmd":"echo","args":{"data":")" + std::string(kMaxCallBytes, 'x') + R"("}})";
  auto parsed = parse_call(big);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(),
            "call refused: " + std::to_string(big.size()) + " bytes is more than the limit of 16777216");
}

TEST(ReplyEnvelope, CarriesAnswerOrPlainFailureText) {
  // Keys keep the order they were given, b before a; sorting them would change the text the page
  // receives.
  EXPECT_EQ(reply_envelope(Json{{"b", 1}, {"a", 2}}), R"({"ok":{"b":1,"a":2}})");
  // Null is a valid answer and stays under ok, so the page can tell it from a failure.
  EXPECT_EQ(reply_envelope(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(fail("engine starting: \"x\"")), R"({"err":"engine starting: \"x\""})");
  // Invalid UTF-8 from a command must not make the answer unsendable.
  EXPECT_EQ(reply_envelope(Json(std::string("a\xff"))), "{\"ok\":\"a\xEF\xBF\xBD\"}");
  EXPECT_EQ(command_not_found_text("set_inbox_coun"), "Command set_inbox_coun not found");
}

TEST(ReplyOnce, FirstAnswerWinsAndADroppedReplyStillAnswers) {
  std::vector<std::string> seen;
  // Writes answers and failures into one list, with failures marked by err:, so both their order
  // and their number are checked at the end.
  auto record = [&](Result<Json> r) { seen.push_back(r ? r->dump() : "err:" + r.error()); };
  {
    // The block ends the reply's life within the test. It was answered with 1, so neither the
    // later calls nor its destruction add an entry.
    auto reply = reply_once("echo", record);
    reply(Json(1));
    reply(Json(2));
    reply(fail("late"));
  }
  { auto dropped = reply_once("never", record); }
  {
    // Two handles go away unanswered but only one entry is expected, so copies share a single
    // answer.
    auto reply = reply_once("copied", record);
    auto copy = reply;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "err:never ended without an answer",
                                            "err:copied ended without an answer"}));
}

// A main loop stand-in: drain() runs when the test says so.
struct Loop {
  // Counts the queue's requests for a turn of the main loop; nothing runs until a test calls
  // drain().
  int scheduled = 0;
  // The number of the page now loaded. A message posted under another number is dropped.
  std::uint64_t generation = 1;
  std::vector<std::string> delivered;
  // Holds batches and the traces of jobs together, which makes their relative order visible.
  std::vector<std::string> log;
  std::vector<std::function<void()>> unfinished;  // the page hasn't run these batches yet
  // Declared last so that the members its callbacks use are built before it and outlive it. The
  // callbacks hold this, so a Loop must stay where it was created.
  MainQueue queue{[this] { ++scheduled; },
                  [this](std::string batch, std::function<void()> done) {
                    delivered.push_back(batch);
                    log.push_back("batch " + batch);
                    // The callback is empty when no sender in the batch asked to be told, so only
                    // batches with a waiting sender are kept.
                    if (done) unfinished.push_back(std::move(done));
                  },
                  [this] { return generation; }};
};

TEST(MainQueue, BatchesMessagesOncePerTurnAndKeepsOrderWithJobs) {
  Loop loop;
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", 0}});
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", 1}});
  // A job between messages closes the batch: the two before it go out together, then the job runs,
  // then the last message goes out alone. Joining all three would let a message overtake the
  // reply.
  loop.queue.post([&] { loop.log.push_back("reply"); });
  loop.queue.post_message(1, Json{{"event", "app-update"}, {"payload", nullptr}});
  // Four posts ask for one turn; the first drain clears that request, so the post at the end of
  // the test asks again and the count becomes 2.
  EXPECT_EQ(loop.scheduled, 1);
  loop.queue.drain();
  EXPECT_EQ(loop.log,
            (std::vector<std::string>{R"(batch [{"channel":1,"event":0},{"channel":1,"event":1}])", "reply",
                                      R"(batch [{"event":"app-update","payload":null}])"}));
  loop.queue.drain();
  // Still two: draining an empty queue delivers no empty batch.
  EXPECT_EQ(loop.delivered.size(), 2u);
  loop.queue.post([] {});
  EXPECT_EQ(loop.scheduled, 2);
}

TEST(MainQueue, DropsMessagesOfAnEarlierPage) {
  Loop loop;
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", "old"}});
  // A page load started by a job in the same turn drops what was queued for the page before it.
  loop.queue.post([&] { loop.generation = 2; });
  // The page is still number 1 at this point, because the job above runs only inside drain(). The
  // message must therefore be judged when it is delivered, not when it is posted.
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", "stale"}});
  loop.queue.post_message(2, Json{{"channel", 1}, {"event", "new"}});
  loop.queue.drain();
  EXPECT_EQ(loop.delivered, (std::vector<std::string>{R"([{"channel":1,"event":"old"}])",
                                                      R"([{"channel":1,"event":"new"}])"}));
}

TEST(MainQueue, TellsSendersWhenThePageHasRunTheirMessagesOrDroppedThem) {
  Loop loop;
  std::vector<std::string> taken;
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", "a"}}, [&] { taken.push_back("a"); });
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", "plain"}});
  // Page 0 is not the current page 1, so this message is dropped and its sender told during
  // drain() itself.
  loop.queue.post_message(0, Json{{"channel", 1}, {"event", "stale"}}, [&] { taken.push_back("stale"); });
  loop.queue.post_message(1, Json{{"channel", 1}, {"event", "b"}}, [&] { taken.push_back("b"); });
  loop.queue.drain();
  // A message of a page that went is dropped, and so no longer out; the others wait for the page.
  EXPECT_EQ(taken, (std::vector<std::string>{"stale"}));
  // The messages a, plain and b share one batch and so one completion callback; running it tells a
  // and b in posting order, while plain has no one to tell.
  ASSERT_EQ(loop.unfinished.size(), 1u);
  loop.unfinished[0]();
  EXPECT_EQ(taken, (std::vector<std::string>{"stale", "a", "b"}));
}

TEST(MainQueue, KeepsTheOrderOfEventsFromManyThreads) {
  Loop loop;
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The channel is the thread's own number, captured by value because the loop changes t while
      // threads are starting.
      for (int i = 0; i < kEach; ++i) loop.queue.post_message(1, Json{{"channel", t}, {"event", i}});
    });
  // Joining first means all 20000 messages are queued before the drain, which is why a single
  // batch is expected.
  for (auto& thread : threads) thread.join();
  loop.queue.drain();
  ASSERT_EQ(loop.delivered.size(), 1u);
  std::vector<int> next(kThreads, 0);
  for (const auto& message : Json::parse(loop.delivered[0])) {
    int channel = message["channel"];
    // Threads may interleave freely, but within one channel the events must count up from 0
    // without gaps or repeats. The comparison after the loop catches messages missing from the
    // end.
    EXPECT_EQ(message["event"].get<int>(), next[channel]++);
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST(MainQueue, AThrowingJobDoesNotStopTheRest) {
  Loop loop;
  // The exception has to be caught inside drain(); if it escaped, the next job would not run and
  // the test would fail.
  loop.queue.post([] { throw std::runtime_error("boom"); });
  loop.queue.post([&] { loop.log.push_back("after"); });
  loop.queue.drain();
  EXPECT_EQ(loop.log, std::vector<std::string>{"after"});
}

TEST(MainQueue, RunsAJobAtOnceOnlyWhereItCannotOvertakeAnything) {
  struct Case {
    const char* name;
    bool on_main_thread;
    bool queued_before;  // an event is waiting in the queue
    std::vector<std::string> log_at_once;
    std::vector<std::string> log_after_drain;
  };
  // Running at once needs both the main thread and an empty queue. With an event waiting, the
  // reply would overtake it, so it is queued behind; from another thread it is queued even when
  // nothing waits.
  const Case cases[] = {
      {"main thread, empty queue", true, false, {"reply"}, {"reply"}},
      {"main thread, event waiting", true, true, {}, {R"(batch [{"event":0}])", "reply"}},
      {"another thread", false, false, {}, {"reply"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    if (c.queued_before) loop.queue.post_message(1, Json{{"event", 0}});
    loop.queue.run_or_post([&] { loop.log.push_back("reply"); }, c.on_main_thread);
    EXPECT_EQ(loop.log, c.log_at_once);
    loop.queue.drain();
    EXPECT_EQ(loop.log, c.log_after_drain);
  }
}

TEST(MainQueue, AJobRunByDrainCannotAnswerAheadOfJobsQueuedBeforeIt) {
  Loop loop;
  // By the time this job runs, drain() may already have taken the next one out of the queue. An
  // empty-looking queue is then not enough to run the answer at once, as that would put it ahead
  // of "queued earlier".
  loop.queue.post([&] { loop.queue.run_or_post([&] { loop.log.push_back("answer"); }, true); });
  loop.queue.post([&] { loop.log.push_back("queued earlier"); });
  loop.queue.drain();
  // Picks up the answer if the first drain left it for a later turn; only the order is fixed here.
  loop.queue.drain();
  EXPECT_EQ(loop.log, (std::vector<std::string>{"queued earlier", "answer"}));
  // Once drained, the main thread answers at once again.
  loop.queue.run_or_post([&] { loop.log.push_back("at once"); }, true);
  EXPECT_EQ(loop.log.back(), "at once");
}

std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // Goes in as the room in the buffer and comes back as the bytes written, to which the buffer is
  // then cut. Leftover bytes would otherwise follow the stream.
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(PageServer, ServesDecodedFilesOfTheAppOriginOnly) {
  auto page = compress("<html>page</html>");
  auto script = compress("console.log(1)");
  AssetSet assets{{{"/index.html", "text/html", page}, {"/assets/index-1.js", "text/javascript", script}},
                  "'sha256-abc='"};
  PageServer server(assets, "default-src 'self'");
  // The script hashes of the asset set are added to the given policy as a script-src of their own,
  // next to 'self'.
  EXPECT_EQ(server.content_security_policy(), "default-src 'self'; script-src 'self' 'sha256-abc='");

  struct Lookup {
    std::string uri;
    std::string body;  // empty: not found
  };
  // The bare origin and "/" both give /index.html, and a query or fragment is ignored. A path with
  // ".." is not resolved to a file, and a different scheme, a port or a longer host name finds
  // nothing.
  const Lookup lookups[] = {
      {"vostrel://localhost/index.html", "<html>page</html>"},
      {"vostrel://localhost/", "<html>page</html>"},
      {"vostrel://localhost", "<html>page</html>"},
      {"vostrel://localhost/index.html?x=1#top", "<html>page</html>"},
      {"vostrel://localhost/assets/index-1.js", "console.log(1)"},
      {"vostrel://localhost/assets/missing.js", ""},
      {"vostrel://localhost/../index.html", ""},
      {"vostrel://localhost.evil/index.html", ""},
      {"vostrel://localhost:8080/index.html", ""},
      {"vostrel://other/index.html", ""},
      {"http://localhost/index.html", ""},
  };
  // A lookup has three outcomes: an error for a file that cannot be decoded, a null pointer for
  // one that does not exist, and the file itself. Not found is therefore no error here.
  for (const auto& lookup : lookups) {
    auto file = server.find(lookup.uri);
    ASSERT_TRUE(file) << lookup.uri << ": " << file.error();
    if (lookup.body.empty())
      EXPECT_EQ(*file, nullptr) << lookup.uri;
    else {
      ASSERT_NE(*file, nullptr) << lookup.uri;
      EXPECT_EQ((*file)->bytes, lookup.body);
    }
  }
}

TEST(PageServer, NamesADamagedFileWhenAskedForIt) {
  std::vector<std::uint8_t> damaged = compress("<html>page</html>");
  // Half a stream cannot decode to its end, which is the damage the error must report. Building
  // the server still succeeds, and the fault appears only on lookup.
  damaged.resize(damaged.size() / 2);
  auto script = compress("console.log(1)");
  AssetSet assets{{{"/index.html", "text/html", damaged}, {"/assets/index-1.js", "text/javascript", script}},
                  ""};
  PageServer server(assets, "default-src 'self'");
  // The other files still answer; the damaged one is named each time it is asked for.
  auto good = server.find("vostrel://localhost/assets/index-1.js");
  ASSERT_TRUE(good && *good);
  EXPECT_EQ((*good)->bytes, "console.log(1)");
  // Asking twice makes sure the first failure does not leave behind an empty file or a "not found"
  // for the next request. The error names the file path, although the request was for "/".
  for (int ask = 0; ask < 2; ++ask) {
    auto page = server.find("vostrel://localhost/");
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error(), "the page file /index.html is damaged: not a whole brotli stream");
  }
}

// The origin must be followed by a slash or the end of the text; a plain prefix test would also
// accept localhostx. In localhost@evil the part before the @ is a user name and the host is evil.
TEST(AppOrigin, MatchesTheOriginExactly) {
  EXPECT_TRUE(is_app_origin("vostrel://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("vostrel://localhost"));
  EXPECT_FALSE(is_app_origin("vostrel://localhost@evil/"));
  EXPECT_FALSE(is_app_origin("vostrel://localhostx/"));
  EXPECT_FALSE(is_app_origin("http://127.0.0.1:1/"));
  EXPECT_FALSE(is_app_origin("about:blank"));
  EXPECT_FALSE(is_app_origin(""));
}

}  // namespace
}  // namespace vostrel::gtk
