#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/main_loop.hpp"

namespace vostrel {

// The kinds of socket failure callers tell apart (retries depend on them); the text is what users see.
enum class IoKind {
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  BrokenPipe,
  UnexpectedEof,
  TimedOut,
  WouldBlock,
  Interrupted,
  InvalidData,
  WriteZero,
  Other,
};

struct IoError {
  IoKind kind = IoKind::Other;
  std::string text;
};

template <class T>
using IoResult = std::expected<T, IoError>;

using Timeout = std::optional<std::chrono::milliseconds>;

// One loopback TCP connection with blocking calls on the caller's thread. The socket is non-blocking and
// every wait has a deadline, so a time-out really ends a read or write.
class TcpConnection {
 public:
  // Connects to 127.0.0.1:port; without a time-out the system's own connect limit applies.
  static IoResult<TcpConnection> connect_loopback(std::uint16_t port, Timeout timeout = std::nullopt);

  // A connect that doesn't wait for the handshake: a first write either goes out or answers WouldBlock
  // until the descriptor is writable, then `finish_connect` tells how the handshake ended. Nagle's delay
  // stays on: a request written whole never meets it; `set_no_delay` before writing the rest of one.
  static IoResult<TcpConnection> start_connect_loopback(std::uint16_t port);

  TcpConnection(TcpConnection&&) noexcept;
  TcpConnection& operator=(TcpConnection&&) noexcept;
  ~TcpConnection();

  void set_read_timeout(Timeout timeout);
  void set_write_timeout(Timeout timeout);
  IoResult<void> write_all(std::span<const std::byte> bytes);
  IoResult<void> write_all(std::string_view text) { return write_all(std::as_bytes(std::span(text))); }
  // 0 bytes: the peer closed.
  IoResult<std::size_t> read_some(std::span<std::byte> buffer);
  // Both directions; failures are of no interest to anyone.
  void shutdown_both();
  // Without waiting, for a caller that watches `fd()` itself: WouldBlock when nothing could be done.
  IoResult<std::size_t> try_write(std::span<const std::byte> bytes);
  IoResult<std::size_t> try_read(std::span<std::byte> buffer);
  // The outcome of a connect begun by `start_connect_loopback`, once the descriptor is writable.
  IoResult<void> finish_connect();
  int fd() const;
  void set_no_delay();
  // Hands the descriptor over (close-on-exec, blocking mode unspecified); the connection is empty after.
  int release_fd();

 private:
  struct State;
  explicit TcpConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A blocking connect without a time-out of its own; the descriptor is close-on-exec.
IoResult<int> connect_loopback_fd(std::uint16_t port);
// A second descriptor on the same connection, so it can be shut down from another thread.
IoResult<int> duplicate_fd(int fd);
void shutdown_fd(int fd);
void close_fd(int fd);

IoError io_error_from_errno(int error_number);

// Waits until `fd` is ready for `wait` (an error or a hang-up counts as ready) or the deadline passes
// (TimedOut: still not ready when looked at past the deadline); with no deadline, for as long as it takes.
IoResult<void> wait_ready(int fd, FdWait wait, std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace vostrel
