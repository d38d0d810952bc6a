#include <velmora/browser_shell/bookmarks.h>

#include <velmora/app_context/paths.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/files/file_beneath.h>
#include <velmora/base/ids/siphash.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser_shell/address_bar.h>
#include <velmora/browser_shell/history.h>
#include <velmora/browser_shell/url_match.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/shell/pin.h>
#include <nlohmann/json.hpp>
#include <velmora/shell/runtime.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <map>
#include <ranges>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace velmora::browser_shell::bookmarks {

namespace {

constexpr std::string_view LOG_TARGET = "velmora_browser_shell::bookmarks";

std::atomic<std::uint64_t> g_sequence { 0 };

std::filesystem::path companion(std::filesystem::path const& path, std::string_view extension)
{
    auto other = path;
    other.replace_extension(extension);
    return other;
}

BrowserShellError group_not_found(std::string_view id)
{
    return BrowserShellError::resource_not_found(fmt::format("bookmark group not found: {}", id));
}

BrowserShellError entry_not_found(std::string_view id)
{
    return BrowserShellError::resource_not_found(fmt::format("bookmark not found: {}", id));
}

bool has_group(BookmarksSnapshot const& snapshot, std::string_view id)
{
    return std::ranges::any_of(snapshot.groups, [&](auto const& group) { return group.id == id; });
}

std::mutex g_listener_mutex;
std::function<void(platform::BookmarksChange const&)>& listener_slot()
{
    static std::function<void(platform::BookmarksChange const&)> listener;
    return listener;
}

}

// Reading is lenient about absent keys and strict about everything present.
std::expected<void, json::Error> decode(json::Value const& value, BookmarkEntry& out)
{
    json::RecordReader record(value, "struct BookmarkEntry", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    record.required("url", out.url);
    record.defaulted("title", out.title);
    record.optional("groupId", out.group_id);
    record.defaulted("createdAtMs", out.created_at_ms);
    return record.finish();
}

std::expected<void, json::Error> decode(json::Value const& value, BookmarkGroup& out)
{
    json::RecordReader record(value, "struct BookmarkGroup", json::Closed::No, json::Shape::ObjectOnly);
    record.required("id", out.id);
    record.required("name", out.name);
    return record.finish();
}

std::expected<void, json::Error> decode(json::Value const& value, BookmarksSnapshot& out)
{
    out.version = 0;
    json::RecordReader record(value, "struct BookmarksSnapshot", json::Closed::No, json::Shape::ObjectOnly);
    record.defaulted("version", out.version);
    record.defaulted("groups", out.groups);
    record.defaulted("entries", out.entries);
    return record.finish();
}

json::Value to_json(BookmarkEntry const& entry)
{
    json::Value value = json::Value::object();
    value["id"] = entry.id;
    value["url"] = entry.url;
    value["title"] = entry.title;
    if (entry.group_id)
        value["groupId"] = *entry.group_id;
    value["createdAtMs"] = entry.created_at_ms;
    return value;
}

json::Value to_json(BookmarkGroup const& group)
{
    json::Value value = json::Value::object();
    value["id"] = group.id;
    value["name"] = group.name;
    return value;
}

json::Value to_json(BookmarksSnapshot const& snapshot)
{
    json::Value value = json::Value::object();
    value["version"] = snapshot.version;
    value["groups"] = json::Value::array();
    for (auto const& group : snapshot.groups)
        value["groups"].push_back(to_json(group));
    value["entries"] = json::Value::array();
    for (auto const& entry : snapshot.entries)
        value["entries"].push_back(to_json(entry));
    return value;
}

json::Value to_json(BookmarksView const& view)
{
    auto value = to_json(view.snapshot);
    value["pinnedIds"] = view.pinned_ids;
    return value;
}

namespace {

// Appends a quoted text as the JSON writer escapes it. False when the text is not UTF-8.
bool append_quoted(std::string& out, std::string_view text) { return json::append_string(out, text); }

void append_number(std::string& out, std::uint64_t number)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

// An entry's texts lie apart on the heap, and a change comes when they have long left the
// cache: waiting for each text's first bytes took most of a large store's write. Asked for a
// few entries ahead of the one being written, they arrive while the entries before it are.
void prefetch_texts_ahead(std::vector<BookmarkEntry> const& entries, std::size_t i)
{
    constexpr std::size_t AHEAD = 16;
    if (i + AHEAD < entries.size()) {
        auto const& later = entries[i + AHEAD];
        __builtin_prefetch(later.id.data());
        __builtin_prefetch(later.url.data());
        __builtin_prefetch(later.title.data());
    }
}

// The end of the file after its last bookmark, and after `"entries": ` when it has none: a
// text that ends so can be cut there and continued with more bookmarks.
constexpr std::string_view ENTRIES_END = "\n  ]\n}";
constexpr std::string_view NO_ENTRIES_END = "[]\n}";

// Where a file's text goes as it is made: a piece at a time once `out` holds a piece's worth,
// so that a store near its bound never has its whole text in memory beside itself.
struct TextSpill {
    virtual ~TextSpill() = default;
    // Takes what `out` holds and empties it.
    virtual void take(std::string& out) = 0;
};
constexpr std::size_t TEXT_PIECE = 256u << 10;

// How a bookmark's fields are set out: the file's indented lines, or a line of its own; `open`
// comes before the id.
struct EntryLayout {
    std::string_view open, url, title, group_id, created_at, close;
};
constexpr EntryLayout FILE_ENTRY { "{\n      \"id\": ", ",\n      \"url\": ", ",\n      \"title\": ", ",\n      \"groupId\": ",
    ",\n      \"createdAtMs\": ", "\n    }" };
constexpr EntryLayout COMPACT_ENTRY { "{\"id\":", ",\"url\":", ",\"title\":", ",\"groupId\":", ",\"createdAtMs\":", "}" };

// One bookmark as `layout` sets it out; false when a text is not UTF-8.
bool append_entry(std::string& out, BookmarkEntry const& entry, EntryLayout const& layout)
{
    out += layout.open;
    bool utf8 = append_quoted(out, entry.id);
    out += layout.url;
    utf8 &= append_quoted(out, entry.url);
    out += layout.title;
    utf8 &= append_quoted(out, entry.title);
    if (entry.group_id) {
        out += layout.group_id;
        utf8 &= append_quoted(out, *entry.group_id);
    }
    out += layout.created_at;
    append_number(out, entry.created_at_ms);
    out += layout.close;
    return utf8;
}

// Continues `out`, which ends where the bookmark before `from` ends (after `"entries": ` for
// `from` 0), with the bookmarks from `from` on and the end of the file, handing it to `spill`
// by pieces when there is one. False when a text is not UTF-8.
bool entries_text(std::vector<BookmarkEntry> const& entries, std::size_t from, std::string& out, TextSpill* spill = nullptr)
{
    using namespace std::string_view_literals;
    if (entries.empty()) {
        out += NO_ENTRIES_END;
        return true;
    }
    if (from == 0)
        out += "[\n"sv;
    bool utf8 = true;
    for (std::size_t i = from; i < entries.size(); ++i) {
        auto const& entry = entries[i];
        prefetch_texts_ahead(entries, i);
        out += i ? ",\n    "sv : "    "sv;
        utf8 &= append_entry(out, entry, FILE_ENTRY);
        if (spill && out.size() >= TEXT_PIECE)
            spill->take(out);
    }
    out += ENTRIES_END;
    return utf8;
}

// The JSON writer's indented form, written straight into `out` (emptied first), and handed to
// `spill` by pieces when there is one: building a tree of the whole store first costs more
// than the write itself. Room for the whole text is made at once, with some to spare, when it
// is kept whole. False when a text is not UTF-8.
bool indented_text(BookmarksSnapshot const& snapshot, std::string& out, TextSpill* spill = nullptr)
{
    using namespace std::string_view_literals;
    out.clear();
    std::size_t const estimate
        = spill ? TEXT_PIECE + (64u << 10) : 256 * snapshot.entries.size() + 128 * snapshot.groups.size() + 128;
    if (out.capacity() < estimate)
        out.reserve(estimate + estimate / 4);
    bool utf8 = true;
    out += "{\n  \"version\": "sv;
    append_number(out, snapshot.version);
    out += ",\n  \"groups\": "sv;
    if (snapshot.groups.empty()) {
        out += "[]"sv;
    } else {
        out += "[\n"sv;
        for (std::size_t i = 0; i < snapshot.groups.size(); ++i) {
            auto const& group = snapshot.groups[i];
            out += i ? ",\n    {\n      \"id\": "sv : "    {\n      \"id\": "sv;
            utf8 &= append_quoted(out, group.id);
            out += ",\n      \"name\": "sv;
            utf8 &= append_quoted(out, group.name);
            out += "\n    }"sv;
        }
        out += "\n  ]"sv;
    }
    out += ",\n  \"entries\": "sv;
    utf8 &= entries_text(snapshot.entries, 0, out, spill);
    return utf8;
}

// The compact forms of a group, a bookmark and a list of texts, as the JSON writer gives them.
// False when a text is not UTF-8.
bool append_compact(std::string& out, BookmarkGroup const& group)
{
    using namespace std::string_view_literals;
    out += "{\"id\":"sv;
    bool utf8 = append_quoted(out, group.id);
    out += ",\"name\":"sv;
    utf8 &= append_quoted(out, group.name);
    out += '}';
    return utf8;
}

bool append_compact(std::string& out, BookmarkEntry const& entry) { return append_entry(out, entry, COMPACT_ENTRY); }

bool append_compact(std::string& out, std::string_view text) { return append_quoted(out, text); }

// `[a,b,…]` of the items `each` hands to its callback.
template<class Each>
bool append_compact_list(std::string& out, Each const& each)
{
    bool utf8 = true;
    bool first = true;
    out += '[';
    each([&](auto const& item) {
        if (!std::exchange(first, false))
            out += ',';
        utf8 &= append_compact(out, item);
    });
    out += ']';
    return utf8;
}

template<class Items>
bool append_compact_all(std::string& out, Items const& items)
{
    return append_compact_list(out, [&](auto const& put) {
        for (auto const& item : items)
            put(item);
    });
}

// The bytes the texts of these bookmarks take: a text is reserved by them, so that it is made
// once. A store of long addresses grew its text by doubling, up to twice its size on top of the
// copies it was made from.
template<class Entries>
std::size_t reserved_for(Entries const& entries, std::size_t count)
{
    std::size_t texts = 0;
    for (BookmarkEntry const& entry : entries)
        texts += entry.id.size() + entry.url.size() + entry.title.size() + (entry.group_id ? entry.group_id->size() : 0);
    return texts + texts / 16 + 96 * count;
}

// The compact form of a view, as the JSON writer gives it. Nothing when a text is not UTF-8.
std::optional<std::string> compact_view_text(BookmarksSnapshot const& snapshot, std::vector<std::string> const& pinned_ids)
{
    using namespace std::string_view_literals;
    std::string out;
    out.reserve(reserved_for(snapshot.entries, snapshot.entries.size()) + 64 * snapshot.groups.size() + 32 * pinned_ids.size() + 64);
    bool utf8 = true;
    out += "{\"version\":"sv;
    append_number(out, snapshot.version);
    out += ",\"groups\":"sv;
    utf8 &= append_compact_all(out, snapshot.groups);
    out += ",\"entries\":"sv;
    utf8 &= append_compact_list(out, [&](auto const& put) {
        for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
            prefetch_texts_ahead(snapshot.entries, i);
            put(snapshot.entries[i]);
        }
    });
    out += ",\"pinnedIds\":"sv;
    utf8 &= append_compact_all(out, pinned_ids);
    out += '}';
    if (!utf8)
        return std::nullopt;
    return out;
}

// The view of `snapshot` with the pins, as `to_view_text` writes it.
std::string view_text_of(BookmarksSnapshot const& snapshot, std::vector<std::string> const& pinned_ids)
{
    if (auto text = compact_view_text(snapshot, pinned_ids))
        return std::move(*text);
    // The JSON writer puts U+FFFD for what is not UTF-8.
    auto value = to_json(snapshot);
    value["pinnedIds"] = pinned_ids;
    return json::write_compact(value);
}

}

