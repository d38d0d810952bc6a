#pragma once

// The browser's bookmarks: one JSON file, "browser-bookmarks.json" in the app state folder,
// and the store's copy of it in memory, kept between calls under the store lock. A change
// works on that copy and answers, and is announced, only once a write that holds it has
// replaced the file: changes that come while a write runs share the next one. A write that
// fails fails the changes not in the file, and the copy is read from the file again. The file
// is also read again when someone else changed it while none of the store's changes waited to
// be written.

#include <velmora/base/threads/broadcast.h>
#include <velmora/base/try.h>
#include <velmora/browser_shell/error.h>
#include <velmora/json/value.h>
#include <velmora/platform/ui_callbacks.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::browser_shell::bookmarks {

inline constexpr std::string_view BOOKMARKS_FILE = "browser-bookmarks.json";
inline constexpr std::uint32_t FORMAT_VERSION = 1;
// A file past this is not read: it is set aside as a damaged one is. Thousands of bookmarks
// take a few megabytes; a bound keeps one huge text from taking the process's memory.
inline constexpr std::size_t MAX_FILE_BYTES = 32u << 20;
// What one bookmark's texts may hold, in bytes: a title (or a group's name) and a URL.
inline constexpr std::size_t MAX_TITLE_BYTES = 4096;
inline constexpr std::size_t MAX_URL_BYTES = 32768;

struct BookmarkEntry {
    std::string id;
    std::string url;
    std::string title;
    std::optional<std::string> group_id;
    std::uint64_t created_at_ms = 0;
    friend bool operator==(BookmarkEntry const&, BookmarkEntry const&) = default;
};

struct BookmarkGroup {
    std::string id;
    std::string name;
    friend bool operator==(BookmarkGroup const&, BookmarkGroup const&) = default;
};

struct BookmarksSnapshot {
    std::uint32_t version = FORMAT_VERSION;
    std::vector<BookmarkGroup> groups;
    std::vector<BookmarkEntry> entries;
    friend bool operator==(BookmarksSnapshot const&, BookmarksSnapshot const&) = default;
};

struct BookmarksView {
    BookmarksSnapshot snapshot;
    std::vector<std::string> pinned_ids;
};

json::Value to_json(BookmarkEntry const& entry);
json::Value to_json(BookmarkGroup const& group);
json::Value to_json(BookmarksSnapshot const& snapshot);
json::Value to_json(BookmarksView const& view);
// The file's own form: two-space indentation, keys in their fixed order.
std::string to_file_text(BookmarksSnapshot const& snapshot);
// The compact text of `to_json(view)`, written without building it.
std::string to_view_text(BookmarksView const& view);
// The bytes of the file's text of `snapshot`, and the bytes one more bookmark adds to it. The
// write side holds every change to MAX_FILE_BYTES, the bound the read side applies, so that the
// store never writes a file it would set aside at the next start.
std::size_t file_text_bytes(BookmarksSnapshot const& snapshot);
std::size_t entry_text_bytes(BookmarkEntry const& entry);
// The refusal of a change whose file would take `bytes`: "the bookmarks would take {bytes}
// bytes, more than the {MAX_FILE_BYTES} a bookmarks file may hold".
BrowserShellError too_large_error(std::size_t bytes);
// The file's reading rules; the reader's message on failure.
std::expected<BookmarksSnapshot, std::string> parse_file_text(std::string_view text);

// The installed platform's data directory; nothing before one is installed.
std::optional<std::filesystem::path> runtime_data_dir();
std::filesystem::path bookmarks_path(std::filesystem::path const& data_dir);
std::unique_lock<std::mutex> store_lock();

// A copy of the store of the data directory as its file holds it, taken under the store lock
// (a change on its way to the file is waited for). Read from the file when needed: an absent
// file is an empty store; one that does not read, or is past MAX_FILE_BYTES, is moved aside
// (base::move_aside, never over an earlier copy) and the store starts empty. A file with bytes
// that are not UTF-8 is read with U+FFFD in their place, and a copy of it as it was is kept
// (base::copy_aside).
std::expected<BookmarksSnapshot, BrowserShellError> load(std::filesystem::path const& data_dir);
// Waits until every change taken so far is in the file or has failed; the error of the last
// write. Without the store lock.
std::expected<void, BrowserShellError> flush();
// For a thread that must never wait on the store lock (the user interface's): the store as
// saved after the last change that could be read without waiting; nothing when none could.
std::shared_ptr<BookmarksSnapshot const> latest_without_waiting(std::filesystem::path const& data_dir);
// The same store handed to `read`, for a question about it, without a copy: the store itself
// while it is free and holds nothing unsaved, else what was published; `read` is not called
// when nothing could be read. It runs under the store's lock and is to be short.
void read_without_waiting(std::filesystem::path const& data_dir, std::function<void(BookmarksSnapshot const&)> const& read);
// Replaces the file whole through a temporary file and a rename.
std::expected<void, BrowserShellError> save(std::filesystem::path const& data_dir, BookmarksSnapshot const& snapshot);

