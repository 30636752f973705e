#pragma once
// A TCP peer on 127.0.0.1:0 that answers each connection with a scripted reply, byte for byte, and keeps
// what it read, so tests can check the exact request and the client's reading of odd answers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vostrel::testing {

struct PeerReply {
  // Close: reply, then close. KeepOpen: reply and wait for the client to close. Reset: reply, then abort.
  // Hold: wait for `release` before the reply, then close.
  enum class End { Close, KeepOpen, Reset, Hold };
  std::string bytes;
  End end = End::Close;
  bool read_request = true;  // false: answer (or end) without reading anything
};

// A listening socket on 127.0.0.1 with a port of the system's choice. With `receive_buffer`, accepted
// connections have that small a receive buffer.
inline int listen_on_loopback(std::uint16_t& port, std::optional<int> receive_buffer = {}) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer) ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, 64);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

class ScriptedPeer {
 public:
  // The replies answer connections in order; later connections get the last one.
  explicit ScriptedPeer(std::vector<PeerReply> replies) : replies_(std::move(replies)) {
    listener_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      released_ = 1 << 30;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }

  std::uint16_t port() const { return port_; }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Bounded, so a client that never gets there fails the test instead of hanging it; false on time-out.
  [[nodiscard]] bool wait_for_held(int count, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return held_ >= count; });
  }
  [[nodiscard]] bool wait_for_requests(std::size_t count,
                                       std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
  }
  int held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  // Lets `count` held connections answer.
  void release(int count) {
    {
      std::lock_guard lock(mutex_);
      released_ += count;
    }
    changed_.notify_all();
  }

 private:
  void accept_loop() {
    for (std::size_t index = 0;; ++index) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      PeerReply reply = replies_.empty() ? PeerReply{} : replies_[std::min(index, replies_.size() - 1)];
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      workers_.emplace_back([this, fd, reply] { serve(fd, reply); });
    }
  }

  static std::string read_request(int fd) {
    std::string received;
    char buffer[4096];
    for (;;) {
      auto head_end = received.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::size_t body = 0;
        auto at = received.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) body = std::stoul(received.substr(at + 16));
        if (received.size() >= head_end + 4 + body) return received;
      }
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void serve(int fd, const PeerReply& reply) {
    std::string request = reply.read_request ? read_request(fd) : std::string();
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      changed_.notify_all();
      if (reply.end == PeerReply::End::Hold) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > 0; });
        --released_;
        --held_;
      }
    }
    if (!reply.bytes.empty()) ::send(fd, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
    if (reply.end == PeerReply::End::Reset) {
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else {
      if (reply.end != PeerReply::End::KeepOpen) ::shutdown(fd, SHUT_WR);
      char sink[256];
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
    }
    ::close(fd);
  }

  std::vector<PeerReply> replies_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
  int held_ = 0;
  int released_ = 0;
  bool stopping_ = false;
};

// A loopback port with nobody listening.
inline std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vostrel::testing
