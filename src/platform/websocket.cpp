#include "platform/websocket.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <mutex>

#include "platform/websocket_frames.hpp"

namespace vostrel {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::uint8_t kCloseOpcode = 0x8;

// The connection under Beast's WebSocket. Beast fails a session by writing a close frame and waiting for
// the peer to end the connection; a daemon that breaks the protocol may never do so. This layer lets only
// the echo of the peer's own close frame out, gives every write a stall deadline, and tears the connection
// down without waiting for anything.
class SessionSocket {
 public:
  using executor_type = tcp::socket::executor_type;

  SessionSocket(asio::io_context& context, std::chrono::milliseconds write_stall)
      : socket_(context), stall_timer_(context), write_stall_(write_stall) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& socket() { return socket_; }

  // From the end of the handshake on, what is written is frames.
  void start_framing() { framing_ = true; }
  void note_close_received() { close_received_ = true; }
  // Why the layer ended the session, when it did.
  const std::string& failure() const { return failure_; }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (failed_) return complete_now(std::forward<Handler>(handler), asio::error::broken_pipe);
    if (framing_ && frames_.at_frame_start() && !close_received_) {
      std::uint8_t head[8] = {};
      auto copied = asio::buffer_copy(asio::buffer(head), buffers);
      if (copied > 0 && (head[0] & 0x0f) == kCloseOpcode) {
        fail(refusal_text(head, copied));
        return complete_now(std::forward<Handler>(handler), asio::error::connection_aborted);
      }
    }
    auto write = ++write_number_;
    stall_timer_.expires_after(write_stall_);
    stall_timer_.async_wait([this, write](const error_code& error) {
      if (!error && write == write_number_) fail("the daemon stopped reading");
    });
    socket_.async_write_some(buffers, [this, buffers, handler = std::forward<Handler>(handler)](
                                          const error_code& error, std::size_t written) mutable {
      ++write_number_;
      stall_timer_.cancel();
      if (framing_) track(buffers, written);
      // Once a write failed, where the next frame begins is unknown: nothing more goes out.
      if (error) fail(error.message());
      handler(error, written);
    });
  }

  // Shuts the connection down in both directions, which ends every pending read and write.
  void fail(std::string why) {
    if (failure_.empty()) failure_ = std::move(why);
    if (failed_) return;
    failed_ = true;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.cancel(ignored);
  }

  void close() {
    failed_ = true;
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  template <class Handler>
  void complete_now(Handler&& handler, const error_code& error) {
    asio::post(get_executor(),
               beast::bind_front_handler(std::forward<Handler>(handler), error, std::size_t{0}));
  }

  template <class Buffers>
  void track(const Buffers& buffers, std::size_t written) {
    for (auto it = asio::buffer_sequence_begin(buffers);
         written > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer buffer = *it;
      auto size = std::min(buffer.size(), written);
      frames_.advance(std::span(static_cast<const std::uint8_t*>(buffer.data()), size));
      written -= size;
    }
  }

  // Beast was about to fail the session with this close frame (a client's frames are masked).
  static std::string refusal_text(const std::uint8_t* head, std::size_t size) {
    std::uint16_t code = 0;
    if (size >= 8 && (head[1] & 0x7f) >= 2)
      code = static_cast<std::uint16_t>(((head[6] ^ head[2]) << 8) | (head[7] ^ head[3]));
    switch (code) {
      case 1007:
        return "the daemon sent a text message that is not UTF-8";
      case 1009:
        return "the daemon sent a message that is too big";
      default:
        return "the daemon broke the WebSocket protocol";
    }
  }

  tcp::socket socket_;
  asio::steady_timer stall_timer_;
  std::chrono::milliseconds write_stall_;
  OutgoingFrames frames_;
  std::uint64_t write_number_ = 0;
  bool framing_ = false;
  bool close_received_ = false;
  bool failed_ = false;
  std::string failure_;
};

template <class Handler>
void async_teardown(beast::role_type, SessionSocket& socket, Handler&& handler) {
  socket.fail("the session has ended");
  asio::post(socket.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

[[maybe_unused]] void teardown(beast::role_type, SessionSocket& socket, error_code& error) {
  socket.fail("the session has ended");
  error = {};
}

[[maybe_unused]] void beast_close_socket(SessionSocket& socket) {
  socket.close();
}

}  // namespace

struct WebSocketClient::State {
  explicit State(const WebSocketDeadlines& deadlines) : socket(context, deadlines.write_stall) {}

  SessionSocket& connection() { return socket.next_layer(); }

  // Runs the context until `done`. Beast's handshake timer may still be queued then; waiting for it would
  // hold a finished operation for the whole deadline.
  void run_until(const bool& done) {
    context.restart();
    while (!done && context.run_one()) {
    }
  }

  asio::io_context context{1};
  websocket::stream<SessionSocket> socket;
  std::mutex send_mutex;  // Beast allows one write in flight
  std::mutex end_mutex;
  bool ended = false;
  std::string end_text;
};

WebSocketClient::WebSocketClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebSocketClient::~WebSocketClient() = default;

std::shared_ptr<WebSocketClient> WebSocketClient::over(int fd, WebSocketDeadlines deadlines) {
  auto state = std::make_unique<State>(deadlines);
  error_code error;
  state->connection().socket().assign(tcp::v4(), fd, error);
  state->socket.text(true);
  state->socket.set_option(
      websocket::stream_base::timeout{deadlines.handshake, websocket::stream_base::none(), false});
  SessionSocket* connection = &state->connection();
  state->socket.control_callback([connection](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) connection->note_close_received();
  });
  return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(state)));
}

