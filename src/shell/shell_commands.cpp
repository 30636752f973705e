/*
 * Checks web addresses before the desktop opens them, and gathers the version and the bundled
 * texts for the page. open_url goes through check_web_address first, so a refused address starts
 * no process. about_read turns each text that can't be read into JSON null instead of failing as a
 * whole.
 */
#include "shell/shell_commands.hpp"

#include <fmt/format.h>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "platform/process.hpp"

namespace vostrel::shell {
namespace {

bool allowed_in_url(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
  return kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

// The lead byte sets the number of continuation bytes, with 4 marking a byte that can't lead. For
// E2 82 AC, extra is 2, the mask 0x3F >> 2 keeps 2 from the lead, and two 6-bit shifts give
// 0x20AC.
bool valid_utf8(std::string_view text) {
  static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    // Also refuses a sequence cut off by the end, which keeps text[i + k] below in range.
    if (extra == 4 || text.size() - i <= extra) return false;
    std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and codes
    // past 0x10FFFF fail too.
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

Json read_text_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return nullptr;
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return nullptr;
  // An empty file sets the fail bit on content, not on file, so it gives an empty string and not
  // null.
  std::string text = content.str();
  if (!valid_utf8(text)) return nullptr;
  return text;
}

}  // namespace

Result<void> check_web_address(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return fail(fmt::format("refusing to open {}: not an http(s) address", url));
  // Spaces, quotes, backslashes, control bytes and bytes above 0x7F end here; other scripts must
  // come percent-encoded.
  for (unsigned char c : url)
    if (!allowed_in_url(c)) return fail(fmt::format("refusing to open {}: not a plain URL", url));
  return {};
}

Result<void> open_url(const std::string& url) {
  if (auto checked = check_web_address(url); !checked) return checked;
  if (auto started = spawn_detached({"xdg-open", url}); !started)
    return fail(fmt::format("couldn't open {}: {}", url, started.error()));
  return {};
}

Json about_read(App& app) {
  auto dir = app.resource_dir();
  Json files = Json::array();
  for (const char* name : config::kAboutFiles) {
    // Without a resource folder every name is still listed, with a null text.
    Json text = dir ? read_text_file(*dir / name) : Json(nullptr);
    files.push_back(Json{{"name", name}, {"text", std::move(text)}});
  }
  return Json{{"version", config::kVersion}, {"files", std::move(files)}};
}

}  // namespace vostrel::shell
