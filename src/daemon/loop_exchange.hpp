#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "daemon/http_exchange.hpp"
#include "platform/main_loop.hpp"

namespace vostrel::daemon {

// What one attempt on a fresh connection came to: no connection at all, or the exchange's outcome.
struct Attempt {
  std::optional<std::string> connect_error;
  IoResult<HttpAnswer> answer = std::unexpected(IoError{});
};

// One attempt driven by `loop`'s own descriptor waits, so the main thread never blocks: a connect to
// 127.0.0.1:port that doesn't wait for the handshake, `request` in as few writes as the socket takes, the
// answer read as it arrives. Each wait ends after `timeout`. Started and answered on the main thread.
void exchange_on_loop(MainLoop& loop, std::uint16_t port, std::string request,
                      std::chrono::milliseconds timeout, std::function<void(Attempt)> done);

}  // namespace vostrel::daemon
