#include <velmora/bridge/bookmark_exports.h>

#include "bridge_guard.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser_shell/bookmarks.h>
#include <velmora/browser_shell/url_match.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/service/favicon.h>
#include <velmora/shell/pin.h>
#include <velmora/shell/runtime.h>

#include <fmt/format.h>

#include <type_traits>

namespace velmora::bridge {

namespace {

namespace bookmarks = browser_shell::bookmarks;
using browser_shell::BrowserShellError;

constexpr std::string_view BOOKMARKS_TARGET = "velmora_browser_shell::bookmarks";

// The star's page title: one of blanks is no title, so the store names the bookmark by its host
// as it does an untitled page's. A real title goes on with its spaces; the store trims it.
std::optional<std::string> title_of(std::string_view title)
{
    if (base::trim(title).empty())
        return std::nullopt;
    return std::string(title);
}

bookmarks::BookmarkEntry const* matching(bookmarks::BookmarksSnapshot const& snapshot, std::string_view url)
{
    return bookmarks::find_entry(snapshot.entries, browser_shell::normalize_url(url));
}

namespace command = bookmark_command;

// The texts a command carries, for the bridge's check that they are UTF-8.
struct CommandTexts {
    std::string_view id;
    std::string_view text;
    std::string_view group_id;
};
CommandTexts texts_of(BrowserBookmarkCommand const& command)
{
    return std::visit([](auto const& c) -> CommandTexts {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Rename>)
            return { c.id, c.title, {} };
        else if constexpr (std::is_same_v<C, command::Move>)
            return { c.id, {}, c.group_id ? std::string_view(*c.group_id) : std::string_view() };
        else if constexpr (std::is_same_v<C, command::CreateGroupAndMove> || std::is_same_v<C, command::RenameGroup>)
            return { c.id, c.name, {} };
        else
            return { c.id, {}, {} };
    }, command);
}

// Applies the command and says what it changed in `told`.
std::expected<void, BrowserShellError> apply(
    BrowserBookmarkCommand const& change, bookmarks::BookmarksSnapshot& snapshot, platform::BookmarksChange& told)
{
    auto entry_told = [&](auto result) -> std::expected<void, BrowserShellError> {
        auto const entry = VELMORA_TRY(result);
        told.entries.push_back(bookmarks::record_of(entry));
        return {};
    };
    if (auto const* c = std::get_if<command::Rename>(&change))
        return entry_told(bookmarks::rename_entry_op(snapshot.entries, c->id, c->title));
    if (auto const* c = std::get_if<command::Move>(&change))
        return entry_told(bookmarks::move_entry_op(snapshot, c->id, c->group_id));
    if (auto const* c = std::get_if<command::RenameGroup>(&change)) {
        VELMORA_TRY_VOID(bookmarks::rename_group_op(snapshot.groups, c->id, c->name));
        told.groups = true;
        return {};
    }
    if (auto const* c = std::get_if<command::DeleteGroup>(&change)) {
        std::vector<std::string> held;
        for (auto const& entry : snapshot.entries)
            if (entry.group_id == c->id)
                held.push_back(entry.id);
        VELMORA_TRY_VOID(bookmarks::delete_group_op(snapshot, c->id));
        told.groups = true;
        // Its bookmarks stay, in no group.
        for (auto const& entry : snapshot.entries)
            if (std::ranges::find(held, entry.id) != held.end())
                told.entries.push_back(bookmarks::record_of(entry));
        return {};
    }
    if (auto const* c = std::get_if<command::CreateGroupAndMove>(&change)) {
        auto name = VELMORA_TRY(bookmarks::validated_name(c->name, "group name"));
        // A change that fails leaves the store as it was: no group for a bookmark not there.
        if (std::ranges::find(snapshot.entries, c->id, &bookmarks::BookmarkEntry::id) == snapshot.entries.end())
            return std::unexpected(BrowserShellError::resource_not_found(fmt::format("bookmark not found: {}", c->id)));
        auto found = std::ranges::find(snapshot.groups, name, &bookmarks::BookmarkGroup::name);
        told.groups = found == snapshot.groups.end();
        std::string group_id = found != snapshot.groups.end()
            ? found->id
            : snapshot.groups.emplace_back(bookmarks::BookmarkGroup { bookmarks::next_id('g'), name }).id;
        return entry_told(bookmarks::move_entry_op(snapshot, c->id, group_id));
    }
    return std::unexpected(BrowserShellError::invalid_parameter("setPinned is not a store change"));
}

BrowserBookmarks record_of(bookmarks::BookmarksSnapshot const& snapshot)
{
    BrowserBookmarks record;
    record.groups.reserve(snapshot.groups.size());
    for (auto const& group : snapshot.groups)
        record.groups.push_back({ group.id, group.name });
    record.entries.reserve(snapshot.entries.size());
    for (auto const& entry : snapshot.entries)
        record.entries.push_back(bookmarks::record_of(entry));
    return record;
}

}

