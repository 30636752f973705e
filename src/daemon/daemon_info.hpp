#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vostrel::daemon {

// The record of `daemon.json`. The token is the running daemon's secret: it never goes to the page, to
// standard output or error, or into a failure text.
struct DaemonInfo {
  std::optional<std::string> socket;
  std::optional<std::uint16_t> port;
  std::string token;
  std::string version;
  std::uint32_t pid = 0;

  bool operator==(const DaemonInfo&) const = default;
};

// An object with the keys token, pid, port, socket and version, or an array of all five in that declared
// order (socket, port, token, version, pid). Refused: a byte-order mark, a key given twice, numbers that are
// not integers in range, a token holding CR, LF or NUL.
Result<DaemonInfo> parse_daemon_info(std::string_view bytes);

// The record of the `daemon.json` at `path` when its daemon answers GET /v1/meta with 200 within 3 s
// time-outs; the record comes back without its socket.
std::optional<DaemonInfo> probe_daemon(std::string_view daemon_json_path);

}  // namespace vostrel::daemon
