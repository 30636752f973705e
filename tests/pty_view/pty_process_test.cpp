// A child on a pseudo-terminal: output held until start, input and size reaching the child, the exit
// code (128 + the signal for a killed child), and stop hanging the child up.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/pty.hpp"
#include "support.hpp"

namespace vostrel {
namespace {

struct Collected {
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  std::optional<int> exit_code;

  PtyProcess::Handlers handlers() {
    return {.output =
                [this](std::string_view bytes) {
                  std::lock_guard lock(mutex);
                  output += bytes;
                  changed.notify_all();
                },
            .exit =
                [this](int code) {
                  std::lock_guard lock(mutex);
                  exit_code = code;
                  changed.notify_all();
                }};
  }
  bool wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(15), done);
  }
};

std::unique_ptr<PtyProcess> shell(const std::string& script, std::uint16_t cols = 80,
                                  std::uint16_t rows = 24) {
  auto started = PtyProcess::spawn(ProcessSpec{.program = "sh", .args = {"-c", script}}, cols, rows);
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(*started) : nullptr;
}

TEST(PtyProcess, RunsOnItsOwnTerminalAtTheAskedSizeAndEndsWithItsCode) {
  Collected seen;
  auto child = shell("tty -s && stty size; exit 3", 91, 17);
  child->start(seen.handlers());
  ASSERT_TRUE(seen.wait([&] { return seen.exit_code.has_value(); }));
  EXPECT_EQ(seen.output, "17 91\r\n");
  EXPECT_EQ(*seen.exit_code, 3);
  EXPECT_FALSE(child->write("late"));
}

TEST(PtyProcess, TakesInputAndFollowsResizes) {
  Collected seen;
  // The trap is set before "got:" shows, so the resize can't come before the shell is ready for it.
  auto child = shell("trap 'stty size' WINCH; stty -echo; read line; echo \"got:$line\"; read again; exit 0");
  EXPECT_TRUE(child->write("hello\n"));  // queued before start, delivered after
  child->start(seen.handlers());
  ASSERT_TRUE(seen.wait([&] { return seen.output.find("got:hello") != std::string::npos; }));
  child->resize(120, 40);
  ASSERT_TRUE(seen.wait([&] { return seen.output.find("40 120") != std::string::npos; }));
  child->write("\n");
  ASSERT_TRUE(seen.wait([&] { return seen.exit_code.has_value(); }));
  EXPECT_EQ(*seen.exit_code, 0);
}

TEST(PtyProcess, AChildKilledByASignalReports128PlusTheSignal) {
  Collected seen;
  auto child = shell("kill -TERM $$");
  child->start(seen.handlers());
  ASSERT_TRUE(seen.wait([&] { return seen.exit_code.has_value(); }));
  EXPECT_EQ(*seen.exit_code, 128 + 15);
}

TEST(PtyProcess, HoldsOutputUntilStartAndStopHangsTheChildUp) {
  Collected seen;
  auto child = shell("echo early; exec sleep 30");
  int pid = child->pid();
  child->stop();
  child->start(seen.handlers());  // after stop: nothing is delivered
  // The hung-up child ends; the background reaper collects it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(::kill(pid, 0), 0);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.output, "");
  EXPECT_FALSE(seen.exit_code);
}

// Whether the process sits in a write(2) to its standard output: its terminal is full.
bool blocked_writing(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  in >> number >> fd;
  return number == "1" && fd == "0x1";
}

// Whether the process still holds its standard output open: an ended one has let go of every descriptor
// before its terminal hangs up.
bool holds_output(int pid) {
  std::error_code error;
  return std::filesystem::is_symlink("/proc/" + std::to_string(pid) + "/fd/1", error);
}

