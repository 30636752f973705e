/*
 * Finds the one marked inline script in the page's HTML and makes the policy expression that
 * admits it. `startup_script` walks the script tags by plain text search, not with an HTML parser,
 * so matching is case-sensitive. Its result is the untouched text between the tags, as a single
 * changed byte would alter the digest from `csp_hash`.
 */
#include "platform/gtk/startup_script.hpp"

#include <sodium.h>

#include <stdexcept>

namespace vostrel::gtk {
namespace {

// Whether an attribute `name` stands in a start tag's text (the tag name and attributes, without `<>`).
bool has_attribute(std::string_view tag, std::string_view name) {
  // A hit inside a longer word is passed over: looking for "src" in "script data-src src=x", the
  // first hit follows "-" and fails, the second follows a space and counts.
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
    size_t end = at + name.size();
    bool ends =
        end == tag.size() || tag[end] == ' ' || tag[end] == '=' || tag[end] == '/' || tag[end] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<std::string>> startup_script(std::string_view html) {
  std::optional<std::string> found;
  size_t at = 0;
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) return fail("index.html ends inside a <script> tag");
    size_t close = html.find("</script>", tag_end);
    if (close == std::string_view::npos) return fail("index.html has a <script> without its </script>");
    std::string_view tag = html.substr(at + 1, tag_end - at - 1);
    if (has_attribute(tag, "data-csp-hash")) {
      if (has_attribute(tag, "src"))
        return fail("the start-up script (data-csp-hash) must be inline, not src");
      if (found)
        return fail("index.html has more than one start-up script (data-csp-hash); the policy admits one");
      found = std::string(html.substr(tag_end + 1, close - tag_end - 1));
    }
    // Resuming at the closing tag keeps a "<script" inside the script's own text from being taken
    // for another tag.
    at = close;
  }
  return found;
}

std::string csp_hash(std::string_view script) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

}  // namespace vostrel::gtk
