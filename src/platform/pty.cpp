#include "platform/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vostrel {
namespace {

// Output is handed on in batches of up to this much, so a busy child costs few deliveries.
constexpr std::size_t kBatchBytes = 256 * 1024;

std::string system_text() {
  return std::strerror(errno);
}

void set_size(int master, std::uint16_t cols, std::uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  ::ioctl(master, TIOCSWINSZ, &size);
}

}  // namespace

struct PtyProcess::State {
  int master = -1;
  int wake = -1;
  int pid = -1;
  std::optional<Child> child;

  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool stopped = false;
  bool ended = false;
  Handlers handlers;
  std::deque<std::string> input;
  bool pump_holds_input = false;  // the pump has taken input it hasn't written yet
  std::optional<std::pair<std::uint16_t, std::uint16_t>> size;
  std::optional<int> watch_pid;         // asked for, not yet taken by the pump
  int watched = -1;                     // the pump's descriptor of the watched process
  std::atomic<std::size_t> untaken{0};  // output handed on and not yet given back

  // Reading on a loop: a pending watch holds the state, so the terminal is closed only once no watch can
  // still name it (a closed number may be reused by then). The loop's thread alone touches these.
  bool watch_armed = false;
  bool reader_paused = false;  // the output window is full: no watch until output_taken()
  std::size_t read_since_yield = 0;
  bool reader_closed = false;  // under `mutex`: the loop read the end; the pump collects the child

  ~State() {
    if (master >= 0) ::close(master);
    if (wake >= 0) ::close(wake);
    if (watched >= 0) ::close(watched);
  }

  void poke() {
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void pump();
  void hang_up();
  // The end of output: the child's exit code once it has ended, then `exit`, unless stopped first.
  void report_exit();
  // Starts watching `pid` on the pump thread; false when it has ended already.
  bool start_watching(int pid);
  bool may_read() const {
    return handlers.output_window == 0 || untaken.load(std::memory_order_acquire) < handlers.output_window;
  }
};

bool PtyProcess::State::start_watching(int pid) {
  if (watched >= 0) ::close(std::exchange(watched, -1));
  int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    watched = descriptor;
    return true;
  }
  return errno != ESRCH;  // ESRCH: gone already; other failures leave the process unwatched
}

namespace {

// On the loop's thread: one watch for output at a time.
void arm_reader(const std::shared_ptr<PtyProcess::State>& state);

// On the loop's thread, the terminal ready (or the watch's far deadline passed): one bounded read, handed on.
void read_turn(const std::shared_ptr<PtyProcess::State>& state, bool ready) {
  state->watch_armed = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped || state->reader_closed) return;
  }
  if (!ready) return arm_reader(state);
  if (!state->may_read()) {
    state->reader_paused = true;
    return;
  }
  // One buffer for all the terminals a loop reads: output is handed on (and copied) within the turn.
  thread_local std::string buffer;
  const std::size_t budget =
      std::max<std::size_t>(1, state->handlers.read_between_yields -
                                   std::min(state->read_since_yield, state->handlers.read_between_yields));
  if (buffer.size() < budget) buffer.resize(budget);
  std::size_t have = 0;
  bool closed = false;
  while (have < budget) {
    ssize_t got = ::read(state->master, buffer.data() + have, budget - have);
    if (got > 0) {
      // A terminal gives at most a few kilobytes a read: read on until it has no more.
      have += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  if (have) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stopped) return;
    }
    if (state->handlers.output_window) state->untaken.fetch_add(have, std::memory_order_acq_rel);
    state->handlers.output(std::string_view(buffer.data(), have));
  }
  if (closed) {
    {
      std::lock_guard lock(state->mutex);
      state->reader_closed = true;
    }
    return state->poke();  // the pump collects the child and reports its exit after this output
  }
  if (!state->may_read()) {
    state->reader_paused = true;
    return;
  }
  state->read_since_yield += have;
  if (state->read_since_yield < state->handlers.read_between_yields) return arm_reader(state);
  // The next read waits behind the work the loop has queued meanwhile: a loop may dispatch a ready
  // descriptor before anything else, and a busy child must not starve it.
  state->read_since_yield = 0;
  state->handlers.reader->post_main([state] { arm_reader(state); });
}