// With its window full the pump leaves the terminal unread even when the child is stuck on a full terminal;
// given some back, it reads on to the child's last byte. Only once the child has ended (its terminal hung
// up) is the little it left read with the window full.
TEST(PtyProcess, StopsReadingWhileTooMuchOutputIsOutAndResumesWhenTaken) {
  constexpr std::size_t kWindow = 64 * 1024;
  constexpr std::size_t kTotal = 8000000;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t handed = 0, given_back = 0, overshoots = 0, read_after_end = 0;
  int resizes = 0;
  std::optional<int> exit_code;
  auto child = shell("exec head -c " + std::to_string(kTotal) + " /dev/zero");
  PtyProcess* pty = child.get();
  const int pid = pty->pid();
  auto wait = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  };
  child->start({.output =
                    [&](std::string_view bytes) {
                      std::lock_guard lock(mutex);
                      // Read although the window was full: a fault, unless the child has ended.
                      if (handed - given_back >= kWindow) ++(holds_output(pid) ? overshoots : read_after_end);
                      handed += bytes.size();
                      changed.notify_all();
                    },
                .exit =
                    [&](int code) {
                      std::lock_guard lock(mutex);
                      exit_code = code;
                      changed.notify_all();
                    },
                .resized =
                    [&](std::uint16_t, std::uint16_t) {
                      std::lock_guard lock(mutex);
                      ++resizes;
                      changed.notify_all();
                    },
                .output_window = kWindow});
  ASSERT_TRUE(wait([&] { return handed >= kWindow; }));
  // The child stuck on its full terminal has output to read; two turns of the pump (each resize is one)
  // must read none of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!blocked_writing(pty->pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(blocked_writing(pty->pid()));
  std::size_t before = [&] {
    std::lock_guard lock(mutex);
    return handed;
  }();
  pty->resize(81, 24);
  pty->resize(82, 24);
  ASSERT_TRUE(wait([&] { return resizes >= 1; }));
  pty->resize(83, 24);
  ASSERT_TRUE(wait([&] { return resizes >= 2; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(handed, before);
  }
  for (;;) {
    std::size_t out;
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return exit_code || handed - given_back >= kWindow; }));
      if (exit_code) break;
      out = handed - given_back;
      given_back = handed;  // counted before the pump may read again
    }
    pty->output_taken(out);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(overshoots, 0u);
  EXPECT_LE(read_after_end, 1u);
  EXPECT_EQ(handed, kTotal);
  EXPECT_EQ(*exit_code, 0);
}

TEST(PtyProcess, WatchesAnotherProcessUntilItEnds) {
  Collected seen;
  auto child = shell("exec sleep 30");
  auto other = start_process(ProcessSpec{.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(other);
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
  auto handlers = seen.handlers();
  handlers.watched_ended = [&] {
    std::lock_guard lock(mutex);
    ++ended;
    changed.notify_all();
  };
  child->start(std::move(handlers));
  child->watch(other->pid());
  ASSERT_TRUE(other->kill(SIGTERM));
  (void)other->wait();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return ended == 1; }));
  lock.unlock();
  child->watch(other->pid());  // gone already: told at once
  lock.lock();
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(15), [&] { return ended == 2; }));
}

