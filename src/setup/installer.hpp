#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/channel.hpp"
#include "platform/guarded.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace vostrel::setup {

// How much of an install's output is kept for a page that attaches late (after a reload, say).
inline constexpr std::size_t kKeptOutput = 1'048'576;

// One message on the channel attached to an install.
struct InstallEvent {
  enum class Kind { Data, Exit };
  Kind kind = Kind::Data;
  std::string data;       // Data: base64 of output bytes after CR LF translation
  std::int32_t code = 0;  // Exit: the install's exit code
};

// {"kind":"data","data":...} or {"kind":"exit","code":...}
Json install_event_json(const InstallEvent& event);

// LF becomes CR LF unless a CR stands before it, also when that CR ended the previous piece.
class CrlfTranslator {
 public:
  void translate(std::string_view in, std::string& out);

 private:
  bool last_was_cr_ = false;
};

class InstallRun;

// The current engine install: none until the first one starts; a finished one stays current, with its
// output and exit code, until the next starts. At most one runs at a time.
class Installer {
 public:
  Installer();

  // Starts `child` with piped standard input and output and standard error on the null device.
  Result<void> start(ProcessSpec child);
  // Replays the kept output (and the exit code, once there is one) to `channel`, then sends it every new
  // chunk; the channel attached before receives nothing more.
  Result<void> attach(ChannelPtr channel);
  // Queues text for the install's standard input; dropped once the install has ended.
  Result<void> write(std::string_view data);
  // The install runs on pipes: a size changes nothing, but needs an install.
  Result<void> resize(std::uint16_t cols, std::uint16_t rows);

 private:
  Result<std::shared_ptr<InstallRun>> current() const;
  std::shared_ptr<Guarded<std::shared_ptr<InstallRun>>> slot_;
};

// The engine install script through the WSL bridge (this machine's own shell without wsl.exe).
Result<void> setup_install_start(Installer& installer);

}  // namespace vostrel::setup
