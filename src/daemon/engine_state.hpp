#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "daemon/engine.hpp"
#include "platform/guarded.hpp"
#include "platform/websocket.hpp"

namespace vostrel::daemon {

// A stream's entry: a second descriptor on its connection (to shut it down from outside its thread) and the
// session's WebSocket once open (to send through).
struct StreamSlot {
  StreamSlot() = default;
  StreamSlot(StreamSlot&& other) noexcept;
  StreamSlot& operator=(StreamSlot&& other) noexcept;
  ~StreamSlot();
  void replace_socket(int fd);
  // Shuts the connection down and lets go of both handles.
  void shut_down();

  int socket = -1;
  std::shared_ptr<WebSocketClient> websocket;
};

class DaemonEngine final : public Engine {
 public:
  explicit DaemonEngine(Discovery discovery) : discovery_(std::move(discovery)) {}

  Result<DaemonAnswer> request(std::string_view method, std::string_view route,
                               std::optional<std::string> body) override;
  Result<DaemonVersion> connect() override;
  Result<std::uint32_t> stream_open(std::string_view path, ChannelPtr channel) override;
  Result<void> stream_send(std::uint32_t id, std::string_view data) override;
  void stream_close(std::uint32_t id) override;
  void close_all_streams() override;

  // Runs the discovery while holding the record's lock, and caches what it found.
  Result<DaemonInfo> refresh();

  Guarded<std::map<std::uint32_t, StreamSlot>> streams;
  WebSocketDeadlines stream_deadlines;

 private:
  friend class Admission;
  Discovery discovery_;
  Guarded<std::optional<DaemonInfo>> info_;
  std::atomic<std::uint32_t> next_stream_id_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_opened_;
  std::size_t in_flight_ = 0;
};

Json serialize_stream_event(const char* kind);
Json serialize_stream_event(const char* kind, std::string data);
Json serialize_close_event(std::uint16_t code);

}  // namespace vostrel::daemon
