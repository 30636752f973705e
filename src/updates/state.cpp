/*
 * Guards the single install slot, keeps the record of the last seen version and check time on
 * disk, and builds the status shown to the page. An install starts with begin_install, whose claim
 * marks the slot as busy, and ends with end_install or with the claim's destruction. The slot and
 * the seen fields have separate locks.
 */
#include "updates/state.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/updater/strict_json.hpp"
#include "updates/text.hpp"
#include "updates/version_rules.hpp"

namespace vostrel::updates {

// Frees the slot when an install ends without a result, also on an early return. An Installed slot
// is left alone, so a finished install isn't forgotten.
InstallClaim::~InstallClaim() {
  if (!installs_) return;
  auto slot = installs_->slot.lock_anyway();
  if (slot->state == InstallSlot::State::Installing) *slot = InstallSlot{};
}

// The state is tested and changed under one lock, so two callers can't both get a claim.
BeginInstall begin_install(const std::shared_ptr<Installs>& installs) {
  auto slot = installs->slot.lock_anyway();
  switch (slot->state) {
    case InstallSlot::State::Installing:
      return AlreadyInstalling{};
    case InstallSlot::State::Installed:
      return AlreadyInstalled{slot->version};
    case InstallSlot::State::Idle:
      break;
  }
  slot->state = InstallSlot::State::Installing;
  return InstallClaim(installs);
}

// Takes the claim by value, so it is destroyed with this call. Without a version its destructor
// resets the slot.
void end_install(InstallClaim claim, std::optional<std::string> version) {
  if (version) {
    // The inner block releases the lock before the claim's destructor takes the same one.
    auto slot = claim.installs_->slot.lock_anyway();
    *slot = InstallSlot{InstallSlot::State::Installed, *version};
  }
}

// Reads an object, where a missing key counts as null, or an array of exactly two, such as
// ["1.2.0", 5]. One value of the wrong type rejects the whole record.
std::optional<Record> parse_record(std::string_view bytes) {
  auto parsed = updater::parse_json_strict(bytes);
  if (!parsed) return std::nullopt;
  Json version, checked;
  if (parsed->is_object()) {
    version = parsed->value("last_version", Json(nullptr));
    checked = parsed->value("last_checked", Json(nullptr));
  } else if (parsed->is_array()) {
    if (parsed->size() != 2) return std::nullopt;
    version = (*parsed)[0];
    checked = (*parsed)[1];
  } else {
    return std::nullopt;
  }
  Record record;
  if (version.is_string())
    record.last_version = version.get<std::string>();
  else if (!version.is_null())
    return std::nullopt;
  // Only an unsigned integer token counts: nlohmann reads -1 as signed and 1.5, 1e3 or 2^64 as floats.
  if (checked.is_number_unsigned())
    record.last_checked = checked.get<std::uint64_t>();
  else if (!checked.is_null())
    return std::nullopt;
  return record;
}

std::string serialize_record(const Record& record) {
  Json out = Json::object();
  out["last_version"] = record.last_version ? Json(*record.last_version) : Json(nullptr);
  out["last_checked"] = record.last_checked ? Json(*record.last_checked) : Json(nullptr);
  return out.dump();
}

// Writes a temporary file beside the target and renames it over, so a reader finds the old record
// or the new one, not half of one. Failures are only reported on stderr; the caller isn't told.
void save_seen(const SeenFields& seen) {
  if (!seen.path) return;
  const std::filesystem::path& path = *seen.path;
  std::filesystem::path temporary = path;
  // For process 42, "seen.json" gives "seen.json.42.part", so two processes don't write to the
  // same temporary file.
  temporary.replace_extension(fmt::format("json.{}.part", ::getpid()));
  auto report = [&](const std::string& cause) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    std::string line =
        fmt::format("vostrel: couldn't save {}: {}\n", one_line(path.string()), one_line(cause));
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return report(error.message());
  }
  std::string bytes = serialize_record({seen.last_version, seen.last_checked});
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return report(std::generic_category().message(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk shows in the test below, before the rename
    // replaces the good file.
    out.close();
    if (!out) return report(std::generic_category().message(errno));
  }
  std::filesystem::rename(temporary, path, error);
  if (error) return report(error.message());
}

Json build_update_status(std::string_view version_text, Installs& installs, Seen& seen) {
  Json pending = nullptr;
  bool checking = false;
  {
    // The slot's lock ends with this block, so the two locks are never held together. The status
    // may therefore join values from slightly different moments.
    auto slot = installs.slot.lock_anyway();
    checking = slot->state == InstallSlot::State::Installing;
    if (slot->state == InstallSlot::State::Installed) pending = slot->version;
  }
  auto fields = seen.fields.lock_anyway();
  Json status = Json::object();
  status["version"] = version_text;
  status["automatic"] = is_automatic_build(version_text);
  status["pending"] = pending;
  status["updated"] = fields->updated ? Json(*fields->updated) : Json(nullptr);
  status["last_checked"] = fields->last_checked ? Json(*fields->last_checked) : Json(nullptr);
  status["checking"] = checking;
  return status;
}

}  // namespace vostrel::updates
