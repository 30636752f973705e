/*
 * Follows the byte stream of WebSocket frames by collecting each header, decoding its payload
 * length and counting the payload off, so a span may end anywhere, even inside a header.
 */
#include "platform/websocket_frames.hpp"

#include <algorithm>

namespace vostrel {

void OutgoingFrames::advance(std::span<const std::uint8_t> written) {
  while (!written.empty()) {
    if (payload_left_ > 0) {
      auto skipped = std::min<std::uint64_t>(payload_left_, written.size());
      payload_left_ -= skipped;
      written = written.subspan(skipped);
      continue;
    }
    header_[header_size_++] = written.front();
    written = written.subspan(1);
    if (header_size_ < 2) continue;
    std::size_t length_bytes = (header_[1] & 0x7f) == 126 ? 2 : (header_[1] & 0x7f) == 127 ? 8 : 0;
    std::size_t mask_bytes = (header_[1] & 0x80) ? 4 : 0;
    if (header_size_ < 2 + length_bytes + mask_bytes) continue;
    // Example: 0x81 0xFE 0x01 0x00 and 4 mask bytes make an 8-byte header with 256 payload bytes
    // to skip.
    std::uint64_t length = header_[1] & 0x7f;
    if (length_bytes > 0) {
      length = 0;
      for (std::size_t i = 0; i < length_bytes; ++i) length = (length << 8) | header_[2 + i];
    }
    payload_left_ = length;
    header_size_ = 0;
  }
}

}  // namespace vostrel
