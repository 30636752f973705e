#include "daemon/loop_exchange.hpp"

#include <array>
#include <memory>

namespace vostrel::daemon {
namespace {

constexpr std::size_t kReadSize = 16384;

class LoopExchange : public std::enable_shared_from_this<LoopExchange> {
 public:
  LoopExchange(MainLoop& loop, std::string request, std::chrono::milliseconds timeout,
               std::function<void(Attempt)> done)
      : loop_(loop), request_(std::move(request)), timeout_(timeout), done_(std::move(done)) {}

  void start(std::uint16_t port) {
    auto connection = TcpConnection::start_connect_loopback(port);
    if (!connection) return connect_failed(connection.error());
    connection_ = std::move(*connection);
    write();
  }

 private:
  using Step = void (LoopExchange::*)();

  // The first write doubles as the connect's check: it goes out once the handshake is done, answers
  // WouldBlock while it is under way, and fails with the connect's own error.
  void write() {
    while (sent_ < request_.size()) {
      auto wrote = connection_->try_write(std::as_bytes(std::span(request_).subspan(sent_)));
      if (wrote) {
        connected_ = true;
        sent_ += *wrote;
        // The rest must not wait for the daemon's delayed acknowledgement of the first part.
        if (sent_ < request_.size() && !no_delay_) {
          connection_->set_no_delay();
          no_delay_ = true;
        }
        continue;
      }
      if (wrote.error().kind != IoKind::WouldBlock) {
        if (!connected_) return connect_failed(wrote.error());
        return end(std::unexpected(wrote.error()));
      }
      return wait(FdWait::Writable, connected_ ? &LoopExchange::write : &LoopExchange::handshake_done);
    }
    // The daemon can't have answered yet: wait before the first read instead of reading to learn that.
    wait(FdWait::Readable, &LoopExchange::read);
  }

  void handshake_done() {
    if (auto connected = connection_->finish_connect(); !connected) return connect_failed(connected.error());
    connected_ = true;
    write();
  }

  void read() {
    std::array<std::byte, kReadSize> buffer;
    for (;;) {
      auto got = connection_->try_read(buffer);
      if (!got && got.error().kind == IoKind::WouldBlock) return wait(FdWait::Readable, &LoopExchange::read);
      if (!got) return end(std::unexpected(got.error()));
      if (*got == 0) return end(reader_.finish());
      if (reader_.add(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got)))
        return end(reader_.finish());
    }
  }

  void wait(FdWait what, Step next) {
    loop_.watch_fd(connection_->fd(), what, std::chrono::steady_clock::now() + timeout_,
                   [self = shared_from_this(), next](bool ready) {
                     if (!ready) {
                       IoError timed_out{IoKind::TimedOut, "timed out"};
                       return self->connected_ ? self->end(std::unexpected(timed_out))
                                               : self->connect_failed(timed_out);
                     }
                     (self.get()->*next)();
                   });
  }

  void connect_failed(const IoError& error) {
    connection_.reset();
    done_(Attempt{.connect_error = error.text});
  }

  void end(IoResult<HttpAnswer> answer) {
    // The page's answer goes out from `done_` before the close: the daemon has closed its side already.
    done_(Attempt{.connect_error = std::nullopt, .answer = std::move(answer)});
    connection_.reset();
  }

  MainLoop& loop_;
  std::string request_;
  std::chrono::milliseconds timeout_;
  std::function<void(Attempt)> done_;
  std::optional<TcpConnection> connection_;
  std::size_t sent_ = 0;
  bool connected_ = false;
  bool no_delay_ = false;
  AnswerReader reader_;
};

}  // namespace

void exchange_on_loop(MainLoop& loop, std::uint16_t port, std::string request,
                      std::chrono::milliseconds timeout, std::function<void(Attempt)> done) {
  std::make_shared<LoopExchange>(loop, std::move(request), timeout, std::move(done))->start(port);
}

}  // namespace vostrel::daemon
