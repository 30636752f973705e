#include "platform/tcp.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>

namespace vostrel {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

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

IoResult<int> open_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return fd;
}

}  // namespace

IoError io_error_from_errno(int error_number) {
  return io_error_from_code(boost::system::error_code(error_number, boost::system::system_category()));
}

struct TcpConnection::State {
  asio::io_context context{1};
  tcp::socket socket{context};
  asio::steady_timer timer{context};
  Timeout read_timeout;
  Timeout write_timeout;

  // Starts `operation`, arms the deadline and runs the context until the operation has completed.
  template <class Operation>
  IoResult<std::size_t> run(Timeout timeout, Operation&& operation) {
    boost::system::error_code result;
    std::size_t transferred = 0;
    bool done = false, expired = false;
    operation([&](const boost::system::error_code& error, std::size_t count) {
      result = error;
      transferred = count;
      done = true;
      timer.cancel();
    });
    if (timeout) {
      timer.expires_after(*timeout);
      timer.async_wait([&](const boost::system::error_code& error) {
        if (error || done) return;
        expired = true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
      });
    }
    context.restart();
    context.run();
    if (expired && result) return std::unexpected(timed_out());
    if (result) return std::unexpected(io_error_from_code(result));
    return transferred;
  }
};

TcpConnection::TcpConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpConnection::TcpConnection(TcpConnection&&) noexcept = default;
TcpConnection& TcpConnection::operator=(TcpConnection&&) noexcept = default;
TcpConnection::~TcpConnection() = default;

IoResult<TcpConnection> TcpConnection::connect_loopback(std::uint16_t port, Timeout timeout) {
  auto state = std::make_unique<State>();
  auto fd = open_socket();
  if (!fd) return std::unexpected(fd.error());
  boost::system::error_code error;
  state->socket.assign(tcp::v4(), *fd, error);
  if (error) {
    ::close(*fd);
    return std::unexpected(io_error_from_code(error));
  }
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto connected = state->run(timeout, [&](auto handler) {
    state->socket.async_connect(endpoint,
                                [handler](const boost::system::error_code& e) mutable { handler(e, 0); });
  });
  if (!connected) return std::unexpected(connected.error());
  state->socket.set_option(tcp::no_delay(true), error);
  return TcpConnection(std::move(state));
}

void TcpConnection::set_read_timeout(Timeout timeout) {
  state_->read_timeout = timeout;
}
void TcpConnection::set_write_timeout(Timeout timeout) {
  state_->write_timeout = timeout;
}

IoResult<void> TcpConnection::write_all(std::span<const std::byte> bytes) {
  if (bytes.empty()) return {};
  auto written = state_->run(state_->write_timeout, [&](auto handler) {
    asio::async_write(state_->socket, asio::buffer(bytes.data(), bytes.size()), handler);
  });
  if (!written) return std::unexpected(written.error());
  if (*written != bytes.size())
    return std::unexpected(IoError{IoKind::WriteZero, "failed to write whole buffer"});
  return {};
}

IoResult<std::size_t> TcpConnection::read_some(std::span<std::byte> buffer) {
  auto got = state_->run(state_->read_timeout, [&](auto handler) {
    state_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), handler);
  });
  if (!got && got.error().kind == IoKind::UnexpectedEof) return 0;
  return got;
}

void TcpConnection::shutdown_both() {
  boost::system::error_code ignored;
  state_->socket.shutdown(tcp::socket::shutdown_both, ignored);
}

int TcpConnection::release_fd() {
  boost::system::error_code ignored;
  return state_->socket.release(ignored);
}

IoResult<int> connect_loopback_fd(std::uint16_t port) {
  auto fd = open_socket();
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(*fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    IoError error = io_error_from_errno(errno);
    ::close(*fd);
    return std::unexpected(error);
  }
  int one = 1;
  ::setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

IoResult<int> duplicate_fd(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(io_error_from_errno(errno));
  return copy;
}

void shutdown_fd(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace vostrel