std::string to_view_text(BookmarksView const& view) { return view_text_of(view.snapshot, view.pinned_ids); }

namespace {

// True when the text is our own writer's, false when it is the JSON writer's.
bool put_file_text(BookmarksSnapshot const& snapshot, std::string& out)
{
    if (indented_text(snapshot, out))
        return true;
    // A text that is not UTF-8 goes through the JSON writer, whose refusal names the byte.
    out = to_json(snapshot).dump(2);
    return false;
}

}

std::string to_file_text(BookmarksSnapshot const& snapshot)
{
    std::string text;
    put_file_text(snapshot, text);
    return text;
}

std::size_t file_text_bytes(BookmarksSnapshot const& snapshot) { return to_file_text(snapshot).size(); }

std::size_t entry_text_bytes(BookmarkEntry const& entry)
{
    // The entry's text as the first of a list, less the list's opening and end; any other place
    // adds the comma and line break before it.
    std::string text;
    entries_text({ entry }, 0, text);
    return text.size() - std::string_view("[\n").size() - ENTRIES_END.size() + std::string_view(",\n").size();
}

BrowserShellError too_large_error(std::size_t bytes)
{
    return BrowserShellError::invalid_parameter(
        fmt::format("the bookmarks would take {} bytes, more than the {} a bookmarks file may hold", bytes, MAX_FILE_BYTES));
}

std::expected<BookmarksSnapshot, std::string> parse_file_text(std::string_view text)
{
    auto parsed = json::parse_as<BookmarksSnapshot>(text);
    if (!parsed)
        return std::unexpected(parsed.error().text());
    return std::move(*parsed);
}

std::optional<std::filesystem::path> runtime_data_dir()
{
    auto platform = nyapp::get_platform();
    if (!platform)
        return std::nullopt;
    return std::filesystem::path(platform->data_dir());
}

