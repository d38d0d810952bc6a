#include <velmora/browser_shell/bookmarks.h>

#include <velmora/app_context/paths.h>
#include <velmora/base/atomic_file.h>
#include <velmora/base/strings.h>
#include <velmora/browser_shell/address_bar.h>
#include <velmora/browser_shell/history.h>
#include <velmora/browser_shell/shell_error.h>
#include <velmora/browser_shell/url_match.h>
#include <velmora/json/decode.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/shell/pin.h>
#include <nlohmann/json.hpp>
#include <velmora/shell/runtime.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>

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

nyapp::NyAppError group_not_found(std::string_view id)
{
    return nyapp::NyAppError::resource_not_found(fmt::format("bookmark group not found: {}", id));
}

nyapp::NyAppError entry_not_found(std::string_view id)
{
    return nyapp::NyAppError::resource_not_found(fmt::format("bookmark not found: {}", id));
}

bool has_group(BookmarksSnapshot const& snapshot, std::string_view id)
{
    return std::ranges::any_of(snapshot.groups, [&](auto const& group) { return group.id == id; });
}

std::mutex g_listener_mutex;
std::function<void()>& listener_slot()
{
    static std::function<void()> listener;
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

std::string to_file_text(BookmarksSnapshot const& snapshot)
{
    return to_json(snapshot).dump(2);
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

std::unique_lock<std::mutex> store_lock()
{
    // Never destroyed: the history thread and watch streams may still take it while the
    // process's static objects go.
    static auto* lock = new std::mutex;
    return std::unique_lock(*lock);
}

std::expected<BookmarksSnapshot, nyapp::NyAppError> load(std::filesystem::path const& data_dir)
{
    auto path = bookmarks_path(data_dir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return BookmarksSnapshot {};
    auto text = base::read_file(path);
    if (!text)
        return std::unexpected(nyapp::NyAppError::io(fmt::format("read {}: {}", path.string(), text.error().message())));
    if (!base::is_valid_utf8(*text))
        return std::unexpected(
            nyapp::NyAppError::io(fmt::format("read {}: stream did not contain valid UTF-8", path.string())));
    auto parsed = parse_file_text(*text);
    if (parsed)
        return std::move(*parsed);
    VELMORA_LOG_ERROR(LOG_TARGET, "[BrowserBookmarks] corrupt {}: {}; starting fresh", path.string(), parsed.error());
    std::filesystem::rename(path, companion(path, "json.corrupt"), ec);
    return BookmarksSnapshot {};
}

std::expected<void, nyapp::NyAppError> save(std::filesystem::path const& data_dir, BookmarksSnapshot const& snapshot)
{
    auto path = bookmarks_path(data_dir);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
        return std::unexpected(nyapp::NyAppError::io(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message())));
    std::string text;
    try {
        text = to_file_text(snapshot);
    } catch (std::exception const& error) {
        return std::unexpected(nyapp::NyAppError::bridge(fmt::format("JSON Processing Error: {}", error.what())));
    }
    auto temp = companion(path, "json.tmp");
    bool written = false;
    base::AtomicWriteOptions options;
    options.temp_path = temp;
    options.mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
        | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
    options.after_step = [&](base::AtomicWriteStep step) {
        if (step == base::AtomicWriteStep::TempWritten)
            written = true;
    };
    if (auto done = base::write_file_atomically(path, text, options); !done) {
        if (!written)
            return std::unexpected(nyapp::NyAppError::io(fmt::format("write {}: {}", temp.string(), done.error().message())));
        return std::unexpected(nyapp::NyAppError::io(fmt::format("rename {}: {}", path.string(), done.error().message())));
    }
    return {};
}

std::string next_id(char prefix)
{
    return fmt::format("{}{}-{}", prefix, history::unix_now_ms(), g_sequence.fetch_add(1));
}

std::expected<std::string, nyapp::NyAppError> validated_name(std::string_view value, std::string_view label)
{
    auto trimmed = base::trim(value);
    if (trimmed.empty())
        return std::unexpected(nyapp::NyAppError::invalid_parameter(fmt::format("{} must not be empty", label)));
    return std::string(trimmed);
}

BookmarkEntry const* find_entry(std::vector<BookmarkEntry> const& entries, std::string_view normalized_url)
{
    for (auto const& entry : entries)
        if (normalize_url(entry.url) == normalized_url)
            return &entry;
    return nullptr;
}

std::expected<AddedEntry, nyapp::NyAppError> add_entry(BookmarksSnapshot& snapshot, std::string_view url_in,
    std::optional<std::string> title, std::optional<std::string> group_id)
{
    auto url = std::string(base::trim(url_in));
    if (url.empty())
        return std::unexpected(nyapp::NyAppError::invalid_parameter("bookmark url must not be empty"));
    if (!is_valid_explicit_http_url(url))
        return std::unexpected(nyapp::NyAppError::invalid_parameter("bookmark url must be an http or https URL with a host"));
    if (auto const* existing = find_entry(snapshot.entries, normalize_url(url)))
        return AddedEntry { *existing, false };
    if (group_id && !has_group(snapshot, *group_id))
        return std::unexpected(group_not_found(*group_id));
    std::string stored_title;
    if (title) {
        stored_title = std::string(base::trim(*title));
    } else if (auto marker = url.find("://"); marker != std::string::npos) {
        auto rest = std::string_view(url).substr(marker + 3);
        stored_title = std::string(rest.substr(0, rest.find_first_of("/?")));
    } else {
        stored_title = url;
    }
    BookmarkEntry entry { next_id('b'), url, std::move(stored_title), std::move(group_id), history::unix_now_ms() };
    snapshot.entries.push_back(entry);
    return AddedEntry { std::move(entry), true };
}

std::expected<BookmarkEntry, nyapp::NyAppError> rename_entry_op(
    std::vector<BookmarkEntry>& entries, std::string_view id, std::string_view title)
{
    auto name = validated_name(title, "bookmark title");
    if (!name)
        return std::unexpected(name.error());
    auto found = std::ranges::find(entries, id, &BookmarkEntry::id);
    if (found == entries.end())
        return std::unexpected(entry_not_found(id));
    found->title = std::move(*name);
    return *found;
}

std::expected<BookmarkEntry, nyapp::NyAppError> move_entry_op(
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

std::expected<BookmarkGroup, nyapp::NyAppError> rename_group_op(
    std::vector<BookmarkGroup>& groups, std::string_view id, std::string_view name_in)
{
    auto name = validated_name(name_in, "group name");
    if (!name)
        return std::unexpected(name.error());
    if (std::ranges::any_of(groups, [&](auto const& group) { return group.id != id && group.name == *name; }))
        return std::unexpected(nyapp::NyAppError::invalid_parameter(fmt::format("group already exists: {}", *name)));
    auto found = std::ranges::find(groups, id, &BookmarkGroup::id);
    if (found == groups.end())
        return std::unexpected(group_not_found(id));
    found->name = std::move(*name);
    return *found;
}

std::expected<void, nyapp::NyAppError> delete_group_op(BookmarksSnapshot& snapshot, std::string_view id)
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

std::expected<void, nyapp::NyAppError> reorder_groups(
    std::vector<BookmarkGroup>& groups, std::vector<std::string> const& ordered_ids)
{
    std::vector<std::string> ids;
    for (auto const& group : groups)
        ids.push_back(group.id);
    if (!is_id_permutation(ids, ordered_ids))
        return std::unexpected(nyapp::NyAppError::invalid_parameter("orderedIds must be a permutation of all group ids"));
    std::map<std::string_view, std::size_t> position;
    for (std::size_t i = 0; i < ordered_ids.size(); ++i)
        position.emplace(ordered_ids[i], i);
    std::ranges::stable_sort(groups, {}, [&](BookmarkGroup const& group) { return position.at(group.id); });
    return {};
}

std::expected<void, nyapp::NyAppError> reorder_entries(std::vector<BookmarkEntry>& entries,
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
            nyapp::NyAppError::invalid_parameter("orderedIds must be a permutation of the group's bookmarks"));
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

std::expected<void, nyapp::NyAppError> set_bookmark_pinned(std::string const& id, bool pinned)
{
    if (auto changed = shell::runtime::set_pinned(shell::ShellPinTarget::bookmark(id), pinned); !changed)
        return std::unexpected(from_shell_error(changed.error()));
    if (auto dir = runtime_data_dir()) {
        std::optional<BookmarksSnapshot> loaded;
        {
            auto lock = store_lock();
            if (auto current = load(*dir))
                loaded = std::move(*current);
        }
        if (loaded)
            channel().send(std::move(*loaded));
    }
    return {};
}

std::optional<BookmarksSnapshot> snapshot()
{
    auto dir = runtime_data_dir();
    if (!dir)
        return std::nullopt;
    auto lock = store_lock();
    auto loaded = load(*dir);
    if (!loaded)
        return std::nullopt;
    return std::move(*loaded);
}

BookmarksView bookmarks_view(BookmarksSnapshot snapshot)
{
    BookmarksView view { std::move(snapshot), {} };
    if (auto pins = shell::runtime::pins()) {
        for (auto const& pin : *pins)
            if (pin.target.kind == shell::ShellPinTarget::Kind::Bookmark)
                view.pinned_ids.push_back(pin.target.key);
    }
    return view;
}

base::Broadcast<BookmarksSnapshot>& channel()
{
    static auto* changes = new base::Broadcast<BookmarksSnapshot>(32);
    return *changes;
}

void install_change_listener(std::function<void()> listener)
{
    std::lock_guard lock(g_listener_mutex);
    if (!listener_slot())
        listener_slot() = std::move(listener);
}

void notify_change_listener()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(g_listener_mutex);
        listener = listener_slot();
    }
    if (listener)
        listener();
}

std::expected<void, nyapp::NyAppError> change_store_with(std::filesystem::path const& data_dir,
    std::function<std::expected<void, nyapp::NyAppError>(BookmarksSnapshot&)> const& change)
{
    {
        auto lock = store_lock();
        auto loaded = load(data_dir);
        if (!loaded)
            return std::unexpected(loaded.error());
        if (auto changed = change(*loaded); !changed)
            return changed;
        loaded->version = FORMAT_VERSION;
        if (auto saved = save(data_dir, *loaded); !saved)
            return saved;
        channel().send(std::move(*loaded));
    }
    notify_change_listener();
    return {};
}

}
