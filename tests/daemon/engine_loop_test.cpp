// Requests whose exchange waits on the main loop (`request_on`): the same answers and retries as on a
// thread, no thread for the exchange itself, a deadline on every wait, and the gate of 16.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "daemon/engine_state.hpp"
#include "platform/blocking_pool.hpp"
#include "platform/main_loop.hpp"
#include "scripted_discovery.hpp"
#include "scripted_peer.hpp"

namespace vostrel::daemon {
namespace {

using testing::PeerReply;
using testing::ScriptedPeer;
using testing_support::on_port;
using testing_support::ReleaseAllAtEnd;
using testing_support::ScriptedDiscovery;
using End = PeerReply::End;
using namespace std::chrono_literals;

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied";

// A real loop and a real pool behind the interface the engine calls, with a count of pool jobs.
// That count is how a test tells an exchange that stayed on the loop from one that took a thread.
class TestLoop final : public MainLoop {
 public:
  void post_main(std::function<void()> job) override { loop.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override {
    ++spawned;
    pool.spawn(std::move(job));
  }
  void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                std::function<void(bool)> done) override {
    loop.watch_fd(fd, wait, deadline, std::move(done));
  }
  PollLoop loop;
  BlockingPool pool;
  std::atomic<int> spawned{0};
};

// Answers as they come, from the loop's thread or the pool's.
struct Answers {
  std::vector<Result<DaemonAnswer>> got;
  std::mutex mutex;
  std::condition_variable changed;
  // The lambda keeps a bare `this`, so the Answers must outlive the requests started with it. It
  // notifies while still holding the mutex: a waiter can't leave `wait_for` and destroy `changed`
  // before the notify is done.
  Engine::AnswerCallback callback() {
    return [this](Result<DaemonAnswer> answer) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(answer));
      changed.notify_all();
    };
  }
  // An answer that came before the call counts too, since the predicate is tested before sleeping.
  // False means 30 s passed with fewer than `count` answers.
  [[nodiscard]] bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return got.size() >= count; });
  }
};

// The main loop runs on a thread of its own, as the window's does; the test thread only posts to it.
struct LoopFixture : ::testing::Test {
  LoopFixture() {
    main_thread = std::thread([this] { loop.loop.run_until([this] { return stopping.load(); }); });
  }
  ~LoopFixture() override {
    // Set before the wake: a loop woken first could test the flag, find it false and go back to
    // sleep, and the join would hang. The join has to come before the members go, since destroying
    // a joinable std::thread ends the process.
    stopping = true;
    loop.loop.wake();
    main_thread.join();
  }
  std::shared_ptr<DaemonEngine> make_engine() {
    return std::static_pointer_cast<DaemonEngine>(Engine::create(found.discovery()));
  }
  // Posts the call so that `request_on` runs on the loop's thread, and returns without waiting.
  // The engine and the body are copied into the job, but `answers` is held by reference and
  // `method` as a pointer, so what they refer to must stay alive.
  void start(const std::shared_ptr<DaemonEngine>& engine, Answers& answers, const char* method,
             std::optional<std::string> body = std::nullopt) {
    loop.post_main(
        [=, this, &answers] { engine->request_on(loop, method, "/v1/x", body, answers.callback()); });
  }
  // Blocking form of `start`, for the test thread: on the loop's thread it would wait for a job
  // that can't run until it returns.
  Result<DaemonAnswer> request(const std::shared_ptr<DaemonEngine>& engine, const char* method,
                               std::optional<std::string> body = std::nullopt) {
    Answers answers;
    start(engine, answers, method, std::move(body));
    if (!answers.wait_for(1)) return fail("no answer within 30 s");
    std::lock_guard lock(answers.mutex);
    return std::move(answers.got[0]);
  }
  TestLoop loop;
  ScriptedDiscovery found;
  std::atomic<bool> stopping{false};
  std::thread main_thread;
};