void arm_reader(const std::shared_ptr<PtyProcess::State>& state) {
  if (state->watch_armed) return;
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped || state->reader_closed) return;
  }
  state->watch_armed = true;
  state->reader_paused = false;
  // The deadline only bounds how long the loop sleeps on a silent terminal: it is armed again.
  state->handlers.reader->watch_fd(state->master, FdWait::Readable,
                                   std::chrono::steady_clock::now() + std::chrono::hours(1),
                                   [state](bool ready) { read_turn(state, ready); });
}

}  // namespace

void PtyProcess::State::report_exit() {
  auto code = child->wait();
  {
    std::lock_guard lock(mutex);
    ended = true;
    if (stopped) return;
  }
  if (handlers.exit) handlers.exit(code ? *code : -1);
}

void PtyProcess::State::hang_up() {
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  // A loop's watch may still name the terminal: it is closed with the state.
  if (!handlers.reader) ::close(std::exchange(master, -1));
  if (child) {
    (void)child->kill(SIGHUP);
    child->release();
  }
}

void PtyProcess::State::pump() {
  bool stopped_first;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started || stopped; });
    stopped_first = stopped;
  }
  if (stopped_first) return hang_up();
  const bool loop_reads = handlers.reader != nullptr;
  std::string pending;  // input not yet taken by the terminal
  std::size_t pending_from = 0;
  std::string batch;
  if (!loop_reads) batch.reserve(kBatchBytes);
  char buffer[65536];
  for (;;) {
    // While too much output is out, the terminal is left unread (a hang-up is still reported).
    // A loop that reads the terminal learns of its end itself: here it is polled only for pending input.
    const bool holds_input = pending_from < pending.size();
    short wanted = static_cast<short>((may_read() && !loop_reads ? POLLIN : 0) | (holds_input ? POLLOUT : 0));
    pollfd fds[3] = {
        {loop_reads && !holds_input ? -1 : master, wanted, 0}, {wake, POLLIN, 0}, {watched, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return hang_up();
    }
    // Before the wake-up's requests: a new watch taken there must not be mistaken for the one that ended.
    if (fds[2].revents) {
      ::close(std::exchange(watched, -1));
      if (handlers.watched_ended) handlers.watched_ended();
    }
    if (fds[1].revents) {
      std::uint64_t count;
      (void)!::read(wake, &count, sizeof count);
      std::optional<std::pair<std::uint16_t, std::uint16_t>> new_size;
      std::optional<int> new_watch;
      bool output_ended;
      {
        std::lock_guard lock(mutex);
        if (stopped) break;
        output_ended = reader_closed;
        if (pending_from == pending.size()) pending.clear(), pending_from = 0;
        for (auto& chunk : input) pending += chunk;
        input.clear();
        pump_holds_input = pending_from < pending.size();
        new_size = std::exchange(size, std::nullopt);
        new_watch = std::exchange(watch_pid, std::nullopt);
      }
      if (new_size) {
        set_size(master, new_size->first, new_size->second);
        if (handlers.resized) handlers.resized(new_size->first, new_size->second);
      }
      if (new_watch && !start_watching(*new_watch) && handlers.watched_ended) handlers.watched_ended();
      if (output_ended) return report_exit();
    }
    // Input is written at once (the terminal is non-blocking): waiting for POLLOUT would cost a keystroke
    // another turn of the loop.
    // A hang-up counts: the write fails and the input is dropped instead of the poll spinning.
    if (pending_from < pending.size() &&
        (fds[1].revents || (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)))) {
      ssize_t wrote = ::write(master, pending.data() + pending_from, pending.size() - pending_from);
      if (wrote > 0)
        pending_from += static_cast<std::size_t>(wrote);
      else if (wrote < 0 && errno != EAGAIN && errno != EINTR)
        pending_from = pending.size();
      if (pending_from == pending.size()) {
        std::lock_guard lock(mutex);
        pump_holds_input = !input.empty();
      }
    }
    if (loop_reads || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // A hang-up while paused is read all the same: the child is gone, so what is left is bounded.
    bool closed = false;
    batch.clear();
    while (batch.size() < kBatchBytes) {
      ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        batch.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // EIO: every descriptor of the terminal's other side is closed, so the child is gone.
      closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    if (!batch.empty()) {
      {
        std::lock_guard lock(mutex);
        if (stopped) break;
      }
      if (handlers.output_window) untaken.fetch_add(batch.size(), std::memory_order_acq_rel);
      handlers.output(batch);
    }
    if (closed) {
      report_exit();
      {
        std::lock_guard lock(mutex);
        if (stopped) break;
      }
      ::close(std::exchange(master, -1));
      return;
    }
  }
  hang_up();
}

Result<std::unique_ptr<PtyProcess>> PtyProcess::spawn(ProcessSpec spec, std::uint16_t cols,
                                                      std::uint16_t rows) {
  auto state = std::make_shared<State>();
  state->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (state->master < 0) return fail(system_text());
  if (::grantpt(state->master) != 0 || ::unlockpt(state->master) != 0) return fail(system_text());
  char name[128];
  if (::ptsname_r(state->master, name, sizeof name) != 0) return fail(system_text());
  set_size(state->master, cols, rows);
  state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake < 0) return fail(system_text());

  spec.terminal = name;
  // posix_spawn returns once the child has exec'ed, so its side of the terminal is open by then and an
  // end of file on ours means the child closed it.
  auto child = start_process(spec);
  if (!child) return fail(child.error());
  state->pid = child->pid();
  state->child = std::move(*child);
  ::fcntl(state->master, F_SETFL, ::fcntl(state->master, F_GETFL) | O_NONBLOCK);
  try {
    std::thread([state] { state->pump(); }).detach();
  } catch (const std::system_error& error) {
    state->hang_up();
    return fail(error.what());
  }
  return std::unique_ptr<PtyProcess>(new PtyProcess(std::move(state)));
}

