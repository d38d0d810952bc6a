#pragma once

// The browser history: one SQLite database per installation ("browser-history.sqlite3" in the
// app state folder). Browsing only queues visits and title changes; the "browser-history"
// thread writes them. Readers and explicit deletions call the store directly, holding the
// store lock, each with a connection of its own. Changes are announced on one broadcast
// channel that the history watch stream forwards to the browser's pages.

#include <velmora/base/threads/broadcast.h>
#include <velmora/browser_shell/error.h>
#include <velmora/json/value.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace velmora::browser_shell::history {

inline constexpr std::string_view DATABASE_FILE = "browser-history.sqlite3";
// Rows kept, and rows a snapshot carries.
inline constexpr std::size_t HISTORY_LIMIT = 10000;
// A visit of the newest page again within this many milliseconds updates its row.
inline constexpr std::uint64_t REVISIT_WINDOW_MS = 5000;

struct HistoryEntry {
    std::string id;
    std::string url;
    std::string title;
    std::uint64_t visited_at_ms = 0;
    friend bool operator==(HistoryEntry const&, HistoryEntry const&) = default;
};
// {"id", "url", "title", "visitedAtMs"}
json::Value to_json(HistoryEntry const& entry);

struct HistorySnapshotEvent {
    std::vector<HistoryEntry> entries;
};
struct HistoryUpsertEvent {
    HistoryEntry entry;
};
struct HistoryRemoveEvent {
    std::string id;
};
using HistoryWatchEvent = std::variant<HistorySnapshotEvent, HistoryUpsertEvent, HistoryRemoveEvent>;
// {"kind": "snapshot" | "upsert" | "remove", then "entries" | "entry" | "id"}
json::Value to_json(HistoryWatchEvent const& event);

// Whether a visit of `url` is kept: its normalised form is http or https.
bool is_recordable_url(std::string_view url);

// Hooks for the browser tabs; they only queue work for the history thread and return.
void record_visit(std::string_view url, std::string_view title);
void update_title(std::string_view url, std::string_view title);

// Serialises every database access of the process.
std::unique_lock<std::mutex> store_lock();

// One open connection to the history database; closed when dropped.
class HistoryDb {
public:
    sqlite3* handle() const { return m_db.get(); }

private:
    friend std::expected<HistoryDb, BrowserShellError> open(std::filesystem::path const& data_dir);
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit HistoryDb(sqlite3* db) : m_db(db) { }
    std::unique_ptr<sqlite3, Closer> m_db;
};

std::filesystem::path database_path(std::filesystem::path const& data_dir);
// These five expect the caller to hold the store lock.
std::expected<HistoryDb, BrowserShellError> open(std::filesystem::path const& data_dir);
std::expected<std::vector<HistoryEntry>, BrowserShellError> load(std::filesystem::path const& data_dir);
// The rows of the data directory's database, through the store's own connection, which sets a
// database found damaged aside as every read of it does.
std::expected<std::uint64_t, BrowserShellError> count_entries_in(std::filesystem::path const& data_dir);
// The rest take the store lock themselves.
// Deletes one entry by id; false when there was none. Sends the removal on the channel.
std::expected<bool, BrowserShellError> remove_entry(std::filesystem::path const& data_dir, std::string const& id);
// The two writes of the history thread, as it performs them.
std::expected<void, BrowserShellError> record_visit_in(
    std::filesystem::path const& data_dir, std::string_view url, std::string_view title, std::uint64_t visited_at_ms);
std::expected<void, BrowserShellError> update_title_in(
    std::filesystem::path const& data_dir, std::string_view url, std::string_view title);

// Takes the store lock itself. Without a bound removes every row and truncates the log; with
// one, the rows visited at or after it. Watchers get a fresh snapshot. Returns the rows removed.
std::expected<std::uint64_t, BrowserShellError> clear_since_in(
    std::filesystem::path const& data_dir, std::optional<std::uint64_t> since_ms);

// The change channel: 32 events deep; slower watchers are told they lagged.
base::Broadcast<HistoryWatchEvent>& channel();

// Where the history thread writes: the installed platform's data directory, nothing while
// none is installed. Tests point it elsewhere.
using DataDirResolver = std::function<std::optional<std::filesystem::path>()>;
void set_worker_data_dir_resolver(DataDirResolver resolver);

std::uint64_t unix_now_ms();

}
