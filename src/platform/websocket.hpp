#pragma once
#include <chrono>
#include <cstddef>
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

// How long a session waits on its peer. Reading has no deadline: a silent peer is an idle stream, and the
// owner ends it by shutting the connection down.
struct WebSocketDeadlines {
  std::chrono::milliseconds handshake{10'000};
  // A write that makes no progress this long means the peer stopped reading: the session fails.
  std::chrono::milliseconds write_stall{10'000};
};

// A WebSocket client session over a TCP connection that is already made. One owning thread drives it
// (handshake, first message, reading); other threads may send text while `read_until_end` runs.
// Pings are answered by the client itself, and a peer's close frame is echoed. Any other end (a protocol
// error, a stalled write, a shutdown) ends the session at once: no close frame, no wait for the peer.
class WebSocketClient {
 public:
  // Takes over the connected descriptor.
  static std::shared_ptr<WebSocketClient> over(int fd, WebSocketDeadlines deadlines = {});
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
  std::string mark_ended(std::string text);
  std::unique_ptr<State> state_;
};

}  // namespace vostrel