std::filesystem::path bookmarks_path(std::filesystem::path const& data_dir)
{
    return app_context::app_state_file(data_dir, BOOKMARKS_FILE);
}

namespace {

std::mutex& store_mutex()
{
    // Never destroyed: the history thread, watch streams and the writer may still take it
    // while the process's static objects go.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// What the file looked like when the store last read or wrote it: a file changed by someone
// else is read again.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    friend bool operator==(FileStamp const&, FileStamp const&) = default;
};

FileStamp stamp_of(struct stat const& info)
{
    if (!S_ISREG(info.st_mode))
        return {};
    return { true, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size),
        std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec };
}

FileStamp stamp_of(std::filesystem::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? stamp_of(info) : FileStamp {};
}

// What of the file a write may keep (see Store::reusable).
struct Reusable {
    std::size_t entries = 0;
    std::uint32_t version = 0;
};

// One change waiting for the write that carries it to the file.
struct Waiter {
    std::uint64_t change = 0;
    bool done = false;
    std::expected<void, BrowserShellError> outcome;
};

// The store of one data directory, under the store lock. A change lands in the snapshot and
// then waits for a write that holds it: the change that finds no write running writes the
// snapshot as it stands, for itself and every change before it, and changes that come while a
// write runs share the next one.
struct Store {
    std::optional<std::filesystem::path> dir;
    // Every change taken, those still on their way to the file too.
    BookmarksSnapshot snapshot;
    FileStamp stamp;
    // The hash of a normalised URL to the ids of the bookmarks that have a URL of that hash: a
    // store of long addresses kept each a second time as a key. Bookmarks enter only through
    // `append_entry`, so a hash missing here is that of no bookmark's URL; a removed bookmark
    // may leave its id behind, which a lookup notices and mends.
    std::unordered_multimap<std::size_t, std::string> by_url;
    // Changes taken, and those whose write has ended (in the file, or failed).
    std::uint64_t changes = 0;
    std::uint64_t written = 0;
    bool writing = false;
    // A write failed: the snapshot holds changes the file does not, and is read from the file
    // again before anyone uses it.
    bool reread = false;
    std::optional<BrowserShellError> write_error;
    // The file's bytes as read, when they were not UTF-8 and no copy of them could be kept: the
    // next write keeps one first, and fails rather than replace them.
    std::optional<std::string> unkept_copy;
    std::vector<Waiter*> waiting;
    // The piece of the file's text being made, kept for the next write to make its pieces in:
    // only ever touched by the write under way.
    std::string text_piece;
    // What of the file the next write may keep, when the store knows: the file, as the store
    // last wrote it (its stamp), is our own writer's text of the snapshot as it was, and the
    // snapshot has since only had bookmarks added after its first `entries`, so the file up to
    // the end of those still holds them. A large store's add then copies those bytes within the
    // kernel and makes the text of one bookmark, instead of the whole store's, whose strings
    // have long left the cache, and holds neither. Nothing when anything else may have changed:
    // every change but an `Appending` one, and the snapshot read from the file, forget it.
    std::optional<Reusable> reusable;
};

Store& store()
{
    static auto* s = new Store;
    return *s;
}

std::condition_variable& store_changed()
{
    static auto* cv = new std::condition_variable;
    return *cv;
}

bool pending(Store const& s) { return s.writing || s.changes != s.written; }

// The store whose change runs on this thread: its lookups go through the index.
thread_local Store* t_changing = nullptr;

// What the user interface's reads need to know without the store's lock: how many changes the
// store has taken, and whether a change is being made (an import holds the store as it merges).
std::atomic<std::uint64_t> g_changes_taken { 0 };
std::atomic<int> g_changes_under_way { 0 };

std::size_t url_hash(std::string_view normalized_url) { return std::hash<std::string_view> {}(normalized_url); }

void index_entries(Store& s)
{
    s.by_url.clear();
    s.by_url.reserve(s.snapshot.entries.size());
    for (auto const& entry : s.snapshot.entries)
        s.by_url.emplace(url_hash(normalize_url(entry.url)), entry.id);
}

// A file read of at least this size leaves enough freed behind it to hand back at once.
constexpr std::size_t TRIMMED_AFTER_BYTES = 1u << 20;

// The person's own: the file says which sites they keep.
constexpr auto FILE_MODE = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// The copy of the file the store last set aside, until a page has been told of it.
base::SetAsideNotice g_set_aside { base::DamagedStore::Bookmarks };

// Moves the file out of the way, under a name no earlier copy has, and starts empty. A file
// that cannot be moved stays, and the store with it: the next write would replace it.
std::expected<BookmarksSnapshot, BrowserShellError> start_fresh(std::filesystem::path const& path, std::string_view why)
{
    auto aside = base::move_aside(path); // one way: the store's own line names the copy, as its readers look for it
    if (!aside)
        return std::unexpected(BrowserShellError::io(
            fmt::format("read {}: {} and setting it aside failed: {}", path.string(), why, aside.error().message())));
    VELMORA_LOG_ERROR(
        LOG_TARGET, "[BrowserBookmarks] corrupt {}: {}; starting fresh; set aside as {}", path.string(), why, aside->string());
    g_set_aside.note(*aside, base::SetAsideThen::StartedFresh);
    return BookmarksSnapshot {};
}

// Keeps a copy of the file as it was read, with bad bytes, beside it.
std::expected<void, BrowserShellError> keep_copy(std::filesystem::path const& path, std::string_view bytes)
{
    auto aside = base::keep_damaged_copy(path, bytes, "not valid UTF-8", "read with U+FFFD in place of the bad bytes", g_set_aside);
    if (!aside)
        return std::unexpected(BrowserShellError::io(std::move(aside).error()));
    VELMORA_LOG_WARN(LOG_TARGET,
        "[BrowserBookmarks] {} is not valid UTF-8; read with U+FFFD in place of the bad bytes, the file as it was "
        "kept as {}",
        path.string(), aside->copy.string());
    return {};
}

// `parse_file_text` of a text given over, which goes before the store is made of what was read
// of it: the text, its tree and the store at once were three times a file near its bound. What
// the text and then the tree held is handed back by the allocator as each goes: it keeps a large
// block it once gave out for the next one rather than return it, resident beside the store.
std::expected<BookmarksSnapshot, std::string> parse_owned_text(std::string text)
{
    bool const large = text.size() >= TRIMMED_AFTER_BYTES;
    auto const hand_back = [&] {
        if (large)
            ::malloc_trim(0);
    };
    std::expected<BookmarksSnapshot, std::string> parsed;
    {
        auto tree = json::parse(text);
        text = std::string();
        hand_back();
        if (!tree)
            return std::unexpected(tree.error().text());
        if (auto decoded = json::decode_as<BookmarksSnapshot>(*tree))
            parsed = std::move(*decoded);
        else
            parsed = std::unexpected(decoded.error().text());
    }
    hand_back();
    return parsed;
}

