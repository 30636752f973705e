/*
 * Starts child processes with posix_spawnp and sees that they are reaped. start_process turns a
 * ProcessSpec into an environment, arguments, file actions and attributes, and returns a Child
 * that owns the pid and our pipe ends. Either try_wait() or wait() collects the exit status and
 * keeps the code, or release() passes the pid to a detached thread that does. run_to_completion
 * drains both outputs before it waits for the exit, while spawn_detached releases its child at
 * once.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vostrel {
namespace {

// Resetting to -1 makes a second call harmless; by then the number may belong to another file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Takes the pid by value, as the Child it came from may be gone long before the process ends.
void reap_in_background(int pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Inherited entries named in env_unset or env_set are dropped, then env_set is appended. With A=1
// inherited and A set to 2, the child sees only A=2; a name in both lists ends up set.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  auto replaced = [&](std::string_view entry) {
    auto name = entry.substr(0, entry.find('='));
    for (const auto& unset : spec.env_unset)
      if (name == unset) return true;
    for (const auto& [set, value] : spec.env_set)
      if (name == set) return true;
    return false;
  };
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!replaced(*entry)) result.emplace_back(*entry);
  for (const auto& [name, value] : spec.env_set) result.push_back(name + "=" + value);
  return result;
}

// Both ends close-on-exec; the child's end is dup2'ed onto its standard stream, which clears the flag.
Result<std::pair<int, int>> make_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return std::pair{ends[0], ends[1]};
}

}  // namespace

Child::Child(Child&& other) noexcept {
  *this = std::move(other);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Lets go of the current child first: its pipes are closed and, if it wasn't waited for, a
    // thread takes over reaping it.
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    // Moving an optional would leave the source engaged, so it is emptied explicitly.
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  release();
}

int Child::take_stdin() {
  return std::exchange(stdin_fd_, -1);
}
int Child::take_stdout() {
  return std::exchange(stdout_fd_, -1);
}
int Child::take_stderr() {
  return std::exchange(stderr_fd_, -1);
}

void Child::close_pipes() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

Result<std::optional<int>> Child::try_wait() {
  // A pid can be reaped only once, so later calls answer from the stored code.
  if (exit_code_) return exit_code_;
  int status = 0;
  pid_t done;
  do done = waitpid(pid_, &status, WNOHANG);
  while (done < 0 && errno == EINTR);
  if (done < 0) return fail(std::strerror(errno));
  // Zero means the child is still running: a success holding no code, distinct from a failed wait.
  if (done == 0) return std::optional<int>{};
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

Result<int> Child::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  pid_t done;
  do done = waitpid(pid_, &status, 0);
  while (done < 0 && errno == EINTR);
  if (done < 0) return fail(std::strerror(errno));
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

Result<void> Child::kill(int signal_number) {
  // Once reaped, the pid may be reused by an unrelated process, so nothing is signalled and the
  // call succeeds.
  if (exit_code_) return {};
  if (::kill(pid_, signal_number) != 0) return fail(std::strerror(errno));
  return {};
}

void Child::release() {
  close_pipes();
  // No thread is needed for an empty or moved-from object (pid -1) or a child already reaped.
  if (pid_ > 0 && !exit_code_) reap_in_background(pid_);
  pid_ = -1;
  exit_code_.reset();
}

Result<Child> start_process(const ProcessSpec& spec) {
  std::vector<std::string> env_text = child_environment(spec);
  std::vector<char*> env;
  // Pointers are taken only after env_text is complete, since growth could move the strings. It
  // and argv_text must stay alive and unchanged until the spawn call returns.
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text{spec.program};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Takes our pipe ends as they are made, so an early return closes them through its destructor;
  // pid_ stays -1 until the spawn succeeds, so nothing is reaped.
  Child child;
  // The child's pipe ends, closed here whether or not the spawn works. A write end left open in
  // this process would keep reads of our end from reaching end of file.
  std::vector<int> child_ends;
  auto close_child_ends = [&] {
    for (int fd : child_ends) ::close(fd);
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::pair<Stdio, int> streams[] = {
      {spec.stdin_mode, 0}, {spec.stdout_mode, 1}, {spec.stderr_mode, 2}};
  // Inherit matches neither branch, so that stream stays the parent's own descriptor.
  for (auto [mode, fd] : streams) {
    if (spec.terminal) break;
    if (mode == Stdio::Null) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (mode == Stdio::Pipe) {
      auto ends = make_pipe();
      if (!ends) {
        posix_spawn_file_actions_destroy(&actions);
        close_child_ends();
        return fail(ends.error());
      }
      auto [read_end, write_end] = *ends;
      // Standard input runs the other way: we write and the child reads.
      int ours = fd == 0 ? write_end : read_end;
      int theirs = fd == 0 ? read_end : write_end;
      (fd == 0 ? child.stdin_fd_ : fd == 1 ? child.stdout_fd_ : child.stderr_fd_) = ours;
      child_ends.push_back(theirs);
      posix_spawn_file_actions_adddup2(&actions, theirs, fd);
    }
  }
  if (spec.terminal) {
    // Opened after setsid() (glibc runs it before the file actions), so it becomes the controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, spec.terminal->c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
  }
  // Actions run in the order they were added, so this must follow the dup2 calls, whose source
  // descriptors it closes.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals and the blocked mask would otherwise survive the exec and reach the child.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (spec.new_session || spec.terminal) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);

  pid_t pid = 0;
  // The error comes back as the return value, not through errno.
  int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close_child_ends();
  if (error != 0) {
    child.close_pipes();
    return fail(std::strerror(error));
  }
  child.pid_ = pid;
  return child;
}

std::expected<ProcessOutput, RunFailure> run_to_completion(ProcessSpec spec,
                                                           std::chrono::milliseconds limit) {
  spec.stdin_mode = Stdio::Null;
  spec.stdout_mode = Stdio::Pipe;
  spec.stderr_mode = Stdio::Pipe;
  auto started = start_process(spec);
  if (!started) return std::unexpected(RunFailure{false, started.error()});
  Child child = std::move(*started);
  // One deadline covers both reading the output and waiting for the exit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto remaining_ms = [&] {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Never negative, because poll() takes a negative timeout as waiting forever.
    return std::max<long>(0, left.count());
  };
  auto give_up = [&]() -> std::expected<ProcessOutput, RunFailure> {
    (void)child.kill();
    // The kill comes first, so the reaping thread that release() starts has a dying child to wait
    // for. Output gathered so far is dropped.
    child.release();
    return std::unexpected(RunFailure{true, "it didn't finish"});
  };

  ProcessOutput output;
  int out_fd = child.stdout_fd(), err_fd = child.stderr_fd();
  bool out_open = true, err_open = true;
  char buffer[16384];
  while (out_open || err_open) {
    // Both pipes are polled together: draining one to its end first could leave the child blocked
    // on the other, full one.
    pollfd fds[2];
    int count = 0;
    if (out_open) fds[count++] = {out_fd, POLLIN, 0};
    if (err_open) fds[count++] = {err_fd, POLLIN, 0};
    int ready = poll(fds, count, static_cast<int>(std::min<long>(remaining_ms(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(RunFailure{false, std::strerror(errno)});
    if (ready == 0) return give_up();
    for (int i = 0; i < count; ++i) {
      // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // then returns 0.
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == out_fd;
      // A read error ends that stream just as end of file does; what was read before is kept.
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? output.stdout_bytes : output.stderr_bytes).append(buffer, static_cast<std::size_t>(got));
    }
  }
  // Both pipes are closed; a child that closed them early still gets the rest of the limit to exit.
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) return std::unexpected(RunFailure{false, ended.error()});
    if (*ended) {
      output.exit_code = **ended;
      return output;
    }
    if (remaining_ms() == 0) return give_up();
    // waitpid() has no timeout, so the exit is checked for every 2 ms or so until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int current_process_id() {
  return static_cast<int>(::getpid());
}

std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  // A name with a slash is returned as it is, without checking that it exists.
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry means the current folder: "/usr/bin::/bin" searches /usr/bin, then ".", then
    // /bin.
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // Folders can pass X_OK as well, so they are ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  // Must come before argv[0] and begin() + 1, which need at least one element.
  if (argv.empty()) return fail("no program to start");
  auto child = start_process(ProcessSpec{.program = argv[0], .args = {argv.begin() + 1, argv.end()}});
  if (!child) return fail(child.error());
  child->release();
  return {};
}

}  // namespace vostrel
