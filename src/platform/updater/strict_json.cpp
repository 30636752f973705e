/*
 * Parses JSON with nlohmann while a parser callback watches the keys, since the parser itself
 * would quietly fold repeated ones into one.
 */
#include "platform/updater/strict_json.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

namespace vostrel::updater {

Result<Json> parse_json_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("the JSON text begins with a byte-order mark");
  // One key set per open object, innermost last: {"a":{"a":1}} passes, {"a":1,"a":2} fails.
  std::vector<std::set<std::string>> keys_by_depth;
  std::string duplicate;
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys_by_depth.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!keys_by_depth.empty()) keys_by_depth.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the first duplicate is kept for the message.
        if (!keys_by_depth.empty() && !keys_by_depth.back().insert(value.get<std::string>()).second &&
            duplicate.empty())
          duplicate = value.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // The last two arguments turn exceptions on and leave comments in the text a syntax error.
    Json value = Json::parse(text.begin(), text.end(), watch, true, false);
    if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
    return value;
  } catch (const Json::exception& error) {
    return fail(error.what());
  }
}

}  // namespace vostrel::updater
