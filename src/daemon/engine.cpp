/*
 * Relays page requests to the daemon over loopback TCP, using a cached discovery record and a gate
 * that bounds how many run at once. A blocking request waits at the gate and is relayed on its own
 * thread; a request on a main loop queues without blocking, is exchanged on the loop and moves to
 * the blocking pool once a discovery is needed. Both ways share the same rules for what settles an
 * attempt, and make at most one retry after a fresh discovery. The gate's counter and queue share
 * one mutex, while the record has a lock of its own. The data directory and base64 helpers at the
 * end stand apart from this.
 */
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "daemon/engine_state.hpp"
#include "daemon/http_exchange.hpp"
#include "daemon/loop_exchange.hpp"
#include "platform/tcp.hpp"
#include "platform/text.hpp"
#include "wsl/daemon_start.hpp"

namespace vostrel::daemon {
namespace {

// Counts blocking and main-loop requests together.
constexpr std::size_t kMostInFlight = 16;
// Reported as a connect error, so a record without a port takes the same path as a failed connect:
// one new discovery, then failure.
constexpr const char* kNoTransport = "the daemon listens on no transport this app can use";

// The comparison is case-sensitive, so `get` is refused. settle() relies on this when it compares
// with `GET` to decide about a retry.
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
  // Covers the C0 controls, DEL and the C1 controls by range, and leaves the rest to
  // is_white_space.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || is_white_space(c);
}

// Keeps no body apart from an empty one. The view borrows the string, so the caller must hold the
// body until the exchange is over.
std::optional<std::string_view> view_of(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  return std::string_view(*body);
}

// The attempt's outcome when no discovery is needed to settle it; nothing when a refresh decides.
std::optional<Result<DaemonAnswer>> settle(Attempt& attempt, std::string_view method, bool retried) {
  // No request was sent when the connect failed, so a second attempt is harmless for every method,
  // POST included.
  if (attempt.connect_error) {
    if (retried) return fail("the vostrel daemon is unreachable: " + *attempt.connect_error);
    return std::nullopt;
  }
  if (attempt.answer) {
    // A first 401 may only mean that the cached token is out of date, so it is left open until a
    // new record is there to compare with.
    if (attempt.answer->status != 401 || retried)
      return DaemonAnswer{attempt.answer->status, std::move(attempt.answer->body)};
    return std::nullopt;
  }
  // Once bytes may have gone out, only a GET is repeated: the daemon could have carried out a POST
  // before the connection dropped. Whenever nothing is returned, `attempt` is left unmoved,
  // because the callers go on using it.
  if (method == "GET" && !retried && is_dropped_connection(attempt.answer.error().kind)) return std::nullopt;
  return fail("the vostrel daemon: " + attempt.answer.error().text);
}

}  // namespace

// Holds one place at the gate for as long as it lives, on a thread that may wait for it.
class Admission {
 public:
  explicit Admission(DaemonEngine& engine) : engine_(engine) {
    std::unique_lock lock(engine_.gate_mutex_);
    // Blocks the calling thread, so this must not run on a main loop; GatePlace serves there.
    engine_.gate_opened_.wait(lock, [&] { return engine_.in_flight_ < kMostInFlight; });
    ++engine_.in_flight_;
  }
  ~Admission() { engine_.leave_gate(); }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

 private:
  DaemonEngine& engine_;
};

// A place at the gate held by a request on a main loop, across its hand-offs.
class GatePlace {
 public:
  // Handed around as a shared pointer, so the callbacks of one request hold one place together,
  // and it is given back when the last of them is gone. It also keeps the engine alive until then.
  explicit GatePlace(std::shared_ptr<DaemonEngine> engine) : engine_(std::move(engine)) {}
  ~GatePlace() { engine_->leave_gate(); }
  GatePlace(const GatePlace&) = delete;
  GatePlace& operator=(const GatePlace&) = delete;

 private:
  std::shared_ptr<DaemonEngine> engine_;
};

// Owns copies of what the caller passed as views, since the request goes on after request_on has
// returned.
struct DaemonEngine::Call {
  std::string method;
  std::string route;
  std::optional<std::string> body;
  AnswerCallback done;
};

// Runs `start` at once on the calling thread when there is room, otherwise later through the
// loop's post_main. The loop is kept by reference and must outlive the wait.
void DaemonEngine::enter_gate(MainLoop& loop, std::function<void(std::shared_ptr<GatePlace>)> start) {
  auto self = std::static_pointer_cast<DaemonEngine>(shared_from_this());
  {
    std::lock_guard lock(gate_mutex_);
    if (in_flight_ >= kMostInFlight) {
      // The place of the request that ends is handed over as it is: `in_flight_` stays.
      loop_waiters_.push_back([self, &loop, start = std::move(start)] {
        loop.post_main([self, start] { start(std::make_shared<GatePlace>(self)); });
      });
      return;
    }
    ++in_flight_;
  }
  // Called after the lock is released: if `start` drops its place straight away, leave_gate takes
  // the same mutex.
  start(std::make_shared<GatePlace>(self));
}

