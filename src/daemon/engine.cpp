#include <chrono>
#include <cstdlib>

#include "daemon/engine_state.hpp"
#include "daemon/http_exchange.hpp"
#include "platform/tcp.hpp"
#include "platform/text.hpp"
#include "wsl/daemon_start.hpp"

namespace vostrel::daemon {
namespace {

constexpr std::size_t kMostInFlight = 16;
constexpr std::chrono::seconds kRequestTimeout{60};
constexpr const char* kNoTransport = "the daemon listens on no transport this app can use";

bool is_allowed_method(std::string_view method) {
  for (std::string_view allowed : {"GET", "PUT", "POST", "PATCH", "DELETE"})
    if (method == allowed) return true;
  return false;
}

// The failures after which a GET is worth a second attempt: the daemon went away under it.
bool is_dropped_connection(IoKind kind) {
  switch (kind) {
    case IoKind::ConnectionReset:
    case IoKind::ConnectionAborted:
    case IoKind::NotConnected:
    case IoKind::BrokenPipe:
    case IoKind::UnexpectedEof:
      return true;
    default:
      return false;
  }
}

bool is_space_or_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c);
}

// Holds one place at the gate for as long as it lives.
}  // namespace

class Admission {
 public:
  explicit Admission(DaemonEngine& engine) : engine_(engine) {
    std::unique_lock lock(engine_.gate_mutex_);
    engine_.gate_opened_.wait(lock, [&] { return engine_.in_flight_ < kMostInFlight; });
    ++engine_.in_flight_;
  }
  ~Admission() {
    {
      std::lock_guard lock(engine_.gate_mutex_);
      --engine_.in_flight_;
    }
    engine_.gate_opened_.notify_one();
  }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

 private:
  DaemonEngine& engine_;
};

Json to_json(const DaemonAnswer& answer) {
  return Json{{"status", answer.status}, {"body", answer.body}};
}
Json to_json(const DaemonVersion& version) {
  return Json{{"version", version.version}, {"pid", version.pid}};
}

std::shared_ptr<Engine> Engine::create() {
  return create(
      Discovery{.discover = [] { return wsl::discover_daemon(); },
                .is_current = [](const DaemonInfo& info) { return wsl::daemon_info_is_current(info); }});
}

std::shared_ptr<Engine> Engine::create(Discovery discovery) {
  return std::make_shared<DaemonEngine>(std::move(discovery));
}

Result<void> check_route(std::string_view path) {
  bool allowed = path.starts_with("/v1/");
  for (std::size_t i = 0; allowed && i < path.size();) allowed = !is_space_or_control(next_scalar(path, i));
  if (!allowed) return fail("not a daemon route: " + std::string(path));
  return {};
}

Result<DaemonInfo> DaemonEngine::refresh() {
  auto cached = info_.lock();
  if (!cached) return fail(cached.error());
  auto found = discovery_.discover();
  if (!found) return fail(found.error());
  **cached = *found;
  return found;
}

Result<DaemonVersion> DaemonEngine::connect() {
  auto info = refresh();
  if (!info) return fail(info.error());
  return DaemonVersion{info->version, info->pid};
}

Result<DaemonAnswer> DaemonEngine::request(std::string_view method, std::string_view route,
                                           std::optional<std::string> body) {
  if (!is_allowed_method(method)) return fail("not an HTTP method: " + std::string(method));
  if (auto allowed = check_route(route); !allowed) return fail(allowed.error());
  Admission admitted(*this);

  std::optional<DaemonInfo> cached;
  {
    auto held = info_.lock();
    if (!held) return fail(held.error());
    cached = **held;
  }
  if (!cached || (!cached->socket && !discovery_.is_current(*cached))) {
    auto found = refresh();
    if (!found) return fail(found.error());
    cached = std::move(*found);
  }
  DaemonInfo record = std::move(*cached);
  bool retried = false;
  std::optional<std::string_view> body_view;
  if (body) body_view = *body;

  for (;;) {
    std::string connect_error;
    if (!record.port) {
      connect_error = kNoTransport;
    } else if (auto connection = TcpConnection::connect_loopback(*record.port); !connection) {
      connect_error = connection.error().text;
    } else {
      connection->set_read_timeout(kRequestTimeout);
      connection->set_write_timeout(kRequestTimeout);
      auto answer = http_exchange(*connection, record.token, method, route, body_view);
      if (answer) {
        if (answer->status != 401 || retried) return DaemonAnswer{answer->status, std::move(answer->body)};
        auto found = refresh();
        if (!found) return fail(found.error());
        if (found->token == record.token) return DaemonAnswer{answer->status, std::move(answer->body)};
        record = std::move(*found);
        retried = true;
        continue;
      }
      if (method == "GET" && !retried && is_dropped_connection(answer.error().kind)) {
        auto found = refresh();
        if (!found) return fail(found.error());
        record = std::move(*found);
        retried = true;
        continue;
      }
      return fail("the vostrel daemon: " + answer.error().text);
    }
    if (retried) return fail("the vostrel daemon is unreachable: " + connect_error);
    auto found = refresh();
    if (!found) return fail(found.error());
    record = std::move(*found);
    retried = true;
  }
}

std::filesystem::path data_dir() {
  if (const char* home = std::getenv("VOSTREL_HOME")) return home;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".vostrel";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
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
