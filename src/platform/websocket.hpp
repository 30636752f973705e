#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vostrel {

struct WebSocketMessage {
  bool binary = false;
  std::string data;
};

struct HandshakeFailure {
  int status = 0;  // the HTTP status when the server answered without switching protocols, else 0
  std::string text;
};

// A WebSocket client session over a TCP connection that is already made. One owning thread drives it
// (handshake, first message, reading); other threads may send text while `read_until_end` runs.
// Pings are answered by the client itself.
class WebSocketClient {
 public:
  // Takes over the connected descriptor.
  static std::shared_ptr<WebSocketClient> over(int fd);
  ~WebSocketClient();

  // Owning thread. The Host is `host` and the request target `target`; no other header is added.
  std::expected<void, HandshakeFailure> handshake(std::string_view host, std::string_view target);
  // Owning thread, before `read_until_end`: one text message, written and flushed.
  std::expected<void, std::string> send_text_now(std::string_view text);
  // Any other thread: one text message, written and flushed; fails once the session has ended.
  std::expected<void, std::string> send_text(std::string_view text);
  // Owning thread: hands every text and binary message to `on_message` until the session ends, then closes
  // the connection. Gives the close frame's code (1005 when it carried none), or nothing for any other end.
  std::optional<std::uint16_t> read_until_end(const std::function<void(WebSocketMessage)>& on_message);

 private:
  struct State;
  explicit WebSocketClient(std::unique_ptr<State> state);
  void mark_ended(std::string text);
  std::unique_ptr<State> state_;
};

}  // namespace vostrel
