#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/engine.hpp"
#include "platform/app.hpp"
#include "updates/gates.hpp"

namespace vostrel::updates::testing {

namespace fs = std::filesystem;

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs a program by argument list (no shell) and waits for it.
RunResult run(const std::vector<std::string>& argv, const std::string& input = {},
              const std::vector<std::string>& extra_env = {});

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);

// A minisign key pair made by Debian's minisign, without a password.
struct MinisignKeys {
  explicit MinisignKeys(const fs::path& folder);
  fs::path public_file, secret_file;
  std::string pubkey_base64;  // the form the build settings carry
  // base64 of the .minisig text, the form a feed carries.
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const;
};

// A CA and a server certificate for 127.0.0.1 made by openssl.
struct TestCertificates {
  explicit TestCertificates(const fs::path& folder);
  fs::path ca_file, cert_file, key_file;
};

// The node feed server over a folder (https with certificates, plain http without).
class FeedServer {
 public:
  FeedServer(const fs::path& root, const TestCertificates* certificates);
  ~FeedServer();
  std::string url(const std::string& path) const;
  void set_routes(const std::string& routes_json);
  std::vector<std::string> requests() const;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  bool https_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

class FakeApp final : public App {
 public:
  explicit FakeApp(fs::path data_dir, fs::path executable = "/nonexistent/vostrel-desktop")
      : data_dir_(std::move(data_dir)), executable_(std::move(executable)) {}
  void post_main(std::function<void()> job) override { job(); }
  void spawn_blocking(std::function<void()> job) override { spawned.push_back(std::move(job)); }
  void emit_all(const std::string& event, const Json& payload) override;
  bool main_window_in_view() override { return in_view; }
  void show_main_window() override {}
  Result<void> create_tray_icon(TrayOptions) override { return {}; }
  TrayIcon* tray_icon(const std::string&) override { return nullptr; }
  void notify(const std::string& title, const std::string& body) override;
  Result<void> clipboard_write(const std::string&) override { return {}; }
  void clipboard_read(std::function<void(Result<std::string>)> done) override { done(std::string()); }
  std::optional<fs::path> resource_dir() override { return std::nullopt; }
  Result<fs::path> app_data_dir() override {
    if (no_data_folder) return fail(*no_data_folder);
    return data_dir_;
  }
  fs::path executable_path() override { return executable_; }
  [[noreturn]] void restart() override { std::abort(); }

  std::vector<Json> events() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  std::vector<std::function<void()>> spawned;
  bool in_view = true;
  std::optional<std::string> no_data_folder;  // the platform's text when the user has no home

 private:
  fs::path data_dir_;
  fs::path executable_;
  mutable std::mutex mutex_;
  std::vector<Json> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
};

// A daemon that answers from a table of routes; a missing route fails like an unreachable daemon.
class ScriptedDaemon {
 public:
  void answer(const std::string& route, std::uint16_t status, const std::string& body);
  void drop(const std::string& route);
  DaemonGet get();
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, daemon::DaemonAnswer> answers_;
  std::vector<std::string> requests_;
};

// Time moves only when the gate pauses; `on_pause` lets a test change the daemon at a given time.
class FakeClock final : public GateClock {
 public:
  std::chrono::steady_clock::time_point now() override { return now_; }
  void pause(std::chrono::steady_clock::duration duration) override;
  std::chrono::seconds elapsed() const;
  std::vector<std::chrono::seconds> pauses;
  std::function<void(std::chrono::seconds elapsed)> on_pause;

 private:
  std::chrono::steady_clock::time_point start_ =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::chrono::steady_clock::time_point now_ = start_;
};

// A .tar.gz of a small installed tree: the marker, the executable (a text naming the version) and more.
fs::path make_tree_package(const fs::path& folder, const std::string& version,
                           const std::vector<std::string>& extra_tar_args = {});

}  // namespace vostrel::updates::testing
