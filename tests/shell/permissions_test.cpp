/*
 * Checks which commands a page may call, given the command's name, the window's label and whether
 * the page is local or remote. A table of cases goes through page_may_call, and a separate test
 * pins the size of the granted set, so a grant can't be added or dropped without a change here.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vostrel::config {
namespace {

struct PermissionCase {
  const char* command;
  const char* window;
  PageOrigin origin;
  bool allowed;
};

// Needs no state of its own; each case is complete in its parameter.
class PagePermission : public testing::TestWithParam<PermissionCase> {};

TEST_P(PagePermission, MatchesTheGrantOfWindowMain) {
  auto [command, window, origin, allowed] = GetParam();
  // The streamed text names command and window, since the generated case names carry only an
  // index.
  EXPECT_EQ(page_may_call(command, window, origin), allowed) << command << " from " << window;
}

constexpr auto L = PageOrigin::Local;
constexpr auto R = PageOrigin::Remote;

// Names with "plugin:" are facility commands, granted one by one to the window "main":
// is_maximized is allowed, set_size is not. The label must match whole, so "mainx" is refused. The
// app's own open_url is allowed from any local window in the table, "other" included, but not from
// a remote page. Cases are named by index because GoogleTest accepts only letters, digits and
// underscores there, and these names contain colons and bars.
INSTANTIATE_TEST_SUITE_P(
    Table, PagePermission,
    testing::Values(PermissionCase{"plugin:dialog|open", "main", L, true},
                    PermissionCase{"plugin:dialog|message", "main", L, false},
                    PermissionCase{"plugin:dialog|save", "main", L, false},
                    PermissionCase{"plugin:event|listen", "main", L, true},
                    PermissionCase{"plugin:event|unlisten", "main", L, true},
                    PermissionCase{"plugin:notification|notify", "main", L, true},
                    PermissionCase{"plugin:notification|request_permission", "main", L, true},
                    PermissionCase{"plugin:notification|is_permission_granted", "main", L, true},
                    PermissionCase{"plugin:updater|check", "main", L, false},
                    PermissionCase{"plugin:updater|download_and_install", "main", L, false},
                    PermissionCase{"plugin:clipboard-manager|read_text", "main", L, false},
                    PermissionCase{"plugin:clipboard-manager|write_text", "main", L, false},
                    PermissionCase{"plugin:window|inner_size", "main", L, true},
                    PermissionCase{"plugin:window|is_maximized", "main", L, true},
                    PermissionCase{"plugin:window|internal_toggle_maximize", "main", L, true},
                    PermissionCase{"plugin:window|set_size", "main", L, false},
                    PermissionCase{"plugin:window|close", "main", L, false},
                    PermissionCase{"plugin:window|show", "main", L, false},
                    PermissionCase{"plugin:window|start_dragging", "main", L, false},
                    PermissionCase{"plugin:window|create", "main", L, false},
                    PermissionCase{"plugin:webview|create_webview", "main", L, false},
                    PermissionCase{"plugin:webview|create_webview_window", "main", L, false},
                    PermissionCase{"plugin:app|exit", "main", L, false},
                    PermissionCase{"plugin:app|version", "main", L, true},
                    PermissionCase{"plugin:event|listen", "other", L, false},
                    PermissionCase{"plugin:event|listen", "mainx", L, false},
                    PermissionCase{"plugin:event|listen", "main", R, false},
                    PermissionCase{"open_url", "main", L, true}, PermissionCase{"open_url", "other", L, true},
                    PermissionCase{"open_url", "main", R, false},
                    PermissionCase{"daemon_request", "main", R, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(GrantedSet, HoldsOneHundredTenDistinctFacilityCommands) {
  auto granted = granted_facility_commands();
  // A set drops repeats, so equal sizes prove that no command is listed twice. Its views point at
  // the text behind granted, which stays alive for the whole test.
  std::set<std::string_view> distinct(granted.begin(), granted.end());
  EXPECT_EQ(distinct.size(), granted.size());
  EXPECT_EQ(granted.size(), 110u);
}

}  // namespace
}  // namespace vostrel::config
