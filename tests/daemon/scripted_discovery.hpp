#pragma once
// A discovery that answers from a script, for the engine's request tests.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "daemon/engine.hpp"
#include "scripted_peer.hpp"

namespace vostrel::daemon::testing_support {

// Discovery results in order (the last one repeats), with a count of the calls.
struct ScriptedDiscovery {
  std::mutex mutex;
  std::deque<Result<DaemonInfo>> results;
  std::atomic<int> calls{0};
  std::atomic<bool> current{true};

  Discovery discovery() {
    return Discovery{.discover = [this]() -> Result<DaemonInfo> {
                       std::lock_guard lock(mutex);
                       ++calls;
                       auto result = results.front();
                       if (results.size() > 1) results.pop_front();
                       return result;
                     },
                     .is_current = [this](const DaemonInfo&) { return current.load(); }};
  }
};

inline DaemonInfo on_port(std::uint16_t port, std::string token = "tok") {
  return DaemonInfo{std::nullopt, port, std::move(token), "1.0", 7};
}

// Lets every held connection of the peer answer when the test ends, so a failed check can't hang it.
struct ReleaseAllAtEnd {
  testing::ScriptedPeer& peer;
  ~ReleaseAllAtEnd() { peer.release(1 << 20); }
};

}  // namespace vostrel::daemon::testing_support
