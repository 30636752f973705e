#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vostrel::updater {

struct HttpOptions {
  std::string accept;
  // The feed is not signed, so its redirects may lead only to https.
  bool https_only = false;
  // Test builds only: one more CA file to trust beside the system's.
  std::string extra_ca_file;
};

// Called once per body chunk as it arrives, with the total the Content-Length header names (or none).
using ChunkCallback =
    std::function<void(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total)>;

struct HttpResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// A GET whose body goes to `on_chunk` only for a 2xx answer. Failures are the client's texts with the URL.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options,
                              const ChunkCallback& on_chunk);

// A Content-Length value: digits with an optional leading "+", visible ASCII or tabs only, within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "404 Not Found"; "<unknown status code>" stands in for a reason the standard does not name.
std::string status_with_reason(long status);

// Parses an absolute URL; the text is the parser's message.
Result<void> check_url(const std::string& url);
// The URL's scheme in lower case, or empty when it has none.
std::string url_scheme(const std::string& url);

}  // namespace vostrel::updater
