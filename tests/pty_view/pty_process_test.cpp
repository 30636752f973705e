// A child on a pseudo-terminal: output held until start, input and size reaching the child, the exit
// code (128 + the signal for a killed child), and stop hanging the child up.
#include <gtest/gtest.h>

#include <fstream>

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

// With its window full the pump leaves the terminal unread even when the child is stuck on a full terminal;
// given some back, it reads on to the child's last byte.
TEST(PtyProcess, StopsReadingWhileTooMuchOutputIsOutAndResumesWhenTaken) {
  constexpr std::size_t kWindow = 64 * 1024;
  constexpr std::size_t kTotal = 8000000;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t handed = 0, given_back = 0, overshoots = 0;
  int resizes = 0;
  std::optional<int> exit_code;
  auto child = shell("exec head -c " + std::to_string(kTotal) + " /dev/zero");
  PtyProcess* pty = child.get();
  auto wait = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), done);
  };
  child->start({.output =
                    [&](std::string_view bytes) {
                      std::lock_guard lock(mutex);
                      if (handed - given_back >= kWindow) ++overshoots;  // read although the window was full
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

TEST(PtyProcess, AMissingProgramFailsToSpawnWithTheSystemText) {
  auto started = PtyProcess::spawn(ProcessSpec{.program = "/nonexistent/program"}, 80, 24);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace vostrel
