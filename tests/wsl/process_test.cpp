// The process layer under the WSL runner: captured output, environment, the time limit, descriptors and
// sessions of children, and exit codes of killed children.
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.hpp"

namespace vostrel {
namespace {

// Runs a script through `sh -c`, so that one line can act out the behaviour a test needs from a
// child.
ProcessSpec shell(std::string script) {
  return ProcessSpec{.program = "sh", .args = {"-c", std::move(script)}};
}

TEST(RunToCompletion, CapturesBothOutputsTheEnvironmentAndTheExitCode) {
  ::setenv("VOSTREL_TEST_REMOVED", "x", 1);
  // `${NAME-gone}` falls back to "gone" just when the variable is unset. A variable left in place
  // but emptied would print nothing and fail the test.
  auto spec = shell(
      "printf 'out:%s:%s:%s' \"$ADDED\" \"${VOSTREL_TEST_REMOVED-gone}\" \"$PWD\"; echo err >&2; exit 7");
  spec.env_set = {{"ADDED", "a b"}};
  spec.env_unset = {"VOSTREL_TEST_REMOVED"};
  spec.cwd = "/tmp";
  auto run = run_to_completion(spec, std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->exit_code, 7);
  EXPECT_EQ(run->stdout_bytes, "out:a b:gone:/tmp");
  EXPECT_EQ(run->stderr_bytes, "err\n");
}

TEST(RunToCompletion, GivesUpAtItsLimitAndStopsTheChild) {
  // `exec` replaces the shell, so the sleeping process is the direct child and no grandchild. It
  // would run for 30 seconds against a limit of 300 ms.
  auto run = run_to_completion(shell("echo started; exec sleep 30"), std::chrono::milliseconds(300));
  ASSERT_FALSE(run.has_value());
  EXPECT_TRUE(run.error().timed_out);
}

TEST(RunToCompletion, ReportsAKilledChildAs128PlusTheSignal) {
  auto run = run_to_completion(shell("kill -TERM $$"), std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value());
  // The shell sends SIGTERM, signal 15, to itself: 128 + 15 = 143.
  EXPECT_EQ(run->exit_code, 128 + 15);
}

TEST(StartProcess, GivesChildrenOnlyTheStandardDescriptors) {
  int inherited = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // At 3 or above it isn't one of the standard three, so it would show up as an extra number in
  // the child's list.
  ASSERT_GE(inherited, 3);
  // `$$` is the shell's own process id even inside the pipeline, so `ls` lists the shell's
  // descriptors and not the one it opens itself to read the directory. `tr` turns the line ends
  // into spaces, hence the trailing space expected.
  auto run = run_to_completion(shell("ls /proc/$$/fd | tr '\\n' ' '"), std::chrono::seconds(30));
  ::close(inherited);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes, "0 1 2 ");
}

TEST(StartProcess, StartsAnOwnSessionWhenAsked) {
  // The sixth field of /proc/PID/stat is the session id, so five fields are skipped. It equals the
  // process id just when the process leads its own session.
  auto spec = shell("read -r _ _ _ _ _ session _ < /proc/$$/stat; [ \"$session\" = $$ ] && printf own");
  spec.new_session = true;
  auto run = run_to_completion(spec, std::chrono::seconds(30));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->stdout_bytes, "own");
}

TEST(StartProcess, AnswersWithoutWaitingAndFailsForAMissingProgram) {
  auto started =
      start_process(ProcessSpec{.program = "sh", .args = {"-c", "read -r line"}, .stdin_mode = Stdio::Pipe});
  ASSERT_TRUE(started.has_value());
  auto ended = started->try_wait();
  ASSERT_TRUE(ended.has_value());
  // Two layers: the outer value says the query worked, the empty inner one that the child still
  // runs. It blocks in `read` as long as the pipe is open.
  EXPECT_FALSE(ended->has_value());
  ::close(started->take_stdin());
  // Closing the pipe gives `read` an end of file; it returns 1, and as the last command that
  // becomes the shell's exit code.
  EXPECT_EQ(started->wait().value(), 1);
  auto missing = start_process(ProcessSpec{.program = "no-such-program-here"});
  ASSERT_FALSE(missing.has_value());
  // The failure comes from the start itself with the system's text, not later as a child's exit
  // code.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(LocalPaths, ReadTheDistributionsShareAsThisMachine) {
  // The share name and the distribution are dropped and the backslashes turned round; a path that
  // is already local stays as it is.
  EXPECT_EQ(local_path_of("\\\\wsl$\\Debian\\home\\u\\.vostrel\\daemon.json"),
            "/home/u/.vostrel/daemon.json");
  EXPECT_EQ(local_path_of("/tmp/x"), "/tmp/x");
}

}  // namespace
}  // namespace vostrel