void DaemonEngine::leave_gate() {
  std::function<void()> hand_over;
  {
    std::lock_guard lock(gate_mutex_);
    // Queued loop requests go first, in order of arrival, before threads waiting in Admission.
    // With 16 running and one queued, the count stays at 16 and the place changes hands; with an
    // empty queue it falls to 15 and one thread is woken.
    if (!loop_waiters_.empty()) {
      hand_over = std::move(loop_waiters_.front());
      loop_waiters_.pop_front();
    } else {
      --in_flight_;
    }
  }
  if (hand_over) return hand_over();
  gate_opened_.notify_one();
}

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

// The engine must be owned by a shared pointer, because the request paths call shared_from_this to
// stay alive across threads.
std::shared_ptr<Engine> Engine::create(Discovery discovery) {
  return std::make_shared<DaemonEngine>(std::move(discovery));
}

// The route is written into the request line, where a space or line break would end it early.
// `/v1/meta` passes; `/v1` fails for want of the last slash, and so does a route with a control
// character anywhere in it. next_scalar moves `i` on, which is why the loop has no step of its
// own.
Result<void> check_route(std::string_view path) {
  bool allowed = path.starts_with("/v1/");
  for (std::size_t i = 0; allowed && i < path.size();) allowed = !is_space_or_control(next_scalar(path, i));
  if (!allowed) return fail("not a daemon route: " + std::string(path));
  return {};
}

// The lock is held throughout the discovery, so two refreshes never overlap. When discovery fails,
// the record cached before stays in place.
Result<DaemonInfo> DaemonEngine::refresh() {
  auto cached = info_.lock();
  if (!cached) return fail(cached.error());
  auto found = discovery_.discover();
  if (!found) return fail(found.error());
  **cached = *found;
  return found;
}

// Runs a discovery each time, even with a record cached, and passes on the version and pid but not
// the token.
Result<DaemonVersion> DaemonEngine::connect() {
  auto info = refresh();
  if (!info) return fail(info.error());
  return DaemonVersion{info->version, info->pid};
}

// The general form for an engine without a loop path of its own: the blocking request() runs on
// the pool, and `done` is called on that pool thread.
void Engine::request_on(MainLoop& loop, std::string_view method, std::string_view route,
                        std::optional<std::string> body, AnswerCallback done) {
  loop.spawn_blocking([self = shared_from_this(), method = std::string(method), route = std::string(route),
                       body = std::move(body), done = std::move(done)]() mutable {
    // The pool drops what a job throws: the page must still get its answer.
    try {
      done(self->request(method, route, std::move(body)));
    } catch (const std::exception& error) {
      done(fail(fmt::format("command daemon_request failed: {}", error.what())));
    }
  });
}

// No record yet, or a TCP record whose `daemon.json` has changed since.
bool DaemonEngine::needs_discovery(const std::optional<DaemonInfo>& record) {
  // A record with a socket is taken as it is, without asking is_current. An outdated one shows
  // itself later through a failed connect or a 401.
  return !record || (!record->socket && !discovery_.is_current(*record));
}

std::optional<DaemonInfo> DaemonEngine::cached_record() {
  auto held = info_.lock();
  if (!held) return std::nullopt;  // the relay's refresh reports the poisoned lock
  // Returns a copy, so the lock is not held while the request runs.
  return **held;
}

Result<DaemonAnswer> DaemonEngine::request(std::string_view method, std::string_view route,
                                           std::optional<std::string> body) {
  if (!is_allowed_method(method)) return fail("not an HTTP method: " + std::string(method));
  if (auto allowed = check_route(route); !allowed) return fail(allowed.error());
  // Taken after the checks, so a refused request never waits or uses up a place. The record is
  // read only once the wait is over, and the place is held until relay returns, retry included.
  Admission admitted(*this);
  return relay(method, route, view_of(body), cached_record(), std::nullopt);
}