BrowserBookmark const* BrowserBookmarks::find(std::string_view id) const
{
    auto found = std::ranges::find(entries, id, &BrowserBookmark::id);
    return found == entries.end() ? nullptr : &*found;
}

bool BrowserBookmarks::apply(platform::BookmarksChange const& change)
{
    // The groups are the store's to tell: a change of them is read again.
    if (change.whole || change.groups)
        return false;
    if (!change.removed.empty())
        std::erase_if(entries, [&](BrowserBookmark const& entry) { return std::ranges::find(change.removed, entry.id) != change.removed.end(); });
    for (auto const& changed : change.entries) {
        auto found = std::ranges::find(entries, changed.id, &BrowserBookmark::id);
        if (found != entries.end())
            *found = changed;
        else
            entries.push_back(changed);
    }
    return true;
}

std::string browser_bookmark_normalize_url(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return browser_shell::normalize_url(url);
}

namespace {

// Asks the store a question, on the store itself when it is free: the questions come at each
// change, and a copy of the store for each was the size of the store each time.
void ask_store(std::function<void(bookmarks::BookmarksSnapshot const&)> const& read)
{
    if (auto dir = bookmarks::runtime_data_dir())
        bookmarks::read_without_waiting(*dir, read);
}

}

bool browser_bookmark_status(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded("browser_bookmark_status", false, [&] {
        bool found = false;
        ask_store([&](bookmarks::BookmarksSnapshot const& snapshot) { found = matching(snapshot, url) != nullptr; });
        return found;
    });
}

BrowserBookmarkState browser_bookmark_state(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded<BrowserBookmarkState>("browser_bookmark_state", {}, [&]() -> BrowserBookmarkState {
        auto const normal = browser_shell::normalize_url(url);
        // The pins are read before the store is held: they have a lock of their own.
        auto const pinned = bookmarks::pinned_bookmark_ids();
        BrowserBookmarkState state;
        ask_store([&](bookmarks::BookmarksSnapshot const& snapshot) {
            auto const* entry = bookmarks::find_entry(snapshot.entries, normal);
            if (!entry)
                return;
            state = { entry->id, std::nullopt };
            // The pins are few, the bookmarks many: each pinned one is looked at, not each bookmark.
            for (auto const& id : pinned) {
                auto found = std::ranges::find(snapshot.entries, id, &bookmarks::BookmarkEntry::id);
                if (found != snapshot.entries.end() && browser_shell::normalize_url(found->url) == normal) {
                    state.pinned_id = id;
                    break;
                }
            }
        });
        return state;
    });
}

bool browser_bookmark_toggle(std::string_view url, std::string_view title)
{
    VELMORA_BRIDGE_TEXT(url, title);
    return guarded("browser_bookmark_toggle", false, [&] {
        auto dir = bookmarks::runtime_data_dir();
        if (!dir)
            return false;
        std::optional<std::string> removed;
        platform::BookmarksChange told;
        auto changed = bookmarks::change_store_appending(*dir, [&](bookmarks::Appending& s) -> std::expected<bool, BrowserShellError> {
            if (auto const* entry = matching(s.snapshot(), url)) {
                removed = entry->id;
                std::erase_if(s.edit().entries, [&](auto const& e) { return e.id == *removed; });
                told.removed.push_back(*removed);
                return false;
            }
            auto added = VELMORA_TRY(bookmarks::add_entry(s, url, title_of(title), std::nullopt));
            told.entries.push_back(bookmarks::record_of(added.entry));
            return true;
        }, &told);
        if (!changed) {
            VELMORA_LOG_WARN(BOOKMARKS_TARGET, "[BrowserBookmarks] toggle failed: {}", changed.error().to_string());
            return false;
        }
        if (removed)
            (void)bookmarks::set_bookmark_pinned(*removed, false);
        return *changed;
    });
}

