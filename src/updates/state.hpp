#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/guarded.hpp"
#include "platform/json.hpp"

namespace vostrel::updates {

// idle, installing, or installed with a version (reported as `pending`).
struct InstallSlot {
  enum class State { Idle, Installing, Installed };
  State state = State::Idle;
  std::string version;
};

// The one-at-a-time update slot. The lock is held only for short reads and writes; the value
// `Installing` is what keeps two installs apart.
class Installs {
 public:
  Guarded<InstallSlot> slot;
};

// The hold on an installing slot; dropping it without `end_install` puts the slot back to idle, so a
// flow that fails or throws never leaves it installing.
class InstallClaim {
 public:
  explicit InstallClaim(std::shared_ptr<Installs> installs) : installs_(std::move(installs)) {}
  InstallClaim(InstallClaim&& other) noexcept = default;
  InstallClaim& operator=(InstallClaim&&) = delete;
  ~InstallClaim();

 private:
  friend void end_install(InstallClaim claim, std::optional<std::string> version);
  std::shared_ptr<Installs> installs_;
};

struct AlreadyInstalling {};
struct AlreadyInstalled {
  std::string version;
};
using BeginInstall = std::variant<InstallClaim, AlreadyInstalling, AlreadyInstalled>;

BeginInstall begin_install(const std::shared_ptr<Installs>& installs);
// A version makes the slot installed with it; none puts installing back to idle.
void end_install(InstallClaim claim, std::optional<std::string> version);

struct SeenFields {
  std::optional<std::uint64_t> last_checked;
  std::optional<std::string> last_version;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> updated;
};

// What the update machinery has seen. Never held together with the `Installs` lock.
class Seen {
 public:
  Guarded<SeenFields> fields;
};

// The content of app-update.json.
struct Record {
  std::optional<std::string> last_version;
  std::optional<std::uint64_t> last_checked;
};

inline constexpr const char* kRecordFileName = "app-update.json";

// None when the bytes are not a readable record: not JSON, a byte-order mark, a duplicated key, trailing
// text, or a field of the wrong type or range.
std::optional<Record> parse_record(std::string_view bytes);
std::string serialize_record(const Record& record);

// Writes app-update.json through a temporary file beside it; a failure is one line on standard error.
// Call with the `Seen` lock held, so two saves never interleave.
void save_seen(const SeenFields& seen);

// The status the page reads: the answer of `app_update_status` and the `app-update` payload.
Json build_update_status(std::string_view version_text, Installs& installs, Seen& seen);

}  // namespace vostrel::updates
