/*
 * Drives `FdWatches` with real sockets and checks how a wait ends: true when the descriptor is
 * ready or hung up, false when its deadline passes. Callbacks store their answer in locals of the
 * test, and `turn_until` runs the default GLib context until those locals are filled. Answers
 * arrive from that context and not from inside `watch`, so a test that doesn't turn it would see
 * none.
 */
#include "platform/gtk/fd_watches.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace vostrel::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two connected ends: a byte written to `ends[1]` makes `ends[0]` readable. Both are closed with
// the object.
struct SocketPair {
  int ends[2];
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

// Turns the default main context until `done` holds; false if `limit` passed first.
bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  bool timed_out = false;
  // Besides setting the flag, this source wakes the blocking iteration below, which could
  // otherwise sleep for good when nothing else happens.
  guint limit_source = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A source that fired has removed itself, and removing it again would draw a GLib warning. One
  // that hasn't fired must go, as it points at a local of this call.
  if (!timed_out) g_source_remove(limit_source);
  // Asked once more, so a condition met in the same turn as the time limit still counts.
  return done();
}

TEST(FdWatches, EndsAWaitWhenItsDescriptorIsReadyOrItsDeadlinePasses) {
  FdWatches watches;
  SocketPair readable, quiet, writable;
  ASSERT_EQ(::write(readable.ends[1], "x", 1), 1);
  std::optional<bool> got_readable, got_quiet, got_writable;
  // Kept in a variable so that the end of the wait is compared with the very deadline passed to
  // `watch`.
  auto quiet_deadline = Clock::now() + 30ms;
  Clock::time_point quiet_ended;
  watches.watch(readable.ends[0], FdWait::Readable, Clock::now() + 5s,
                [&](bool ready) { got_readable = ready; });
  watches.watch(quiet.ends[0], FdWait::Readable, quiet_deadline, [&](bool ready) {
    got_quiet = ready;
    quiet_ended = Clock::now();
  });
  // A fresh socket has room in its send buffer, so this wait is ready without any preparation.
  watches.watch(writable.ends[0], FdWait::Writable, Clock::now() + 5s,
                [&](bool ready) { got_writable = ready; });
  // Never answered from inside `watch`.
  EXPECT_FALSE(got_readable || got_quiet || got_writable);
  ASSERT_TRUE(turn_until([&] { return got_readable && got_quiet && got_writable; }));
  EXPECT_TRUE(*got_readable);
  EXPECT_FALSE(*got_quiet);
  EXPECT_GE(quiet_ended, quiet_deadline);
  EXPECT_TRUE(*got_writable);
}

TEST(FdWatches, AHangUpCountsAsReady) {
  FdWatches watches;
  SocketPair pair;
  std::optional<bool> got;
  watches.watch(pair.ends[0], FdWait::Readable, Clock::now() + 5s, [&](bool ready) { got = ready; });
  ::shutdown(pair.ends[1], SHUT_WR);
  // The other end has stopped writing without sending a byte, so readiness here means end of file,
  // not data.
  ASSERT_TRUE(turn_until([&] { return got.has_value(); }));
  EXPECT_TRUE(*got);
}

TEST(FdWatches, AnEndedWaitCanBeginTheNextOnTheSameDescriptor) {
  FdWatches watches;
  SocketPair pair;
  std::vector<char> seen;
  // A named `std::function`, so the callback can pass itself to the next `watch`. It captures
  // locals by reference, and they must outlive the waits.
  std::function<void(bool)> on_ready = [&](bool ready) {
    ASSERT_TRUE(ready);
    char byte;
    ASSERT_EQ(::read(pair.ends[0], &byte, 1), 1);
    seen.push_back(byte);
    // After "a" the size is 1, so a new wait begins and "b" is written; after "b" it is 2 and "c"
    // follows; after "c" it is 3 and the chain ends.
    if (seen.size() < 3) {
      watches.watch(pair.ends[0], FdWait::Readable, Clock::now() + 5s, on_ready);
      ASSERT_EQ(::write(pair.ends[1], seen.size() == 1 ? "b" : "c", 1), 1);
    }
  };
  watches.watch(pair.ends[0], FdWait::Readable, Clock::now() + 5s, on_ready);
  ASSERT_EQ(::write(pair.ends[1], "a", 1), 1);
  ASSERT_TRUE(turn_until([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<char>{'a', 'b', 'c'}));
}

TEST(FdWatches, ADescriptorTheSetRefusesStillGetsItsWait) {
  FdWatches watches;
  SocketPair pair;
  ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
  std::optional<bool> first, second;
  // The same descriptor twice: the set holds it once, the second wait goes on a source of its own.
  watches.watch(pair.ends[0], FdWait::Readable, Clock::now() + 5s, [&](bool ready) { first = ready; });
  watches.watch(pair.ends[0], FdWait::Readable, Clock::now() + 5s, [&](bool ready) { second = ready; });
  // Neither callback reads the byte, so the descriptor stays readable until both waits have ended.
  ASSERT_TRUE(turn_until([&] { return first && second; }));
  EXPECT_TRUE(*first && *second);
}

}  // namespace
}  // namespace vostrel::gtk
