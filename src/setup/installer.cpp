/*
 * Runs one install at a time as a child process and relays its output to a listening channel.
 * `Installer::start` leaves two detached threads behind: one feeds the child's input from a queue,
 * the other reads its output, keeps the tail and reports the exit. The output thread and the
 * installer's methods meet in a `RunState` behind a lock. A finished run stays in the slot until
 * another start replaces it, so a late listener still gets its output and exit code.
 */
#include "setup/installer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "daemon/engine.hpp"
#include "platform/pipe.hpp"
#include "wsl/runner.hpp"
#include "wsl/wsl.hpp"

namespace vostrel::setup {
namespace {

constexpr std::size_t kPipeRead = 4096;
// One pipe read translates to at most twice its size, so each chunk a listener gets is one pipe read.
constexpr std::size_t kChunk = 2 * kPipeRead;

std::string base64_of(std::string_view bytes) {
  return daemon::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Chunks for the child's standard input: one sender (the run), one receiver (the writer thread); sending
// never blocks.
class ChunkQueue {
 public:
  bool send(std::string chunk) {
    std::lock_guard lock(mutex_);
    // Once the writer thread has stopped, chunks are refused instead of piling up with nobody to
    // take them.
    if (receiver_gone_) return false;
    chunks_.push_back(std::move(chunk));
    ready_.notify_one();
    return true;
  }
  // The next chunk; none once the sender is gone and every chunk is out.
  std::optional<std::string> receive() {
    std::unique_lock lock(mutex_);
    // The condition is checked under the lock, so a chunk or a close that came before the wait
    // isn't missed. Chunks queued before the close still go out first.
    ready_.wait(lock, [&] { return !chunks_.empty() || sender_gone_; });
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    return chunk;
  }
  void close_sending() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    ready_.notify_one();
  }
  void close_receiving() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    chunks_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> chunks_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// Destroying the sender closes the queue, which ends the writer thread and with it the child's
// input. A moved-from sender holds no queue and closes nothing, so ownership can pass into
// `RunState` without ending the input early.
class ChunkSender {
 public:
  explicit ChunkSender(std::shared_ptr<ChunkQueue> queue) : queue_(std::move(queue)) {}
  ChunkSender(ChunkSender&& other) noexcept = default;
  ChunkSender& operator=(ChunkSender&&) = delete;
  ~ChunkSender() {
    if (queue_) queue_->close_sending();
  }
  void send(std::string chunk) { (void)queue_->send(std::move(chunk)); }

 private:
  std::shared_ptr<ChunkQueue> queue_;
};

// The child's standard output with CR LF translation, handed out in pieces of any size.
class CrlfReader {
 public:
  explicit CrlfReader(PipeEnd pipe) : pipe_(std::move(pipe)) {}

  std::expected<std::size_t, IoError> read(char* destination, std::size_t size) {
    if (size == 0) return 0;
    // Reads the pipe only when everything translated so far is handed out; a caller with a small
    // buffer gets the rest on its next calls. For a nonzero `size`, a result of 0 means the
    // child's output has ended.
    while (pending_.size() == taken_) {
      pending_.clear();
      taken_ = 0;
      char scratch[kPipeRead];
      auto got = pipe_.read_some(scratch, sizeof scratch);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return 0;
      translator_.translate(std::string_view(scratch, *got), pending_);
    }
    std::size_t count = std::min(size, pending_.size() - taken_);
    pending_.copy(destination, count, taken_);
    taken_ += count;
    return count;
  }
  void close() { pipe_.close(); }

 private:
  PipeEnd pipe_;
  CrlfTranslator translator_;
  std::string pending_;
  std::size_t taken_ = 0;
};

// A channel that can't take an event loses that event and nothing else.
void deliver(const ChannelPtr& channel, const InstallEvent& event) {
  // No channel is set until someone attaches; until then output is only kept.
  if (!channel) return;
  try {
    channel->send(install_event_json(event));
  } catch (...) {
  }
}

// `exit` stays empty while the child runs, and `Installer::start` takes that as the sign that an
// install is still going.
struct RunState {
  std::optional<ChunkSender> stdin_sender;  // present until the child has ended
  std::string output;                       // the last kKeptOutput bytes, translated
  std::optional<std::int32_t> exit;
  ChannelPtr on_event;
};

void install_stdin_thread(std::shared_ptr<ChunkQueue> queue, PipeEnd input) {
  while (auto chunk = queue->receive())
    if (!input.write_all(*chunk)) break;
  // Reached when the sender is gone or a write failed, as when the child closed its input; later
  // sends are then dropped.
  queue->close_receiving();
  input.close();  // the child sees the end of its input
}

}  // namespace

class InstallRun {
 public:
  explicit InstallRun(ChunkSender sender) { state_.lock_anyway()->stdin_sender.emplace(std::move(sender)); }
  Guarded<RunState>& state() { return state_; }

