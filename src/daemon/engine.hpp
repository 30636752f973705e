#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "daemon/daemon_info.hpp"
#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/main_loop.hpp"
#include "platform/result.hpp"

namespace vostrel::daemon {

// The answer of `daemon_request`: every HTTP status, errors included.
struct DaemonAnswer {
  std::uint16_t status = 0;
  std::string body;
};
Json to_json(const DaemonAnswer& answer);

// The answer of `daemon_connect`.
struct DaemonVersion {
  std::string version;
  std::uint32_t pid = 0;
};
Json to_json(const DaemonVersion& version);

// How an Engine finds its daemon: `discover` finds a live one or starts one; `is_current` tells whether a
// cached record still matches `daemon.json`.
struct Discovery {
  std::function<Result<DaemonInfo>()> discover;
  std::function<bool(const DaemonInfo&)> is_current;
};

// The daemon connection: the cached daemon record, the open streams and the gate of 16 requests in flight.
// Shared by the commands and by the stream threads, so it is always held by shared_ptr.
class Engine : public std::enable_shared_from_this<Engine> {
 public:
  // Finds the daemon through the WSL bridge.
  static std::shared_ptr<Engine> create();
  static std::shared_ptr<Engine> create(Discovery discovery);
  virtual ~Engine() = default;

  // Method one of GET, PUT, POST, PATCH, DELETE; route beginning "/v1/". Finds or starts the daemon when
  // none is known or `daemon.json` changed; retries at most once.
  virtual Result<DaemonAnswer> request(std::string_view method, std::string_view route,
                                       std::optional<std::string> body) = 0;
  using AnswerCallback = std::function<void(Result<DaemonAnswer>)>;
  // `request` without blocking: called on `loop`'s main thread, answers through `done` once, from any thread.
  // This default runs `request` on the blocking pool.
  virtual void request_on(MainLoop& loop, std::string_view method, std::string_view route,
                          std::optional<std::string> body, AnswerCallback done);
  // Finds or starts the daemon and answers its version and process id.
  virtual Result<DaemonVersion> connect() = 0;

  // Answers the stream's id at once; a thread of its own connects and relays `StreamEvent`s to `channel`.
  virtual Result<std::uint32_t> stream_open(std::string_view path, ChannelPtr channel) = 0;
  virtual Result<void> stream_send(std::uint32_t id, std::string_view data) = 0;
  virtual void stream_close(std::uint32_t id) = 0;
  // Empties the stream table and closes every stream; each thread ends with its `close` event.
  virtual void close_all_streams() = 0;
};

// "/v1/" and on, with no white space or control character.
Result<void> check_route(std::string_view path);

// VOSTREL_HOME when set, else $HOME/.vostrel.
std::filesystem::path data_dir();

// Standard base64 with padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace vostrel::daemon
