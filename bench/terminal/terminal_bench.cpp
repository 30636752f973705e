// Terminal views against a plain `tmux attach` in a pseudo-terminal, alternately in one sitting on a
// private tmux server: the drain of a pane printing 100 MB (pane to `data` events, decoded on the thread
// that runs the views' loop, as the app's main loop takes them), the keystroke latency (`pty_view_write` of
// one key to its echo in a `data` event), and the resident memory of four open views against none.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/main_loop.hpp"
#include "platform/process.hpp"
#include "pty_view/pty_views.hpp"
#include "pty_view/support.hpp"

namespace {

using namespace vostrel;
using Clock = std::chrono::steady_clock;
using testing_support::base64_decode;
using testing_support::TmuxServer;

constexpr std::uint16_t kCols = 120, kRows = 40;
// The client enters the alternate screen once its terminal is raw: keys written earlier would be echoed by
// the kernel's line discipline, not by the pane.
constexpr const char* kAttached = "\x1b[?1049h";

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The app's main loop as views see it: a poll loop run by the bench's thread, which reads the views'
// terminals, takes their events and writes their keys, as the driver's loop does.
class BenchLoop final : public MainLoop {
 public:
  void post_main(std::function<void()> job) override { loop.post(std::move(job)); }
  void spawn_blocking(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
  void watch_fd(int fd, FdWait wait, Clock::time_point deadline, std::function<void(bool)> done) override {
    loop.watch_fd(fd, wait, deadline, std::move(done));
  }
  bool on_loop_thread() const { return std::this_thread::get_id() == owner; }

  PollLoop loop;
  const std::thread::id owner = std::this_thread::get_id();
};

// A view's channel: events are queued (from the view's threads or the loop itself) and taken on the
// loop's thread between its turns.
class QueueChannel final : public Channel {
 public:
  explicit QueueChannel(BenchLoop& loop) : loop_(loop) {}
  std::uint32_t id() const override { return 1; }
  void send(Json event) override {
    {
      std::lock_guard lock(mutex_);
      if (event["kind"] == "open") opened_ = true;
      queue_.push_back({std::move(event), Clock::now()});
    }
    if (!loop_.on_loop_thread()) loop_.loop.wake();
  }
  // Writes to a view go nowhere before its `open` event.
  void wait_open() {
    loop_.loop.run_until(
        [&] {
          std::lock_guard lock(mutex_);
          return opened_;
        },
        Clock::now() + std::chrono::seconds(60));
  }
  // Runs the loop, decoding output until it holds `marker`; false after the bound.
  bool wait_for(const std::string& marker, std::chrono::seconds bound = std::chrono::seconds(120)) {
    bool found = false;
    loop_.loop.run_until([&] { return found = take(marker); }, Clock::now() + bound);
    return found;
  }

 private:
  bool take(const std::string& marker) {
    std::lock_guard lock(mutex_);
    while (!queue_.empty()) {
      auto [event, sent] = std::move(queue_.front());
      queue_.pop_front();
      last_sent = sent;
      if (event["kind"] != "data") continue;
      tail_ += base64_decode(event["data"].get<std::string>());
      if (tail_.find(marker) != std::string::npos) {
        tail_.clear();
        return true;
      }
      if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 64);
    }
    return false;
  }

  BenchLoop& loop_;
  std::mutex mutex_;
  std::deque<std::pair<Json, Clock::time_point>> queue_;
  std::string tail_;
  bool opened_ = false;

