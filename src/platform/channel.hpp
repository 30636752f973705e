#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/json.hpp"

namespace vostrel {

// A per-call event channel the page created and passed as an argument. `send` may be called from any
// thread; the events of one channel reach the page in the order they were sent. Events sent after the
// page that owns the channel has reloaded are dropped.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint32_t id() const = 0;
  virtual void send(Json event) = 0;
  // The same, then `taken` once the event has left for the page or was dropped (on any thread): a
  // sender can bound what it has out. Channels that hand events on at once call it right away.
  virtual void send_then(Json event, std::function<void()> taken) {
    send(std::move(event));
    taken();
  }
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace vostrel