// `unkept` receives the file's bytes when they were read with U+FFFD in place of bad ones and no
// copy of them could be kept: the file is then not rewritten until one is.
std::expected<BookmarksSnapshot, BrowserShellError> read_file(std::filesystem::path const& data_dir,
    std::optional<std::string>& unkept)
{
    auto path = bookmarks_path(data_dir);
    // A FIFO, folder or link in the file's place is damage, looked at before anything opens it.
    if (auto odd = base::wrong_kind(path, base::EntryKind::File))
        return start_fresh(path, *odd);
    // Named and left as it is, never taken for damage: every call fails until it is given back.
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::Bookmarks, path, base::EntryKind::File))
        return std::unexpected(BrowserShellError::io(*refused));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return BookmarksSnapshot {};
    auto text = base::read_file(path, MAX_FILE_BYTES);
    if (!text && text.error() == std::errc::file_too_large)
        return start_fresh(path, fmt::format("larger than {} bytes", MAX_FILE_BYTES));
    if (!text)
        return std::unexpected(BrowserShellError::io(fmt::format("read {}: {}", path.string(), text.error().message())));
    bool const utf8 = base::is_valid_utf8(*text);
    // A file of UTF-8 is given over, and goes once it is read; one that is not stays, to be kept.
    auto parsed = utf8 ? parse_owned_text(std::move(*text)) : parse_owned_text(base::utf8_lossy(*text));
    if (!parsed)
        return start_fresh(path, parsed.error());
    if (!utf8) {
        // Another program wrote a text in another encoding: every bookmark is still read, the
        // bytes that are not UTF-8 as U+FFFD, and the file as it was stays beside it. The file
        // then holds what was read, so that the next start reads it as it is.
        // A copy that cannot be kept (a full disk) stops the rewrite, never the read: the
        // person keeps every bookmark, and the file its bytes.
        if (auto kept = keep_copy(path, *text); !kept) {
            VELMORA_LOG_WARN(LOG_TARGET, "[BrowserBookmarks] {}; the file stays as it is until a copy is kept",
                kept.error().text());
            unkept = std::move(*text);
            return std::move(*parsed);
        }
        base::AtomicWriteOptions options;
        options.temp_path = companion(path, "json.tmp");
        options.mode = FILE_MODE;
        if (auto repaired = base::write_file_atomically(path, to_file_text(*parsed), options); !repaired)
            VELMORA_LOG_WARN(
                LOG_TARGET, "[BrowserBookmarks] rewriting {} as UTF-8 failed: {}", path.string(), repaired.error().message());
    }
    return std::move(*parsed);
}

// The file as the store last wrote it, when it still is (its stamp, and the end our writer
// gives it): opened to be copied, with the length of what comes before that end.
std::optional<std::pair<base::OwnedFd, std::uint64_t>> kept_file(
    std::filesystem::path const& path, FileStamp const& written, std::string_view end)
{
    base::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || stamp_of(info) != written
        || std::uint64_t(info.st_size) < end.size())
        return std::nullopt;
    auto const kept = std::uint64_t(info.st_size) - end.size();
    std::string tail(end.size(), '\0');
    if (::pread(fd.get(), tail.data(), tail.size(), static_cast<off_t>(kept)) != static_cast<ssize_t>(tail.size()) || tail != end)
        return std::nullopt;
    return std::pair { std::move(fd), kept };
}

// A file being made: its text goes to the temporary file a piece at a time, and the bytes it
// would take past the bound the read side applies are only counted, for the error to name.
struct FileSpill final : TextSpill {
    explicit FileSpill(base::AtomicFileWriter& file) : file(file) { }
    void take(std::string& out) override
    {
        if (!error && file.size() + out.size() <= MAX_FILE_BYTES) {
            if (auto written = file.append(out); !written)
                error = written.error();
        } else {
            over += out.size();
        }
        out.clear();
    }
    std::uint64_t bytes() const { return file.size() + over; }

    base::AtomicFileWriter& file;
    std::uint64_t over = 0;
    std::optional<std::error_code> error;
};

// The temporary file for `snapshot`, made whole: continued from the file as it stands when
// `reusable` says nothing before its last bookmarks changed since it was written (and stamped
// `written`), and made from the whole snapshot otherwise; `reusable` is then what of the new
// file the next write may keep. Its text is made in `piece`. Renamed over the file by
// `commit_file`; let go, it leaves the file alone.
std::expected<base::AtomicFileWriter, BrowserShellError> make_file(std::filesystem::path const& dir,
    BookmarksSnapshot const& snapshot, std::string& piece, std::optional<Reusable>& reusable_file, FileStamp const& written)
{
    auto const path = bookmarks_path(dir);
    std::error_code ec;
    // A data directory that went away (a test's temporary one) is not made again.
    if (!std::filesystem::is_directory(dir, ec))
        return std::unexpected(BrowserShellError::io(fmt::format("{} is gone", dir.string())));
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(BrowserShellError::io(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message())));
    // A rename would put a file of ours over one the person has yet to give back.
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::Bookmarks, path, base::EntryKind::File))
        return std::unexpected(BrowserShellError::io(*refused));
    auto const temp = companion(path, "json.tmp");
    base::AtomicWriteOptions options;
    options.temp_path = temp;
    options.mode = FILE_MODE;
    auto const write_failed = [&](std::error_code ec) {
        return std::unexpected(BrowserShellError::io(fmt::format("write {}: {}", temp.string(), ec.message())));
    };
    auto const open_temp = [&]() -> std::expected<base::AtomicFileWriter, BrowserShellError> {
        auto file = base::AtomicFileWriter::open(path, options);
        if (!file)
            return write_failed(file.error());
        return std::move(*file);
    };
    // The text's last piece, and what of the file made the next write may keep.
    auto const done = [&](FileSpill& spill) -> std::expected<void, BrowserShellError> {
        spill.take(piece);
        // The bound the next read applies: a file past it would be set aside with every bookmark.
        if (spill.bytes() > MAX_FILE_BYTES)
            return std::unexpected(too_large_error(spill.bytes()));
        if (spill.error)
            return write_failed(*spill.error);
        reusable_file = Reusable { snapshot.entries.size(), snapshot.version };
        return {};
    };
    auto const reusable = std::exchange(reusable_file, std::nullopt);
    if (reusable && reusable->version == snapshot.version && reusable->entries <= snapshot.entries.size()) {
        auto const end = reusable->entries ? ENTRIES_END : NO_ENTRIES_END;
        if (auto kept = kept_file(path, written, end)) {
            auto file = VELMORA_TRY(open_temp());
            if (auto copied = file.append_from(kept->first.get(), kept->second); !copied)
                return write_failed(copied.error());
            FileSpill spill(file);
            piece.clear();
            if (entries_text(snapshot.entries, reusable->entries, piece, &spill)) {
                VELMORA_TRY_VOID(done(spill));
                return file;
            }
        }
    }
    {
        auto file = VELMORA_TRY(open_temp());
        FileSpill spill(file);
        if (indented_text(snapshot, piece, &spill)) {
            VELMORA_TRY_VOID(done(spill));
            return file;
        }
    }
    // A text that is not UTF-8 goes through the JSON writer, whose refusal names the byte. The
    // temporary file made so far has gone with its writer.
    auto whole = open_temp();
    if (!whole)
        return whole;
    std::string text;
    try {
        text = to_json(snapshot).dump(2);
    } catch (std::exception const& error) {
        return std::unexpected(BrowserShellError::bridge(fmt::format("JSON Processing Error: {}", error.what())));
    }
    if (text.size() > MAX_FILE_BYTES)
        return std::unexpected(too_large_error(text.size()));
    if (auto written = whole->append(text); !written)
        return write_failed(written.error());
    return whole;
}

