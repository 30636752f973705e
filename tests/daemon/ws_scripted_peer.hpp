#pragma once
// A WebSocket peer in the test's process: Beast answers the handshake, then a script writes raw bytes, so a
// test can break the protocol on purpose and see every byte the client sends back. Every read has a bound.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "scripted_peer.hpp"

namespace vostrel::testing {

class WsConversation {
 public:
  explicit WsConversation(int fd) : fd_(fd) {}

  // The next frame the client wrote, unmasked; nothing when none came within the bound.
  std::optional<std::string> read_frame(std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto head = read_exactly(2, bound);
    if (!head) return std::nullopt;
    std::uint64_t length = (*head)[1] & 0x7f;
    if (length >= 126) {
      auto extended = read_exactly(length == 126 ? 2 : 8, bound);
      if (!extended) return std::nullopt;
      length = 0;
      for (unsigned char byte : *extended) length = (length << 8) | byte;
    }
    auto mask = read_exactly(4, bound);
    auto payload = read_exactly(length, bound);
    if (!mask || !payload) return std::nullopt;
    for (std::size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= (*mask)[i % 4];
    return payload;
  }

  void send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // Everything the client writes until it ends the connection; `ended` stays false when it did not end it
  // within the bound.
  std::string rest(bool& ended, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::string received;
    auto deadline = std::chrono::steady_clock::now() + bound;
    ended = false;
    char buffer[4096];
    while (wait_readable(deadline)) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ended = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
  }

 private:
  bool wait_readable(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
  }

  std::optional<std::string> read_exactly(std::size_t size, std::chrono::milliseconds bound) {
    std::string bytes;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (bytes.size() < size) {
      if (!wait_readable(deadline)) return std::nullopt;
      char buffer[4096];
      ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
      if (got <= 0) return std::nullopt;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

  int fd_;
};

// Serves one connection with `script`, after the handshake. With `receive_buffer`, the connection's receive
// buffer is that small, so a peer that stops reading stalls the client's writes soon.
class WsScriptedPeer {
 public:
  explicit WsScriptedPeer(std::function<void(WsConversation&)> script, std::optional<int> receive_buffer = {},
                          bool answer_handshake = true) {
    listener_ = listen_on_loopback(port_, receive_buffer);
    served_ = std::async(std::launch::async, [this, script = std::move(script), answer_handshake] {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (answer_handshake) {
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket socket(context);
        socket.assign(boost::asio::ip::tcp::v4(), ::dup(fd));
        boost::beast::websocket::stream<boost::asio::ip::tcp::socket&> server(socket);
        boost::system::error_code error;
        server.accept(error);
        if (error) {
          ::close(fd);
          return;
        }
      }
      WsConversation conversation(fd);
      script(conversation);
      ::close(fd);
    });
  }

  ~WsScriptedPeer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    served_.wait();
  }

  std::uint16_t port() const { return port_; }
  // Waits (bounded) for the script to finish.
  bool finished() { return served_.wait_for(std::chrono::seconds(60)) == std::future_status::ready; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::future<void> served_;
};

}  // namespace vostrel::testing