// A loop that reads terminals, as the app's main loop does. Like the GTK host's (descriptor watches at a
// higher priority than posted work), a ready descriptor is dispatched before any queued job, so a reader
// that re-armed its watch at once after each read would never let a job run.
class TestLoop final : public MainLoop {
 public:
  TestLoop() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~TestLoop() override { ::close(wake_fd_); }
  void post_main(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake();
  }
  void spawn_blocking(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
  void watch_fd(int fd, FdWait wait, std::chrono::steady_clock::time_point deadline,
                std::function<void(bool)> done) override {
    watches_.push_back({{fd, static_cast<short>(wait == FdWait::Readable ? POLLIN : POLLOUT), 0},
                        deadline,
                        std::move(done)});
  }
  // From any thread: look at the condition again.
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  std::size_t watch_count() const { return watches_.size(); }

  // Runs until `done` holds; false after the bound.
  bool run(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    using Clock = std::chrono::steady_clock;
    const auto give_up = Clock::now() + bound;
    for (;;) {
      if (done()) return true;
      auto now = Clock::now();
      if (now >= give_up) return false;
      bool have_jobs;
      {
        std::lock_guard lock(mutex_);
        have_jobs = !jobs_.empty();
      }
      auto next = give_up;
      std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}};
      for (const auto& watch : watches_) {
        fds.push_back(watch.polled);
        next = std::min(next, watch.deadline);
      }
      int timeout = have_jobs ? 0
                              : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                                     std::max(next - now, Clock::duration::zero()))
                                                     .count());
      ::poll(fds.data(), fds.size(), timeout);
      if (fds[0].revents) {
        std::uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
      std::vector<std::pair<std::function<void(bool)>, bool>> ready;
      now = Clock::now();
      for (std::size_t i = watches_.size(); i-- > 0;) {
        bool is_ready = fds[i + 1].revents != 0;
        if (!is_ready && now < watches_[i].deadline) continue;
        ready.emplace_back(std::move(watches_[i].done), is_ready);
        watches_.erase(watches_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      for (auto& [callback, is_ready] : ready) callback(is_ready);
      if (!ready.empty()) continue;
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) continue;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

 private:
  struct Watch {
    pollfd polled;
    std::chrono::steady_clock::time_point deadline;
    std::function<void(bool)> done;
  };
  int wake_fd_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Watch> watches_;
};

// The descriptors of this process that are pseudo-terminal masters.
std::set<int> terminal_masters() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == "/dev/ptmx")
      found.insert(std::stoi(entry.path().filename().string()));
  }
  return found;
}

TEST(PtyProcessOnALoop, ReadsOnTheLoopThreadAndReportsTheExitAfterTheLastOutput) {
  TestLoop loop;
  const auto loop_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::string output;
  std::optional<int> exit_code;
  std::string output_at_exit;
  bool output_elsewhere = false;
  auto child = shell("stty -echo; echo ready; read line; echo \"got:$line\"; exit 4");
  child->start({.output =
                    [&](std::string_view bytes) {
                      std::lock_guard lock(mutex);
                      output_elsewhere |= std::this_thread::get_id() != loop_thread;
                      output += bytes;
                    },
                .exit =
                    [&](int code) {
                      {
                        std::lock_guard lock(mutex);
                        exit_code = code;
                        output_at_exit = output;
                      }
                      loop.wake();
                    },
                .reader = &loop});
  ASSERT_TRUE(loop.run([&] {
    std::lock_guard lock(mutex);
    return output == "ready\r\n";
  }));
  EXPECT_TRUE(child->write("hello\n"));
  ASSERT_TRUE(loop.run([&] {
    std::lock_guard lock(mutex);
    return exit_code.has_value();
  }));
  EXPECT_FALSE(output_elsewhere);
  EXPECT_EQ(output_at_exit, "ready\r\ngot:hello\r\n");
  EXPECT_EQ(*exit_code, 4);
}

// A child printing without pause keeps its terminal ready: the loop reads at most its bound before work
// queued on it meanwhile runs, however the output is cut into pieces. Each job posted below notes how
// much was read between its post and its run.
TEST(PtyProcessOnALoop, ABurstOfOutputLetsTheLoopRunBetweenBoundedReads) {
  constexpr std::size_t kTotal = 4000000, kBound = 8192;
  TestLoop loop;
  std::size_t total = 0, most_before_job = 0, largest_piece = 0;
  bool job_queued = false;
  std::atomic<bool> ended = false;
  auto child = shell("exec head -c " + std::to_string(kTotal) + " /dev/zero");
  child->start({.output =
                    [&](std::string_view bytes) {
                      total += bytes.size();
                      largest_piece = std::max(largest_piece, bytes.size());
                      if (job_queued) return;
                      job_queued = true;
                      loop.post_main([&, posted_at = total] {
                        most_before_job = std::max(most_before_job, total - posted_at);
                        job_queued = false;
                      });
                    },
                .exit =
                    [&](int) {
                      ended = true;
                      loop.wake();
                    },
                .reader = &loop,
                .read_between_yields = kBound});
  ASSERT_TRUE(loop.run([&] { return ended.load(); }));
  EXPECT_EQ(total, kTotal);
  EXPECT_LE(largest_piece, kBound);
  EXPECT_LE(most_before_job, kBound);
}