// "{prefix}{unix ms}-{sequence}".
std::string next_id(char prefix);
// The trimmed value; "{label} must not be empty" when nothing is left, "{label} is too long: …"
// past MAX_TITLE_BYTES.
std::expected<std::string, BrowserShellError> validated_name(std::string_view value, std::string_view label);

// Inside a change of the store, through its index by normalised URL; elsewhere by a search.
BookmarkEntry const* find_entry(std::vector<BookmarkEntry> const& entries, std::string_view normalized_url);
// Every bookmark enters a list through here, which keeps the store's index whole.
BookmarkEntry& append_entry(std::vector<BookmarkEntry>& entries, BookmarkEntry entry);

// A new bookmark of the URL (not checked): its own id, the time now, the trimmed title (empty
// for one of blanks), or the URL's host where none is given.
BookmarkEntry new_entry(std::string url, std::optional<std::string> title, std::optional<std::string> group_id);

struct AddedEntry {
    BookmarkEntry entry;
    bool created = false;
};

// What a change that adds bookmarks sees of the store: the store to read, and the end of its
// list to add to. Since nothing before the end can have changed, the change's write makes only
// the text of what it added, after the bytes of the file the store last wrote. `edit` hands over the whole
// store for any other change (a toggle that finds its page removes it); the write then makes
// the whole text.
class Appending {
public:
    BookmarksSnapshot const& snapshot() const { return m_snapshot; }
    BookmarkEntry const& append(BookmarkEntry entry);
    BookmarksSnapshot& edit();
    bool edited() const { return m_edited; }
    // A copy would take the whole store without the change knowing.
    Appending(Appending const&) = delete;
    Appending& operator=(Appending const&) = delete;

private:
    explicit Appending(BookmarksSnapshot& snapshot)
        : m_snapshot(snapshot)
    {
    }
    friend std::expected<void, BrowserShellError> change_store_appending_with(std::filesystem::path const& data_dir,
        std::function<std::expected<void, BrowserShellError>(Appending&)> const& change, platform::BookmarksChange* told);

    BookmarksSnapshot& m_snapshot;
    bool m_edited = false;
};

std::expected<AddedEntry, BrowserShellError> add_entry(BookmarksSnapshot& snapshot, std::string_view url,
    std::optional<std::string> title, std::optional<std::string> group_id);
std::expected<AddedEntry, BrowserShellError> add_entry(Appending& store, std::string_view url,
    std::optional<std::string> title, std::optional<std::string> group_id);
std::expected<BookmarkEntry, BrowserShellError> rename_entry_op(
    std::vector<BookmarkEntry>& entries, std::string_view id, std::string_view title);
std::expected<BookmarkEntry, BrowserShellError> move_entry_op(
    BookmarksSnapshot& snapshot, std::string_view id, std::optional<std::string> group_id);
std::expected<BookmarkGroup, BrowserShellError> rename_group_op(
    std::vector<BookmarkGroup>& groups, std::string_view id, std::string_view name);
std::expected<void, BrowserShellError> delete_group_op(BookmarksSnapshot& snapshot, std::string_view id);
bool is_id_permutation(std::vector<std::string> current, std::vector<std::string> ordered);
std::expected<void, BrowserShellError> reorder_groups(
    std::vector<BookmarkGroup>& groups, std::vector<std::string> const& ordered_ids);
std::expected<void, BrowserShellError> reorder_entries(std::vector<BookmarkEntry>& entries,
    std::optional<std::string> const& scope, std::vector<std::string> const& ordered_ids);

// Pins or unpins the bookmark in the shell's sidebar, then tells watchers. A refusal carries the
// shell's error whole.
std::expected<void, BrowserShellError> set_bookmark_pinned(std::string const& id, bool pinned);
// `latest_without_waiting` of the installed platform's data directory; nothing on any failure.
std::shared_ptr<BookmarksSnapshot const> snapshot();
// The keys of the shell's bookmark pins, in pin order (none without an active shell).
std::vector<std::string> pinned_bookmark_ids();
// `to_view_text` of the store of the data directory as its file holds it, with these pins,
// written from the store itself under the store lock: a copy of a store near its bound for a
// view would be one more of the store's size.
std::expected<std::string, BrowserShellError> saved_view_text(
    std::filesystem::path const& data_dir, std::vector<std::string> const& pinned_ids);

