/*
 * Turns the bytes of `daemon.json` into a checked record and can test whether the daemon it
 * describes answers. The bytes go through a strict JSON parse, then the fields are collected from
 * either an object or an array, and one shared routine converts them, so both shapes obey the same
 * rules. Inside, failures travel as plain texts and become the module's result type at the public
 * edge. The probe builds on the same parse but reduces every failure to an empty result.
 */
#include "daemon/daemon_info.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <set>
#include <vector>

#include "daemon/http_exchange.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"

namespace vostrel::daemon {
namespace {

using Plain = nlohmann::json;
// Given separately to the connect, the reads and the writes of a probe; it is not one deadline for
// the whole of it.
constexpr std::chrono::seconds kProbeTimeout{3};

struct ReadError {
  std::string text;
};

template <class T>
using Read = std::expected<T, ReadError>;

std::unexpected<ReadError> refuse(std::string text) {
  return std::unexpected(ReadError{std::move(text)});
}

// The wording for the failure texts only. The limits themselves are the `max` arguments passed to
// integer(), so a changed range has to be changed in both places.
std::string expectation(std::string_view field) {
  if (field == "port") return "an integer from 0 to 65535 or null";
  if (field == "pid") return "an integer from 0 to 4294967295";
  if (field == "socket") return "a string or null";
  return "a string";
}

// A JSON null is a success that holds no value, so a null socket and an absent one end up the
// same. Failure texts name the type found and not its content.
Read<std::optional<std::string>> optional_text(const Plain& value, std::string_view field) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string())
    return refuse(
        fmt::format("invalid type: {}, expected {} for `{}`", value.type_name(), expectation(field), field));
  return value.get<std::string>();
}

// Unlike optional_text, null is refused here. The text gives only the JSON type of the wrong
// value, so nothing of a malformed token is quoted.
Read<std::string> text(const Plain& value, std::string_view field) {
  if (!value.is_string())
    return refuse(
        fmt::format("invalid type: {}, expected {} for `{}`", value.type_name(), expectation(field), field));
  return value.get<std::string>();
}

// The parser stores non-negative integers as unsigned and negative ones as signed, which is what
// the branches tell apart. For a port, 8080 passes, 70000 and -1 are an invalid value, and 80.0 is
// an invalid type, even though it is a whole number.
Read<std::uint64_t> integer(const Plain& value, std::string_view field, std::uint64_t max) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) return value.get<std::uint64_t>();
  if (value.is_number_integer() && !value.is_number_unsigned())
    return refuse(
        fmt::format("invalid value: {}, expected {} for `{}`", value.dump(), expectation(field), field));
  if (value.is_number_unsigned())
    return refuse(
        fmt::format("invalid value: {}, expected {} for `{}`", value.dump(), expectation(field), field));
  return refuse(fmt::format("invalid type: {}, expected {} for `{}`",
                            value.is_number_float() ? "floating point number" : value.type_name(),
                            expectation(field), field));
}

Read<std::optional<std::uint16_t>> optional_port(const Plain& value) {
  if (value.is_null()) return std::nullopt;
  auto port = integer(value, "port", std::numeric_limits<std::uint16_t>::max());
  if (!port) return std::unexpected(port.error());
  // The cast loses nothing, since integer() has already refused whatever is above 65535.
  return static_cast<std::uint16_t>(*port);
}

// Fields by name, in declared order, each present or not.
struct Fields {
  // These pointers refer into the parsed value that read_record holds, so a Fields must not
  // outlive it. A null pointer means the key was absent, which is not the same as a key whose
  // value is JSON null.
  const Plain* socket = nullptr;
  const Plain* port = nullptr;
  const Plain* token = nullptr;
  const Plain* version = nullptr;
  const Plain* pid = nullptr;
};