// The window bounds a loop's reads as it bounds the pump's: full, the terminal is left unread (the child
// blocks on it); given some back, reading goes on to the child's last byte.
TEST(PtyProcessOnALoop, StopsReadingWhileTheWindowIsFullAndResumesWhenTaken) {
  constexpr std::size_t kWindow = 64 * 1024;
  constexpr std::size_t kTotal = 2000000;
  TestLoop loop;
  std::size_t handed = 0, given_back = 0, overshoots = 0;
  std::atomic<bool> ended = false;
  auto child = shell("exec head -c " + std::to_string(kTotal) + " /dev/zero");
  PtyProcess* pty = child.get();
  child->start({.output =
                    [&](std::string_view bytes) {
                      if (handed - given_back >= kWindow) ++overshoots;
                      handed += bytes.size();
                    },
                .exit =
                    [&](int) {
                      ended = true;
                      loop.wake();
                    },
                .output_window = kWindow,
                .reader = &loop});
  ASSERT_TRUE(loop.run([&] { return handed >= kWindow; }));
  // Turns of the loop while the child sits blocked on its full terminal read nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!blocked_writing(pty->pid()) && std::chrono::steady_clock::now() < deadline)
    loop.run([] { return false; }, std::chrono::milliseconds(5));
  ASSERT_TRUE(blocked_writing(pty->pid()));
  std::size_t before = handed;
  loop.run([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(handed, before);
  EXPECT_EQ(loop.watch_count(), 0u);
  // Given back from another thread, as the page's deliveries complete.
  while (!ended) {
    std::size_t out = handed - given_back;
    given_back = handed;
    std::thread([pty, out] { pty->output_taken(out); }).join();
    ASSERT_TRUE(loop.run([&] { return ended || handed - given_back >= kWindow; }));
  }
  EXPECT_EQ(overshoots, 0u);
  EXPECT_EQ(handed, kTotal);
}

// A process stopped while the loop still watches its terminal: the watch ends with the hung-up child and
// takes the terminal with it; nothing is handed on after the stop.
TEST(PtyProcessOnALoop, StoppedWhileAWatchIsPendingHandsNothingOnAndClosesTheTerminal) {
  TestLoop loop;
  auto before = terminal_masters();
  bool called = false;
  auto child = shell("echo ready; exec sleep 30");
  std::set<int> masters;
  std::ranges::set_difference(terminal_masters(), before, std::inserter(masters, masters.begin()));
  ASSERT_EQ(masters.size(), 1u);
  child->start({.output = [&](std::string_view) { called = true; },
                .exit = [&](int) { called = true; },
                .reader = &loop});
  ASSERT_TRUE(loop.run([&] { return called && loop.watch_count() == 1; }));
  called = false;
  child->stop();
  child.reset();
  ASSERT_TRUE(loop.run([&] { return loop.watch_count() == 0; }));
  EXPECT_FALSE(called);
  // The last holder of the terminal (the watch or the ending pump thread) closes it.
  auto open = [&] { return terminal_masters().contains(*masters.begin()); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (open() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(open());
}

TEST(PtyProcess, AMissingProgramFailsToSpawnWithTheSystemText) {
  auto started = PtyProcess::spawn(ProcessSpec{.program = "/nonexistent/program"}, 80, 24);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace vostrel
