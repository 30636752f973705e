/*
 * Checks the blocking `request` and `connect` of the engine: what is refused at once, when
 * discovery runs again, which requests get a second attempt and which text a failure carries. Each
 * engine is built on a scripted discovery, whose `results` are handed out call by call, the last
 * one again when calls outnumber them. The records lead to a scripted peer on a local port, or to
 * a closed one. Besides the answer, the tests compare two counts, discovery calls and requests
 * that reached the peer, which together tell a refresh from a resend.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "daemon/engine.hpp"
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

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied";

// The closing CRLF belongs to the match, so `new` isn't found in a header that carries a longer
// token starting with it.
bool carries_token(const std::string& request, const std::string& token) {
  return request.find("Authorization: Bearer " + token + "\r\n") != std::string::npos;
}

struct RefusedCase {
  std::string method;
  std::string route;
  std::string error;
};

// If discovery ran first, its scripted failure would show up as the error and the call count would
// not be 0.
TEST(EngineRequest, RefusesMethodsAndRoutesBeforeAnythingElse) {
  ScriptedDiscovery found;
  found.results = {fail("must not be asked")};
  auto engine = Engine::create(found.discovery());
  // White space in a route would split the request line, and a newline would start a header line;
  // U+00A0 and U+0085 are refused as well. Methods are matched in exact case, and HEAD is turned
  // away though HTTP has it. `/v1` fails for want of the slash after it.
  const RefusedCase cases[] = {
      {"get", "/v1/meta", "not an HTTP method: get"},
      {"HEAD", "/v1/meta", "not an HTTP method: HEAD"},
      {"GET", "/v1", "not a daemon route: /v1"},
      {"GET", "/v2/meta", "not a daemon route: /v2/meta"},
      {"GET", "/v1/x?q=a b", "not a daemon route: /v1/x?q=a b"},
      {"GET", "/v1/x\ty", "not a daemon route: /v1/x\ty"},
      {"GET", "/v1/x\ny", "not a daemon route: /v1/x\ny"},
      {"GET", "/v1/x\u00a0y", "not a daemon route: /v1/x\u00a0y"},
      {"GET", "/v1/x\u0085y", "not a daemon route: /v1/x\u0085y"},
  };
  for (const auto& c : cases) {
    auto answer = engine->request(c.method, c.route, std::nullopt);
    ASSERT_FALSE(answer.has_value()) << c.route;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(found.calls.load(), 0);
  // The accepted neighbours of the rows above: the bare prefix, an escaped space and a non-ASCII
  // letter.
  for (std::string_view route : {"/v1/", "/v1/x?q=a%20b#frag/..", "/v1/é"})
    EXPECT_TRUE(check_route(route).has_value());
}

TEST(EngineRequest, FindsTheDaemonOnceAndSendsItsToken) {
  ScriptedPeer peer({PeerReply{kOk}});
  ScriptedDiscovery found;
  found.results = {on_port(peer.port(), "secret")};
  auto engine = Engine::create(found.discovery());
  for (int i = 0; i < 2; ++i) {
    auto answer = engine->request("GET", "/v1/meta", std::nullopt);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
  }
  EXPECT_EQ(found.calls.load(), 1);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_TRUE(carries_token(peer.requests()[1], "secret"));
}

// Both peers stay up, so it is `current` turning false that moves the second request, not a failed
// connection.
TEST(EngineRequest, RediscoversWhenDaemonJsonNoLongerMatches) {
  ScriptedPeer old_daemon({PeerReply{kOk}});
  ScriptedPeer new_daemon({PeerReply{kOk}});
  ScriptedDiscovery found;
  found.results = {on_port(old_daemon.port()), on_port(new_daemon.port(), "new")};
  auto engine = Engine::create(found.discovery());
  ASSERT_TRUE(engine->request("GET", "/v1/meta", std::nullopt).has_value());
  found.current = false;
  ASSERT_TRUE(engine->request("GET", "/v1/meta", std::nullopt).has_value());
  EXPECT_EQ(old_daemon.requests().size(), 1u);
  ASSERT_EQ(new_daemon.requests().size(), 1u);
  EXPECT_TRUE(carries_token(new_daemon.requests()[0], "new"));
}

TEST(EngineRequest, RetriesA401OnceWhenTheTokenChanged) {
  ScriptedPeer peer({PeerReply{kUnauthorized}, PeerReply{kOk}});
  ScriptedDiscovery found;
  found.results = {on_port(peer.port(), "old"), on_port(peer.port(), "new")};
  auto engine = Engine::create(found.discovery());
  auto answer = engine->request("POST", "/v1/x", "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_TRUE(carries_token(peer.requests()[0], "old"));
  EXPECT_TRUE(carries_token(peer.requests()[1], "new"));
}

// In the first half the refresh gives `tok` again, so the 401 is handed back without a resend. In
// the second, `b` differs from `a` and earns one more attempt; `c` is there for a third attempt to
// pick up, which must not come. The peer's count runs on through both halves: 1 + 2 = 3.
TEST(EngineRequest, GivesA401AsAnAnswerWhenTheTokenIsUnchangedOrOnTheSecondAttempt) {
  ScriptedPeer peer({PeerReply{kUnauthorized}});
  ScriptedDiscovery same;
  same.results = {on_port(peer.port(), "tok")};
  auto answer = Engine::create(same.discovery())->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(answer->body, "denied");
  EXPECT_EQ(peer.requests().size(), 1u);

  ScriptedDiscovery rotating;
  rotating.results = {on_port(peer.port(), "a"), on_port(peer.port(), "b"), on_port(peer.port(), "c")};
  answer = Engine::create(rotating.discovery())->request("GET", "/v1/meta", std::nullopt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 401);
  EXPECT_EQ(peer.requests().size(), 3u);
}

struct DroppedCase {
  const char* method;
  PeerReply first;
  std::string error;  // empty: the second attempt answers
};

// A GET can be repeated without harm, while a POST or DELETE may have been carried out before the
// connection went. The last row is no drop: 3 of 9 promised bytes arrived, and an answer that has
// begun isn't asked for again.
TEST(EngineRequest, RetriesOnlyAGetWhoseConnectionDropped) {
  const DroppedCase cases[] = {
      {"GET", PeerReply{"", End::Close}, ""},
      {"GET", PeerReply{"", End::Reset}, ""},
      {"POST", PeerReply{"", End::Close},
       "the vostrel daemon: the daemon closed the connection without answering"},
      {"DELETE", PeerReply{"", End::Reset}, "the vostrel daemon: Connection reset by peer"},
      {"GET", PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", End::Close},
       "the vostrel daemon: the daemon's answer ended early"},
  };
  for (const auto& c : cases) {
    ScriptedPeer peer({c.first, PeerReply{kOk}});
    ScriptedDiscovery found;
    found.results = {on_port(peer.port())};
    auto answer = Engine::create(found.discovery())->request(c.method, "/v1/x", std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << c.method << ": " << answer.error();
      EXPECT_EQ(answer->body, "ok");
      // One call finds the daemon, the other is the refresh. It returns the same record, which is
      // enough here, whereas a 401 needs a changed token.
      EXPECT_EQ(found.calls.load(), 2) << "a refresh before the second attempt";
      EXPECT_EQ(peer.requests().size(), 2u);
    } else {
      ASSERT_FALSE(answer.has_value()) << c.method;
      EXPECT_EQ(answer.error(), c.error);
      EXPECT_EQ(peer.requests().size(), 1u) << "sent once only";
    }
  }
}

// Nothing has been sent when a connection is refused, so even a PUT gets its second attempt. With
// `down`, the refresh leads to the same closed port, and the second refusal is reported.
TEST(EngineRequest, ARefusedConnectionRediscoversAndTriesOnce) {
  ScriptedPeer restarted({PeerReply{kOk}});
  ScriptedDiscovery found;
  found.results = {on_port(testing::closed_port()), on_port(restarted.port())};
  auto engine = Engine::create(found.discovery());
  auto answer = engine->request("PUT", "/v1/x", "{}");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(restarted.requests().size(), 1u);

  ScriptedDiscovery down;
  down.results = {on_port(testing::closed_port())};
  answer = Engine::create(down.discovery())->request("GET", "/v1/x", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "the vostrel daemon is unreachable: Connection refused");
}

// The first failure comes from the initial discovery, the second from the refresh after a refused
// connection. There the refresh's text replaces the refusal, so the caller learns why no daemon
// could be found.
TEST(EngineRequest, PassesDiscoveryFailuresOnWithoutAPrefix) {
  ScriptedDiscovery missing;
  missing.results = {
      fail("vostrel isn't installed in WSL (Debian): no `vostrel` on PATH or in ~/.local/bin")};
  auto answer = Engine::create(missing.discovery())->request("GET", "/v1/meta", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "vostrel isn't installed in WSL (Debian): no `vostrel` on PATH or in ~/.local/bin");

  ScriptedDiscovery after_refusal;
  after_refusal.results = {on_port(testing::closed_port()), fail("engine too old: x")};
  answer = Engine::create(after_refusal.discovery())->request("GET", "/v1/meta", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "engine too old: x");
}

// The record has a socket path but no port. It is handled like a refused connection: one refresh,
// which gives the same record, then the error, hence 2 calls.
TEST(EngineRequest, ASocketOnlyRecordIsOfNoUse) {
  ScriptedDiscovery found;
  found.results = {DaemonInfo{"/run/d.sock", std::nullopt, "t", "", 1}};
  auto answer = Engine::create(found.discovery())->request("GET", "/v1/meta", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "the vostrel daemon is unreachable: the daemon listens on no transport this app can use");
  EXPECT_EQ(found.calls.load(), 2);
}

// `connect` reports the failed discovery but leaves the stored record in place. The last request
// proves it: had it asked discovery, it would have failed with the same text.
TEST(EngineRequest, AFailedRefreshKeepsThePreviousRecord) {
  ScriptedPeer peer({PeerReply{kOk}});
  ScriptedDiscovery found;
  found.results = {on_port(peer.port())};
  auto engine = Engine::create(found.discovery());
  ASSERT_TRUE(engine->connect().has_value());
  found.results = {fail("WSL is gone")};
  auto connected = engine->connect();
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error(), "WSL is gone");
  EXPECT_TRUE(engine->request("GET", "/v1/meta", std::nullopt).has_value());
}

// No peer is started, so the version and pid come from the discovered record. An empty version is
// still written out, and the comparison of whole dumps fixes the order of the keys too.
TEST(EngineConnect, AnswersTheVersionAndPid) {
  ScriptedDiscovery found;
  found.results = {DaemonInfo{std::nullopt, 1, "t", "", 4242}};
  auto version = Engine::create(found.discovery())->connect();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(to_json(*version).dump(), R"({"version":"","pid":4242})");
  EXPECT_EQ(to_json(DaemonAnswer{404, "x\"y"}).dump(), R"({"status":404,"body":"x\"y"})");
}

TEST(EngineRequest, AdmitsSixteenAtATime) {
  ScriptedPeer peer({PeerReply{kOk, End::Hold}});
  ScriptedDiscovery found;
  found.results = {on_port(peer.port())};
  auto engine = Engine::create(found.discovery());
  // Declared after `engine`, which the request lambdas use by reference: these futures are
  // destroyed first, and the end of a std::async future waits for its thread.
  std::vector<std::future<Result<DaemonAnswer>>> requests;
  // Ends before the futures do, whose end waits for their requests: a failed check must not hang the test.
  ReleaseAllAtEnd release_all{peer};
  // `launch::async` forces a thread for each request. Under the default policy a call may be
  // deferred until `get`, and the peer would never hold 16.
  for (int i = 0; i < 16; ++i)
    requests.push_back(
        std::async(std::launch::async, [&] { return engine->request("GET", "/v1/x", std::nullopt); }));
  ASSERT_TRUE(peer.wait_for_held(16)) << peer.requests().size() << " requests reached the peer";
  requests.push_back(
      std::async(std::launch::async, [&] { return engine->request("GET", "/v1/x", std::nullopt); }));
  // The 17th waits at the gate: it reaches the peer only once one of the 16 has ended.
  EXPECT_FALSE(peer.wait_for_requests(17, std::chrono::milliseconds(200)));
  peer.release(1);
  // A release is seen by the held connection later; the 17th request arriving is the event to wait for.
  ASSERT_TRUE(peer.wait_for_requests(17)) << "the 17th request never passed the gate";
  EXPECT_EQ(peer.requests().size(), 17u);
  peer.release(16);
  for (auto& request : requests) {
    // Waiting with a limit before `get` turns a stuck request into a failed check.
    ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(request.get().has_value());
  }
}

}  // namespace
}  // namespace vostrel::daemon