// `done` may run before this returns, when the input is refused, or later from the exchange's
// callback or a pool thread, so it must not count on one particular thread.
void DaemonEngine::request_on(MainLoop& loop, std::string_view method, std::string_view route,
                              std::optional<std::string> body, AnswerCallback done) {
  if (!is_allowed_method(method)) return done(fail("not an HTTP method: " + std::string(method)));
  if (auto allowed = check_route(route); !allowed) return done(fail(allowed.error()));
  auto call =
      std::make_shared<Call>(Call{std::string(method), std::string(route), std::move(body), std::move(done)});
  // The bare `this` holds while the request is queued, because the waiter stored by enter_gate
  // owns a shared pointer to the engine.
  enter_gate(loop, [this, &loop, call](std::shared_ptr<GatePlace> place) {
    start_on_loop(loop, call, std::move(place));
  });
}

void DaemonEngine::start_on_loop(MainLoop& loop, std::shared_ptr<Call> call,
                                 std::shared_ptr<GatePlace> place) {
  auto self = std::static_pointer_cast<DaemonEngine>(shared_from_this());
  // Whatever needs a discovery (no record, `daemon.json` changed, a retry) goes on on the blocking pool.
  auto on_pool = [self, &loop, call, place](std::optional<DaemonInfo> record, std::optional<Attempt> first) {
    loop.spawn_blocking([self, call, place, record = std::move(record), first = std::move(first)]() mutable {
      call->done(
          self->relay(call->method, call->route, view_of(call->body), std::move(record), std::move(first)));
    });
  };
  auto record = cached_record();
  // With neither record nor attempt passed on, relay begins with a discovery.
  if (needs_discovery(record)) return on_pool(std::nullopt, std::nullopt);
  if (!record->port) return on_pool(std::move(record), Attempt{.connect_error = kNoTransport});
  // Port and request bytes are taken out first, because the call below moves the record into its
  // callback and the order in which arguments are evaluated is not fixed.
  std::uint16_t port = *record->port;
  std::string bytes = request_bytes(record->token, call->method, call->route, view_of(call->body));
  exchange_on_loop(loop, port, std::move(bytes), request_timeout,
                   [call, place, on_pool, record = std::move(*record)](Attempt attempt) mutable {
                     if (auto settled = settle(attempt, call->method, false))
                       return call->done(std::move(*settled));
                     // The unsettled attempt goes along with the record it was made with, so relay
                     // doesn't repeat it and can compare that record's token with the new one.
                     on_pool(std::move(record), std::move(attempt));
                   });
}

// Opens a new connection for each attempt. A failed connect and a failed exchange are reported in
// different members, because settle treats them differently.
Attempt DaemonEngine::attempt(const DaemonInfo& record, std::string_view method, std::string_view route,
                              std::optional<std::string_view> body) {
  if (!record.port) return Attempt{.connect_error = kNoTransport};
  auto connection = TcpConnection::connect_loopback(*record.port, request_timeout);
  if (!connection) return Attempt{.connect_error = connection.error().text};
  connection->set_read_timeout(request_timeout);
  connection->set_write_timeout(request_timeout);
  return Attempt{.connect_error = std::nullopt,
                 .answer = http_exchange(*connection, record.token, method, route, body)};
}

// If `first` is given, `cached` must hold the record it was made with, since no discovery then
// fills it in. The loop runs at most twice: once `retried` is set, settle returns an outcome in
// every case.
Result<DaemonAnswer> DaemonEngine::relay(std::string_view method, std::string_view route,
                                         std::optional<std::string_view> body,
                                         std::optional<DaemonInfo> cached, std::optional<Attempt> first) {
  if (!first && needs_discovery(cached)) {
    auto found = refresh();
    if (!found) return fail(found.error());
    cached = std::move(*found);
  }
  DaemonInfo record = std::move(*cached);
  bool retried = false;
  for (;;) {
    // The exchange empties `first`, so the second round makes an attempt of its own.
    Attempt outcome =
        first ? std::move(*std::exchange(first, std::nullopt)) : attempt(record, method, route, body);
    if (auto settled = settle(outcome, method, retried)) return std::move(*settled);
    auto found = refresh();
    if (!found) return fail(found.error());
    // A 401 under the token the daemon still has is the answer.
    if (outcome.answer && found->token == record.token)
      return DaemonAnswer{outcome.answer->status, std::move(outcome.answer->body)};
    record = std::move(*found);
    retried = true;
  }
}

std::filesystem::path data_dir() {
  // Used exactly as given, with no `.vostrel` added. Otherwise a HOME of `/home/u` gives
  // `/home/u/.vostrel`, and with neither set the result is the relative path `.vostrel`.
  if (const char* home = std::getenv("VOSTREL_HOME")) return home;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".vostrel";
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap around for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One or two bytes are left, filled up with zero bits and padded to four characters. The single
  // byte 0x4D gives n = 0x4D0000, indices 19 and 16, hence `TQ==`; 0x4D 0x61 gives `TWE=`.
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
