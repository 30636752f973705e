#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vostrel::gtk {

// The page's start-up script: the text of index.html's one inline `<script data-csp-hash>`, byte for byte
// as the content-security policy hashes it; none without such a script. Other inline scripts stay refused.
Result<std::optional<std::string>> startup_script(std::string_view html);

// The policy's source expression for a script: 'sha256-<base64>', with the quotes.
std::string csp_hash(std::string_view script);

}  // namespace vostrel::gtk
