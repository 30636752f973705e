#pragma once
// What an install sent its channel, and a sandbox where the real scripts run with stand-in
// tools: a HOME of its own and a PATH holding only the named system tools and stubs.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "daemon/engine.hpp"
#include "daemon/stream_support.hpp"
#include "platform/process.hpp"

namespace vostrel::testing {

inline std::string base64(std::string_view bytes) {
  return daemon::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

inline std::string unbase64(std::string_view text) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    auto value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The bytes of every data event of an install's channel, in order.
inline std::string install_output(const std::vector<Json>& events) {
  std::string bytes;
  for (const auto& event : events)
    if (event["kind"] == "data") bytes += unbase64(event["data"].get<std::string>());
  return bytes;
}
// The exit code when the last event is the exit.
inline std::optional<int> install_exit(const std::vector<Json>& events) {
  if (events.empty() || events.back()["kind"] != "exit") return std::nullopt;
  return events.back()["code"].get<int>();
}

class Sandbox {
 public:
  Sandbox() {
    root_ = std::filesystem::temp_directory_path() / fmt::format("vostrel-setup-{}-{}", ::getpid(), next()++);
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(tmp());
    system_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
    ::setenv("PATH", bin().c_str(), 1);
    ::setenv("STUB_LOG", (root_ / "calls.log").c_str(), 1);
    for (const char* name :
         {"VOSTREL_VERSION", "VOSTREL_SOURCE", "ANTHROPIC_API_KEY", "STUB_CURL_EXIT", "STUB_UV_INSTALL_EXIT",
          "STUB_BREW_EXIT", "STUB_CLAUDE_AUTH", "STUB_CLAUDE_VERSION"})
      ::unsetenv(name);
  }
  ~Sandbox() {
    ::setenv("PATH", system_path_.c_str(), 1);
    ::setenv("HOME", old_home_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }

  // System tools, linked from where the test's own PATH finds them.
  void tools(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      ::setenv("PATH", system_path_.c_str(), 1);
      auto found = find_on_path(name);
      ::setenv("PATH", bin().c_str(), 1);
      if (found) std::filesystem::create_symlink(std::filesystem::canonical(*found), bin() / name);
    }
  }
  // Stand-in tools from standin-engine/stubs (and its `vostrel`), run by their absolute path.
  void stubs(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::string target = std::string(name) == "vostrel"
                               ? VOSTREL_STANDIN_ENGINE_DIR "/bin/vostrel"
                               : VOSTREL_STANDIN_ENGINE_DIR "/stubs/" + std::string(name);
      script(bin() / name, fmt::format("#!/bin/sh\nexec '{}' \"$@\"\n", target));
    }
  }
  static void script(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  std::string calls() const {
    std::ifstream file(root_ / "calls.log");
    return std::string((std::istreambuf_iterator<char>(file)), {});
  }

 private:
  static int& next() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
  std::string system_path_;
  std::string old_home_;
};

}  // namespace vostrel::testing