// Missing fields are reported before wrong types, and then the first bad field in declared order
// decides the text. An absent socket, port or version keeps its default; token and pid are
// required.
Read<DaemonInfo> from_fields(const Fields& fields) {
  if (!fields.token) return refuse("missing field `token`");
  if (!fields.pid) return refuse("missing field `pid`");
  DaemonInfo info;
  if (fields.socket) {
    auto socket = optional_text(*fields.socket, "socket");
    if (!socket) return std::unexpected(socket.error());
    info.socket = std::move(*socket);
  }
  if (fields.port) {
    auto port = optional_port(*fields.port);
    if (!port) return std::unexpected(port.error());
    info.port = *port;
  }
  // The string comes back with its JSON escapes decoded, so a `\n` written as an escape in the
  // file is a real line break when the check further down looks for one.
  auto token = text(*fields.token, "token");
  if (!token) return std::unexpected(token.error());
  info.token = std::move(*token);
  if (fields.version) {
    auto version = text(*fields.version, "version");
    if (!version) return std::unexpected(version.error());
    info.version = std::move(*version);
  }
  auto pid = integer(*fields.pid, "pid", std::numeric_limits<std::uint32_t>::max());
  if (!pid) return std::unexpected(pid.error());
  info.pid = static_cast<std::uint32_t>(*pid);
  // A token that could break the request head it is written into.
  if (info.token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return refuse("the token holds a line break or NUL");
  return info;
}

Read<Plain> parse_strict(std::string_view bytes) {
  // The JSON library would skip this mark silently, so it has to be refused before parsing.
  if (bytes.starts_with("\xEF\xBB\xBF")) return refuse("a byte-order mark before the JSON value");
  // One set of keys for each object still open, innermost last. The same key may therefore appear
  // in two different objects, but not twice in one, at whatever depth.
  std::vector<std::set<std::string>> keys_by_depth;
  std::optional<std::string> duplicate;
  // The library keeps a single value for a repeated key, so a duplicate can't be seen in the
  // finished value and has to be caught during the parse. Only the first one is remembered, and
  // returning true keeps every element.
  auto watch_keys = [&](int, Plain::parse_event_t event, Plain& parsed) {
    using Event = Plain::parse_event_t;
    if (event == Event::object_start)
      keys_by_depth.emplace_back();
    else if (event == Event::object_end && !keys_by_depth.empty())
      keys_by_depth.pop_back();
    else if (event == Event::key && !keys_by_depth.empty() && !duplicate) {
      auto key = parsed.get<std::string>();
      if (!keys_by_depth.back().insert(key).second) duplicate = key;
    }
    return true;
  };
  try {
    Plain value = Plain::parse(bytes.begin(), bytes.end(), watch_keys);
    if (duplicate) return refuse(fmt::format("duplicate field `{}`", *duplicate));
    return value;
  } catch (const Plain::exception& error) {
    // The library's text starts with a tag such as `[json.exception.parse_error.101] `, which is
    // cut off here. `what` only views the exception's own text, so it is copied before the handler
    // ends.
    std::string_view what = error.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string_view::npos)
      what.remove_prefix(end + 2);
    // The reader quotes what it read last, which may be part of the token.
    if (auto quoted = what.find("; last read:"); quoted != std::string_view::npos)
      what = what.substr(0, quoted);
    return refuse(std::string(what));
  }
}

Read<DaemonInfo> read_record(std::string_view bytes) {
  auto value = parse_strict(bytes);
  if (!value) return std::unexpected(value.error());
  Fields fields;
  if (value->is_object()) {
    // `item` refers to the element inside `value`, not to a copy, so its address stays good until
    // this function returns. Unknown keys are passed over.
    for (const auto& [key, item] : value->items()) {
      if (key == "socket")
        fields.socket = &item;
      else if (key == "port")
        fields.port = &item;
      else if (key == "token")
        fields.token = &item;
      else if (key == "version")
        fields.version = &item;
      else if (key == "pid")
        fields.pid = &item;
    }
    return from_fields(fields);
  }
  if (value->is_array()) {
    // Position is all that names a field in an array, so an absent one can't be told apart and
    // exactly five are required. A null serves for socket or port.
    if (value->size() != 5)
      return refuse(
          fmt::format("invalid length {}, expected struct DaemonInfo with 5 elements", value->size()));
    const auto& items = *value;
    return from_fields(Fields{&items[0], &items[1], &items[2], &items[3], &items[4]});
  }
  return refuse(fmt::format("invalid type: {}, expected struct DaemonInfo", value->type_name()));
}

}  // namespace

Result<DaemonInfo> parse_daemon_info(std::string_view bytes) {
  auto info = read_record(bytes);
  if (!info) return fail("daemon.json is unreadable: " + info.error().text);
  // A null or absent port counts as no port, but port 0 counts as one.
  if (!info->socket && !info->port) return fail("daemon.json names neither a socket nor a port");
  if (info->token.empty()) return fail("daemon.json has no token");
  return std::move(*info);
}

// Callers can't learn why a probe failed: an unreadable file, a bad record, a refused connection
// and an answer other than 200 all give an empty result.
std::optional<DaemonInfo> probe_daemon(std::string_view daemon_json_path) {
  auto bytes = read_whole_file(daemon_json_path);
  if (!bytes) return std::nullopt;
  auto info = parse_daemon_info(*bytes);
  if (!info) return std::nullopt;
  // Only TCP is tried below, so the returned record names just the transport that was tested. A
  // record that has a socket but no port fails at the next line.
  info->socket.reset();
  if (!info->port) return std::nullopt;
  auto connection = TcpConnection::connect_loopback(*info->port, kProbeTimeout);
  if (!connection) return std::nullopt;
  connection->set_read_timeout(kProbeTimeout);
  connection->set_write_timeout(kProbeTimeout);
  // The request carries the record's token, so a daemon that answers 401 to it does not count as
  // found.
  auto answer = http_exchange(*connection, info->token, "GET", "/v1/meta", std::nullopt);
  if (!answer || answer->status != 200) return std::nullopt;
  return std::move(*info);
}

}  // namespace vostrel::daemon