bool browser_bookmark_pin(std::string_view url, std::string_view title)
{
    VELMORA_BRIDGE_TEXT(url, title);
    return guarded("browser_bookmark_pin", false, [&] {
        auto dir = bookmarks::runtime_data_dir();
        if (!dir)
            return false;
        auto entry = bookmarks::change_store_appending(*dir, [&](bookmarks::Appending& s) -> std::expected<std::string, BrowserShellError> {
            auto added = VELMORA_TRY(bookmarks::add_entry(s, url, title_of(title), std::nullopt));
            return added.entry.id;
        });
        if (!entry) {
            VELMORA_LOG_WARN(BOOKMARKS_TARGET, "[BrowserBookmarks] bookmark before Pin failed: {}", entry.error().to_string());
            return false;
        }
        if (auto pinned = bookmarks::set_bookmark_pinned(*entry, true); !pinned) {
            VELMORA_LOG_WARN(BOOKMARKS_TARGET, "[BrowserBookmarks] pin failed: {}", pinned.error().to_string());
            return false;
        }
        return true;
    });
}

bool browser_bookmark_remove_by_url(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded("browser_bookmark_remove_by_url", false, [&] {
        auto dir = bookmarks::runtime_data_dir();
        if (!dir)
            return false;
        std::optional<std::string> removed;
        platform::BookmarksChange told;
        auto changed = bookmarks::change_store(*dir, [&](bookmarks::BookmarksSnapshot& s) -> std::expected<void, BrowserShellError> {
            if (auto const* entry = matching(s, url)) {
                removed = entry->id;
                auto at = s.entries.begin() + (entry - s.entries.data());
                s.entries.erase(at);
                told.removed.push_back(*removed);
            }
            return {};
        }, &told);
        if (!changed || !removed)
            return false;
        (void)bookmarks::set_bookmark_pinned(*removed, false);
        return true;
    });
}

bool browser_bookmarks_command(BrowserBookmarkCommand const& change)
{
    auto const texts = texts_of(change);
    if (invalid_text_argument(__func__, "id, text, group_id", { texts.id, texts.text, texts.group_id }))
        return false;
    return guarded("browser_bookmarks_command", false, [&] {
        auto dir = bookmarks::runtime_data_dir();
        if (!dir)
            return false;
        if (auto const* pin = std::get_if<command::SetPinned>(&change)) {
            bool known = false;
            {
                auto loaded = bookmarks::load(*dir);
                if (!loaded)
                    return false;
                known = std::ranges::any_of(loaded->entries, [&](auto const& e) { return e.id == pin->id; });
            }
            return known && bookmarks::set_bookmark_pinned(pin->id, pin->pinned).has_value();
        }
        platform::BookmarksChange told;
        auto changed = bookmarks::change_store(*dir, [&](bookmarks::BookmarksSnapshot& s) { return apply(change, s, told); }, &told);
        if (!changed) {
            VELMORA_LOG_WARN(BOOKMARKS_TARGET, "[BrowserBookmarks] command failed: {}", changed.error().to_string());
            return false;
        }
        return true;
    });
}

bool browser_bookmarks_enabled()
{
    auto const* config = app_context::app_config();
    return !config || config->browser.bookmarks;
}

std::optional<BrowserBookmarks> browser_bookmarks_snapshot()
{
    // The user interface asks on its main thread, which never waits for an import that holds
    // the store: it is told again when the store changed.
    auto snapshot = guarded<std::shared_ptr<bookmarks::BookmarksSnapshot const>>(
        "browser_bookmarks_snapshot", nullptr, [] { return bookmarks::snapshot(); });
    if (!snapshot)
        return std::nullopt;
    return record_of(*snapshot);
}

std::string browser_bookmark_favicon_path(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded<std::string>("browser_bookmark_favicon_path", {}, [&]() -> std::string {
        auto platform = nyapp::get_platform();
        if (!platform)
            return {};
        auto cached = service::favicon::cached_or_request(platform->cache_dir(), url, [] {
            bookmarks::notify_change_listener({ .favicon = true });
        });
        return cached ? base::utf8_lossy(cached->string()) : std::string();
    });
}

std::string browser_cached_favicon_path(std::string_view url)
{
    VELMORA_BRIDGE_TEXT(url);
    return guarded<std::string>("browser_cached_favicon_path", {}, [&]() -> std::string {
        auto platform = nyapp::get_platform();
        auto origin = platform ? service::favicon::normalized_origin(url) : std::nullopt;
        if (!origin)
            return {};
        auto cached = service::favicon::find_cached(platform->cache_dir(), service::favicon::cache_key(*origin));
        return cached ? base::utf8_lossy(cached->string()) : std::string();
    });
}

void install_bookmark_change_listener()
{
    bookmarks::install_change_listener([](platform::BookmarksChange const& change) { platform::ui_callbacks().browser_bookmarks_changed(change); });
}

}
