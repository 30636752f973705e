// A child on a pseudo-terminal: output held until start, input and size reaching the child, the exit
// code (128 + the signal for a killed child), and stop hanging the child up.
#include <gtest/gtest.h>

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
  auto child = shell("stty -echo; read line; echo \"got:$line\"; trap 'stty size' WINCH; read again; exit 0");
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

TEST(PtyProcess, AMissingProgramFailsToSpawnWithTheSystemText) {
  auto started = PtyProcess::spawn(ProcessSpec{.program = "/nonexistent/program"}, 80, 24);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace vostrel
