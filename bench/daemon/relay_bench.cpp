// The relay's cost: daemon_request GETs through the command driver against the same GETs made directly to
// the stand-in daemon by a plain HTTP client (a new connection each, as the app does), then the throughput
// with 16 in flight, then stream messages per second from the daemon to a channel.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "daemon/driver_client.hpp"
#include "daemon/engine.hpp"
#include "daemon/standin.hpp"

namespace {

using namespace vostrel;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
  double median, p99;
};

// Takes the samples by value, so sorting leaves the caller's vector in the order it was measured.
// Needs at least one sample. Both figures are plain indexes into the sorted list: 10000 samples
// give entries 5000 and 9900, and an even count takes the upper of the two middle values.
Summary summarise(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Connect, write the request, read to the end of the stream: nothing of ours in between.
bool plain_get(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A short send counts as failure, since the daemon would then wait for the rest of the request.
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return where SIGPIPE would
  // end the process.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  char buffer[16384];
  std::size_t total = 0;
  // Reads until the peer closes, with no parsing of Content-Length. This relies on the
  // `Connection: close` header in the request: on a connection kept alive, recv would block after
  // the answer.
  while (ok) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Some bytes are enough for success; the status line isn't looked at.
  return ok && total > 0;
}

// `send` and `wait` share the two counters under one mutex, so events may arrive on another thread
// while main waits. The text count only grows, so callers measure from a baseline they took
// earlier.
class CountingChannel final : public Channel {
 public:
  std::uint32_t id() const override { return 1; }
  void send(Json event) override {
    std::string kind = event.value("kind", "");
    std::lock_guard lock(mutex_);
    if (kind == "text") ++texts_;
    if (kind == "open") opened_ = true;
    changed_.notify_all();
  }
  // Blocks with no time limit until `done` accepts the counters. `done` runs with the mutex held
  // and again after each wake-up, so it must be quick and must not call back into this channel.
  void wait(const std::function<bool(std::size_t, bool)>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done(texts_, opened_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t texts_ = 0;
  bool opened_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (!testing::standin_built()) {
    fmt::print(stderr, "build the stand-in engine first: cd standin-engine && npm ci && npm run build\n");
    return 1;
  }
  // Declared before the driver, the engine and the channel, so it is destroyed after them.
  testing::StandInHome home;
  testing::DriverClient driver(VOSTREL_DRIVER);
  if (!driver.call("daemon_connect").contains("ok")) return 1;
  std::ifstream record(home.engine_file("daemon.json"));
  Json info = Json::parse(record);
  std::uint16_t port = info["port"];
  // Uses the port and token from the daemon's own record, so the direct GETs reach the daemon that
  // the record describes.
  std::string request = fmt::format(
      "GET /v1/meta HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {}\r\nAccept: application/json\r\n"
      "Connection: close\r\n\r\n",
      info["token"].get<std::string>());
  const Json args = {{"method", "GET"}, {"path", "/v1/meta"}};

  for (int i = 0; i < 500; ++i) {  // warm both roads
    driver.call("daemon_request", args);
    plain_get(port, request);
  }
  std::vector<double> relayed, direct, bare_task;
  // No stream is opened through this driver, so the id matches none and the call measures the
  // round trip alone. The value fits 32 unsigned bits but not a signed int, hence the suffix.
  const Json unknown_stream = {{"id", 4000000000u}, {"data", ""}};
  // The three calls are timed back to back in each turn, so a drift in machine load falls on all
  // three sample sets alike.
  for (int i = 0; i < requests; ++i) {
    auto bare = Clock::now();
    driver.call("daemon_stream_send", unknown_stream);
    bare_task.push_back(micros(Clock::now() - bare));
    auto start = Clock::now();
    Json answer = driver.call("daemon_request", args);
    relayed.push_back(micros(Clock::now() - start));
    if (answer["ok"]["status"] != 200) return 1;
    start = Clock::now();
    if (!plain_get(port, request)) return 1;
    direct.push_back(micros(Clock::now() - start));
  }
  auto relay = summarise(relayed), plain = summarise(direct);
  fmt::print("daemon_request GET /v1/meta, {} sequential requests (us):\n", requests);
  fmt::print("  through the driver: median {:.0f}  p99 {:.0f}\n", relay.median, relay.p99);
  fmt::print("  direct, plain HTTP: median {:.0f}  p99 {:.0f}\n", plain.median, plain.p99);
  auto bare = summarise(bare_task);
  fmt::print("  the driver's own round trip of a task that does nothing: median {:.0f}  p99 {:.0f}\n",
             bare.median, bare.p99);
  fmt::print("  ratio relay/direct: median {:.2f}  p99 {:.2f}  (relay adds {:.0f}% of a direct request)\n",
             relay.median / plain.median, relay.p99 / plain.p99,
             100 * (relay.median - plain.median) / plain.median);
  // Subtracts the empty task's median before comparing. With medians of 300 relayed, 60 bare and
  // 200 direct, the relay adds 50% in the line above and (300 - 60 - 200) / 200 = 20% here.
  fmt::print(
      "  the engine connection's own share, without the driver's round trip: {:.0f}% of a direct request\n",
      100 * (relay.median - bare.median - plain.median) / plain.median);

  // The engine connection alone, in this process: Engine::request against the same plain GET.
  auto engine = daemon::Engine::create();
  // The plain GET is sampled anew beside the engine, so the ratio doesn't lean on figures taken
  // earlier under another load.
  std::vector<double> in_process, plain_again;
  for (int i = 0; i < requests; ++i) {
    auto begin = Clock::now();
    if (!engine->request("GET", "/v1/meta", std::nullopt)) return 1;
    in_process.push_back(micros(Clock::now() - begin));
    begin = Clock::now();
    plain_get(port, request);
    plain_again.push_back(micros(Clock::now() - begin));
  }
  auto own = summarise(in_process), plain_pair = summarise(plain_again);
  fmt::print(
      "Engine::request in process: median {:.0f}  p99 {:.0f}; plain GET alongside: median {:.0f}  p99 {:.0f}"
      " (ratio {:.2f})\n",
      own.median, own.p99, plain_pair.median, plain_pair.p99, own.median / plain_pair.median);

  // 16 in flight: keep the window full until every answer is in.
  auto start = Clock::now();
  std::vector<int> window;
  int sent = 0, answered = 0;
  while (answered < requests) {
    // Tops the window up to 16, then the oldest call is answered first. With 20 requests, 16 go
    // out at once, four more follow one per answer, and the rest drain. A later call that finishes
    // early keeps its slot until its turn.
    while (sent < requests && static_cast<int>(window.size()) < 16) {
      window.push_back(driver.send("daemon_request", args));
      ++sent;
    }
    driver.answer(window.front());
    window.erase(window.begin());
    ++answered;
  }
  double relay_rate = requests / std::chrono::duration<double>(Clock::now() - start).count();
  std::atomic<int> next{0};
  start = Clock::now();
  std::vector<std::thread> clients;
  // Each thread claims a request by raising the shared counter, so exactly `requests` GETs are
  // made however the threads interleave. Each one overshoots once as it stops: 10000 requests
  // leave the counter at 10016.
  for (int t = 0; t < 16; ++t)
    clients.emplace_back([&] {
      while (next++ < requests) plain_get(port, request);
    });
  // The threads hold references to locals of main, and the rate needs the last GET finished, so
  // the join comes before the clock is read.
  for (auto& client : clients) client.join();
  double direct_rate = requests / std::chrono::duration<double>(Clock::now() - start).count();
  fmt::print("16 in flight: through the driver {:.0f} requests/s, direct {:.0f} requests/s\n", relay_rate,
             direct_rate);

  // Stream messages: a burst of engine events pushed to one stream, counted on the channel.
  auto channel = std::make_shared<CountingChannel>();
  engine->stream_open("/v1/events", channel);
  channel->wait([](std::size_t, bool opened) { return opened; });
  std::size_t greeting = 0;
  // Texts that arrive before the burst become the baseline. The last call of the predicate sets
  // it, so with one such text the wait below ends at 20001.
  channel->wait([&](std::size_t texts, bool) {
    greeting = texts;
    return texts > 0;
  });
  const int burst = 20000;
  // The clock starts before the control request, so the time to ask for the burst is part of the
  // measured time.
  start = Clock::now();
  home.control("POST", "/events", Json{{"kind", "bench.tick"}, {"count", burst}});
  channel->wait([&](std::size_t texts, bool) { return texts >= greeting + burst; });
  double stream_rate = burst / std::chrono::duration<double>(Clock::now() - start).count();
  fmt::print("stream: {} messages from the daemon to a channel at {:.0f} messages/s\n", burst, stream_rate);
  engine->close_all_streams();
  return 0;
}