// Puts the file made in place of the old one; the error names the step.
std::expected<void, BrowserShellError> commit_file(std::filesystem::path const& data_dir, base::AtomicFileWriter& file)
{
    auto const path = bookmarks_path(data_dir);
    if (auto done = file.commit(); !done)
        return std::unexpected(BrowserShellError::io(fmt::format("rename {}: {}", path.string(), done.error().message())));
    return {};
}

// Ends the wait of every change up to `upto`.
void resolve(Store& s, std::uint64_t upto, std::expected<void, BrowserShellError> const& outcome)
{
    std::erase_if(s.waiting, [&](Waiter* waiter) {
        if (waiter->change > upto)
            return false;
        waiter->done = true;
        waiter->outcome = outcome;
        return true;
    });
}

// Writes what the store holds now, for every change taken so far; the lock is let go while the
// file is written, and changes taken meanwhile wait for the next write. A write that fails
// fails every change not in the file: those it carried and those made on top of them since,
// which the snapshot then drops by reading the file again.
void write_pending(Store& s, std::unique_lock<std::mutex>& lock)
{
    auto dir = *s.dir;
    auto upto = s.changes;
    // NB: the file is made, and what of it the next write may keep is known, before the lock is
    // let go: a change taken while this write runs forgets it again unless it only adds.
    // A file made and not put in place goes with `made` as this returns, under the lock again:
    // before another write can make its own under the same name.
    auto made = make_file(dir, s.snapshot, s.text_piece, s.reusable, s.stamp);
    auto unkept = std::exchange(s.unkept_copy, std::nullopt);
    s.writing = true;
    lock.unlock();
    std::expected<void, BrowserShellError> saved;
    if (unkept) {
        if (auto kept = keep_copy(bookmarks_path(dir), *unkept); !kept)
            saved = std::unexpected(kept.error());
        else
            unkept.reset();
    }
    // A file whose bytes have no copy yet is not written over.
    if (!saved) {
    } else if (!made) {
        saved = std::unexpected(made.error());
    } else {
        saved = commit_file(dir, *made);
    }
    auto stamp = stamp_of(bookmarks_path(dir));
    lock.lock();
    s.writing = false;
    if (unkept && !s.unkept_copy)
        s.unkept_copy = std::move(unkept);
    if (saved) {
        s.write_error.reset();
        s.stamp = stamp;
        s.written = upto;
        // Sent under the lock, so that watchers are told of the saves in the order they were made.
        channel().send(StoreSaved { upto });
        resolve(s, upto, {});
    } else {
        VELMORA_LOG_WARN(LOG_TARGET, "[BrowserBookmarks] saving failed: {}", saved.error().to_string());
        s.write_error = saved.error();
        s.written = s.changes;
        s.reread = true;
        s.reusable.reset();
        resolve(s, s.changes, saved);
    }
    store_changed().notify_all();
}

// Waits, with the lock held, until every change taken so far has been written or has failed;
// the error of the last write.
std::expected<void, BrowserShellError> wait_written(Store& s, std::unique_lock<std::mutex>& lock)
{
    while (pending(s)) {
        if (!s.writing)
            write_pending(s, lock);
        else
            store_changed().wait(lock);
    }
    if (s.write_error)
        return std::unexpected(*s.write_error);
    return {};
}

// The store of `data_dir` as it stands, with the lock held: read from the file the first
// time, when another directory is asked for, after a write failed, and when someone else
// changed the file while no change of ours waited to be written.
std::expected<Store*, BrowserShellError> current_store(std::filesystem::path const& data_dir, std::unique_lock<std::mutex>& lock)
{
    auto& s = store();
    for (;;) {
        bool const waiting = pending(s);
        if (s.dir == data_dir && !s.reread && (waiting || stamp_of(bookmarks_path(data_dir)) == s.stamp))
            return &s;
        if (waiting) {
            // Changes on their way reach their file first; the wait lets go of the lock.
            (void)wait_written(s, lock);
            continue;
        }
        std::optional<std::string> unkept;
        auto read = VELMORA_TRY(read_file(data_dir, unkept));
        s.unkept_copy = std::move(unkept);
        s.dir = data_dir;
        s.snapshot = std::move(read);
        s.reusable.reset();
        s.stamp = stamp_of(bookmarks_path(data_dir));
        s.reread = false;
        s.write_error.reset();
        ++s.changes;
        g_changes_taken.store(s.changes);
        s.written = s.changes;
        index_entries(s);
        return &s;
    }
}

// The store as its file holds it: changes still on their way are waited for, so that nobody
// reads a change that may yet fail.
std::expected<Store*, BrowserShellError> saved_store(std::filesystem::path const& data_dir, std::unique_lock<std::mutex>& lock)
{
    for (;;) {
        auto held = current_store(data_dir, lock);
        if (!held || !pending(**held))
            return held;
        (void)wait_written(**held, lock);
    }
}

}

std::unique_lock<std::mutex> store_lock()
{
    return std::unique_lock(store_mutex());
}

std::expected<BookmarksSnapshot, BrowserShellError> load(std::filesystem::path const& data_dir)
{
    auto lock = store_lock();
    auto held = VELMORA_TRY(saved_store(data_dir, lock));
    return held->snapshot;
}

std::expected<std::string, BrowserShellError> saved_view_text(
    std::filesystem::path const& data_dir, std::vector<std::string> const& pinned_ids)
{
    auto lock = store_lock();
    auto held = VELMORA_TRY(saved_store(data_dir, lock));
    return view_text_of(held->snapshot, pinned_ids);
}

namespace {

// What a watcher compares a bookmark by: its id aside, everything a view shows of it, each text
// keyed by the one before, so that moving bytes from one text to the next changes it.
std::uint64_t digest_of(BookmarkEntry const& entry)
{
    constexpr std::uint64_t K0 = 0x62'6f'6f'6b'6d'61'72'6bull, K1 = 0x76'69'65'77'66'65'65'64ull;
    auto const bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<unsigned char const*>(text.data()), text.size());
    };
    auto digest = base::siphash_1_3(K0, K1, bytes(entry.url));
    digest = base::siphash_1_3(digest, K1 + 1, bytes(entry.title));
    digest = base::siphash_1_3(digest, K1 + (entry.group_id ? 2 : 3), bytes(entry.group_id.value_or(std::string())));
    unsigned char created[8];
    for (int i = 0; i < 8; ++i)
        created[i] = static_cast<unsigned char>(entry.created_at_ms >> (8 * i));
    return base::siphash_1_3(digest, K1 + 4, created);
}

}