 public:
  Clock::time_point last_sent;  // when the event that held the marker was sent (by the view's reader)
};

// `tmux attach` in a pseudo-terminal, read by a plain blocking loop: the anchor.
class PlainAttach {
 public:
  PlainAttach(const TmuxServer& server, const std::string& session) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master_);
    ::unlockpt(master_);
    winsize size{};
    size.ws_col = kCols;
    size.ws_row = kRows;
    ::ioctl(master_, TIOCSWINSZ, &size);
    ProcessSpec spec{.program = "tmux",
                     .args = {"-u", "-L", server.name, "attach-session", "-t", "=" + session}};
    spec.env_set = {{"TERM", "xterm-256color"}};
    spec.env_unset = {"TMUX"};
    spec.terminal = ::ptsname(master_);
    child_.emplace(std::move(*start_process(spec)));
  }
  ~PlainAttach() {
    ::close(master_);
    (void)child_->kill(1);
    (void)child_->wait();
  }
  void write(const std::string& bytes) { (void)!::write(master_, bytes.data(), bytes.size()); }
  bool wait_for(const std::string& marker) {
    char buffer[65536];
    for (;;) {
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 120000) <= 0) return false;
      ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      tail_.append(buffer, static_cast<std::size_t>(got));
      if (tail_.find(marker) != std::string::npos) {
        tail_.clear();
        return true;
      }
      if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 64);
    }
  }
  int pid() const { return child_->pid(); }

 private:
  int master_ = -1;
  std::optional<Child> child_;
  std::string tail_;
};

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