// `connect` stores the record beforehand, so neither request needs discovery: the call count stays
// at 1 and the pool gets no job. The peer's one scripted reply serves both requests. `{"a":1}` is
// 7 bytes, hence the Content-Length at the end.
TEST_F(LoopFixture, AnswersWithoutAThreadOnceTheDaemonIsKnown) {
  ScriptedPeer peer({PeerReply{kOk}});
  found.results = {on_port(peer.port(), "secret")};
  auto engine = make_engine();
  ASSERT_TRUE(engine->connect().has_value());
  for (const char* method : {"GET", "POST"}) {
    auto answer =
        request(engine, method,
                std::string(method) == "POST" ? std::optional<std::string>("{\"a\":1}") : std::nullopt);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
  }
  EXPECT_EQ(loop.spawned.load(), 0) << "the exchange went to the blocking pool";
  EXPECT_EQ(found.calls.load(), 1);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("GET /v1/x HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("Authorization: Bearer secret\r\n"), std::string::npos) << requests[1];
  EXPECT_TRUE(requests[1].ends_with("Content-Length: 7\r\n\r\n{\"a\":1}")) << requests[1];
}

// More than the socket takes at once: the rest goes out as the loop says the socket is writable again.
TEST_F(LoopFixture, WritesABodyLargerThanTheSocketBufferInPieces) {
  ScriptedPeer peer({PeerReply{kOk}});
  found.results = {on_port(peer.port())};
  auto engine = make_engine();
  ASSERT_TRUE(engine->connect().has_value());
  // 8 << 20 is 8388608 bytes. The peer must see exactly that many after the blank line, so a piece
  // lost or sent twice fails the `ends_with` below.
  std::string body(8 << 20, 'x');
  auto answer = request(engine, "PUT", body);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "ok");
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(peer.requests()[0].ends_with("\r\n\r\n" + body));
  EXPECT_EQ(loop.spawned.load(), 0);
}

// No `connect` comes first, so the first request finds no record and needs one pool job. The old
// peer is still up when `current` turns false, so the move to the new one comes from the stale
// record, not from a failed attempt.
TEST_F(LoopFixture, DiscoversOnThePoolWhenNoRecordOrDaemonJsonChanged) {
  ScriptedPeer old_daemon({PeerReply{kOk}});
  ScriptedPeer new_daemon({PeerReply{kOk}});
  found.results = {on_port(old_daemon.port()), on_port(new_daemon.port(), "new")};
  auto engine = make_engine();
  ASSERT_TRUE(request(engine, "GET").has_value());
  EXPECT_EQ(loop.spawned.load(), 1);
  found.current = false;
  auto answer = request(engine, "GET");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(old_daemon.requests().size(), 1u);
  ASSERT_EQ(new_daemon.requests().size(), 1u);
  EXPECT_NE(new_daemon.requests()[0].find("Bearer new\r\n"), std::string::npos);
}

// `requests` is the number the peer sees in all, so 1 means that no second attempt was made.
struct RetryCase {
  const char* name;
  const char* method;
  PeerReply first;
  bool token_rotates;
  std::string answer_or_error;  // "200 ok", "401 denied" or the failure text
  std::size_t requests;
};

// The first attempt runs on the loop; the refresh and the single retry it needs run on the pool.
TEST_F(LoopFixture, RetriesAsOnAThread) {
  // A 401 gets a second attempt only under a different token, and then even for a POST. The
  // dropped GET is sent again but the DELETE isn't, since the daemon may have acted on it before
  // closing. The short body has 3 of its 9 bytes: an answer had begun, so this is an error and not
  // a drop.
  const RetryCase cases[] = {
      {"401 under a rotated token", "POST", PeerReply{kUnauthorized}, true, "200 ok", 2},
      {"401 under the same token", "GET", PeerReply{kUnauthorized}, false, "401 denied", 1},
      {"dropped GET", "GET", PeerReply{"", End::Reset}, false, "200 ok", 2},
      {"dropped DELETE", "DELETE", PeerReply{"", End::Close}, false,
       "the vostrel daemon: the daemon closed the connection without answering", 1},
      {"short body", "GET", PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}, false,
       "the vostrel daemon: the daemon's answer ended early", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({c.first, PeerReply{kOk}});
    found.calls = 0;
    found.results = {on_port(peer.port(), "a"), on_port(peer.port(), c.token_rotates ? "b" : "a")};
    auto engine = make_engine();
    ASSERT_TRUE(engine->connect().has_value());
    auto answer = request(engine, c.method,
                          std::string(c.method) == "GET" ? std::nullopt : std::optional<std::string>("{}"));
    std::string shown = answer ? std::to_string(answer->status) + " " + answer->body : answer.error();
    EXPECT_EQ(shown, c.answer_or_error);
    EXPECT_EQ(peer.requests().size(), c.requests);
  }
}

