/*
 * Checks the event loop: descriptor watches that end in readiness or at a deadline, and jobs
 * posted from other threads. Loop joins a PollLoop and a BlockingPool so that the same table of
 * cases runs against both ways of watching. The test thread is the loop thread, since jobs and
 * callbacks only run while it is inside run_until.
 */
#include "platform/main_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/blocking_pool.hpp"

namespace vostrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Watches on the poll loop itself, or through the default that waits on the blocking pool.
class Loop final : public MainLoop {
 public:
  explicit Loop(bool own_watches) : own_watches_(own_watches) {}
  void post_main(std::function<void()> job) override { loop.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { pool.spawn(std::move(job)); }
  void watch_fd(int fd, FdWait wait, Clock::time_point deadline, std::function<void(bool)> done) override {
    if (own_watches_) return loop.watch_fd(fd, wait, deadline, std::move(done));
    // Qualified so that the base class's version runs; a plain call would come back to this
    // override.
    MainLoop::watch_fd(fd, wait, deadline, std::move(done));
  }
  PollLoop loop;
  // Declared after loop and so destroyed before it, while the loop that pool jobs post to still
  // exists.
  BlockingPool pool;

 private:
  bool own_watches_;
};

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(ends), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

struct WatchCase {
  const char* name;
  bool own_watches;
  bool data_written;
  FdWait wait;
  bool ready;
  // A negative value puts the deadline in the past before the watch even starts.
  Clock::duration deadline_in = 50ms;
};

// A watch whose deadline has passed before it is looked at (a busy machine) still reports a ready descriptor.
TEST(MainLoopWatch, ReportsReadinessOrTheDeadlineOnTheLoopThread) {
  const WatchCase cases[] = {
      {"poll loop, readable", true, true, FdWait::Readable, true},
      {"poll loop, nothing to read", true, false, FdWait::Readable, false},
      {"poll loop, writable", true, false, FdWait::Writable, true},
      {"poll loop, readable after its deadline", true, true, FdWait::Readable, true, -1s},
      {"default, readable", false, true, FdWait::Readable, true},
      {"default, nothing to read", false, false, FdWait::Readable, false},
      {"default, readable after its deadline", false, true, FdWait::Readable, true, -1s},
      {"default, nothing to read after its deadline", false, false, FdWait::Readable, false, -1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop(c.own_watches);
    Pipe pipe;
    if (c.data_written) {
      ASSERT_EQ(::write(pipe.ends[1], "x", 1), 1);
    }
    // An empty pipe can be written at once, so the writable case needs no data.
    int fd = c.wait == FdWait::Readable ? pipe.ends[0] : pipe.ends[1];
    std::optional<bool> ready;
    auto loop_thread = std::this_thread::get_id();
    bool on_loop_thread = false;
    loop.post_main([&] {
      loop.watch_fd(fd, c.wait, Clock::now() + c.deadline_in, [&](bool is_ready) {
        ready = is_ready;
        on_loop_thread = std::this_thread::get_id() == loop_thread;
      });
    });
    // The 30 seconds only bound a hang; the wait ends as soon as the callback has set ready.
    ASSERT_TRUE(loop.loop.run_until([&] { return ready.has_value(); }, Clock::now() + 30s));
    EXPECT_EQ(*ready, c.ready);
    EXPECT_TRUE(on_loop_thread);
    // A watch answers once and must then be gone, whether it ended in readiness or at its
    // deadline.
    EXPECT_EQ(loop.loop.watch_count(), 0u);
  }
}

TEST(PollLoop, RunsJobsPostedFromOtherThreadsInOrderAndGivesUpAtItsBound) {
  PollLoop loop;
  std::vector<int> order;
  std::thread poster([&] {
    // Captures i by value, because the jobs run after the counter has moved on.
    for (int i = 0; i < 100; ++i) loop.post([&order, i] { order.push_back(i); });
  });
  // Joined first, so all 100 jobs are queued before the loop runs and only this thread touches
  // order.
  poster.join();
  ASSERT_TRUE(loop.run_until([&] { return order.size() == 100; }, Clock::now() + 30s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(loop.run_until([] { return false; }, Clock::now() + 20ms));
}

}  // namespace
}  // namespace vostrel
