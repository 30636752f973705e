#include "support.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/updater/install.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vostrel::updates::testing {
namespace {

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until the
// spawn is done. The closing null is how exec finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// For tools that have to succeed: returns the standard output, or throws with the program's error
// text. A program that can't be started ends here as well, because run reports it as exit code
// 127.
std::string must_run(const std::vector<std::string>& argv, const std::string& input = {}) {
  auto result = run(argv, input);
  if (result.exit_code != 0)
    throw std::runtime_error(fmt::format("{} failed ({}): {}", argv[0], result.exit_code, result.err));
  return result.out;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
  std::string pattern = (fs::temp_directory_path() / "vostrel-updates-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary path, so that it matches paths a tool reports in
  // resolved form.
  path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the process.
  std::error_code error;
  fs::remove_all(path_, error);
}

// Feeds stdin from a thread while this thread drains stdout and stderr together, then collects the
// exit status. A failure to start is returned as a result, whereas a failure to make the pipes
// throws.
RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::vector<std::string>& extra_env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes on 0, 1 and
  // 2 don't carry the flag. Otherwise the child would hold the write end of its own stdin and
  // never see it end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment_with(extra_env);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  pid_t pid;
  int spawned = posix_spawnp(&pid, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's ends. While it held a write end of stdout or stderr, the read
  // loop below would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return RunResult{127, "", fmt::format("couldn't start {}", argv[0])};
  }
  // A pipe holds a limited amount. Writing a large input from this thread could block while the
  // child blocks on its own full output, and neither would move on.
  std::thread writer([fd = in_pipe[1], input] {
    std::size_t at = 0;
    // A write may take part of the bytes, so `at` moves by what was accepted. With empty input the
    // loop is skipped and the child sees end of file at once.
    while (at < input.size()) {
      ssize_t n = write(fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  // Both streams are watched at once, because reading one to its end first would stall a child
  // that has filled the other.
  while (open_count > 0) {
    poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores. POLLHUP counts as ready because a finished
      // stream may report nothing else, and the read that then returns 0 is what closes it.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Must come before the return: destroying a thread that is still joinable calls std::terminate.
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Follows the shell's convention for a child killed by a signal: signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, not an error. FeedServer::requests relies on this
// before the first request is logged.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The cast matters for bytes from 0x80 up, which a signed char would widen to a negative number,
  // spilling ones into the neighbouring bits.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Three bytes become four characters: "Man" is 0x4D616E, which splits into 19, 22, 5 and 46, or
  // "TWFu". Writing the test as i + 2 < size avoids the unsigned underflow that size - 2 would
  // give for short input.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += {kAlphabet[n >> 18], kAlphabet[(n >> 12) & 63], kAlphabet[(n >> 6) & 63], kAlphabet[n & 63]};
  }
  // One or two bytes are left over and get padded to four characters: "M" gives "TQ==" and "Ma"
  // gives "TWE=".
  if (i < bytes.size()) {
    std::uint32_t n = at(i) << 16;
    if (i + 1 < bytes.size()) n |= at(i + 1) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

MinisignKeys::MinisignKeys(const fs::path& folder)
    : public_file(folder / "test.pub"), secret_file(folder / "test.key") {
  fs::create_directories(folder);
  // -W makes a key without a password, so nothing prompts, and -f overwrites a pair already there.
  must_run({"minisign", "-G", "-W", "-f", "-p", public_file.string(), "-s", secret_file.string()});
  pubkey_base64 = base64(read_file(public_file));
}

// The signature is left beside the file as .minisig. The trusted comment is itself covered by the
// signature, which is why a version can be carried in it. `legacy` asks minisign for its older
// signature format.
std::string MinisignKeys::sign(const fs::path& file, const std::string& trusted_comment, bool legacy) const {
  fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",           "-s", secret_file.string(),
                                   "-m",       file.string(),  "-x", signature.string(),
                                   "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  must_run(argv);
  return base64(read_file(signature));
}

// The steps depend on each other: the CA key and certificate come first, then the server's key and
// request, then the CA signs the request.
TestCertificates::TestCertificates(const fs::path& folder)
    : ca_file(folder / "ca.pem"), cert_file(folder / "server.pem"), key_file(folder / "server.key") {
  fs::create_directories(folder);
  fs::path ca_key = folder / "ca.key", csr = folder / "server.csr", extensions = folder / "server.ext";
  must_run({"openssl",
            "req",
            "-x509",
            "-newkey",
            "ec",
            "-pkeyopt",
            "ec_paramgen_curve:P-256",
            "-nodes",
            "-subj",
            "/CN=vostrel test CA",
            "-days",
            "2",
            "-keyout",
            ca_key.string(),
            "-out",
            ca_file.string(),
            "-addext",
            "basicConstraints=critical,CA:TRUE",
            "-addext",
            "keyUsage=critical,keyCertSign"});
  must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
            "/CN=127.0.0.1", "-keyout", key_file.string(), "-out", csr.string()});
  // Clients match an IP address against subjectAltName and not the common name. The extensions go
  // in through a file at signing time, as x509 -req does not take them over from the request by
  // default.
  write_file(extensions,
             "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  must_run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", ca_file.string(), "-CAkey",
            ca_key.string(), "-CAcreateserial", "-days", "2", "-out", cert_file.string(), "-extfile",
            extensions.string()});
}

// Returns once the child has printed its "listening" line, so a test can send requests straight
// away. Certificates add two arguments and switch url() to https.
FeedServer::FeedServer(const fs::path& root, const TestCertificates* certificates)
    : root_(root), https_(certificates != nullptr) {
  fs::create_directories(root);
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  std::vector<std::string> args = {"node", VOSTREL_FEED_SERVER, root.string()};
  if (certificates) {
    args.push_back(certificates->cert_file.string());
    args.push_back(certificates->key_file.string());
  }
  std::vector<std::string> env = environment_with({});
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  pid_t pid;
  int spawned = posix_spawnp(&pid, "node", &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (spawned != 0) throw std::runtime_error("couldn't start node");
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  // Read byte by byte up to the newline. If the child exits early, the read returns 0 and the
  // partial or empty line fails the check below.
  std::string line;
  char c;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
  close(out_pipe[0]);
  if (!line.starts_with("listening ")) throw std::runtime_error("the feed server did not start: " + line);
  // "listening " is 10 characters long, so "listening 41873" gives port 41873.
  port_ = std::stoi(line.substr(10));
}

// Waiting for the child reaps it and makes sure it is gone before the served folder is removed.
FeedServer::~FeedServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

// `path` needs its leading slash, since it follows the port directly.
std::string FeedServer::url(const std::string& path) const {
  return fmt::format("{}://127.0.0.1:{}{}", https_ ? "https" : "http", port_, path);
}

// Replaces the whole table, so "{}" clears the routes of an earlier case.
void FeedServer::set_routes(const std::string& routes_json) {
  write_file(root_ / "routes.json", routes_json);
}

std::vector<std::string> FeedServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(root_ / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void FakeApp::emit_all(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(Json{{"event", event}, {"payload", payload}});
}

void FakeApp::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  notifications_.emplace_back(title, body);
}

std::vector<Json> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::pair<std::string, std::string>> FakeApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

void ScriptedDaemon::answer(const std::string& route, std::uint16_t status, const std::string& body) {
  std::lock_guard lock(mutex_);
  answers_[route] = daemon::DaemonAnswer{status, body};
}

void ScriptedDaemon::drop(const std::string& route) {
  std::lock_guard lock(mutex_);
  answers_.erase(route);
}

// The returned function holds `this`, so the daemon must outlive it. A request is recorded before
// the lookup, so routes that fail show up in requests() too.
DaemonGet ScriptedDaemon::get() {
  return [this](std::string_view route) -> Result<daemon::DaemonAnswer> {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(route);
    auto it = answers_.find(std::string(route));
    if (it == answers_.end()) return fail("the vostrel daemon is unreachable: connection refused");
    return it->second;
  };
}

std::vector<std::string> ScriptedDaemon::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Time moves before on_pause runs, so the callback sees the time at the end of the pause. The list
// keeps whole seconds: a pause of 1.5 s is listed as 1, though the clock moves by the full 1.5 s.
void FakeClock::pause(std::chrono::steady_clock::duration duration) {
  now_ += duration;
  pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration));
  if (on_pause) on_pause(elapsed());
}

std::chrono::seconds FakeClock::elapsed() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_ - start_);
}

// Leaves two entries in `folder`, the unpacked tree and the package; tests that count entries
// depend on this.
fs::path make_tree_package(const fs::path& folder, const std::string& version,
                           const std::vector<std::string>& extra_tar_args) {
  fs::path tree = folder / ("tree-" + version);
  write_file(tree / updater::kInstalledTreeMarker, "tgz\n");
  write_file(tree / "vostrel-desktop", "vostrel " + version + "\n");
  fs::permissions(tree / "vostrel-desktop",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_file(tree / "resources" / "LICENSE", "licence of " + version + "\n");
  fs::path package = folder / ("vostrel-desktop-" + version + ".tar.gz");
  // -C with "." makes the entries relative to the tree, so the archive has no tree-<version>
  // folder at its top. The extra arguments go before "." so that options precede the operand.
  std::vector<std::string> argv = {"tar", "-czf", package.string(), "-C", tree.string()};
  argv.insert(argv.end(), extra_tar_args.begin(), extra_tar_args.end());
  argv.push_back(".");
  must_run(argv);
  return package;
}

}  // namespace vostrel::updates::testing