std::expected<std::optional<std::string>, BrowserShellError> ViewFeed::next(
    std::filesystem::path const& data_dir, std::vector<std::string> pinned_ids)
{
    auto lock = store_lock();
    auto held = VELMORA_TRY(saved_store(data_dir, lock));
    return item_of(held->snapshot, std::move(pinned_ids));
}

std::optional<std::string> ViewFeed::item_of(BookmarksSnapshot const& snapshot, std::vector<std::string> pinned_ids)
{
    using namespace std::string_view_literals;
    std::vector<Sent> now;
    now.reserve(snapshot.entries.size());
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
        prefetch_texts_ahead(snapshot.entries, i);
        now.push_back({ snapshot.entries[i].id, digest_of(snapshot.entries[i]) });
    }
    auto const whole = [&] {
        m_started = true;
        m_version = snapshot.version;
        m_entries = std::move(now);
        m_groups = snapshot.groups;
        m_pinned_ids = std::move(pinned_ids);
        return view_text_of(snapshot, m_pinned_ids);
    };
    if (!m_started)
        return whole();
    // A change names bookmarks by id: ids the store holds twice, then or now, cannot be told.
    std::unordered_set<std::string_view> sent_ids, ids;
    sent_ids.reserve(m_entries.size());
    ids.reserve(now.size());
    for (auto const& sent : m_entries)
        if (!sent_ids.insert(sent.id).second)
            return whole();
    for (auto const& entry : now)
        if (!ids.insert(entry.id).second)
            return whole();
    std::vector<std::string_view> removed;
    for (auto const& sent : m_entries)
        if (!ids.contains(sent.id))
            removed.push_back(sent.id);
    // What is left of the bookmarks sent keeps its order and comes first; the new ones follow.
    std::vector<std::size_t> updated, added;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < now.size(); ++i) {
        while (kept < m_entries.size() && !ids.contains(m_entries[kept].id))
            ++kept;
        if (kept == m_entries.size()) {
            if (sent_ids.contains(now[i].id))
                return whole();
            added.push_back(i);
            continue;
        }
        if (m_entries[kept].id != now[i].id)
            return whole();
        if (m_entries[kept].digest != now[i].digest)
            updated.push_back(i);
        ++kept;
    }
    bool const groups = snapshot.groups != m_groups;
    bool const pins = pinned_ids != m_pinned_ids;
    if (removed.empty() && updated.empty() && added.empty() && !groups && !pins && snapshot.version == m_version)
        return std::nullopt;

    auto const changed = [&](std::vector<std::size_t> const& at) {
        return at | std::views::transform([&](std::size_t i) -> BookmarkEntry const& { return snapshot.entries[i]; });
    };
    std::string out;
    out.reserve(reserved_for(changed(updated), updated.size()) + reserved_for(changed(added), added.size())
        + 32 * removed.size() + (groups ? 64 * snapshot.groups.size() : 0) + (pins ? 32 * pinned_ids.size() : 0) + 96);
    bool utf8 = true;
    out += "{\"kind\":\"change\",\"version\":"sv;
    append_number(out, snapshot.version);
    out += ",\"removed\":"sv;
    utf8 &= append_compact_all(out, removed);
    out += ",\"updated\":"sv;
    utf8 &= append_compact_all(out, changed(updated));
    out += ",\"added\":"sv;
    utf8 &= append_compact_all(out, changed(added));
    if (groups) {
        out += ",\"groups\":"sv;
        utf8 &= append_compact_all(out, snapshot.groups);
    }
    if (pins) {
        out += ",\"pinnedIds\":"sv;
        utf8 &= append_compact_all(out, pinned_ids);
    }
    out += '}';
    // The JSON writer's U+FFFD for what is not UTF-8 is the whole view's.
    if (!utf8)
        return whole();
    m_version = snapshot.version;
    m_entries = std::move(now);
    if (groups)
        m_groups = snapshot.groups;
    m_pinned_ids = std::move(pinned_ids);
    return out;
}

std::expected<void, BrowserShellError> flush()
{
    auto lock = store_lock();
    return wait_written(store(), lock);
}

namespace {

// The store as saved, copied for the threads that must never wait on its lock.
struct Published {
    std::mutex mutex;
    std::shared_ptr<BookmarksSnapshot const> snapshot;
    std::optional<std::pair<std::filesystem::path, std::uint64_t>> at;
};

Published& published()
{
    static auto* p = new Published;
    return *p;
}

// Calls `on_store` with the store, under its lock and the published copy's, when the store can
// be had without waiting and holds nothing unsaved; otherwise answers what was published.
//
// A change being made (an import) may hold the store for long, and a change on its way to the
// file may yet fail: the read answers what was published, and the change's listener asks again
// once it is in the file. Any other holder (a write copying what it saves, a file being read)
// lets go soon, and a read after a saved change nobody has read yet waits for it: the window
// reads when it is told of a change, and the state before it would otherwise stay on screen
// until the next one.
std::shared_ptr<BookmarksSnapshot const> without_waiting(std::filesystem::path const& data_dir,
    std::function<std::shared_ptr<BookmarksSnapshot const>(Store&, Published&)> const& on_store)
{
    auto& p = published();
    auto const what_was_published = [&]() -> std::shared_ptr<BookmarksSnapshot const> {
        return p.at && p.at->first == data_dir ? p.snapshot : nullptr;
    };
    auto lock = std::unique_lock(store_mutex(), std::defer_lock);
    while (!lock.try_lock()) {
        {
            std::lock_guard guard(p.mutex);
            bool const current = p.at && p.at->first == data_dir && p.at->second == g_changes_taken.load();
            if (current || g_changes_under_way.load() > 0)
                return what_was_published();
        }
        std::this_thread::yield();
    }
    std::lock_guard guard(p.mutex);
    auto held = current_store(data_dir, lock);
    if (!held)
        return nullptr;
    if (pending(**held))
        return what_was_published();
    return on_store(**held, p);
}

}

std::shared_ptr<BookmarksSnapshot const> latest_without_waiting(std::filesystem::path const& data_dir)
{
    return without_waiting(data_dir, [&](Store& s, Published& p) {
        std::pair<std::filesystem::path, std::uint64_t> at { data_dir, s.changes };
        if (p.at != at || !p.snapshot) {
            p.snapshot = std::make_shared<BookmarksSnapshot const>(s.snapshot);
            p.at = std::move(at);
        }
        return p.snapshot;
    });
}

void read_without_waiting(std::filesystem::path const& data_dir, std::function<void(BookmarksSnapshot const&)> const& read)
{
    // A question asked at each change (is this page bookmarked?) copied the whole store for it
    // each time: 15 MB per bookmark added to a store of long addresses, twice over at the swap.
    bool read_free = false;
    auto copy = without_waiting(data_dir, [&](Store& s, Published&) -> std::shared_ptr<BookmarksSnapshot const> {
        read(s.snapshot);
        read_free = true;
        return nullptr;
    });
    if (!read_free && copy)
        read(*copy);
}

