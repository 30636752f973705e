#pragma once
#include <span>
#include <string>
#include <string_view>

namespace vostrel::config {

enum class PageOrigin { Local, Remote };

// Whether a page may make this call: application commands run for any local page; facility commands
// ("plugin:<facility>|<command>") only when window `main`'s grant allows them.
bool page_may_call(std::string_view command, std::string_view window_label, PageOrigin origin);

// The facility commands granted to window `main`, as "plugin:<facility>|<command>" keys.
std::span<const std::string_view> granted_facility_commands();

}  // namespace vostrel::config

namespace vostrel::config {
// The text a refused call fails with.
std::string refusal_text(std::string_view command);
}  // namespace vostrel::config
