#include <velmora/browser_shell/history.h>

#include <velmora/app_context/paths.h>
#include <velmora/base/channel.h>
#include <velmora/base/sqlite_statement.h>
#include <velmora/base/strings.h>
#include <velmora/base/thread.h>
#include <nlohmann/json.hpp>
#include <velmora/browser_shell/url_match.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace velmora::browser_shell::history {

namespace {

constexpr std::string_view LOG_TARGET = "velmora_browser_shell::history";

constexpr char const* SCHEMA = "PRAGMA journal_mode = WAL;"
                               "PRAGMA synchronous = NORMAL;"
                               "CREATE TABLE IF NOT EXISTS history ( id TEXT PRIMARY KEY NOT NULL, url TEXT NOT NULL, "
                               "normalized_url TEXT NOT NULL, title TEXT NOT NULL, visited_at_ms INTEGER NOT NULL );"
                               "CREATE INDEX IF NOT EXISTS history_visited_at ON history(visited_at_ms DESC);"
                               "CREATE INDEX IF NOT EXISTS history_normalized_url ON history(normalized_url, "
                               "visited_at_ms DESC);";

nyapp::NyAppError db_error(std::string_view message)
{
    return nyapp::NyAppError::runtime(fmt::format("browser history database: {}", message));
}

nyapp::NyAppError db_error(sqlite3* db)
{
    return db_error(db ? sqlite3_errmsg(db) : "out of memory");
}

// A statement of the history database: its failures are the connection's message.
class Statement : public base::sqlite::Statement {
public:
    Statement(sqlite3* db, std::string_view sql)
        : base::sqlite::Statement(db, sql)
        , m_db(db)
    {
    }

    // A row (true) or done (false).
    std::expected<bool, nyapp::NyAppError> step()
    {
        int const rc = base::sqlite::Statement::step();
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        return std::unexpected(db_error(m_db));
    }
    std::expected<void, nyapp::NyAppError> run()
    {
        auto stepped = step();
        if (!stepped)
            return std::unexpected(stepped.error());
        return {};
    }

private:
    sqlite3* m_db;
};

HistoryEntry entry_from(Statement const& row)
{
    auto at = row.integer(3);
    return { row.text(0), row.text(1), row.text(2), at < 0 ? 0 : static_cast<std::uint64_t>(at) };
}

std::int64_t clamp_i64(std::uint64_t value)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
}

std::expected<void, nyapp::NyAppError> exec(sqlite3* db, char const* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(db_error(db));
    return {};
}

std::optional<HistoryEntry> read_entry(sqlite3* db, std::string_view sql, std::string_view key,
    std::expected<void, nyapp::NyAppError>& status)
{
    Statement query(db, sql);
    query.bind(1, key);
    auto row = query.step();
    if (!row) {
        status = std::unexpected(row.error());
        return std::nullopt;
    }
    if (!*row)
        return std::nullopt;
    return entry_from(query);
}

// The host of a URL as written: after "://" up to the first "/" or "?".
std::string written_host(std::string_view url)
{
    auto marker = url.find("://");
    if (marker == std::string_view::npos)
        return std::string(url);
    auto rest = url.substr(marker + 3);
    return std::string(rest.substr(0, rest.find_first_of("/?")));
}

std::atomic<std::uint64_t> g_id_sequence { 0 };

struct RecordVisitJob {
    std::string url;
    std::string title;
    std::uint64_t visited_at_ms = 0;
};
struct UpdateTitleJob {
    std::string url;
    std::string title;
};
using Job = std::variant<RecordVisitJob, UpdateTitleJob>;

std::mutex g_resolver_mutex;
DataDirResolver& resolver_slot()
{
    static DataDirResolver resolver;
    return resolver;
}

std::optional<std::filesystem::path> worker_data_dir()
{
    DataDirResolver resolver;
    {
        std::lock_guard lock(g_resolver_mutex);
        resolver = resolver_slot();
    }
    if (resolver)
        return resolver();
    auto platform = nyapp::get_platform();
    if (!platform)
        return std::nullopt;
    return std::filesystem::path(platform->data_dir());
}

