#pragma once
// Test helpers around the stand-in engine (standin-engine/): a private HOME, PATH leading to its `vostrel`
// command, and its control listener.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "daemon/http_exchange.hpp"
#include "platform/json.hpp"

namespace vostrel::testing {

inline std::filesystem::path standin_bin() {
  return VOSTREL_STANDIN_ENGINE_DIR "/bin";
}
inline bool standin_built() {
  return std::filesystem::exists(VOSTREL_STANDIN_ENGINE_DIR "/dist/cli.js");
}

// A HOME of its own, removed with the test; the daemon in it is stopped first.
// Why a stand-in test can't run here, or empty: the WSL context is kept per process, so only the first
// such test of a process may run (ctest gives each its own), and the stand-in must be built.
inline std::string standin_test_skip_reason() {
  static bool used = false;
  if (used) return "needs a process of its own (run it through ctest)";
  used = true;
  if (!standin_built()) return "the stand-in engine is not built (npm run build)";
  return {};
}

class StandInHome {
 public:
  explicit StandInHome(const std::string& path_prefix = "") {
    home_ =
        std::filesystem::temp_directory_path() / fmt::format("vostrel-test-{}-{}", ::getpid(), counter()++);
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    std::string path = path_prefix;
    if (!path.empty()) path += ":";
    ::setenv("PATH", (path + standin_bin().string() + ":/usr/local/bin:/usr/bin:/bin").c_str(), 1);
  }
  ~StandInHome() {
    stop_daemon();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path engine_file(const std::string& name) const { return home_ / ".vostrel" / name; }

  std::optional<std::uint16_t> control_port() const {
    std::ifstream file(engine_file("standin-control.json"));
    Json control = Json::parse(file, nullptr, false);
    if (control.is_discarded() || !control.contains("port")) return std::nullopt;
    return control["port"].get<std::uint16_t>();
  }

  // One call to the control listener; the answer's JSON, or null when it can't be had.
  Json control(std::string_view method, std::string_view path,
               std::optional<Json> body = std::nullopt) const {
    auto port = control_port();
    if (!port) return nullptr;
    auto connection = TcpConnection::connect_loopback(*port, std::chrono::seconds(5));
    if (!connection) return nullptr;
    connection->set_read_timeout(std::chrono::seconds(30));
    connection->set_write_timeout(std::chrono::seconds(30));
    std::string text = body ? body->dump() : "";
    auto answer = daemon::http_exchange(*connection, "", method, path,
                                        body ? std::optional<std::string_view>(text) : std::nullopt);
    if (!answer) return nullptr;
    return Json::parse(answer->body, nullptr, false);
  }

  void stop_daemon() const {
    if (control_port()) control("POST", "/exit");
  }

 private:
  static int& counter() {
    static int next = 0;
    return next;
  }
  std::filesystem::path home_;
};

}  // namespace vostrel::testing
