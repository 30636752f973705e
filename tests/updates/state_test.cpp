/*
 * Tests how the update record, the install slot, the status JSON and the startup step fit
 * together. The record tests feed bytes to parse_record and read back what save_seen puts on disk.
 * The slot test moves a shared slot through begin_install and end_install. The startup tests run
 * init_updates_with against a FakeApp with a data folder in a TempDir, or with none, and then look
 * at the status, the events and the files left behind.
 */
#include "updates/state.hpp"

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "support.hpp"
#include "updates/flows.hpp"

namespace vostrel::updates {
namespace {

using namespace testing;

// A missing or null field reads as empty, unknown keys are skipped, and a two-element array is
// taken by position. A wrong type, a repeated key, text after the value or a leading byte order
// mark makes the whole record unreadable, not just the field.
TEST(Record, ReadsLenientlyWhereAllowedAndStrictlyElsewhere) {
  struct Case {
    std::string bytes;
    std::optional<Record> record;  // none: unreadable
  };
  // 18446744073709551615 is 2^64 - 1, the largest value last_checked can hold, so one more must be
  // refused and not wrap to 0. 1e3 is refused too, although it equals the whole number 1000.
  const Case cases[] = {
      {R"({"last_version":"0.2.4","last_checked":1700000000})", Record{"0.2.4", 1700000000}},
      {" \t\r\n{\"last_version\":null,\"last_checked\":null}\n ", Record{}},
      {R"({"last_version":"0.2.4"})", Record{"0.2.4", std::nullopt}},
      {R"({"extra":[1,{"x":1}],"last_checked":5})", Record{std::nullopt, 5}},
      {R"(["0.2.4",18446744073709551615])", Record{"0.2.4", 18446744073709551615ull}},
      {R"({"last_checked":18446744073709551616})", std::nullopt},
      {R"({"last_checked":-1})", std::nullopt},
      {R"({"last_checked":1.5})", std::nullopt},
      {R"({"last_checked":1e3})", std::nullopt},
      {R"({"last_checked":"5"})", std::nullopt},
      {R"({"last_version":4})", std::nullopt},
      {R"({"last_version":"a","last_version":"b"})", std::nullopt},
      {R"({"last_version":"a"} x)", std::nullopt},
      {"\xEF\xBB\xBF{\"last_version\":\"a\"}", std::nullopt},
      {R"(["0.2.4"])", std::nullopt},
      {R"(["0.2.4",1,2])", std::nullopt},
      {R"("0.2.4")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto record = parse_record(c.bytes);
    // An ASSERT, because the comparisons below dereference c.record and would be undefined for a
    // case that expects none.
    ASSERT_EQ(record.has_value(), c.record.has_value()) << c.bytes;
    if (!record) continue;
    EXPECT_EQ(record->last_version, c.record->last_version) << c.bytes;
    EXPECT_EQ(record->last_checked, c.record->last_checked) << c.bytes;
  }
}

// The folder "new" does not exist yet, so save_seen has to create it. The text is compared byte
// for byte, which fixes the key order, the lack of spaces and null for an empty last_checked.
TEST(Record, SavedCompactThroughATemporaryFile) {
  TempDir dir;
  SeenFields seen{.last_checked = 42, .last_version = "0.2.5", .path = dir / "new" / "app-update.json"};
  save_seen(seen);
  EXPECT_EQ(read_file(*seen.path), R"({"last_version":"0.2.5","last_checked":42})");
  seen.last_checked.reset();
  save_seen(seen);
  EXPECT_EQ(read_file(*seen.path), R"({"last_version":"0.2.5","last_checked":null})");
  // One entry after two saves: the second replaced the first, and no temporary file stayed beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new"), fs::directory_iterator()), 1);
}

TEST(Record, AFailedSaveIsOneLineAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A regular file in the place of the parent folder makes it impossible to create anything under
  // it, whatever the user's rights are.
  write_file(dir / "blocker", "a file where the folder should be");
  SeenFields seen{.last_version = "0.2.5", .path = dir / "blocker" / "app-update.json"};
  ::testing::internal::CaptureStderr();
  save_seen(seen);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("vostrel: couldn't save " + seen.path->string() + ": ")) << err;
  // Counting the newlines keeps the report to a single line even when the system's error text is
  // part of it.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  // A folder where the file should be: the rename fails after the temporary file was written.
  fs::create_directories(dir / "data" / "app-update.json" / "occupied");
  seen.path = dir / "data" / "app-update.json";
  ::testing::internal::CaptureStderr();
  save_seen(seen);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("vostrel: couldn't save ")) << err;
  // The one entry left is the app-update.json folder itself, so the temporary file was removed
  // after the failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data"), fs::directory_iterator()), 1);
}

TEST(InstallSlot, MovesIdleInstallingInstalled) {
  auto installs = std::make_shared<Installs>();
  // Returns a copy of the state, so nothing obtained from lock_anyway() outlives the call and gets
  // in the way of the next begin_install.
  auto state = [&] { return installs->slot.lock_anyway()->state; };
  {
    // The claim lives inside this variant and is destroyed at the closing brace. While it exists,
    // a second begin_install gets AlreadyInstalling.
    auto begun = begin_install(installs);
    ASSERT_TRUE(std::holds_alternative<InstallClaim>(begun));
    EXPECT_TRUE(std::holds_alternative<AlreadyInstalling>(begin_install(installs)));
  }
  EXPECT_EQ(state(), InstallSlot::State::Idle) << "a dropped claim gives the slot back";

  auto begun = begin_install(installs);
  // Ending without a version returns the slot to Idle so that another install may start. Ending
  // with one, as below, is final: later calls get AlreadyInstalled with that version.
  end_install(std::move(std::get<InstallClaim>(begun)), std::nullopt);
  EXPECT_EQ(state(), InstallSlot::State::Idle);

  auto last = begin_install(installs);
  end_install(std::move(std::get<InstallClaim>(last)), "0.2.6");
  auto again = begin_install(installs);
  ASSERT_TRUE(std::holds_alternative<AlreadyInstalled>(again));
  EXPECT_EQ(std::get<AlreadyInstalled>(again).version, "0.2.6");
  EXPECT_EQ(state(), InstallSlot::State::Installed);
}

// The dumped text is compared whole, so the order of the keys counts, and empty values must appear
// as null instead of being left out.
TEST(UpdateStatus, AllKeysInOrderWithNulls) {
  Installs installs;
  Seen seen;
  EXPECT_EQ(
      build_update_status("0.2.5", installs, seen).dump(),
      R"({"version":"0.2.5","automatic":true,"pending":null,"updated":null,"last_checked":null,"checking":false})");
  // The state is set directly here, without a claim, because only the mapping is tested:
  // Installing shows as checking, and an Installed slot gives its version as pending.
  installs.slot.lock_anyway()->state = InstallSlot::State::Installing;
  *seen.fields.lock_anyway() = SeenFields{.last_checked = 7, .updated = "0.2.5"};
  EXPECT_EQ(
      build_update_status("0.2.5-rc.1", installs, seen).dump(),
      R"({"version":"0.2.5-rc.1","automatic":false,"pending":null,"updated":"0.2.5","last_checked":7,"checking":true})");
  *installs.slot.lock_anyway() = InstallSlot{InstallSlot::State::Installed, "0.2.6"};
  EXPECT_EQ(build_update_status("0.2.5", installs, seen)["pending"], "0.2.6");
}

// An update is reported when the file's version parses, is lower than the running one, and the
// running one is a plain release. The running version is saved in each case, and last_checked
// carries over if the record was readable.
TEST(InitUpdates, DecidesUpdatedRecordsTheVersionAndStartsTheBackgroundRun) {
  struct Case {
    std::optional<std::string> file;  // none: no file
    const char* running;
    std::optional<std::string> updated;
    std::string saved;
    bool background;
  };
  // Worked examples: 0.2.5-rc.2 sorts below 0.2.5, so that step counts as an update, while 0.2.6
  // to 0.2.5 does not. In the last case the -1 spoils the whole record, so the 0.2.4 beside it is
  // lost as well and last_checked is saved as null.
  const Case cases[] = {
      {std::nullopt, "0.2.5", std::nullopt, R"({"last_version":"0.2.5","last_checked":null})", true},
      {R"({"last_version":"0.2.4","last_checked":99})", "0.2.5", "0.2.5",
       R"({"last_version":"0.2.5","last_checked":99})", true},
      {R"({"last_version":"0.2.5","last_checked":99})", "0.2.5", std::nullopt,
       R"({"last_version":"0.2.5","last_checked":99})", true},
      {R"({"last_version":"0.2.4","last_checked":99})", "0.2.5-rc.1", std::nullopt,
       R"({"last_version":"0.2.5-rc.1","last_checked":99})", false},
      {R"({"last_version":"0.2.4","last_checked":99})", "0.2.5+release.3.0123456789ab", std::nullopt,
       R"({"last_version":"0.2.5+release.3.0123456789ab","last_checked":99})", false},
      {R"({"last_version":"0.2.5-rc.2","last_checked":null})", "0.2.5", "0.2.5",
       R"({"last_version":"0.2.5","last_checked":null})", true},
      {R"({"last_version":"0.2.5","last_checked":1})", "0.2.5+release.3.0123456789ab", std::nullopt,
       R"({"last_version":"0.2.5+release.3.0123456789ab","last_checked":1})", false},
      {R"({"last_version":"0.2.6","last_checked":1})", "0.2.5", std::nullopt,
       R"({"last_version":"0.2.5","last_checked":1})", true},
      {R"({"last_version":"v0.2.4","last_checked":1})", "0.2.5", std::nullopt,
       R"({"last_version":"0.2.5","last_checked":1})", true},
      {R"({"last_version":"0.2.4","last_checked":-1})", "0.2.5", std::nullopt,
       R"({"last_version":"0.2.5","last_checked":null})", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path data = dir / "com.kelvaran.vostrel";
    // Without a file the data folder is missing too, so the save during startup has to create it.
    if (c.file) write_file(data / "app-update.json", *c.file);
    FakeApp app(data);
    UpdateStates states{nullptr, make_installs(), make_seen()};
    UpdateContext context{app, states, UpdateSettings{.version = c.running}, {}, system_gate_clock()};
    int started = 0;
    // The starter counts the call and drops the job, so no update check runs in this test.
    init_updates_with(context, dir / ".vostrel", [&](std::function<void()>) { ++started; });
    auto status = build_update_status(c.running, *states.installs, *states.seen);
    EXPECT_EQ(status["updated"], c.updated ? Json(*c.updated) : Json(nullptr))
        << c.running << " " << c.file.value_or("");
    EXPECT_EQ(read_file(data / "app-update.json"), c.saved) << c.running;
    EXPECT_EQ(started, c.background ? 1 : 0) << c.running;
  }
}

TEST(InitUpdates, DismissClearsUpdatedAndEmitsOnce) {
  TempDir dir;
  // 0.0.1 has to sort below config::kVersion, or there would be no updated value to dismiss.
  write_file(dir / "app-update.json", R"({"last_version":"0.0.1","last_checked":null})");
  FakeApp app(dir.path());
  UpdateStates states{nullptr, make_installs(), make_seen()};
  UpdateContext context{app, states, UpdateSettings{.version = config::kVersion}, {}, system_gate_clock()};
  init_updates_with(context, dir / ".vostrel", [](std::function<void()>) {});
  EXPECT_EQ(app_update_status(app, states)["updated"], config::kVersion);
  app_update_dismiss(app, states);
  // A second dismissal finds nothing to clear but still emits, with the same payload as the first.
  app_update_dismiss(app, states);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "app-update");
  EXPECT_EQ(events[0]["payload"]["updated"], nullptr);
  EXPECT_EQ(events[1]["payload"], events[0]["payload"]);
}

// No home folder at all: the record lives in memory, nothing lands in the working folder, the commands
// go on working.
TEST(InitUpdates, WithoutADataFolderKeepsTheRecordInMemory) {
  TempDir dir;
  auto previous = fs::current_path();
  // With the temporary folder as working folder, a record written to a relative path by mistake
  // would show up in it.
  fs::current_path(dir.path());
  FakeApp app(fs::path{});
  app.no_data_folder = "the app has no data folder";
  UpdateStates states{nullptr, make_installs(), make_seen()};
  UpdateContext context{app, states, UpdateSettings{.version = "0.2.5"}, {}, system_gate_clock()};
  int started = 0;
  init_updates_with(context, dir / ".vostrel", [&](std::function<void()>) { ++started; });
  EXPECT_EQ(started, 1);
  EXPECT_EQ(states.seen->fields.lock_anyway()->path, std::nullopt);
  EXPECT_EQ(app_update_status(app, states)["checking"], false);
  app_update_dismiss(app, states);
  EXPECT_EQ(app.events().size(), 1u);
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  // The checks above are EXPECTs, so a failed one still gets here.
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing is written where the app was started";
}

}  // namespace
}  // namespace vostrel::updates