void run_worker(base::Receiver<Job> jobs)
{
    for (;;) {
        auto received = jobs.recv_for(std::chrono::hours(24));
        if (received.status == base::RecvStatus::Closed)
            return;
        if (received.status != base::RecvStatus::Received)
            continue;
        auto dir = worker_data_dir();
        if (!dir)
            continue;
        std::visit(
            [&](auto const& job) {
                using T = std::decay_t<decltype(job)>;
                if constexpr (std::is_same_v<T, RecordVisitJob>) {
                    if (auto done = record_visit_in(*dir, job.url, job.title, job.visited_at_ms); !done)
                        VELMORA_LOG_WARN(LOG_TARGET, "[BrowserHistory] record failed: {}", done.error().to_string());
                } else {
                    if (auto done = update_title_in(*dir, job.url, job.title); !done)
                        VELMORA_LOG_WARN(
                            LOG_TARGET, "[BrowserHistory] title update failed: {}", done.error().to_string());
                }
            },
            *received.value);
    }
}

base::Sender<Job>& worker()
{
    static base::Sender<Job> sender = [] {
        auto [tx, rx] = base::make_channel<Job>(std::nullopt);
        auto thread = base::Thread::spawn({ .name = "browser-history" },
            [rx = std::make_shared<base::Receiver<Job>>(std::move(rx))]() mutable { run_worker(std::move(*rx)); });
        if (!thread) {
            VELMORA_LOG_ERROR(LOG_TARGET, "spawn browser-history worker");
            std::abort();
        }
        thread->detach();
        return std::move(tx);
    }();
    return sender;
}

}

json::Value to_json(HistoryEntry const& entry)
{
    json::Value value = json::Value::object();
    value["id"] = entry.id;
    value["url"] = entry.url;
    value["title"] = entry.title;
    value["visitedAtMs"] = entry.visited_at_ms;
    return value;
}

json::Value to_json(HistoryWatchEvent const& event)
{
    json::Value value = json::Value::object();
    std::visit(
        [&](auto const& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, HistorySnapshotEvent>) {
                value["kind"] = "snapshot";
                value["entries"] = json::Value::array();
                for (auto const& entry : payload.entries)
                    value["entries"].push_back(to_json(entry));
            } else if constexpr (std::is_same_v<T, HistoryUpsertEvent>) {
                value["kind"] = "upsert";
                value["entry"] = to_json(payload.entry);
            } else {
                value["kind"] = "remove";
                value["id"] = payload.id;
            }
        },
        event);
    return value;
}

std::uint64_t unix_now_ms()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool is_recordable_url(std::string_view url)
{
    auto normalized = normalize_url(url);
    return normalized.starts_with("http://") || normalized.starts_with("https://");
}

void record_visit(std::string_view url, std::string_view title)
{
    auto trimmed = base::trim(url);
    if (!is_recordable_url(trimmed))
        return;
    (void)worker().try_send(RecordVisitJob { std::string(trimmed), std::string(title), unix_now_ms() });
}

void update_title(std::string_view url, std::string_view title)
{
    auto trimmed = base::trim(title);
    if (trimmed.empty() || !is_recordable_url(url))
        return;
    (void)worker().try_send(UpdateTitleJob { std::string(url), std::string(trimmed) });
}

std::unique_lock<std::mutex> store_lock()
{
    // Never destroyed: the history thread and watch streams may still take it while the
    // process's static objects go.
    static auto* lock = new std::mutex;
    return std::unique_lock(*lock);
}

void HistoryDb::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

std::filesystem::path database_path(std::filesystem::path const& data_dir)
{
    return app_context::app_state_file(data_dir, DATABASE_FILE);
}

std::expected<HistoryDb, nyapp::NyAppError> open(std::filesystem::path const& data_dir)
{
    auto path = database_path(data_dir);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(nyapp::NyAppError::io(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message())));
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    HistoryDb db(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(db_error(raw));
    sqlite3_extended_result_codes(raw, 1);
    if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK)
        return std::unexpected(db_error(raw));
    if (auto schema = exec(raw, SCHEMA); !schema)
        return std::unexpected(schema.error());
    return db;
}

