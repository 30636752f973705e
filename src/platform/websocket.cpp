#include "platform/websocket.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <mutex>

namespace vostrel {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

struct WebSocketClient::State {
  asio::io_context context{1};
  websocket::stream<tcp::socket> socket{context};
  std::mutex send_mutex;  // Beast allows one write in flight
  std::mutex end_mutex;
  bool ended = false;
  std::string end_text;

  void close_connection() {
    boost::system::error_code ignored;
    socket.next_layer().close(ignored);
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebSocketClient::~WebSocketClient() = default;

std::shared_ptr<WebSocketClient> WebSocketClient::over(int fd) {
  auto state = std::make_unique<State>();
  boost::system::error_code error;
  state->socket.next_layer().assign(tcp::v4(), fd, error);
  state->socket.text(true);
  return std::shared_ptr<WebSocketClient>(new WebSocketClient(std::move(state)));
}

std::expected<void, HandshakeFailure> WebSocketClient::handshake(std::string_view host,
                                                                 std::string_view target) {
  websocket::response_type response;
  boost::system::error_code result;
  state_->socket.async_handshake(response, beast::string_view(host.data(), host.size()),
                                 beast::string_view(target.data(), target.size()),
                                 [&](const boost::system::error_code& error) { result = error; });
  state_->context.restart();
  state_->context.run();
  if (!result) return {};
  int status = result == websocket::error::upgrade_declined ? response.result_int() : 0;
  mark_ended(result.message());
  return std::unexpected(HandshakeFailure{status, result.message()});
}

std::expected<void, std::string> WebSocketClient::send_text_now(std::string_view text) {
  std::lock_guard sending(state_->send_mutex);
  boost::system::error_code result;
  state_->socket.async_write(asio::buffer(text.data(), text.size()),
                             [&](const boost::system::error_code& error, std::size_t) { result = error; });
  state_->context.restart();
  state_->context.run();
  if (result) {
    mark_ended(result.message());
    return std::unexpected(result.message());
  }
  return {};
}

void WebSocketClient::mark_ended(std::string text) {
  {
    std::lock_guard lock(state_->end_mutex);
    state_->ended = true;
    state_->end_text = std::move(text);
  }
  state_->close_connection();
}

std::expected<void, std::string> WebSocketClient::send_text(std::string_view text) {
  std::lock_guard sending(state_->send_mutex);
  std::promise<boost::system::error_code> written;
  auto outcome = written.get_future();
  {
    std::lock_guard lock(state_->end_mutex);
    if (state_->ended) return std::unexpected(state_->end_text);
    // Posted while the session runs: the owning thread's context executes it before it can finish.
    asio::post(state_->context, [this, text, &written] {
      state_->socket.async_write(
          asio::buffer(text.data(), text.size()),
          [&written](const boost::system::error_code& error, std::size_t) { written.set_value(error); });
    });
  }
  if (auto error = outcome.get()) return std::unexpected(error.message());
  return {};
}

std::optional<std::uint16_t> WebSocketClient::read_until_end(
    const std::function<void(WebSocketMessage)>& on_message) {
  beast::flat_buffer buffer;
  std::optional<std::uint16_t> close_code;
  std::function<void()> read_next;
  read_next = [&] {
    state_->socket.async_read(buffer, [&](const boost::system::error_code& error, std::size_t) {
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
    });
  };
  read_next();
  state_->context.restart();
  state_->context.run();
  return close_code;
}

}  // namespace vostrel