long rss_kib(int pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

struct Bench {
  TmuxServer server;
  std::shared_ptr<pty_view::PtyViews> views = std::make_shared<pty_view::PtyViews>();
  BenchLoop loop;
  std::shared_ptr<QueueChannel> new_channel() { return std::make_shared<QueueChannel>(loop); }
  std::uint32_t open_view(const std::string& target, const std::shared_ptr<QueueChannel>& channel) {
    return *views->open(server.name, target, kCols, kRows, channel, &loop);
  }
  int runs;
  std::size_t megabytes;
  int keys;

  void send_line(const std::string& session, const std::string& line) {
    server.run({"send-keys", "-t", "=" + session + ":", "-l", line});
    server.run({"send-keys", "-t", "=" + session + ":", "Enter"});
  }

  // The marker is printed by the pane only; the typed command line shows it split by quotes.
  std::string drain_command(int n) {
    return fmt::format("clear; head -c {} /dev/zero | tr '\\0' x; echo; echo 'DRAIN''{}''DONE'",
                       megabytes * 1000000, n);
  }

  double drain_view(int n) {
    auto channel = new_channel();
    auto id = open_view("drain", channel);
    channel->wait_for("");  // the first output: the client is attached
    auto start = Clock::now();
    send_line("drain", drain_command(n));
    bool done = channel->wait_for(fmt::format("DRAIN{}DONE", n));
    auto took = Clock::now() - start;
    views->close(id);
    if (!done) throw std::runtime_error("the view never showed the end of the drain");
    return ms(took);
  }

  double drain_plain(int n) {
    PlainAttach plain(server, "drain");
    auto start = Clock::now();
    send_line("drain", drain_command(n));
    bool done = plain.wait_for(fmt::format("DRAIN{}DONE", n));
    auto took = Clock::now() - start;
    if (!done) throw std::runtime_error("the plain attach never showed the end of the drain");
    return ms(took);
  }

  static const char* key_of(int i) {
    static const char* keys[] = {"x", "y", "z"};
    return keys[i % 3];
  }

  // A fresh `cat` on a blank screen, so no earlier key is redrawn into the measurement.
  void fresh_keys_pane(const std::string& session) {
    server.run({"respawn-pane", "-k", "-t", "=" + session + ":", "cat"});
  }

  // Where a view's keystroke time goes: key written to its echo sent on the channel (tmux, the reader's
  // wake-up, its read and the encoding), then sent to taken (the hand-off to the loop that takes it).
  struct Stages {
    std::vector<double> to_send, to_taken;
  };

  // A view on a session of its own: its terminal read by `reader` (the loop, as in the app), or by the
  // view's own thread when null (how views were read before).
  class ViewKeys {
   public:
    ViewKeys(Bench& bench, const std::string& session, MainLoop* reader, Stages& stages)
        : bench_(bench), channel_(bench.new_channel()), stages_(stages) {
      bench.fresh_keys_pane(session);
      id_ = *bench.views->open(bench.server.name, session, kCols, kRows, channel_, reader);
      channel_->wait_open();
      channel_->wait_for(kAttached);
      bench.views->write(id_, "w");  // the attach's redraw has passed once this echo arrives
      channel_->wait_for("w");
    }
    ~ViewKeys() { bench_.views->close(id_); }
    double key(int i) {
      auto start = Clock::now();
      bench_.views->write(id_, key_of(i));
      if (!channel_->wait_for(key_of(i), std::chrono::seconds(10)))
        throw std::runtime_error("no echo in the view");
      auto now = Clock::now();
      stages_.to_send.push_back(ms(channel_->last_sent - start));
      stages_.to_taken.push_back(ms(now - channel_->last_sent));
      return ms(now - start);
    }

   private:
    Bench& bench_;
    std::shared_ptr<QueueChannel> channel_;
    Stages& stages_;
    std::uint32_t id_;
  };

  class PlainKeys {
   public:
    PlainKeys(Bench& bench, const std::string& session) {
      bench.fresh_keys_pane(session);
      plain_.emplace(bench.server, session);
      plain_->wait_for(kAttached);
      plain_->write("w");
      plain_->wait_for("w");
    }
    double key(int i) {
      auto start = Clock::now();
      plain_->write(key_of(i));
      if (!plain_->wait_for(key_of(i))) throw std::runtime_error("no echo in the plain attach");
      return ms(Clock::now() - start);
    }

   private:
    std::optional<PlainAttach> plain_;
  };

  Stages loop_stages, thread_stages;
  static constexpr int kBlock = 50;

  // One run: the three roads open at once, each on its own `cat`, taking blocks of keys in turn (the
  // order rotating block by block), so a swing of the machine's load meets all three alike.
  struct KeyRun {
    std::vector<double> loop, thread, plain;
  };
  KeyRun keys_run() {
    ViewKeys on_loop(*this, "keys", &loop, loop_stages);
    ViewKeys on_thread(*this, "keys-thread", nullptr, thread_stages);
    PlainKeys plain(*this, "keys-plain");
    KeyRun run;
    for (int block = 0; block * kBlock < keys; ++block) {
      for (int turn = 0; turn < 3; ++turn) {
        int road = (block + turn) % 3;
        for (int i = block * kBlock; i < std::min(keys, (block + 1) * kBlock); ++i) {
          if (road == 0) run.loop.push_back(on_loop.key(i));
          if (road == 1) run.thread.push_back(on_thread.key(i));
          if (road == 2) run.plain.push_back(plain.key(i));
        }
      }
    }
    return run;
  }

  void memory() {
    long none = rss_kib(current_process_id());
    std::vector<std::uint32_t> ids;
    std::vector<std::shared_ptr<QueueChannel>> channels;
    for (int i = 0; i < 4; ++i) {
      channels.push_back(new_channel());
      ids.push_back(open_view("keys", channels.back()));
      channels.back()->wait_for("");
    }
    long four = rss_kib(current_process_id());
    long clients = 0;
    for (auto id : ids) clients += rss_kib(static_cast<int>(views->find_view(id)->client_pid));
    PlainAttach plain(server, "keys");
    plain.wait_for("");
    long plain_client = rss_kib(plain.pid());
    for (auto id : ids) views->close(id);
    fmt::print(
        "memory: process {} KiB with no view, {} KiB with four (+{} KiB); their tmux clients {} KiB "
        "(a plain attach's client: {} KiB)\n",
        none, four, four - none, clients, plain_client);
  }

  void run() {
    server.run(
        {"new-session", "-d", "-s", "drain", "-x", std::to_string(kCols), "-y", std::to_string(kRows), "sh"});
    server.run(
        {"new-session", "-d", "-s", "keys", "-x", std::to_string(kCols), "-y", std::to_string(kRows), "cat"});
    for (const char* session : {"keys-thread", "keys-plain"})
      server.run({"new-session", "-d", "-s", session, "-x", std::to_string(kCols), "-y",
                  std::to_string(kRows), "cat"});
    fmt::print("load average before: {}\n", load_average());
    std::vector<double> view_rates, plain_rates, ratios;
    for (int n = 0; n < runs; ++n) {
      // Alternate which road goes first, so neither always meets a warmer machine.
      double view_ms, plain_ms;
      if (n % 2 == 0) {
        view_ms = drain_view(n * 2);
        plain_ms = drain_plain(n * 2 + 1);
      } else {
        plain_ms = drain_plain(n * 2 + 1);
        view_ms = drain_view(n * 2);
      }
      double mb = static_cast<double>(megabytes);
      view_rates.push_back(mb / (view_ms / 1000));
      plain_rates.push_back(mb / (plain_ms / 1000));
      ratios.push_back(view_rates.back() / plain_rates.back());
      fmt::print(
          "drain run {}: view {:.0f} ms ({:.1f} MB/s), plain attach {:.0f} ms ({:.1f} MB/s), ratio {:.2f}\n",
          n + 1, view_ms, view_rates.back(), plain_ms, plain_rates.back(), ratios.back());
    }
    auto r = stats(ratios);
    auto v = stats(view_rates);
    auto p = stats(plain_rates);
    fmt::print(
        "drain {} MB: view {:.1f}/{:.1f}/{:.1f} MB/s, plain {:.1f}/{:.1f}/{:.1f} MB/s (min/median/max); "
        "view/plain ratio {:.2f}/{:.2f}/{:.2f}\n",
        megabytes, v.min, v.median, v.max, p.min, p.median, p.max, r.min, r.median, r.max);

    std::vector<double> loop50, loop99, thread50, thread99;
    for (int n = 0; n < runs; ++n) {
      auto run = keys_run();
      double l50 = percentile(run.loop, 0.5), l99 = percentile(run.loop, 0.99);
      double t50 = percentile(run.thread, 0.5), t99 = percentile(run.thread, 0.99);
      double p50 = percentile(run.plain, 0.5), p99 = percentile(run.plain, 0.99);
      loop50.push_back(l50 / p50);
      loop99.push_back(l99 / p99);
      thread50.push_back(t50 / p50);
      thread99.push_back(t99 / p99);
      fmt::print(
          "keys run {}: view p50 {:.3f} ms p99 {:.3f} ms, view read by its own thread p50 {:.3f} ms p99 "
          "{:.3f} "
          "ms, plain p50 {:.3f} ms p99 {:.3f} ms; ratio p50 {:.2f} (own thread {:.2f}), p99 {:.2f} (own "
          "thread {:.2f})\n",
          n + 1, l50, l99, t50, t99, p50, p99, loop50.back(), thread50.back(), loop99.back(),
          thread99.back());
    }
    fmt::print(
        "view stages, p50 over all keys: written to sent {:.3f} ms, sent to taken {:.3f} ms (own thread: "
        "{:.3f} ms, {:.3f} ms)\n",
        percentile(loop_stages.to_send, 0.5), percentile(loop_stages.to_taken, 0.5),
        percentile(thread_stages.to_send, 0.5), percentile(thread_stages.to_taken, 0.5));
    auto l50 = stats(loop50), l99 = stats(loop99), t50 = stats(thread50), t99 = stats(thread99);
    fmt::print(
        "keystroke latency view/plain: p50 ratio {:.2f}/{:.2f}/{:.2f}, p99 ratio {:.2f}/{:.2f}/{:.2f}; read "
        "by the view's own thread: p50 ratio {:.2f}/{:.2f}/{:.2f}, p99 ratio {:.2f}/{:.2f}/{:.2f} "
        "(min/median/max of {} runs of {} keys, in blocks of {})\n",
        l50.min, l50.median, l50.max, l99.min, l99.median, l99.max, t50.min, t50.median, t50.max, t99.min,
        t99.median, t99.max, runs, keys, kBlock);
    memory();
    fmt::print("load average after: {}\n", load_average());
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Bench bench;
  bench.runs = argc > 1 ? std::atoi(argv[1]) : 5;
  bench.megabytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 100;
  bench.keys = argc > 3 ? std::atoi(argv[3]) : 500;
  bench.run();
}
