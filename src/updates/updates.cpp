/*
 * Carries an update from permission to installed version, for the background run at start and for
 * the commands of the page. The installing flows pass a gate first and then claim the shared
 * install slot, so two of them never install at once. An outcome is an error, an empty optional
 * when there was nothing to install, or the version now installed. The regular check also records
 * its time in `Seen` and sends the new status to the page. The staff flows add a feed, an offer
 * rule and progress messages.
 */
#include "updates/updates.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <sstream>

#include "config/app_config.hpp"
#include "daemon/engine.hpp"
#include "updates/flows.hpp"
#include "updates/state.hpp"
#include "updates/text.hpp"
#include "updates/version_rules.hpp"

namespace vostrel::updates {
namespace {

std::optional<std::uint64_t> now_unix_seconds() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives no time, since the cast below would turn a negative count into a
  // huge one.
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// A probe that throws must not take the flow with it; its text says the gate's job failed.
Result<GateAnswer> run_probe(const GateProbe& probe, const DaemonGet& get) {
  try {
    return probe(get);
  } catch (const std::exception& error) {
    return fail(fmt::format("the update gate's check failed: {}", error.what()));
  } catch (...) {
    return fail("the update gate's check failed");
  }
}

void send_progress(const ChannelPtr& channel, Json message) {
  if (!channel) return;
  try {
    channel->send(std::move(message));
  } catch (...) {
    // A page that went away must not stop the install.
  }
}

using OfferRule = std::function<Result<bool>(const std::string& offered)>;

// The shared staff procedure: gate, slot, feed, offer rule, download with progress, gate again, install.
InstallOutcome staff_install(const UpdateContext& context, FeedContext& feed, const ChannelPtr& on_progress,
                             const OfferRule& offer_rule) {
  // The gate is asked before the slot is claimed, so a refused caller never blocks another
  // install.
  if (auto gate = staff_gate(context); !gate) return fail(gate.error());
  return install_in_slot(context, [&]() -> InstallOutcome {
    auto offered = check_feed(feed);
    if (!offered) return fail(offered.error());
    // No offer is a success without a version, which puts the slot back to idle.
    if (!*offered) return std::optional<std::string>();
    // The rule has three answers: an error ends the flow with its text, false ends it quietly as
    // nothing to install, and true goes on to the download.
    auto wanted = offer_rule(**offered);
    if (!wanted) return fail(wanted.error());
    if (!*wanted) return std::optional<std::string>();
    send_progress(on_progress, Json{{"kind", "found"}, {"version", **offered}});
    if (!feed.held) return fail("no release-branch build to download");
    // Sum of all chunks so far, which is what the page receives: chunks of 1000 and 500 bytes
    // report 1000 and then 1500. The total is null while the size is unknown.
    std::uint64_t downloaded = 0;
    auto package =
        feed.held->download([&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total) {
          downloaded += chunk.size();
          send_progress(on_progress, Json{{"kind", "downloading"},
                                          {"downloaded", downloaded},
                                          {"total", total ? Json(*total) : Json(nullptr)}});
        });
    if (!package) return fail(package.error());
    // Settings or the engine's answer may have changed during the download, so the gate must still
    // be open before anything is installed.
    if (auto gate = staff_gate(context); !gate) return fail(gate.error());
    send_progress(on_progress, Json{{"kind", "installing"}});
    if (!feed.held) return fail("no release-branch build to install");
    if (auto installed = feed.held->install(*package); !installed) return fail(installed.error());
    return std::optional<std::string>(**offered);
  });
}

Json version_or_null(const std::optional<std::string>& version) {
  return version ? Json(*version) : Json(nullptr);
}

}  // namespace

std::shared_ptr<Installs> make_installs() {
  return std::make_shared<Installs>();
}
std::shared_ptr<Seen> make_seen() {
  return std::make_shared<Seen>();
}

// Commands build a fresh context on each call, so the settings are worked out again every time.
UpdateContext app_context(App& app, const UpdateStates& states) {
  return UpdateContext{app, states, build_update_settings(app.executable_path()), engine_get(states.engine),
                       system_gate_clock()};
}

void emit_update_status(const UpdateContext& context) {
  try {
    context.app.emit_all("app-update", build_update_status(context.settings.version, *context.states.installs,
                                                           *context.states.seen));
  } catch (...) {
    // An emission that fails changes nothing of the flow.
  }
}

// One pass of check, download and install with no progress reported. It does not touch the slot
// itself, so callers run it inside `install_in_slot`.
InstallOutcome install_update(const UpdateContext& context) {
  auto updater = build_updater(context.settings);
  if (!updater) return fail(updater.error());
  auto offered = updater->check();
  if (!offered) return fail(offered.error());
  if (!*offered) return std::optional<std::string>();
  if (auto installed = (*offered)->download_and_install({}); !installed) return fail(installed.error());
  return std::optional<std::string>((*offered)->version);
}

// Goes from local to remote: the key, then the config and the air-gap variable, and the engine is
// asked last, so a local refusal costs no request. An error, an exception or an unknown answer
// from the probe keeps the gate closed.
Result<void> update_gate(const UpdateContext& context, const std::filesystem::path& data_dir,
                         const GateProbe& probe) {
  auto config_text = read_config_text(data_dir);
  auto airgap = read_airgap_variable();
  if (!updater_pubkey(context.settings)) return fail(kNoKeyText);
  if (!updates_allowed(config_text, airgap)) return fail(kUpdatesOffText);
  auto answer = run_probe(probe, context.daemon_get);
  if (!answer) return fail(answer.error());
  switch (*answer) {
    case GateAnswer::Allowed:
      return {};
    case GateAnswer::Unknown:
      return fail(kEngineSilentText);
    case GateAnswer::AirGapped:
      break;
  }
  // An air-gapped engine gets the same text as updates turned off locally.
  return fail(kUpdatesOffText);
}

// Runs `step` only when the slot was idle. While another install runs the caller gets an error.
// Once a version is installed, that version is the answer and `step` is skipped: after 1.4.0 went
// in, a second call returns 1.4.0 without a new download.
InstallOutcome install_in_slot(const UpdateContext& context, const std::function<InstallOutcome()>& step) {
  auto begun = begin_install(context.states.installs);
  if (std::holds_alternative<AlreadyInstalling>(begun)) return fail(kAlreadyInstallingText);
  if (auto* installed = std::get_if<AlreadyInstalled>(&begun))
    return std::optional<std::string>(installed->version);
  // The claim lives outside `step`, so an exception from it destroys the claim and frees the slot.
  InstallClaim claim = std::move(std::get<InstallClaim>(begun));
  InstallOutcome outcome = step();
  // Only a success that carries a version marks the slot installed; an error or an empty success
  // makes it idle again.
  end_install(std::move(claim), outcome ? *outcome : std::nullopt);
  return outcome;
}

InstallOutcome run_update_check(const UpdateContext& context, const std::filesystem::path& data_dir,
                                const GateProbe& probe) {
  // A closed gate returns before any status is sent and leaves the last check time as it was.
  if (auto gate = update_gate(context, data_dir, probe); !gate) return fail(gate.error());
  InstallOutcome outcome = install_in_slot(context, [&] {
    // Sent from inside the slot, so the page sees the status while the install is running.
    emit_update_status(context);
    return install_update(context);
  });
  // Any success counts as a check, including one that found nothing; a failure keeps the earlier
  // time. The block also ends the `Seen` lock before the status below is built from the same
  // object.
  if (outcome) {
    auto seen = context.states.seen->fields.lock_anyway();
    seen->last_checked = now_unix_seconds();
    save_seen(*seen);
  }
  // Runs after the slot has settled, and for failures too, so the page does not stay on the
  // installing status.
  emit_update_status(context);
  return outcome;
}

// Collects the same local facts as `update_gate` but leaves the verdict to `check_staff_gate`. An
// exception becomes an ordinary refusal, so callers handle one kind of failure.
Result<void> staff_gate(const UpdateContext& context) {
  auto config_text = read_config_text(daemon::data_dir());
  auto airgap = read_airgap_variable();
  bool has_key = updater_pubkey(context.settings).has_value();
  try {
    return check_staff_gate(context.daemon_get, config_text, airgap, has_key);
  } catch (const std::exception& error) {
    return fail(fmt::format("the update gate's check failed: {}", error.what()));
  }
}

// The order matters: the old record is read first, compared with the running version, and only
// then overwritten. `start_background` lets the caller choose the thread for the update job.
void init_updates_with(const UpdateContext& context, const std::filesystem::path& data_dir,
                       const std::function<void(std::function<void()>)>& start_background) {
  std::optional<std::filesystem::path> path;
  // No data folder: the record lives in memory for the run.
  if (auto folder = context.app.app_data_dir()) path = *folder / kRecordFileName;
  Record record;
  if (path) {
    std::ifstream in(*path, std::ios::binary);
    if (in) {
      std::ostringstream bytes;
      bytes << in.rdbuf();
      // A missing or unreadable record counts as an empty one, so the start goes on as if it were
      // the first.
      record = parse_record(bytes.str()).value_or(Record{});
    }
  }
  const std::string& running_text = context.settings.version;
  auto running = parse_semver(running_text);
  std::optional<std::string> updated;
  // Tells the user about an update only when the version went up: a record of 1.2.0 with 1.3.0
  // running sets `updated` to 1.3.0. An equal or older running version sets nothing, nor does a
  // first run without a record.
  if (record.last_version && running && is_automatic_build(running_text)) {
    auto last = parse_semver(*record.last_version);
    if (last && compare_precedence(*running, *last) > 0) updated = running->text();
  }
  {
    auto seen = context.states.seen->fields.lock_anyway();
    *seen = SeenFields{record.last_checked, record.last_version, path, updated};
    // Replaces the version just loaded with the running one, so the next start compares against
    // this run. Text that does not parse is kept as it is.
    seen->last_version = running ? running->text() : running_text;
    save_seen(*seen);
  }
  if (is_automatic_build(running_text)) {
    // Both values are copied into the job because it may run after this function has returned.
    start_background([context, data_dir] { background_update(context, data_dir); });
  }
}

void background_update(const UpdateContext& context, const std::filesystem::path& data_dir) {
  // Fixed before the check begins, so the whole wait for the engine shares one limit on the
  // context's clock.
  auto deadline = context.clock.now() + kBackgroundGateWait;
  InstallOutcome outcome = fail("");
  try {
    outcome = run_update_check(context, data_dir, [&](const DaemonGet& get) {
      return wait_update_gate(get, deadline, context.clock);
    });
  } catch (const std::exception& error) {
    outcome = fail(fmt::format("the update failed: {}", error.what()));
  } catch (...) {
    outcome = fail("the update failed");
  }
  // Nobody asked for this run, so a failure goes to standard error and not to the page as an
  // error.
  if (!outcome) return report_update_check(outcome.error());
  if (!*outcome) return;
  // A window in view needs no notification: `run_update_check` has already sent it the new status.
  if (context.app.main_window_in_view()) return;
  try {
    context.app.notify("vostrel updated",
                       fmt::format("vostrel {} is installed. Restart vostrel to update.", **outcome));
  } catch (...) {
    // A notification that cannot be shown changes nothing.
  }
}

// Answers with the whole status, not just a version. Builds that do not update by themselves are
// refused before the gate is asked.
Result<Json> update_check_command(const UpdateContext& context) {
  if (!is_automatic_build(context.settings.version)) return fail(kNotAutomaticText);
  auto outcome = run_update_check(context, daemon::data_dir(), check_update_gate);
  if (!outcome) return fail(outcome.error());
  return build_update_status(context.settings.version, *context.states.installs, *context.states.seen);
}

// Uses the staff gate in place of the regular one and leaves the last check time alone. Null means
// there was no update to install.
Result<Json> update_install_command(const UpdateContext& context) {
  if (auto gate = staff_gate(context); !gate) return fail(gate.error());
  auto outcome = install_in_slot(context, [&] { return install_update(context); });
  if (!outcome) return fail(outcome.error());
  return version_or_null(*outcome);
}

// Only looks, so it claims no slot. Null covers both an empty feed and a running build that is not
// a release-branch build.
Result<Json> stable_check_command(const UpdateContext& context) {
  if (auto gate = staff_gate(context); !gate) return fail(gate.error());
  SemVer running = parse_semver(context.settings.version).value_or(SemVer{});
  FeedContext feed{context.settings, FeedKind::Stable, std::nullopt};
  auto offered = check_feed(feed);
  if (!offered) return fail(offered.error());
  if (!*offered) return Json(nullptr);
  auto returnable = check_stable_offer(running, **offered);
  if (!returnable) return fail(returnable.error());
  return *returnable ? Json(**offered) : Json(nullptr);
}

Result<Json> return_to_stable_command(const UpdateContext& context, const std::string& version,
                                      const ChannelPtr& on_progress) {
  SemVer running = parse_semver(context.settings.version).value_or(SemVer{});
  FeedContext feed{context.settings, FeedKind::Stable, std::nullopt};
  auto outcome = staff_install(context, feed, on_progress, [&](const std::string& offered) -> Result<bool> {
    // Holds the install to the version the caller named: if that was 1.4.0 and the feed has moved
    // to 1.4.1, the flow stops with an error before downloading.
    if (offered != version)
      return fail(fmt::format("the stable release is now {}, not {}; check again", offered, version));
    return check_stable_offer(running, offered);
  });
  if (!outcome) return fail(outcome.error());
  return version_or_null(*outcome);
}

Result<Json> release_build_install_command(const UpdateContext& context, const ChannelPtr& on_progress) {
  SemVer running = parse_semver(context.settings.version).value_or(SemVer{});
  FeedContext feed{context.settings, FeedKind::Release, std::nullopt};
  // Takes no version from the caller: whatever the feed offers is installed if it is newer than
  // the running build.
  auto outcome = staff_install(context, feed, on_progress, [&](const std::string& offered) {
    return is_newer_release_build(running, offered);
  });
  if (!outcome) return fail(outcome.error());
  return version_or_null(*outcome);
}

void init_updates(App& app, const UpdateStates& states, const std::filesystem::path& data_dir) {
  // The job waits for the gate and then downloads, so it goes to a thread that may block.
  init_updates_with(app_context(app, states), data_dir,
                    [&app](std::function<void()> job) { app.spawn_blocking(std::move(job)); });
}

// Reads the compiled-in version and the shared states alone, without building settings or asking
// the engine.
Json app_update_status(App&, const UpdateStates& states) {
  return build_update_status(config::kVersion, *states.installs, *states.seen);
}

void app_update_dismiss(App& app, const UpdateStates& states) {
  // The lock is a temporary that ends with this statement, before the status is built from `Seen`.
  // The notice does not return at the next start, because the running version was already recorded
  // at this one.
  states.seen->fields.lock_anyway()->updated.reset();
  // Only the app, the states and the version are read for an emission, so the engine getter is
  // left empty; this context must not be used for a gate.
  emit_update_status(UpdateContext{app, states, {.version = config::kVersion}, {}, system_gate_clock()});
}

Result<Json> app_update_check(App& app, const UpdateStates& states) {
  return update_check_command(app_context(app, states));
}
Result<Json> app_update_install(App& app, const UpdateStates& states) {
  return update_install_command(app_context(app, states));
}
Result<Json> app_stable_check(App& app, const UpdateStates& states) {
  return stable_check_command(app_context(app, states));
}
Result<Json> app_return_to_stable(App& app, const UpdateStates& states, const std::string& version,
                                  ChannelPtr on_progress) {
  return return_to_stable_command(app_context(app, states), version, on_progress);
}
Result<Json> app_release_build_install(App& app, const UpdateStates& states, ChannelPtr on_progress) {
  return release_build_install_command(app_context(app, states), on_progress);
}

}  // namespace vostrel::updates
