#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "daemon/engine.hpp"
#include "daemon/loop_exchange.hpp"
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

class GatePlace;

class DaemonEngine final : public Engine {
 public:
  explicit DaemonEngine(Discovery discovery) : discovery_(std::move(discovery)) {}

  Result<DaemonAnswer> request(std::string_view method, std::string_view route,
                               std::optional<std::string> body) override;
  // The exchange runs on the main loop; a discovery, and the retry after one, on its blocking pool.
  void request_on(MainLoop& loop, std::string_view method, std::string_view route,
                  std::optional<std::string> body, AnswerCallback done) override;
  Result<DaemonVersion> connect() override;
  Result<std::uint32_t> stream_open(std::string_view path, ChannelPtr channel) override;
  Result<void> stream_send(std::uint32_t id, std::string_view data) override;
  void stream_close(std::uint32_t id) override;
  void close_all_streams() override;

  // Runs the discovery while holding the record's lock, and caches what it found.
  Result<DaemonInfo> refresh();

  Guarded<std::map<std::uint32_t, StreamSlot>> streams;
  WebSocketDeadlines stream_deadlines;
  // Each wait of a request: the connect, every write, every read.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(60)};

 private:
  friend class Admission;
  friend class GatePlace;
  struct Call;

  // Runs `start` with a place at the gate: at once, or on `loop` once a place is free.
  void enter_gate(MainLoop& loop, std::function<void(std::shared_ptr<GatePlace>)> start);
  void leave_gate();
  std::optional<DaemonInfo> cached_record();
  bool needs_discovery(const std::optional<DaemonInfo>& record);
  void start_on_loop(MainLoop& loop, std::shared_ptr<Call> call, std::shared_ptr<GatePlace> place);
  // From a record, or from a discovery when there is none, to the answer, with at most one retry; `first` is
  // an attempt already made with `record`.
  Result<DaemonAnswer> relay(std::string_view method, std::string_view route,
                             std::optional<std::string_view> body, std::optional<DaemonInfo> record,
                             std::optional<Attempt> first);
  Attempt attempt(const DaemonInfo& record, std::string_view method, std::string_view route,
                  std::optional<std::string_view> body);

  Discovery discovery_;
  Guarded<std::optional<DaemonInfo>> info_;
  std::atomic<std::uint32_t> next_stream_id_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_opened_;
  std::size_t in_flight_ = 0;
  // Requests of a main loop waiting for a place, served before threads waiting on `gate_opened_`.
  std::deque<std::function<void()>> loop_waiters_;
};

Json serialize_stream_event(const char* kind);
Json serialize_stream_event(const char* kind, std::string data);
Json serialize_close_event(std::uint16_t code);

}  // namespace vostrel::daemon
