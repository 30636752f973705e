// The terminal drain's anchor: a plain `tmux attach` in a pseudo-terminal of its own, read by a blocking
// loop. Usage: plain_attach SERVER COLS ROWS COMMAND MARKER. Makes a session of its own on the tmux server
// SERVER at COLS x ROWS, attaches to it, types COMMAND into its shell with `send-keys` and prints the
// milliseconds from then until MARKER has reached the terminal; the session goes at the end.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

int run(std::vector<std::string> args, const char* terminal = nullptr) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (terminal) {
    // The client needs the terminal as its own: a new session, the terminal on 0, 1 and 2.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, terminal, O_RDWR, 0);
  }
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed) return -1;
  if (terminal) return pid;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the terminal until `marker` went by; false when it closed or stayed silent for two minutes.
bool read_until(int master, const std::string& marker, std::string& tail) {
  char buffer[65536];
  for (;;) {
    if (tail.find(marker) != std::string::npos) {
      tail.clear();
      return true;
    }
    if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 120000) <= 0) return false;
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) return false;
    tail.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: plain_attach SERVER COLS ROWS COMMAND MARKER\n");
    return 2;
  }
  const std::string server = argv[1], command = argv[4], marker = argv[5];
  const std::string session = "vostrel-anchor-" + std::to_string(::getpid());
  ::unsetenv("TMUX");
  ::setenv("TERM", "xterm-256color", 1);
  if (run({"tmux", "-L", server, "new-session", "-d", "-s", session, "-x", argv[2], "-y", argv[3], "sh"}) !=
      0)
    return 1;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ::grantpt(master);
  ::unlockpt(master);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(std::atoi(argv[2]));
  size.ws_row = static_cast<unsigned short>(std::atoi(argv[3]));
  ::ioctl(master, TIOCSWINSZ, &size);
  int client = run({"tmux", "-u", "-L", server, "attach-session", "-t", "=" + session}, ::ptsname(master));
  std::string tail;
  bool ok = client > 0 && read_until(master, "\x1b[?1049h", tail);  // attached, its terminal raw
  double took = 0;
  if (ok) {
    auto start = std::chrono::steady_clock::now();
    run({"tmux", "-L", server, "send-keys", "-t", "=" + session + ":", "-l", command});
    run({"tmux", "-L", server, "send-keys", "-t", "=" + session + ":", "Enter"});
    ok = read_until(master, marker, tail);
    took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  run({"tmux", "-L", server, "kill-session", "-t", "=" + session});
  ::close(master);
  if (client > 0) {
    ::kill(client, SIGHUP);
    ::waitpid(client, nullptr, 0);
  }
  if (!ok) return 1;
  std::printf("%.1f\n", took);
  return 0;
}
