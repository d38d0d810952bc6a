#pragma once

// The exports through which the browser chrome and the sidebar read and change bookmarks: the
// bookmark star, the page menu's pin entry, the sidebar's list and its favicons. Each runs on
// the calling thread; failures answer false, 0, the empty text or none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::bridge {

// The bookmark store as both sides read it: its groups and its bookmarks, in store order.
struct BrowserBookmark {
    std::string id;
    std::string url;
    std::string title;
    std::optional<std::string> group_id;
    bool operator==(BrowserBookmark const&) const = default;
};
struct BrowserBookmarkGroup {
    std::string id;
    std::string name;
    bool operator==(BrowserBookmarkGroup const&) const = default;
};
struct BrowserBookmarks {
    std::vector<BrowserBookmarkGroup> groups;
    std::vector<BrowserBookmark> entries;
    BrowserBookmark const* find(std::string_view id) const;
    bool operator==(BrowserBookmarks const&) const = default;
};

// One change of the bookmark store or of a bookmark's shell pin.
namespace bookmark_command {
struct Rename {
    std::string id;
    std::string title;
};
// Into the group, or out of any group for none.
struct Move {
    std::string id;
    std::optional<std::string> group_id;
};
// Into the group of that name, made first when there is none.
struct CreateGroupAndMove {
    std::string id;
    std::string name;
};
struct RenameGroup {
    std::string id;
    std::string name;
};
// The group goes; its bookmarks stay, in no group.
struct DeleteGroup {
    std::string id;
};
struct SetPinned {
    std::string id;
    bool pinned = false;
};
}
using BrowserBookmarkCommand = std::variant<bookmark_command::Rename, bookmark_command::Move,
    bookmark_command::CreateGroupAndMove, bookmark_command::RenameGroup, bookmark_command::DeleteGroup,
    bookmark_command::SetPinned>;

std::string browser_bookmark_normalize_url(std::string_view url);
bool browser_bookmark_status(std::string_view url);
// 0 not bookmarked, 1 bookmarked, 3 bookmarked and pinned.
std::uint8_t browser_bookmark_state(std::string_view url);
bool browser_bookmark_toggle(std::string_view url, std::string_view title);
bool browser_bookmark_pin(std::string_view url, std::string_view title);
bool browser_bookmark_remove_by_url(std::string_view url);
// Applies the command and saves the store; false when it failed (logged) or names no bookmark.
bool browser_bookmarks_command(BrowserBookmarkCommand const& command);
bool browser_bookmarks_enabled();
// The whole store; none when it cannot be read.
std::optional<BrowserBookmarks> browser_bookmarks_snapshot();
std::string browser_bookmark_favicon_path(std::string_view url);

// Points the bookmark store's change listener at the user interface's browser_bookmarks_changed.
void install_bookmark_change_listener();

}
