#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vostrel {

// One file of the page, stored brotli-compressed in the executable.
struct Asset {
  std::string_view path;  // absolute, e.g. "/index.html"
  std::string_view mime_type;
  std::span<const std::uint8_t> brotli;
};

// The page's files and the CSP hash of index.html's inline start-up script ('sha256-...', with the quotes;
// empty without one).
struct AssetSet {
  std::vector<Asset> files;
  std::string_view script_hash;
};

// The set built into this executable (generated from the page's build output).
const AssetSet& embedded_assets();

}  // namespace vostrel
