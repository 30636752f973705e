#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/main_loop.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace vostrel {

// A child on a pseudo-terminal of its own, and one thread that pumps it: output out (unless a loop reads
// it), input in, and the terminal's size along. Output is held until start(), so a caller can announce the
// child first; stop() (or dropping the object) ends the thread, hangs the child up and closes the terminal.
class PtyProcess {
 public:
  struct Handlers {
    // Called with what the child printed, in order: on `reader`'s thread when given, else the pump thread.
    std::function<void(std::string_view bytes)> output;
    // Called once on the pump thread when the child has closed the terminal and ended, after its last
    // output; never after stop().
    std::function<void(int exit_code)> exit;
    // Called on the pump thread once the terminal has taken a new size (optional).
    std::function<void(std::uint16_t cols, std::uint16_t rows)> resized;
    // Called on the pump thread once the process named by watch() has ended (optional).
    std::function<void()> watched_ended;
    // Output handed on and not yet given back by output_taken(): while this much is out, the pump stops
    // reading the terminal, so a slow taker holds the child back instead of piling up its output.
    // 0: no bound.
    std::size_t output_window = 0;
    // The loop that reads the terminal, so that output wakes the one thread that takes it (as a terminal
    // widget's does). Null: the pump thread reads. The loop must outlive the process.
    MainLoop* reader = nullptr;
    // What the loop reads before its other queued work gets a turn: turns that read less follow one
    // another at once, so a busy child's output reaches the taker in few hand-overs.
    std::size_t read_between_yields = 128 * 1024;
  };

  // `spec.terminal` and the standard stream modes are set here. Fails with the system's text when the
  // terminal, the child or the pump thread can't be made.
  static Result<std::unique_ptr<PtyProcess>> spawn(ProcessSpec spec, std::uint16_t cols, std::uint16_t rows);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  int pid() const;
  // Whether the child still runs; only asked before start(), while the pump leaves the child alone.
  bool running_before_start();
  void start(Handlers handlers);
  // Queues bytes for the child's input without waiting; false once the pump has ended.
  bool write(std::string bytes);
  // The terminal takes this size on the pump thread; the child gets SIGWINCH from the kernel.
  void resize(std::uint16_t cols, std::uint16_t rows);
  // From any thread: output of this many bytes has been taken, so the pump may read that much more.
  void output_taken(std::size_t bytes);
  // Watches another process (any, not only a child): `watched_ended` follows once it has ended, at once
  // when it is gone already. A later call replaces the process watched. No-op where the system can't watch.
  void watch(int pid);
  void stop();

  struct State;

 private:
  explicit PtyProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vostrel
