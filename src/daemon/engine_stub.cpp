/*
 * Supplies an Engine that has no daemon behind it, together with small helpers that need none.
 * Requests, connects and stream opens all fail with one fixed text. Because no stream can open, a
 * send fails by naming the id it was given, and closing has nothing to do. The rest turns the two
 * answer types into JSON, locates the data directory and encodes base64.
 */
#include "daemon/engine.hpp"

#include <cstdlib>

namespace vostrel::daemon {

Json to_json(const DaemonAnswer& answer) { return Json{{"status", answer.status}, {"body", answer.body}}; }
Json to_json(const DaemonVersion& version) { return Json{{"version", version.version}, {"pid", version.pid}}; }

namespace {
constexpr const char* kNotBuilt = "the vostrel daemon is unreachable: the engine connection isn't built yet";

class StubEngine final : public Engine {
 public:
  Result<DaemonAnswer> request(std::string_view, std::string_view, std::optional<std::string>) override {
    return fail(kNotBuilt);
  }
  Result<DaemonVersion> connect() override { return fail(kNotBuilt); }
  Result<std::uint32_t> stream_open(std::string_view, ChannelPtr) override { return fail(kNotBuilt); }
  Result<void> stream_send(std::uint32_t id, std::string_view) override {
    return fail("no open stream " + std::to_string(id));
  }
  void stream_close(std::uint32_t) override {}
  void close_all_streams() override {}
};
}  // namespace

std::shared_ptr<Engine> Engine::create() { return std::make_shared<StubEngine>(); }

std::filesystem::path data_dir() {
  if (const char* home = std::getenv("VOSTREL_HOME")) return home;
  const char* home = std::getenv("HOME");
  // getenv gives null for an unset variable, and a path can't be built from null.
  return std::filesystem::path(home ? home : "") / ".vostrel";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left over. The single byte 77 gives n = 77 << 16, hence indexes 19 and
  // 16, and the output "TQ=="; a second byte would fill the third character and leave one '='.
  if (i < bytes.size()) {
    std::uint32_t n = bytes[i] << 16;
    if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vostrel::daemon
