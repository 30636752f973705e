#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vostrel {

// One call of the page: `{cmd, args}`. The answer goes back through `reply`, exactly once, from any
// thread; a failure reaches the page as its plain text.
struct PageCall {
  std::string cmd;
  Json args;
  // Resolves a channel argument the page wrote as {"__channel__": K}.
  std::function<ChannelPtr(std::uint32_t)> channel;
  std::function<void(Result<Json>)> reply;
};

}  // namespace vostrel
