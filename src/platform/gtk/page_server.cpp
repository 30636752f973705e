/*
 * Serves the page's files from brotli-compressed assets. The constructor indexes the assets by
 * path and fixes the policy text once; `find` then checks the origin, cuts the address down to a
 * path, looks that up and decodes the match. The index holds views of the asset data, so that data
 * must outlive the server.
 */
#include "platform/gtk/page_server.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace vostrel::gtk {

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return fail("out of memory");
  std::string out;
  size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  BrotliDecoderResult result;
  do {
    uint8_t buffer[65536];
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // A stream cut short leaves the loop asking for more input, and a complete one may be followed
  // by extra bytes; both count as failures.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return fail("not a whole brotli stream");
  return out;
}

std::string policy_with_script_hash(std::string_view policy, std::string_view script_hash) {
  if (script_hash.empty()) return std::string(policy);
  return fmt::format("{}; script-src 'self' {}", policy, script_hash);
}

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // The origin must end where the match ends: a rest of "/a" or "?x" passes, ":80" or "2/a"
  // doesn't.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

PageServer::PageServer(const AssetSet& assets, std::string_view policy)
    : policy_(policy_with_script_hash(policy, assets.script_hash)) {
  for (const auto& asset : assets.files)
    files_.emplace(std::string(asset.path), Stored{asset.mime_type, asset.brotli});
}

Result<std::optional<PageFile>> PageServer::find(std::string_view uri) const {
  if (!is_app_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kAppOrigin.size());
  // "/a.js?v=1" becomes "/a.js"; without either character the search gives npos and the whole path
  // stays.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  auto found = files_.find(path);
  if (found == files_.end()) return std::nullopt;
  auto bytes = brotli_decode(found->second.brotli);
  if (!bytes) return fail(fmt::format("the page file {} is damaged: {}", found->first, bytes.error()));
  return PageFile{std::string(found->second.mime_type), std::move(*bytes)};
}

}  // namespace vostrel::gtk
