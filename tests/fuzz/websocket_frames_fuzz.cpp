// libFuzzer target for the tracker that tells which outgoing byte begins a WebSocket frame (a close frame
// is held back by it): however the writes split the bytes, it must find the frame starts it finds when it
// sees one byte at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/websocket_frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t split = data[0];
  data += 1;
  size -= 1;
  vostrel::OutgoingFrames bytewise, chunked;
  for (std::size_t at = 0, chunk = 0; at < size; ++chunk) {
    std::size_t length = std::min<std::size_t>(size - at, (split ^ (chunk * 37)) % 61 + 1);
    for (std::size_t i = 0; i < length; ++i) bytewise.advance({data + at + i, 1});
    chunked.advance({data + at, length});
    if (bytewise.at_frame_start() != chunked.at_frame_start()) __builtin_trap();
    at += length;
  }
  return 0;
}