std::expected<void, HandshakeFailure> WebSocketClient::handshake(std::string_view host,
                                                                 std::string_view target) {
  websocket::response_type response;
  error_code result;
  bool done = false;
  state_->socket.async_handshake(response, beast::string_view(host.data(), host.size()),
                                 beast::string_view(target.data(), target.size()),
                                 [&](const error_code& error) {
                                   result = error;
                                   done = true;
                                 });
  state_->run_until(done);
  if (!result) {
    state_->connection().start_framing();
    return {};
  }
  int status = result == websocket::error::upgrade_declined ? response.result_int() : 0;
  return std::unexpected(HandshakeFailure{status, mark_ended(result.message())});
}

std::expected<void, std::string> WebSocketClient::send_text_now(std::string_view text) {
  std::lock_guard sending(state_->send_mutex);
  error_code result;
  bool done = false;
  state_->socket.async_write(asio::buffer(text.data(), text.size()),
                             [&](const error_code& error, std::size_t) {
                               result = error;
                               done = true;
                             });
  state_->run_until(done);
  if (result) return std::unexpected(mark_ended(result.message()));
  return {};
}

// Owning thread. The layer's reason, when it ended the session, says more than the I/O error it caused.
std::string WebSocketClient::mark_ended(std::string text) {
  auto& connection = state_->connection();
  if (!connection.failure().empty()) text = connection.failure();
  {
    std::lock_guard lock(state_->end_mutex);
    state_->ended = true;
    state_->end_text = text;
  }
  connection.close();
  return text;
}

std::expected<void, std::string> WebSocketClient::send_text(std::string_view text) {
  std::lock_guard sending(state_->send_mutex);
  std::promise<std::string> written;
  auto outcome = written.get_future();
  {
    std::lock_guard lock(state_->end_mutex);
    if (state_->ended) return std::unexpected(state_->end_text);
    // Posted while the session runs: the owning thread's context executes it before it can finish, and the
    // write's stall deadline bounds the wait.
    asio::post(state_->context, [this, text, &written] {
      state_->socket.async_write(asio::buffer(text.data(), text.size()),
                                 [this, &written](const error_code& error, std::size_t) {
                                   if (!error) return written.set_value(std::string());
                                   auto why = state_->connection().failure();
                                   written.set_value(why.empty() ? error.message() : why);
                                 });
    });
  }
  if (auto error = outcome.get(); !error.empty()) return std::unexpected(error);
  return {};
}

std::optional<std::uint16_t> WebSocketClient::read_until_end(
    const std::function<void(WebSocketMessage)>& on_message) {
  beast::flat_buffer buffer;
  std::optional<std::uint16_t> close_code;
  bool ended = false;
  std::function<void()> read_next;
  read_next = [&] {
    state_->socket.async_read(buffer, [&](const error_code& error, std::size_t) {
      if (!error) {
        auto bytes = buffer.data();
        on_message(WebSocketMessage{!state_->socket.got_text(),
                                    std::string(static_cast<const char*>(bytes.data()), bytes.size())});
        buffer.consume(buffer.size());
        return read_next();
      }
      if (error == websocket::error::closed) {
        auto code = state_->socket.reason().code;
        close_code = code == websocket::close_code::none ? 1005 : static_cast<std::uint16_t>(code);
      }
      mark_ended(error.message());
      ended = true;
    });
  };
  read_next();
  state_->run_until(ended);
  // Sends posted before the end was marked are ready now and fail at once; run them so they answer.
  state_->context.poll();
  return close_code;
}

}  // namespace vostrel
