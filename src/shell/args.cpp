/*
 * Turns the JSON arguments of one command call into typed values, or into the error text that
 * answers the call. Each getter reaches its value through find, directly when the key is optional
 * and through required when it isn't, and checks the JSON type before reading it. The integer
 * getters share one range check, and a channel is looked up by its id through the function given
 * at construction. Failures are worded by invalid, so they name the key and the command alike.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

namespace vostrel::shell {

CommandArgs::CommandArgs(std::string_view command, const Json& args,
                         std::function<ChannelPtr(std::uint32_t)> channels)
    : command_(command), args_(args), channels_(std::move(channels)) {}

// Arguments that aren't an object hold no keys, so an optional getter yields nothing and a
// required one fails. The pointer leads into the caller's JSON and lives no longer than it.
const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string CommandArgs::invalid(std::string_view key, const std::string& detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail);
}

// An explicit null counts as present here; the getter then refuses it by its type.
Result<const Json*> CommandArgs::required(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return fail(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return value;
}

std::string describe_mismatch(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = fmt::format("boolean `{}`", value.get<bool>()); break;
    case Json::value_t::string: found = fmt::format("string {}", value.dump()); break;
    case Json::value_t::number_integer: found = fmt::format("integer `{}`", value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: found = fmt::format("integer `{}`", value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: found = fmt::format("floating point `{}`", value.dump()); break;
    case Json::value_t::array: found = "a sequence"; break;
    case Json::value_t::object: found = "a map"; break;
    default: found = "a value"; break;
  }
  // 70000 read as u16 gives "invalid value: integer `70000`, expected u16", while the string "1"
  // is an invalid type.
  bool out_of_range = value.is_number_integer();
  return fmt::format("invalid {}: {}, expected {}", out_of_range ? "value" : "type", found, expected);
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  if (!(*value)->is_string()) return fail(invalid(key, describe_mismatch(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const Json* value = find(key);
  // Null and a missing key mean the same: success with an empty optional.
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(invalid(key, describe_mismatch(*value, "a string")));
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::optional<bool>> CommandArgs::optional_bool(std::string_view key) const {
  const Json* value = find(key);
  if (!value || value->is_null()) return std::optional<bool>{};
  if (!value->is_boolean()) return fail(invalid(key, describe_mismatch(*value, "a boolean")));
  return std::optional<bool>{value->get<bool>()};
}

// Only JSON integers in range: a fraction or exponent (1.0, 1e3) is read as a float and refused.
Result<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key, std::uint64_t max,
                                                    const char* type) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  const Json& v = **value;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) return v.get<std::uint64_t>();
  // A Json built in code from a signed number can hold 5 as signed, so it is accepted here. The
  // sign has to be tested before the cast, which would turn -1 into 18446744073709551615.
  if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return fail(invalid(key, describe_mismatch(v, type)));
}

Result<std::uint32_t> CommandArgs::u32(std::string_view key) const {
  auto n = unsigned_integer(key, UINT32_MAX, "u32");
  if (!n) return fail(n.error());
  // The limit passed above makes this cast lossless.
  return static_cast<std::uint32_t>(*n);
}

Result<std::uint16_t> CommandArgs::u16(std::string_view key) const {
  auto n = unsigned_integer(key, UINT16_MAX, "u16");
  if (!n) return fail(n.error());
  return static_cast<std::uint16_t>(*n);
}

Result<ChannelPtr> CommandArgs::channel(std::string_view key) const {
  auto value = required(key);
  if (!value) return fail(value.error());
  const Json& v = **value;
  static constexpr const char* kExpected = "a channel reference {\"__channel__\": id}";
  if (!v.is_object()) return fail(invalid(key, describe_mismatch(v, kExpected)));
  auto id = v.find("__channel__");
  // The range is checked on 64 bits because reading 4294967296 straight as 32 bits would give id
  // 0. An id stored as a signed number is refused even if positive.
  if (id == v.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > UINT32_MAX)
    return fail(invalid(key, describe_mismatch(v, kExpected)));
  ChannelPtr channel = channels_ ? channels_(id->get<std::uint32_t>()) : nullptr;
  // An id without a channel, or a decoder without a lookup function, gets the same error as a
  // malformed reference.
  if (!channel) return fail(invalid(key, describe_mismatch(v, kExpected)));
  return channel;
}

}  // namespace vostrel::shell
