/*
 * Provides the update interface for a build that does not update itself. The status is fixed apart
 * from the version, the start does nothing, and commands that would check or install fail with one
 * shared text. Callers need no special case for such a build.
 */
#include "updates/updates.hpp"

#include "config/app_config.hpp"

namespace vostrel::updates {

// The states hold nothing here, but the types must be complete for `make_shared` to create them.
class Installs {};
class Seen {};

std::shared_ptr<Installs> make_installs() { return std::make_shared<Installs>(); }
std::shared_ptr<Seen> make_seen() { return std::make_shared<Seen>(); }

namespace {
constexpr const char* kNotBuilt = "this build doesn't update by itself";
}

void init_updates(App&, const UpdateStates&, const std::filesystem::path&) {}

Json app_update_status(App&, const UpdateStates&) {
  return Json{{"version", config::kVersion}, {"automatic", false}, {"pending", nullptr},
              {"updated", nullptr},          {"last_checked", nullptr}, {"checking", false}};
}
void app_update_dismiss(App& app, const UpdateStates& states) {
  // Still sends the event, so a page that waits for the status after dismissing gets one.
  app.emit_all("app-update", app_update_status(app, states));
}
Result<Json> app_update_check(App&, const UpdateStates&) { return fail(kNotBuilt); }
Result<Json> app_update_install(App&, const UpdateStates&) { return fail(kNotBuilt); }
Result<Json> app_stable_check(App&, const UpdateStates&) { return fail(kNotBuilt); }
Result<Json> app_return_to_stable(App&, const UpdateStates&, const std::string&, ChannelPtr) {
  return fail(kNotBuilt);
}
Result<Json> app_release_build_install(App&, const UpdateStates&, ChannelPtr) { return fail(kNotBuilt); }

}  // namespace vostrel::updates
