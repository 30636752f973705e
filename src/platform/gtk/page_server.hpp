#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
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

// The page's files, answered by path with the policy every response carries. A file is decoded each time
// it is asked for and the bytes go to the caller: the web engine keeps what it loaded, so a second decoded
// copy held here would only double the page's size in this process. The page asks for each file once per
// load. Main thread only.
class PageServer {
 public:
  explicit PageServer(const AssetSet& assets, std::string_view policy);

  // `uri` is the whole vostrel://localhost/... address; query and fragment are ignored, "/" is the page.
  // Nothing for no such file; an error naming a file whose brotli stream doesn't decode.
  Result<std::optional<PageFile>> find(std::string_view uri) const;
  const std::string& content_security_policy() const { return policy_; }

 private:
  struct Stored {
    std::string_view mime_type;
    std::span<const std::uint8_t> brotli;
  };
  std::map<std::string, Stored, std::less<>> files_;
  std::string policy_;
};

// The configured policy with the script's hash added to script-src.
std::string policy_with_script_hash(std::string_view policy, std::string_view script_hash);

// Whether an address belongs to the app's own origin (exactly vostrel://localhost, any path).
bool is_app_origin(std::string_view uri);

Result<std::string> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace vostrel::gtk