PtyProcess::~PtyProcess() {
  stop();
}

int PtyProcess::pid() const {
  return state_->pid;
}

bool PtyProcess::running_before_start() {
  std::lock_guard lock(state_->mutex);
  if (state_->started || state_->stopped) return !state_->ended;
  auto ended = state_->child->try_wait();
  return ended && !*ended;
}

void PtyProcess::start(Handlers handlers) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->stopped) return;
    state_->handlers = std::move(handlers);
    state_->started = true;
  }
  state_->changed.notify_all();
  if (auto* loop = state_->handlers.reader) loop->post_main([state = state_] { arm_reader(state); });
}

bool PtyProcess::write(std::string bytes) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->stopped) return false;
    // With nothing queued ahead, the caller writes itself (the terminal never blocks): a keystroke then
    // skips the hop to the pump thread. The terminal stays open while the lock is held.
    if (state_->started && state_->input.empty() && !state_->pump_holds_input) {
      ssize_t wrote = ::write(state_->master, bytes.data(), bytes.size());
      if (wrote == static_cast<ssize_t>(bytes.size())) return true;
      if (wrote > 0) bytes.erase(0, static_cast<std::size_t>(wrote));
    }
    state_->input.push_back(std::move(bytes));
  }
  state_->poke();
  return true;
}

void PtyProcess::resize(std::uint16_t cols, std::uint16_t rows) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->stopped) return;
    state_->size = std::pair{cols, rows};
  }
  state_->poke();
}

void PtyProcess::output_taken(std::size_t bytes) {
  auto before = state_->untaken.fetch_sub(bytes, std::memory_order_acq_rel);
  // The pump may be paused only while the bound was reached; it polls the terminal again once woken.
  std::size_t window = state_->handlers.output_window;
  if (!window || before < window || before - bytes >= window) return;
  if (auto* loop = state_->handlers.reader)
    return loop->post_main([state = state_] {
      if (state->reader_paused && state->may_read()) arm_reader(state);
    });
  state_->poke();
}

void PtyProcess::watch(int pid) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->ended || state_->stopped) return;
    state_->watch_pid = pid;
  }
  state_->poke();
}

void PtyProcess::stop() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  state_->changed.notify_all();
  state_->poke();
}

}  // namespace vostrel
