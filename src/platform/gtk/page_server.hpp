#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/assets.hpp"
#include "platform/result.hpp"

namespace vostrel::gtk {

inline constexpr std::string_view kAppScheme = "vostrel";
inline constexpr std::string_view kAppOrigin = "vostrel://localhost";

struct PageFile {
  std::string mime_type;
  std::string bytes;
};

// The page's files, decoded once, answered by path with the policy every response carries.
class PageServer {
 public:
  // Fails naming the first file whose brotli stream doesn't decode.
  static Result<PageServer> create(const AssetSet& assets, std::string_view policy);

  // `uri` is the whole vostrel://localhost/... address; query and fragment are ignored, "/" is the page.
  const PageFile* find(std::string_view uri) const;
  const std::string& content_security_policy() const { return policy_; }

 private:
  std::map<std::string, PageFile, std::less<>> files_;
  std::string policy_;
};

// The configured policy with the script's hash added to script-src.
std::string policy_with_script_hash(std::string_view policy, std::string_view script_hash);

// Whether an address belongs to the app's own origin (exactly vostrel://localhost, any path).
bool is_app_origin(std::string_view uri);

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace vostrel::gtk