std::expected<void, BrowserShellError> save(std::filesystem::path const& data_dir, BookmarksSnapshot const& snapshot)
{
    std::string piece;
    std::optional<Reusable> none;
    auto made = VELMORA_TRY(make_file(data_dir, snapshot, piece, none, {}));
    return commit_file(data_dir, made);
}

std::string next_id(char prefix)
{
    return fmt::format("{}{}-{}", prefix, history::unix_now_ms(), g_sequence.fetch_add(1));
}

namespace {

std::expected<void, BrowserShellError> within_bound(std::string_view value, std::string_view label, std::size_t most)
{
    if (value.size() <= most)
        return {};
    return std::unexpected(BrowserShellError::invalid_parameter(
        fmt::format("{} is too long: {} bytes, at most {}", label, value.size(), most)));
}

}

std::expected<std::string, BrowserShellError> validated_name(std::string_view value, std::string_view label)
{
    VELMORA_TRY_VOID(within_bound(value, label, MAX_TITLE_BYTES));
    auto trimmed = base::trim(value);
    if (trimmed.empty())
        return std::unexpected(BrowserShellError::invalid_parameter(fmt::format("{} must not be empty", label)));
    return std::string(trimmed);
}

BookmarkEntry const* find_entry(std::vector<BookmarkEntry> const& entries, std::string_view normalized_url)
{
    auto scan = [&]() -> BookmarkEntry const* {
        for (auto const& entry : entries)
            if (normalize_url(entry.url) == normalized_url)
                return &entry;
        return nullptr;
    };
    if (!t_changing || &entries != &t_changing->snapshot.entries)
        return scan();
    auto& index = t_changing->by_url;
    auto const hash = url_hash(normalized_url);
    auto [at, end] = index.equal_range(hash);
    if (at == end)
        return nullptr;
    while (at != end) {
        auto found = std::ranges::find(entries, at->second, &BookmarkEntry::id);
        if (found != entries.end() && normalize_url(found->url) == normalized_url)
            return &*found;
        // A bookmark since removed, or another URL of the same hash.
        at = found == entries.end() ? index.erase(at) : std::next(at);
    }
    // The indexed bookmark was removed; another may still have the URL.
    auto const* other = scan();
    if (other)
        index.emplace(hash, other->id);
    return other;
}

BookmarkEntry& append_entry(std::vector<BookmarkEntry>& entries, BookmarkEntry entry)
{
    auto& added = entries.emplace_back(std::move(entry));
    if (t_changing && &entries == &t_changing->snapshot.entries)
        t_changing->by_url.emplace(url_hash(normalize_url(added.url)), added.id);
    return added;
}

BookmarkEntry const& Appending::append(BookmarkEntry entry)
{
    return append_entry(m_snapshot.entries, std::move(entry));
}

BookmarksSnapshot& Appending::edit()
{
    m_edited = true;
    return m_snapshot;
}

BookmarkEntry new_entry(std::string url, std::optional<std::string> title, std::optional<std::string> group_id)
{
    // A title given is kept trimmed, also when nothing is left of it: a bookmark may be
    // untitled, and what stands in for its name is the shower's to decide (shown_title).
    std::string stored_title;
    if (title) {
        stored_title = std::string(base::trim(*title));
    } else if (auto marker = url.find("://"); marker != std::string::npos) {
        auto rest = std::string_view(url).substr(marker + 3);
        stored_title = std::string(rest.substr(0, rest.find_first_of("/?")));
    } else {
        stored_title = url;
    }
    return { next_id('b'), std::move(url), std::move(stored_title), std::move(group_id), history::unix_now_ms() };
}

namespace {

// An add to `snapshot`, whose new bookmark `append` puts at the end of its list.
template<class Append>
std::expected<AddedEntry, BrowserShellError> add_entry_with(BookmarksSnapshot const& snapshot, Append const& append,
    std::string_view url_in, std::optional<std::string> title, std::optional<std::string> group_id)
{
    VELMORA_TRY_VOID(within_bound(url_in, "bookmark url", MAX_URL_BYTES));
    if (title)
        VELMORA_TRY_VOID(within_bound(*title, "bookmark title", MAX_TITLE_BYTES));
    auto url = std::string(base::trim(url_in));
    if (url.empty())
        return std::unexpected(BrowserShellError::invalid_parameter("bookmark url must not be empty"));
    if (!is_valid_explicit_http_url(url))
        return std::unexpected(BrowserShellError::invalid_parameter("bookmark url must be an http or https URL with a host"));
    if (auto const* existing = find_entry(snapshot.entries, normalize_url(url)))
        return AddedEntry { *existing, false };
    if (group_id && !has_group(snapshot, *group_id))
        return std::unexpected(group_not_found(*group_id));
    auto const& entry = append(new_entry(std::move(url), std::move(title), std::move(group_id)));
    return AddedEntry { entry, true };
}

}

std::expected<AddedEntry, BrowserShellError> add_entry(BookmarksSnapshot& snapshot, std::string_view url,
    std::optional<std::string> title, std::optional<std::string> group_id)
{
    auto const append = [&](BookmarkEntry entry) -> BookmarkEntry const& { return append_entry(snapshot.entries, std::move(entry)); };
    return add_entry_with(snapshot, append, url, std::move(title), std::move(group_id));
}

std::expected<AddedEntry, BrowserShellError> add_entry(
    Appending& store, std::string_view url, std::optional<std::string> title, std::optional<std::string> group_id)
{
    auto const append = [&](BookmarkEntry entry) -> BookmarkEntry const& { return store.append(std::move(entry)); };
    return add_entry_with(store.snapshot(), append, url, std::move(title), std::move(group_id));
}

std::expected<BookmarkEntry, BrowserShellError> rename_entry_op(
    std::vector<BookmarkEntry>& entries, std::string_view id, std::string_view title)
{
    auto name = VELMORA_TRY(validated_name(title, "bookmark title"));
    auto found = std::ranges::find(entries, id, &BookmarkEntry::id);
    if (found == entries.end())
        return std::unexpected(entry_not_found(id));
    found->title = std::move(name);
    return *found;
}

std::expected<BookmarkEntry, BrowserShellError> move_entry_op(
    BookmarksSnapshot& snapshot, std::string_view id, std::optional<std::string> group_id)
{
    if (group_id && !has_group(snapshot, *group_id))
        return std::unexpected(group_not_found(*group_id));
    auto found = std::ranges::find(snapshot.entries, id, &BookmarkEntry::id);
    if (found == snapshot.entries.end())
        return std::unexpected(entry_not_found(id));
    found->group_id = std::move(group_id);
    return *found;
}

std::expected<BookmarkGroup, BrowserShellError> rename_group_op(
    std::vector<BookmarkGroup>& groups, std::string_view id, std::string_view name_in)
{
    auto name = VELMORA_TRY(validated_name(name_in, "group name"));
    if (std::ranges::any_of(groups, [&](auto const& group) { return group.id != id && group.name == name; }))
        return std::unexpected(BrowserShellError::invalid_parameter(fmt::format("group already exists: {}", name)));
    auto found = std::ranges::find(groups, id, &BookmarkGroup::id);
    if (found == groups.end())
        return std::unexpected(group_not_found(id));
    found->name = std::move(name);
    return *found;
}