std::expected<std::vector<HistoryEntry>, nyapp::NyAppError> load_from(HistoryDb const& db)
{
    Statement query(db.handle(),
        "SELECT id, url, title, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT ?1");
    query.bind(1, static_cast<std::int64_t>(HISTORY_LIMIT));
    std::vector<HistoryEntry> entries;
    for (;;) {
        auto row = query.step();
        if (!row)
            return std::unexpected(row.error());
        if (!*row)
            return entries;
        entries.push_back(entry_from(query));
    }
}

std::expected<std::vector<HistoryEntry>, nyapp::NyAppError> load(std::filesystem::path const& data_dir)
{
    auto db = open(data_dir);
    if (!db)
        return std::unexpected(db.error());
    return load_from(*db);
}

std::expected<std::uint64_t, nyapp::NyAppError> count_entries(HistoryDb const& db)
{
    Statement query(db.handle(), "SELECT COUNT(*) FROM history");
    auto row = query.step();
    if (!row)
        return std::unexpected(row.error());
    return *row ? static_cast<std::uint64_t>(query.integer(0)) : 0;
}

std::expected<bool, nyapp::NyAppError> remove_entry(std::filesystem::path const& data_dir, std::string const& id)
{
    auto lock = store_lock();
    auto db = open(data_dir);
    if (!db)
        return std::unexpected(db.error());
    Statement remove(db->handle(), "DELETE FROM history WHERE id = ?1");
    remove.bind(1, id);
    if (auto done = remove.run(); !done)
        return std::unexpected(done.error());
    if (sqlite3_changes(db->handle()) == 0)
        return false;
    channel().send(HistoryRemoveEvent { id });
    return true;
}

