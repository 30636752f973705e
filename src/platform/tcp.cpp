/*
 * Opens loopback TCP connections and moves bytes through them, turning errno values into IoError.
 * write_all and read_some try the system call first and go to wait_ready only when it would block.
 * A connection owns its descriptor through State, which closes it unless release_fd has taken it
 * out. A connect is either waited for inside connect_loopback or split up: start_connect_loopback,
 * the caller's own wait until the descriptor is writable, then finish_connect.
 */
#include "platform/tcp.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vostrel {
namespace asio = boost::asio;

namespace {

// A code without a kind of its own becomes Other but keeps its message.
IoError io_error_from_code(const boost::system::error_code& error) {
  namespace e = asio::error;
  IoKind kind = IoKind::Other;
  if (error == e::connection_refused)
    kind = IoKind::ConnectionRefused;
  else if (error == e::connection_reset)
    kind = IoKind::ConnectionReset;
  else if (error == e::connection_aborted)
    kind = IoKind::ConnectionAborted;
  else if (error == e::not_connected)
    kind = IoKind::NotConnected;
  else if (error == e::broken_pipe)
    kind = IoKind::BrokenPipe;
  else if (error == e::timed_out)
    kind = IoKind::TimedOut;
  else if (error == e::would_block || error == e::try_again)
    kind = IoKind::WouldBlock;
  else if (error == e::interrupted)
    kind = IoKind::Interrupted;
  else if (error == e::eof)
    kind = IoKind::UnexpectedEof;
  return IoError{kind, error.message()};
}

IoError timed_out() {
  return IoError{IoKind::TimedOut, "timed out"};
}

// SOCK_CLOEXEC is set as the socket is made, so a program started by another thread meanwhile
// can't inherit it.
IoResult<int> open_socket(int flags = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return fd;
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// The time-out becomes a fixed point on the steady clock, so repeated waits share one limit and
// changes to the wall clock don't move it.
Deadline deadline_after(Timeout timeout) {
  if (!timeout) return std::nullopt;
  return Clock::now() + *timeout;
}

}  // namespace

IoError io_error_from_errno(int error_number) {
  return io_error_from_code(boost::system::error_code(error_number, boost::system::system_category()));
}

IoResult<void> wait_ready(int fd, FdWait wait, Deadline deadline) {
  short events = wait == FdWait::Readable ? POLLIN : POLLOUT;
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      // Past the deadline the descriptor is still looked at once: a thread that ran late (a busy machine)
      // must not call a descriptor that is ready timed out.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Rounding up keeps a last 0.3 ms as a 1 ms wait; as 0 it would count as the final look and
      // time out early. The clamp also turns a negative rest into 0, since poll would take it as
      // no limit.
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
    }
    pollfd watched{fd, events, 0};
    int ready = ::poll(&watched, 1, wait_ms);
    if (ready > 0) return {};
    if (ready == 0 && wait_ms == 0) return std::unexpected(timed_out());
    if (ready == 0) continue;  // polled again with what is left, if anything
    // A signal only interrupts the wait: the loop works out the time left and polls again.
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
}

// A non-blocking socket driven by poll(2) on the caller's thread: a request costs its own system calls and
// nothing more, and every wait still has its deadline.
struct TcpConnection::State {
  // -1 means no descriptor, which close_fd skips.
  int fd = -1;
  Timeout read_timeout;
  Timeout write_timeout;

  ~State() { close_fd(fd); }
};

TcpConnection::TcpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to delete it. A moved-from connection
// has no State, so it may only be assigned to or destroyed.
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() = default;