// What one watcher of the store has been sent of it, so that a change reaches it as what the
// change changed: the whole view of a store near its bound was megabytes at every add, and the
// page took each one whole. The first item is the whole view (`to_view_text`); each later one
// is the whole view again when what changed cannot be told in parts (bookmarks that changed
// places, ids the store holds twice), and otherwise the compact object
//   {"kind":"change","version":…,"removed":[ids],"updated":[bookmarks],"added":[bookmarks]}
// with "groups" and "pinnedIds" after them, whole, only when they changed. Applied to the view
// before it in order: the removed bookmarks go, the updated ones take the place of those of
// their ids, the added ones follow all others. The watcher compares the store with what it sent
// (a digest of each bookmark), never with what it was told changed, so a change it was not told
// of (a lagging subscription, the file changed by someone else) is still sent.
class ViewFeed {
public:
    // The next item for the store of `data_dir` as its file holds it, with these pins; nothing
    // when nothing the view holds changed since the last item.
    std::expected<std::optional<std::string>, BrowserShellError> next(
        std::filesystem::path const& data_dir, std::vector<std::string> pinned_ids);

private:
    struct Sent {
        std::string id;
        std::uint64_t digest = 0;
    };
    std::optional<std::string> item_of(BookmarksSnapshot const& snapshot, std::vector<std::string> pinned_ids);

    bool m_started = false;
    std::uint32_t m_version = 0;
    std::vector<Sent> m_entries;
    std::vector<BookmarkGroup> m_groups;
    std::vector<std::string> m_pinned_ids;
};

// That the store was saved, or its pins changed: a watcher reads the store as saved when it is
// ready for it (`saved_view_text`). A copy of the whole store in each of the channel's slots was
// as many stores as it keeps.
struct StoreSaved {
    // The store's count of changes taken when it was told.
    std::uint64_t changes = 0;
    friend bool operator==(StoreSaved const&, StoreSaved const&) = default;
};
// Every save, 32 deep.
base::Broadcast<StoreSaved>& channel();
// One callback, installed once by the user-interface bridge; later installs are ignored. It is
// told what each change changed.
void install_change_listener(std::function<void(platform::BookmarksChange const&)> listener);
void notify_change_listener(platform::BookmarksChange const& change);
// The bookmark as the user interface is told of it.
platform::BookmarkRecord record_of(BookmarkEntry const& entry);

// The change sequence every writer follows: lock, `change` on the store's copy, version 1,
// wait for the write that holds it (the lock let go meanwhile), announce on the channel,
// unlock, call the listener. Nothing is written or announced when `change` fails, and a change
// that fails leaves the snapshot as it found it; when its write fails, the change answers the
// write's error and the store is as the file holds it. Since `change` may change anything, its
// write makes the file's whole text. The listener is told `told`, which `change` fills in as it
// goes; without it, that anything may have changed.
template<class F>
auto change_store(std::filesystem::path const& data_dir, F&& change, platform::BookmarksChange* told = nullptr)
    -> std::expected<typename std::invoke_result_t<F, BookmarksSnapshot&>::value_type, BrowserShellError>;

// `change_store` for a change that adds bookmarks through `Appending`, as an add does. Without
// `told`, the listener is told of the bookmarks added, or, when the change took the whole
// store, that anything may have changed.
template<class F>
auto change_store_appending(std::filesystem::path const& data_dir, F&& change, platform::BookmarksChange* told = nullptr)
    -> std::expected<typename std::invoke_result_t<F, Appending&>::value_type, BrowserShellError>;

// Non-template cores of `change_store` and `change_store_appending`.
std::expected<void, BrowserShellError> change_store_with(std::filesystem::path const& data_dir,
    std::function<std::expected<void, BrowserShellError>(BookmarksSnapshot&)> const& change, platform::BookmarksChange* told = nullptr);
std::expected<void, BrowserShellError> change_store_appending_with(std::filesystem::path const& data_dir,
    std::function<std::expected<void, BrowserShellError>(Appending&)> const& change, platform::BookmarksChange* told = nullptr);

namespace detail {

// Runs `change` on what `core` hands it, keeping its value apart from the core's outcome.
template<class Handle, class F, class Core>
auto with_value(F& change, Core core) -> std::expected<typename std::invoke_result_t<F, Handle&>::value_type, BrowserShellError>
{
    using T = typename std::invoke_result_t<F, Handle&>::value_type;
    if constexpr (std::is_void_v<T>) {
        return core(change);
    } else {
        std::optional<T> result;
        auto done = core([&](Handle& handle) -> std::expected<void, BrowserShellError> {
            auto value = VELMORA_TRY(change(handle));
            result = std::move(value);
            return {};
        });
        VELMORA_TRY_VOID(done);
        return std::move(*result);
    }
}

}

template<class F>
auto change_store(std::filesystem::path const& data_dir, F&& change, platform::BookmarksChange* told)
    -> std::expected<typename std::invoke_result_t<F, BookmarksSnapshot&>::value_type, BrowserShellError>
{
    return detail::with_value<BookmarksSnapshot>(change, [&](auto const& run) { return change_store_with(data_dir, run, told); });
}

template<class F>
auto change_store_appending(std::filesystem::path const& data_dir, F&& change, platform::BookmarksChange* told)
    -> std::expected<typename std::invoke_result_t<F, Appending&>::value_type, BrowserShellError>
{
    return detail::with_value<Appending>(change, [&](auto const& run) { return change_store_appending_with(data_dir, run, told); });
}

}
