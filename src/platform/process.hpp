#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace vostrel {

enum class Stdio { Null, Pipe, Inherit };

// One process to start. The program is looked up on the parent's PATH when it holds no '/'. Children get
// only descriptors 0-2, default signal dispositions and an empty signal mask.
struct ProcessSpec {
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is the program itself
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  bool new_session = false;  // outlives the app's session and its terminal's hang-up
  // A terminal device the child opens as its standard streams and controlling terminal (in a session of
  // its own); the three modes above are then not used.
  std::optional<std::string> terminal;
};

// A started child. Its exit code is the process's own, or 128 + the signal that killed it. A child that is
// dropped without being waited for is reaped by a thread of its own, so none is left a zombie.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return pid_; }
  // Pipe ends owned by the child object (-1 when not piped); take_* hands one over to the caller.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // Without waiting: the exit code when the child has ended.
  Result<std::optional<int>> try_wait();
  Result<int> wait();
  Result<void> kill(int signal_number = 9);
  // Stops owning the child without stopping it; a thread reaps it when it ends.
  void release();

 private:
  friend Result<Child> start_process(const ProcessSpec& spec);
  Child() = default;
  void close_pipes();
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<int> exit_code_;
};

Result<Child> start_process(const ProcessSpec& spec);

struct ProcessOutput {
  int exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Why a run to completion ended without an exit code.
struct RunFailure {
  bool timed_out = false;
  std::string text;  // the system's text
};

// Runs with standard input on the null device and both outputs captured, up to `limit`; a child still
// running then is killed and reaped.
std::expected<ProcessOutput, RunFailure> run_to_completion(ProcessSpec spec, std::chrono::milliseconds limit);

// Starts argv[0] (looked up on PATH) with its standard streams on the null device and leaves it to
// itself; a thread reaps it. No shell is involved. Fails with the system's error text.
Result<void> spawn_detached(const std::vector<std::string>& argv);

int current_process_id();

// Where `program` is found on PATH, when it is.
std::optional<std::filesystem::path> find_on_path(const std::string& program);

}  // namespace vostrel