IoResult<TcpConnection> TcpConnection::connect_loopback(std::uint16_t port, Timeout timeout) {
  auto fd = open_socket(SOCK_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  // From here State owns the descriptor, so the early returns below close it.
  auto state = std::make_unique<State>();
  state->fd = *fd;
  sockaddr_in address = loopback_address(port);
  if (::connect(state->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS is the usual answer of a non-blocking connect, and after EINTR the handshake
    // goes on in the background as well, so both are waited for.
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(io_error_from_errno(errno));
    // Without a deadline the system's own connect limit ends the wait.
    if (auto ready = wait_ready(state->fd, FdWait::Writable, deadline_after(timeout)); !ready)
      return std::unexpected(ready.error());
    // Writable only says that the handshake is over; SO_ERROR says how it ended, with 0 for
    // connected or else an errno value such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(state->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return std::unexpected(io_error_from_errno(error));
  }
  int one = 1;
  ::setsockopt(state->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpConnection(std::move(state));
}

IoResult<TcpConnection> TcpConnection::start_connect_loopback(std::uint16_t port) {
  auto fd = open_socket(SOCK_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  auto state = std::make_unique<State>();
  state->fd = *fd;
  sockaddr_in address = loopback_address(port);
  if (::connect(state->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS && errno != EINTR)
    return std::unexpected(io_error_from_errno(errno));
  return TcpConnection(std::move(state));
}

// Must wait until the descriptor is writable: during the handshake SO_ERROR is still 0, which
// would read as success.
IoResult<void> TcpConnection::finish_connect() {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(state_->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return std::unexpected(io_error_from_errno(error));
  return {};
}

int TcpConnection::fd() const {
  return state_->fd;
}

void TcpConnection::set_no_delay() {
  int one = 1;
  ::setsockopt(state_->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

IoResult<std::size_t> TcpConnection::try_write(std::span<const std::byte> bytes) {
  for (;;) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE; SIGPIPE would by default
    // end the process.
    ssize_t sent = ::send(state_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) return static_cast<std::size_t>(sent);
    // An empty span ends here too, as send returns 0 for it.
    if (sent == 0) return std::unexpected(IoError{IoKind::WriteZero, "failed to write whole buffer"});
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
}

IoResult<std::size_t> TcpConnection::try_read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t got = ::recv(state_->fd, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno));
  }
}

void TcpConnection::set_read_timeout(Timeout timeout) {
  state_->read_timeout = timeout;
}
void TcpConnection::set_write_timeout(Timeout timeout) {
  state_->write_timeout = timeout;
}

IoResult<void> TcpConnection::write_all(std::span<const std::byte> bytes) {
  // One deadline covers the whole buffer, not each send, so a slowly draining peer can't stretch
  // the call. After a failure some bytes may already be out, and the caller isn't told how many.
  Deadline deadline = deadline_after(state_->write_timeout);
  while (!bytes.empty()) {
    ssize_t sent = ::send(state_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return std::unexpected(IoError{IoKind::WriteZero, "failed to write whole buffer"});
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(io_error_from_errno(errno));
    if (auto ready = wait_ready(state_->fd, FdWait::Writable, deadline); !ready)
      return std::unexpected(ready.error());
  }
  return {};
}

IoResult<std::size_t> TcpConnection::read_some(std::span<std::byte> buffer) {
  // Answers without touching the socket, so this 0 doesn't mean that the peer closed.
  if (buffer.empty()) return 0;
  Deadline deadline = deadline_after(state_->read_timeout);
  for (;;) {
    ssize_t got = ::recv(state_->fd, buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(io_error_from_errno(errno));
    if (auto ready = wait_ready(state_->fd, FdWait::Readable, deadline); !ready)
      return std::unexpected(ready.error());
  }
}

void TcpConnection::shutdown_both() {
  shutdown_fd(state_->fd);
}

int TcpConnection::release_fd() {
  // The -1 left behind keeps ~State from closing a descriptor that now belongs to the caller.
  return std::exchange(state_->fd, -1);
}

IoResult<int> connect_loopback_fd(std::uint16_t port) {
  auto fd = open_socket();
  if (!fd) return fd;
  sockaddr_in address = loopback_address(port);
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // No State owns this descriptor, so it is closed by hand, after errno has been read because
    // close may change it.
    IoError error = io_error_from_errno(errno);
    ::close(*fd);
    return std::unexpected(error);
  }
  int one = 1;
  ::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

IoResult<int> duplicate_fd(int fd) {
  // The copy shares the connection and its blocking mode with the original but needs a close of
  // its own.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(io_error_from_errno(errno));
  return copy;
}

void shutdown_fd(int fd) {
  // Shutdown acts on the connection itself, so it takes effect through all its duplicates; closing
  // one descriptor would leave the others working.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace vostrel