// The PUT is tried again, unlike a dropped DELETE, because a refused connection carried no
// request. In the second half the refresh finds the same closed port, so the second refusal
// becomes the error.
TEST_F(LoopFixture, ARefusedConnectRediscoversOnce) {
  ScriptedPeer restarted({PeerReply{kOk}});
  found.results = {on_port(testing::closed_port()), on_port(restarted.port())};
  auto engine = make_engine();
  ASSERT_TRUE(engine->connect().has_value());
  auto answer = request(engine, "PUT", "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(restarted.requests().size(), 1u);

  found.results = {on_port(testing::closed_port())};
  // Replaces the record of `restarted` left by the first half; with that one still stored, the GET
  // could be answered.
  ASSERT_TRUE(engine->connect().has_value());
  answer = request(engine, "GET");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the vostrel daemon is unreachable: Connection refused");
}

TEST_F(LoopFixture, ADaemonThatNeverAnswersTimesOutWhileTheLoopRunsOn) {
  ScriptedPeer silent({PeerReply{kOk, End::Hold}});
  found.results = {on_port(silent.port())};
  auto engine = make_engine();
  engine->request_timeout = 200ms;
  ASSERT_TRUE(engine->connect().has_value());
  ReleaseAllAtEnd release_all{silent};

  Answers answers;
  start(engine, answers, "POST", "{}");
  ASSERT_TRUE(silent.wait_for_held(1));
  // The main thread answers other work while the request waits.
  std::promise<void> other_job;
  loop.post_main([&] { other_job.set_value(); });
  EXPECT_EQ(other_job.get_future().wait_for(30s), std::future_status::ready);
  ASSERT_TRUE(answers.wait_for(1));
  std::lock_guard lock(answers.mutex);
  ASSERT_FALSE(answers.got[0].has_value());
  EXPECT_EQ(answers.got[0].error(), "the vostrel daemon: timed out");
  EXPECT_EQ(silent.requests().size(), 1u) << "a POST that timed out is not sent again";
}

TEST_F(LoopFixture, AdmitsSixteenAtATime) {
  ScriptedPeer peer({PeerReply{kOk, End::Hold}});
  found.results = {on_port(peer.port())};
  auto engine = make_engine();
  ASSERT_TRUE(engine->connect().has_value());
  ReleaseAllAtEnd release_all{peer};
  Answers answers;
  // `start` doesn't block, so one thread can send off all 17. The job count of 0 at the end shows
  // that waiting at the gate takes no pool thread either.
  for (int i = 0; i < 17; ++i) start(engine, answers, "GET");
  ASSERT_TRUE(peer.wait_for_held(16)) << peer.requests().size() << " requests reached the peer";
  // The 17th waits at the gate: it reaches the peer only once one of the 16 has ended.
  EXPECT_FALSE(peer.wait_for_requests(17, 200ms));
  peer.release(1);
  ASSERT_TRUE(peer.wait_for_requests(17)) << "the 17th request never passed the gate";
  // 15 of the first 16 are still held and the 17th now is as well: 15 + 1 = 16.
  peer.release(16);
  ASSERT_TRUE(answers.wait_for(17));
  std::lock_guard lock(answers.mutex);
  for (auto& answer : answers.got) EXPECT_TRUE(answer.has_value());
  EXPECT_EQ(loop.spawned.load(), 0);
}

}  // namespace
}  // namespace vostrel::daemon