std::expected<void, BrowserShellError> delete_group_op(BookmarksSnapshot& snapshot, std::string_view id)
{
    auto removed = std::erase_if(snapshot.groups, [&](auto const& group) { return group.id == id; });
    if (removed == 0)
        return std::unexpected(group_not_found(id));
    for (auto& entry : snapshot.entries)
        if (entry.group_id == id)
            entry.group_id.reset();
    return {};
}

bool is_id_permutation(std::vector<std::string> current, std::vector<std::string> ordered)
{
    if (current.size() != ordered.size())
        return false;
    std::ranges::sort(current);
    std::ranges::sort(ordered);
    return current == ordered;
}

std::expected<void, BrowserShellError> reorder_groups(
    std::vector<BookmarkGroup>& groups, std::vector<std::string> const& ordered_ids)
{
    std::vector<std::string> ids;
    for (auto const& group : groups)
        ids.push_back(group.id);
    if (!is_id_permutation(ids, ordered_ids))
        return std::unexpected(BrowserShellError::invalid_parameter("orderedIds must be a permutation of all group ids"));
    std::map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < ordered_ids.size(); ++i)
        position.emplace(ordered_ids[i], i);
    std::ranges::stable_sort(groups, {}, [&](BookmarkGroup const& group) { return position.at(group.id); });
    return {};
}

std::expected<void, BrowserShellError> reorder_entries(std::vector<BookmarkEntry>& entries,
    std::optional<std::string> const& scope, std::vector<std::string> const& ordered_ids)
{
    std::vector<std::string> ids;
    std::map<std::string, std::vector<BookmarkEntry>> copies;
    for (auto const& entry : entries) {
        if (entry.group_id != scope)
            continue;
        ids.push_back(entry.id);
        copies[entry.id].push_back(entry);
    }
    if (!is_id_permutation(ids, ordered_ids))
        return std::unexpected(
            BrowserShellError::invalid_parameter("orderedIds must be a permutation of the group's bookmarks"));
    std::size_t k = 0;
    for (auto& entry : entries) {
        if (entry.group_id != scope)
            continue;
        auto& list = copies[ordered_ids[k++]];
        entry = std::move(list.back());
        list.pop_back();
    }
    return {};
}

std::expected<void, BrowserShellError> set_bookmark_pinned(std::string const& id, bool pinned)
{
    auto changed = shell::runtime::set_pinned(shell::ShellPinTarget::bookmark(id), pinned);
    if (!changed)
        return std::unexpected(BrowserShellError::shell(std::move(changed).error()));
    // Watchers hear of every pin call that succeeded, one that left the pins as they were too;
    // they coalesce what comes together, so the unpin that follows a removal costs them little.
    if (runtime_data_dir())
        channel().send(StoreSaved { g_changes_taken.load() });
    return {};
}

std::shared_ptr<BookmarksSnapshot const> snapshot()
{
    auto dir = runtime_data_dir();
    return dir ? latest_without_waiting(*dir) : nullptr;
}

std::vector<std::string> pinned_bookmark_ids()
{
    std::vector<std::string> ids;
    if (auto pins = shell::runtime::pins()) {
        for (auto const& pin : *pins)
            if (pin.target.kind == shell::ShellPinTarget::Kind::Bookmark)
                ids.push_back(pin.target.key);
    }
    return ids;
}

base::Broadcast<StoreSaved>& channel()
{
    static auto* changes = new base::Broadcast<StoreSaved>(32);
    return *changes;
}

void install_change_listener(std::function<void(platform::BookmarksChange const&)> listener)
{
    std::lock_guard lock(g_listener_mutex);
    if (!listener_slot())
        listener_slot() = std::move(listener);
}

void notify_change_listener(platform::BookmarksChange const& change)
{
    std::function<void(platform::BookmarksChange const&)> listener;
    {
        std::lock_guard lock(g_listener_mutex);
        listener = listener_slot();
    }
    if (listener)
        listener(change);
}

platform::BookmarkRecord record_of(BookmarkEntry const& entry) { return { entry.id, entry.url, entry.title, entry.group_id }; }

namespace {

// The change sequence of both kinds of change: `change` runs on the store with the lock held
// and the store's lookups through its index.
std::expected<void, BrowserShellError> change_and_write(std::filesystem::path const& data_dir,
    std::function<std::expected<void, BrowserShellError>(Store&, platform::BookmarksChange&)> const& change)
{
    platform::BookmarksChange told;
    {
        auto lock = store_lock();
        auto held = VELMORA_TRY(current_store(data_dir, lock));
        auto& s = *held;
        {
            t_changing = &s;
            g_changes_under_way.fetch_add(1);
            struct Reset {
                ~Reset()
                {
                    t_changing = nullptr;
                    g_changes_under_way.fetch_sub(1);
                }
            } reset;
            if (auto changed = change(s, told); !changed)
                return changed;
        }
        s.snapshot.version = FORMAT_VERSION;
        Waiter waiter { ++s.changes };
        g_changes_taken.store(s.changes);
        s.waiting.push_back(&waiter);
        // The change answers once a write holds it; the change that finds none running writes.
        while (!waiter.done) {
            if (!s.writing)
                write_pending(s, lock);
            else
                store_changed().wait(lock);
        }
        if (!waiter.outcome)
            return waiter.outcome;
    }
    notify_change_listener(told);
    return {};
}

}

std::expected<void, BrowserShellError> change_store_with(std::filesystem::path const& data_dir,
    std::function<std::expected<void, BrowserShellError>(BookmarksSnapshot&)> const& change, platform::BookmarksChange* told)
{
    return change_and_write(data_dir, [&](Store& s, platform::BookmarksChange& out) {
        // Anything may change: the next write makes the whole text.
        s.reusable.reset();
        auto changed = change(s.snapshot);
        out = told ? std::move(*told) : platform::BookmarksChange { .whole = true };
        return changed;
    });
}

std::expected<void, BrowserShellError> change_store_appending_with(std::filesystem::path const& data_dir,
    std::function<std::expected<void, BrowserShellError>(Appending&)> const& change, platform::BookmarksChange* told)
{
    return change_and_write(data_dir, [&](Store& s, platform::BookmarksChange& out) {
        // Forgotten while the change runs, so that a change that throws leaves it forgotten too;
        // kept afterwards only when the change never took the whole store.
        auto const reusable = std::exchange(s.reusable, std::nullopt);
        auto const had = s.snapshot.entries.size();
        Appending appending(s.snapshot);
        auto changed = change(appending);
        if (!appending.edited())
            s.reusable = reusable;
        if (told) {
            out = std::move(*told);
        } else if (appending.edited()) {
            out.whole = true;
        } else {
            // Only added after what was there: those are the change.
            for (auto i = had; i < s.snapshot.entries.size(); ++i)
                out.entries.push_back(record_of(s.snapshot.entries[i]));
        }
        return changed;
    });
}

}
