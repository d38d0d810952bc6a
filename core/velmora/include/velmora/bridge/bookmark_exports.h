#pragma once

// The exports through which the browser chrome and the sidebar read and change bookmarks: the
// bookmark star, the page menu's pin entry, the sidebar's list and its favicons. Each runs on
// the calling thread; failures answer false, 0, the empty text or none.

#include <velmora/platform/ui_callbacks.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::bridge {

// The bookmark store as both sides read it: its groups and its bookmarks, in store order. A
// change of it comes to the user interface as a platform::BookmarksChange.
using BrowserBookmark = platform::BookmarkRecord;
struct BrowserBookmarkGroup {
    std::string id;
    std::string name;
    bool operator==(BrowserBookmarkGroup const&) const = default;
};
struct BrowserBookmarks {
    std::vector<BrowserBookmarkGroup> groups;
    std::vector<BrowserBookmark> entries;
    BrowserBookmark const* find(std::string_view id) const;
    // Mends the copy with a change it was told of: false when the change named no parts (it
    // is then to be read again) or the copy did not hold what it changed.
    bool apply(platform::BookmarksChange const& change);
    bool operator==(BrowserBookmarks const&) const = default;
};

// Whether a page is bookmarked and whether a bookmark of it is pinned in the shell, in one
// answer: a menu or a button asks once, whatever the size of the store.
struct BrowserBookmarkState {
    // The page's first bookmark, as addresses are matched; none when it has none.
    std::optional<std::string> id;
    // The page's bookmark that is pinned (the first of them in pin order), which an unpin
    // takes; none when none is.
    std::optional<std::string> pinned_id;
    bool bookmarked() const { return id.has_value(); }
    bool pinned() const { return pinned_id.has_value(); }
    bool operator==(BrowserBookmarkState const&) const = default;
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
// Not bookmarked when the store cannot be read.
BrowserBookmarkState browser_bookmark_state(std::string_view url);
bool browser_bookmark_toggle(std::string_view url, std::string_view title);
bool browser_bookmark_pin(std::string_view url, std::string_view title);
bool browser_bookmark_remove_by_url(std::string_view url);
// Applies the command and saves the store; false when it failed (logged) or names no bookmark.
bool browser_bookmarks_command(BrowserBookmarkCommand const& command);
bool browser_bookmarks_enabled();
// The whole store; none when it cannot be read.
std::optional<BrowserBookmarks> browser_bookmarks_snapshot();
std::string browser_bookmark_favicon_path(std::string_view url);
// The site's icon the cache holds for the page, without fetching one: for a page whose own
// policies decide what may be fetched for it.
std::string browser_cached_favicon_path(std::string_view url);

// Points the bookmark store's change listener at the user interface's browser_bookmarks_changed,
// which is told what each change changed.
void install_bookmark_change_listener();

}
