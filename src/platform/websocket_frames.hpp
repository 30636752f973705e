#pragma once
// Apart from websocket.hpp so the fuzz target builds with Clang 14, which has no std::expected.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vostrel {

// Follows the frames a client writes, byte by byte, so the writer can tell where the next frame begins.
class OutgoingFrames {
 public:
  bool at_frame_start() const { return header_size_ == 0 && payload_left_ == 0; }
  void advance(std::span<const std::uint8_t> written);

 private:
  std::uint8_t header_[14] = {};
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
};

}  // namespace vostrel
