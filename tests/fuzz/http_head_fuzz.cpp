// libFuzzer target for the hand-written response-head and chunk-size parsers: they read whatever the
// daemon's port sends. (Clang 14 has no std::expected with libstdc++, so the target stays below it.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "daemon/http_head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vostrel::daemon;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto head = parse_response_head(bytes);
  if (head.status == ParseStatus::Complete) {
    if (head.head_length > size || head.headers.size() > kHeaderSlots) __builtin_trap();
    for (const auto& header : head.headers) {
      if (header.name.empty() || header.name.data() < bytes.data() ||
          header.value.data() + header.value.size() > bytes.data() + size)
        __builtin_trap();
    }
  }
  // Walk the chunk-size lines the way the chunked decoding does.
  std::size_t position = head.status == ParseStatus::Complete ? head.head_length : 0;
  while (position < size) {
    auto chunk = parse_chunk_size(bytes.substr(position));
    if (chunk.status != ParseStatus::Complete) break;
    if (chunk.consumed == 0 || chunk.consumed > size - position) __builtin_trap();
    if (chunk.size == 0 || chunk.size > size) break;
    position += chunk.consumed + chunk.size + 2;
  }
  return 0;
}