std::expected<void, nyapp::NyAppError> record_visit_in(
    std::filesystem::path const& data_dir, std::string_view url_in, std::string_view title, std::uint64_t at)
{
    auto url = base::trim(url_in);
    if (!is_recordable_url(url))
        return {};
    auto lock = store_lock();
    auto opened = open(data_dir);
    if (!opened)
        return std::unexpected(opened.error());
    sqlite3* db = opened->handle();
    if (auto begun = exec(db, "BEGIN DEFERRED"); !begun)
        return begun;
    struct Rollback {
        sqlite3* db;
        bool armed = true;
        ~Rollback()
        {
            if (armed)
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    } rollback { db };

    auto const norm = normalize_url(url);
    auto const t = std::string(base::trim(title));
    std::optional<std::string> merged_id;
    {
        Statement newest(db, "SELECT id, normalized_url, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1");
        auto row = newest.step();
        if (!row)
            return std::unexpected(row.error());
        if (*row && newest.text(1) == norm) {
            auto stored = newest.integer(2);
            auto const at_i = clamp_i64(at);
            std::int64_t diff = at_i > stored ? at_i - stored : 0;
            if (diff <= static_cast<std::int64_t>(REVISIT_WINDOW_MS))
                merged_id = newest.text(0);
        }
    }
    std::string affected;
    std::vector<std::string> pruned;
    if (merged_id) {
        affected = *merged_id;
        if (!t.empty()) {
            Statement update(db, "UPDATE history SET url = ?1, normalized_url = ?2, title = ?3, visited_at_ms = ?4 WHERE id = ?5");
            update.bind(1, url).bind(2, norm).bind(3, t).bind(4, clamp_i64(at)).bind(5, affected);
            if (auto done = update.run(); !done)
                return done;
        } else {
            Statement update(db, "UPDATE history SET url = ?1, normalized_url = ?2, visited_at_ms = ?3 WHERE id = ?4");
            update.bind(1, url).bind(2, norm).bind(3, clamp_i64(at)).bind(4, affected);
            if (auto done = update.run(); !done)
                return done;
        }
    } else {
        auto stored_title = t.empty() ? written_host(url) : t;
        affected = fmt::format("h{}-{}", unix_now_ms(), g_id_sequence.fetch_add(1));
        Statement insert(db, "INSERT INTO history (id, url, normalized_url, title, visited_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, affected).bind(2, url).bind(3, norm).bind(4, stored_title).bind(5, clamp_i64(at));
        if (auto done = insert.run(); !done)
            return done;
        Statement prune(db,
            "DELETE FROM history WHERE id IN ( SELECT id FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT -1 "
            "OFFSET ?1 ) RETURNING id");
        prune.bind(1, static_cast<std::int64_t>(HISTORY_LIMIT));
        for (;;) {
            auto row = prune.step();
            if (!row)
                return std::unexpected(row.error());
            if (!*row)
                break;
            pruned.push_back(prune.text(0));
        }
    }
    if (auto committed = exec(db, "COMMIT"); !committed)
        return committed;
    rollback.armed = false;

    auto& changes = channel();
    if (changes.receiver_count() == 0)
        return {};
    std::expected<void, nyapp::NyAppError> status;
    auto entry = read_entry(db, "SELECT id, url, title, visited_at_ms FROM history WHERE id = ?1", affected, status);
    if (!status)
        return status;
    if (entry)
        changes.send(HistoryUpsertEvent { std::move(*entry) });
    for (auto& id : pruned) {
        if (changes.receiver_count() == 0)
            break;
        changes.send(HistoryRemoveEvent { std::move(id) });
    }
    return {};
}

std::expected<void, nyapp::NyAppError> update_title_in(
    std::filesystem::path const& data_dir, std::string_view url, std::string_view title)
{
    auto lock = store_lock();
    auto opened = open(data_dir);
    if (!opened)
        return std::unexpected(opened.error());
    sqlite3* db = opened->handle();
    auto const norm = normalize_url(url);
    Statement update(db,
        "UPDATE history SET title = ?1 WHERE title <> ?1 AND id = ( SELECT id FROM history WHERE normalized_url = ?2 "
        "ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1 )");
    update.bind(1, title).bind(2, norm);
    if (auto done = update.run(); !done)
        return done;
    if (sqlite3_changes(db) == 0 || channel().receiver_count() == 0)
        return {};
    std::expected<void, nyapp::NyAppError> status;
    auto entry = read_entry(db,
        "SELECT id, url, title, visited_at_ms FROM history WHERE normalized_url = ?1 ORDER BY visited_at_ms DESC, rowid "
        "DESC LIMIT 1",
        norm, status);
    if (!status)
        return status;
    if (entry)
        channel().send(HistoryUpsertEvent { std::move(*entry) });
    return {};
}

std::expected<std::uint64_t, nyapp::NyAppError> clear_since_in(
    std::filesystem::path const& data_dir, std::optional<std::uint64_t> since_ms)
{
    auto lock = store_lock();
    auto opened = open(data_dir);
    if (!opened)
        return std::unexpected(opened.error());
    sqlite3* db = opened->handle();
    std::uint64_t removed = 0;
    if (since_ms) {
        Statement remove(db, "DELETE FROM history WHERE visited_at_ms >= ?1");
        remove.bind(1, clamp_i64(*since_ms));
        if (auto done = remove.run(); !done)
            return std::unexpected(done.error());
        removed = static_cast<std::uint64_t>(sqlite3_changes(db));
    } else {
        Statement remove(db, "DELETE FROM history");
        if (auto done = remove.run(); !done)
            return std::unexpected(done.error());
        removed = static_cast<std::uint64_t>(sqlite3_changes(db));
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    if (channel().receiver_count() > 0) {
        auto entries = load_from(*opened);
        if (!entries)
            return std::unexpected(entries.error());
        channel().send(HistorySnapshotEvent { std::move(*entries) });
    }
    return removed;
}

base::Broadcast<HistoryWatchEvent>& channel()
{
    static auto* changes = new base::Broadcast<HistoryWatchEvent>(32);
    return *changes;
}

void set_worker_data_dir_resolver(DataDirResolver resolver)
{
    std::lock_guard lock(g_resolver_mutex);
    resolver_slot() = std::move(resolver);
}

}