 private:
  Guarded<RunState> state_;
};

namespace {

// Owns the child and a share of the run, so both last until the child has ended, whatever becomes
// of the `Installer`.
void install_output_pump(Child child, CrlfReader reader, std::shared_ptr<InstallRun> run) {
  char buffer[kChunk];
  for (;;) {
    auto got = reader.read(buffer, sizeof buffer);
    if (!got && got.error().interrupted) continue;
    if (!got || *got == 0) break;
    // Held while the chunk is both kept and delivered. If `attach` could come in between, its
    // listener would get the chunk twice, once in the replay and once live.
    auto state = run->state().lock();
    if (!state) break;
    std::string_view chunk(buffer, *got);
    auto& output = (*state)->output;
    output.append(chunk);
    // Drops the oldest bytes: at 100 over the limit, the first 100 go.
    if (output.size() > kKeptOutput) output.erase(0, output.size() - kKeptOutput);
    deliver((*state)->on_event, InstallEvent{InstallEvent::Kind::Data, base64_of(chunk), 0});
  }
  // Closed before the wait: a child still writing then fails instead of blocking on a full pipe for ever.
  reader.close();
  auto waited = child.wait();
  // -1 stands for a child whose exit code couldn't be had.
  std::int32_t code = waited ? static_cast<std::int32_t>(*waited) : -1;
  // The exit is stored and sent under one lock, so a listener gets it either live or from the
  // replay. Resetting the sender here also lets the writer thread finish.
  auto state = run->state().lock();
  if (!state) return;
  (*state)->exit = code;
  (*state)->stdin_sender.reset();
  deliver((*state)->on_event, InstallEvent{InstallEvent::Kind::Exit, {}, code});
}

}  // namespace

Json install_event_json(const InstallEvent& event) {
  Json json = Json::object();
  if (event.kind == InstallEvent::Kind::Data) {
    json["kind"] = "data";
    json["data"] = event.data;
  } else {
    json["kind"] = "exit";
    json["code"] = event.code;
  }
  return json;
}

void CrlfTranslator::translate(std::string_view in, std::string& out) {
  for (char byte : in) {
    // A bare line feed gets a carriage return, while an existing CR LF stays as it is. The flag
    // outlives the call: with "a\r" in one read and "\nb" in the next, nothing is added.
    if (byte == '\n' && !last_was_cr_) out += '\r';
    last_was_cr_ = byte == '\r';
    out += byte;
  }
}

Installer::Installer() : slot_(std::make_shared<Guarded<std::shared_ptr<InstallRun>>>()) {}

Result<void> Installer::start(ProcessSpec child_spec) {
  // Held to the end of the method, so two starts at once can't both find the slot free.
  auto slot = slot_->lock();
  if (!slot) return fail(slot.error());
  if (const auto& previous = **slot) {
    auto state = previous->state().lock();
    if (!state) return fail(state.error());
    if (!(*state)->exit) return fail("an install is already running");
  }
  // The modes in the given spec are overwritten: the threads below need both pipes, and the
  // child's standard error is discarded.
  child_spec.stdin_mode = Stdio::Pipe;
  child_spec.stdout_mode = Stdio::Pipe;
  child_spec.stderr_mode = Stdio::Null;
  auto started = start_process(child_spec);
  if (!started) return fail("couldn't start the install: " + started.error());
  Child child = std::move(*started);
  if (child.stdout_fd() < 0) return fail("couldn't start the install: no stdout");
  if (child.stdin_fd() < 0) return fail("couldn't start the install: no stdin");
  CrlfReader reader(PipeEnd(child.take_stdout()));
  PipeEnd input(child.take_stdin());

  auto queue = std::make_shared<ChunkQueue>();
  std::thread(install_stdin_thread, queue, std::move(input)).detach();
  auto run = std::make_shared<InstallRun>(ChunkSender(queue));
  **slot = run;
  // The pump gets its own reference to the run, besides the one in the slot.
  std::thread(install_output_pump, std::move(child), std::move(reader), std::move(run)).detach();
  return {};
}

Result<std::shared_ptr<InstallRun>> Installer::current() const {
  // The slot is locked only while the pointer is copied. The caller's copy keeps the run alive
  // even if a new start replaces it.
  auto slot = slot_->lock();
  if (!slot) return fail(slot.error());
  if (!**slot) return fail("no install has started");
  return **slot;
}

Result<void> Installer::attach(ChannelPtr channel) {
  auto run = current();
  if (!run) return fail(run.error());
  auto state = (*run)->state().lock();
  if (!state) return fail(state.error());
  // The replay and the change of listener happen under the lock the pump needs for each chunk, so
  // the channel gets the kept output first and then live chunks with no gap. An earlier listener
  // is replaced.
  if (!(*state)->output.empty())
    deliver(channel, InstallEvent{InstallEvent::Kind::Data, base64_of((*state)->output), 0});
  if ((*state)->exit) deliver(channel, InstallEvent{InstallEvent::Kind::Exit, {}, *(*state)->exit});
  (*state)->on_event = std::move(channel);
  return {};
}

Result<void> Installer::write(std::string_view data) {
  auto run = current();
  if (!run) return fail(run.error());
  auto state = (*run)->state().lock();
  if (!state) return fail(state.error());
  // After the child has ended the sender is gone; the input is dropped and the call still
  // succeeds.
  if ((*state)->stdin_sender) (*state)->stdin_sender->send(std::string(data));
  return {};
}

// The child runs on pipes, which have no size, so the numbers are ignored. The call still fails
// when no install has started.
Result<void> Installer::resize(std::uint16_t, std::uint16_t) {
  auto run = current();
  if (!run) return fail(run.error());
  auto state = (*run)->state().lock();
  if (!state) return fail(state.error());
  return {};
}

Result<void> setup_install_start(Installer& installer) {
  auto command = wsl::wsl_install_command();
  if (!command) return fail(command.error());
  auto spec = wsl::process_spec_for(*command);
  if (!spec) return fail("couldn't start the install: " + spec.error());
  return installer.start(std::move(*spec));
}

}  // namespace vostrel::setup
