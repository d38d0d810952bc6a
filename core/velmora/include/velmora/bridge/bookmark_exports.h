#pragma once

// The exports through which the browser chrome and the sidebar read and change bookmarks: the
// bookmark star, the page menu's pin entry, the sidebar's list and its favicons. Each runs on
// the calling thread; failures answer false, 0 or the empty text.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::bridge {

std::string browser_bookmark_normalize_url(std::string_view url);
bool browser_bookmark_status(std::string_view url);
// 0 not bookmarked, 1 bookmarked, 3 bookmarked and pinned.
std::uint8_t browser_bookmark_state(std::string_view url);
bool browser_bookmark_toggle(std::string_view url, std::string_view title);
bool browser_bookmark_pin(std::string_view url, std::string_view title);
bool browser_bookmark_remove_by_url(std::string_view url);
bool browser_bookmarks_command(std::string_view command_json);
bool browser_bookmarks_enabled();
std::string browser_bookmarks_snapshot_json();
std::string browser_bookmark_favicon_path(std::string_view url);

// Points the bookmark store's change listener at the user interface's browser_bookmarks_changed.
void install_bookmark_change_listener();

}
