#include <velmora/browser_shell/history.h>

#include <velmora/app_context/paths.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/threads/channel.h>
#include <velmora/base/files/sqlite_statement.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <nlohmann/json.hpp>
#include <velmora/base/try.h>
#include <velmora/browser_shell/url_match.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

BrowserShellError db_error(std::string_view message)
{
    return BrowserShellError::runtime(fmt::format("browser history database: {}", message));
}

// The damage the latest failure of this thread met in a database file, for the store to set
// the file aside; a busy or full disk is no damage and stays a failure.
thread_local std::optional<std::string> t_damage;

BrowserShellError db_error(sqlite3* db)
{
    if (db && base::sqlite::is_damage(base::sqlite::last_error(db)))
        t_damage = base::sqlite::last_message(db);
    return db_error(db ? base::sqlite::last_message(db) : "out of memory");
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
    std::expected<bool, BrowserShellError> step()
    {
        int const rc = base::sqlite::Statement::step();
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        return std::unexpected(db_error(m_db));
    }
    std::expected<void, BrowserShellError> run()
    {
        auto stepped = step();
        VELMORA_TRY_VOID(stepped);
        return {};
    }

private:
    sqlite3* m_db;
};

template <typename Row>
HistoryEntry entry_from(Row const& row)
{
    auto at = row.integer(3);
    return { row.text(0), row.text(1), row.text(2), at < 0 ? 0 : static_cast<std::uint64_t>(at) };
}

// The rows a snapshot carries, newest first, from the snapshot query on a connection.
template <typename Query>
std::expected<std::vector<HistoryEntry>, BrowserShellError> snapshot_rows(Query& query)
{
    query.bind(1, static_cast<std::int64_t>(HISTORY_LIMIT));
    std::vector<HistoryEntry> entries;
    for (;;) {
        auto row = VELMORA_TRY(query.step());
        if (!row)
            return entries;
        entries.push_back(entry_from(query));
    }
}

std::int64_t clamp_i64(std::uint64_t value)
{
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > max ? max : value);
}

std::expected<void, BrowserShellError> exec(sqlite3* db, char const* sql)
{
    if (base::sqlite::execute(db, sql) != SQLITE_OK)
        return std::unexpected(db_error(db));
    return {};
}

// The host of a URL as written: after "://" up to the first "/" or "?", without the user name
// and password before it, which a page puts there to read as another site
// ("http://bank.example:secure@evil.example/" is evil.example's).
std::string written_host(std::string_view url)
{
    auto marker = url.find("://");
    if (marker == std::string_view::npos)
        return std::string(url);
    auto rest = url.substr(marker + 3);
    auto host = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    return std::string(host);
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

// The history thread and the way to it. When the process exits, the way is closed and the thread
// joined once it has written what was still queued. Detached, it was cut off with visits queued,
// and raced the exit's teardown of what it reads (it crashed in the platform's). Made on the
// first visit, after the platform, so that it goes first.
class Worker {
public:
    Worker()
    {
        // The resolver is read by the thread: made before this, it goes after the join.
        (void)resolver_slot();
        auto [tx, rx] = base::make_channel<Job>(std::nullopt);
        m_thread = base::Thread::spawn({ .name = "browser-history" },
            [rx = std::make_shared<base::Receiver<Job>>(std::move(rx))]() mutable { run_worker(std::move(*rx)); });
        if (!m_thread) {
            VELMORA_LOG_ERROR(LOG_TARGET, "spawn browser-history worker");
            std::abort();
        }
        m_jobs.emplace(std::move(tx));
    }
    ~Worker()
    {
        m_jobs.reset();
        m_thread->join();
    }
    Worker(Worker const&) = delete;
    Worker& operator=(Worker const&) = delete;

    base::Sender<Job>& jobs() { return *m_jobs; }

private:
    std::optional<base::Sender<Job>> m_jobs;
    std::unique_ptr<base::Thread> m_thread;
};

base::Sender<Job>& worker()
{
    static Worker worker;
    return worker.jobs();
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

void HistoryDb::Closer::operator()(sqlite3* db) const { base::sqlite::close(db); }

std::filesystem::path database_path(std::filesystem::path const& data_dir)
{
    return app_context::app_state_file(data_dir, DATABASE_FILE);
}

namespace {

// The copy of the database the store last set aside, until a page has been told of it.
base::SetAsideNotice g_set_aside { base::DamagedStore::History };

// Sets the damaged database aside under a name of its own, logged and noted for the History
// page.
std::expected<void, BrowserShellError> set_aside(std::filesystem::path const& path, std::string const& why)
{
    auto aside = base::set_aside_damaged(path, why, "starting a fresh history", g_set_aside);
    if (!aside)
        return std::unexpected(BrowserShellError::io(aside.error()));
    VELMORA_LOG_ERROR(LOG_TARGET, "[BrowserHistory] {}", aside->line);
    return {};
}

// A FIFO, folder or link in the database's place is set aside the same way, before anything
// opens it: a FIFO would block the open, the others fail every visit.
std::expected<void, BrowserShellError> set_aside_wrong_kind(std::filesystem::path const& path)
{
    auto aside = base::set_aside_wrong_kind(path, base::EntryKind::File, "starting a fresh history", g_set_aside);
    if (!aside)
        return std::unexpected(BrowserShellError::io(aside.error()));
    if (*aside)
        VELMORA_LOG_ERROR(LOG_TARGET, "[BrowserHistory] {}", (*aside)->line);
    return {};
}

// The database file, there before SQLite opens it and the owner's alone: SQLite makes a new file
// 0644 under the usual umask and gives its log and index the file's own mode. A file an earlier
// version made wider, and its log and index, are narrowed.
std::expected<void, BrowserShellError> make_private(std::filesystem::path const& path)
{
    // A link here leads to a file of the person's own (set_aside_wrong_kind let it stand).
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(BrowserShellError::io(fmt::format("open {}: {}", path.string(), std::strerror(errno))));
    struct stat info { };
    bool const narrowed = ::fstat(fd, &info) == 0 && ((info.st_mode & 077) == 0 || ::fchmod(fd, info.st_mode & 0700) == 0);
    int const error = errno;
    ::close(fd);
    if (!narrowed)
        return std::unexpected(BrowserShellError::io(fmt::format("chmod {}: {}", path.string(), std::strerror(error))));
    for (auto const* companion : { "-wal", "-shm" }) {
        auto const other = path.string() + companion;
        if (::stat(other.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            ::chmod(other.c_str(), info.st_mode & 0700);
    }
    return {};
}

// Opens the database file (creating its folder) and runs the schema batch; the caller owns the
// handle it answers. A file that is no database, or a damaged one, is set aside (never over an
// earlier copy) and a fresh database is made in its place: history is not worth being locked
// out of every visit to come.
std::expected<sqlite3*, BrowserShellError> open_connection(std::filesystem::path const& path)
{
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(BrowserShellError::io(fmt::format("mkdir {}: {}", path.parent_path().string(), ec.message())));
    }
    VELMORA_TRY_VOID(set_aside_wrong_kind(path));
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::History, path, base::EntryKind::File))
        return std::unexpected(BrowserShellError::io(*refused));
    for (int attempt = 0;; ++attempt) {
        VELMORA_TRY_VOID(make_private(path));
        sqlite3* raw = nullptr;
        int rc = base::sqlite::open(path.c_str(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, &raw);
        auto fail = [raw] {
            auto error = db_error(raw);
            base::sqlite::close(raw);
            return std::unexpected(std::move(error));
        };
        if (rc != SQLITE_OK)
            return fail();
        base::sqlite::use_extended_codes(raw);
        if (base::sqlite::set_busy_timeout(raw, 5000) == SQLITE_OK && exec(raw, SCHEMA))
            return raw;
        if (attempt > 0 || !base::sqlite::is_damage(base::sqlite::last_error(raw)))
            return fail();
        auto const why = std::string(base::sqlite::last_message(raw));
        base::sqlite::close(raw);
        VELMORA_TRY_VOID(set_aside(path, why));
    }
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(FileIdentity const&, FileIdentity const&) = default;
};

std::optional<FileIdentity> identity_of(std::filesystem::path const& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity { status.st_dev, status.st_ino };
}

// One use of a kept statement: it is reset and unbound when the use ends, so that no statement
// of the kept connection stays running between calls (a running read holds back checkpoints).
class Use {
public:
    explicit Use(base::sqlite::Statement const& statement)
        : m_statement(statement.get())
    {
    }
    Use(Use const&) = delete;
    Use& operator=(Use const&) = delete;
    ~Use() { base::sqlite::reset(m_statement); }

    Use& bind(int index, std::string_view text)
    {
        if (m_code == SQLITE_OK)
            m_code = base::sqlite::bind_text(m_statement, index, text);
        return *this;
    }
    Use& bind(int index, std::int64_t value)
    {
        if (m_code == SQLITE_OK)
            m_code = base::sqlite::bind_integer(m_statement, index, value);
        return *this;
    }
    // A row (true) or done (false).
    std::expected<bool, BrowserShellError> step()
    {
        int const rc = m_code == SQLITE_OK ? base::sqlite::step(m_statement) : m_code;
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        return std::unexpected(db_error(base::sqlite::database_of(m_statement)));
    }
    std::expected<void, BrowserShellError> run()
    {
        auto stepped = step();
        VELMORA_TRY_VOID(stepped);
        return {};
    }
    std::string text(int column) const { return base::sqlite::column_text(m_statement, column); }
    std::int64_t integer(int column) const { return base::sqlite::column_integer(m_statement, column); }

private:
    sqlite3_stmt* m_statement;
    int m_code = SQLITE_OK;
};

constexpr char const* SELECT_NEWEST
    = "SELECT id, normalized_url, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1";
constexpr char const* INSERT_VISIT
    = "INSERT INTO history (id, url, normalized_url, title, visited_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr char const* MERGE_VISIT_TITLED
    = "UPDATE history SET url = ?1, normalized_url = ?2, title = ?3, visited_at_ms = ?4 WHERE id = ?5";
constexpr char const* MERGE_VISIT = "UPDATE history SET url = ?1, normalized_url = ?2, visited_at_ms = ?3 WHERE id = ?4";
// The rows past the newest HISTORY_LIMIT are the oldest ones, taken from the old end of the
// time index: the cost is that of the rows removed, not of the rows kept.
constexpr char const* PRUNE_OLDEST = "DELETE FROM history WHERE id IN ( SELECT id FROM history ORDER BY visited_at_ms ASC, "
                                     "rowid ASC LIMIT ?1 ) RETURNING id";
constexpr char const* SELECT_BY_ID = "SELECT id, url, title, visited_at_ms FROM history WHERE id = ?1";
constexpr char const* RETITLE = "UPDATE history SET title = ?1 WHERE title <> ?1 AND id = ( SELECT id FROM history WHERE "
                                "normalized_url = ?2 ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1 )";
constexpr char const* SELECT_NEWEST_OF_PAGE = "SELECT id, url, title, visited_at_ms FROM history WHERE normalized_url = ?1 "
                                              "ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1";
constexpr char const* SELECT_SNAPSHOT
    = "SELECT id, url, title, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT ?1";
constexpr char const* COUNT_ROWS = "SELECT COUNT(*) FROM history";
constexpr char const* DATA_VERSION = "PRAGMA data_version";
constexpr char const* REMOVE_BY_ID = "DELETE FROM history WHERE id = ?1";

// The connection the store keeps for its database from its first use on, with its statements
// prepared once: a connection opened per call pays the schema batch, and its close a
// checkpoint, on every visit. Used only under the store lock.
class KeptStore {
public:
    static std::expected<std::unique_ptr<KeptStore>, BrowserShellError> open(std::filesystem::path const& path)
    {
        auto raw = VELMORA_TRY(open_connection(path));
        std::unique_ptr<KeptStore> kept(new KeptStore(path, raw));
        for (auto const* statement : { &kept->newest, &kept->insert, &kept->merge_titled, &kept->merge, &kept->prune,
                 &kept->by_id, &kept->retitle, &kept->newest_of_page, &kept->snapshot, &kept->count, &kept->data_version,
                 &kept->remove })
            if (!statement->ok())
                return std::unexpected(db_error(raw));
        kept->identity = identity_of(path);
        return kept;
    }

    // Whether this connection is the one for `path`: the same file (not one removed and made
    // again), in the process that opened it.
    bool serves(std::filesystem::path const& path) const
    {
        return this->path == path && identity && identity_of(path) == identity;
    }

    // The rows of the table. Counted once, then kept by the writes of this connection; counted
    // again when another connection has changed the file since.
    std::expected<std::uint64_t, BrowserShellError> row_count()
    {
        Use version(data_version);
        auto row = VELMORA_TRY(version.step());
        auto const seen = row ? version.integer(0) : 0;
        if (rows && seen == rows_at_version)
            return *rows;
        Use counting(count);
        auto counted = VELMORA_TRY(counting.step());
        rows = counted ? static_cast<std::uint64_t>(counting.integer(0)) : 0;
        rows_at_version = seen;
        return *rows;
    }

    std::filesystem::path const path;
    pid_t const pid = ::getpid();
    std::optional<FileIdentity> identity;
    // Declared before the statements, so that they are finalized before it closes.
    base::sqlite::Database const db;
    base::sqlite::Statement newest, insert, merge_titled, merge, prune, by_id, retitle, newest_of_page, snapshot, count,
        data_version, remove;
    std::optional<std::uint64_t> rows;
    std::int64_t rows_at_version = 0;

private:
    KeptStore(std::filesystem::path path, sqlite3* raw)
        : path(std::move(path))
        , db(raw)
        , newest(raw, SELECT_NEWEST, SQLITE_PREPARE_PERSISTENT)
        , insert(raw, INSERT_VISIT, SQLITE_PREPARE_PERSISTENT)
        , merge_titled(raw, MERGE_VISIT_TITLED, SQLITE_PREPARE_PERSISTENT)
        , merge(raw, MERGE_VISIT, SQLITE_PREPARE_PERSISTENT)
        , prune(raw, PRUNE_OLDEST, SQLITE_PREPARE_PERSISTENT)
        , by_id(raw, SELECT_BY_ID, SQLITE_PREPARE_PERSISTENT)
        , retitle(raw, RETITLE, SQLITE_PREPARE_PERSISTENT)
        , newest_of_page(raw, SELECT_NEWEST_OF_PAGE, SQLITE_PREPARE_PERSISTENT)
        , snapshot(raw, SELECT_SNAPSHOT, SQLITE_PREPARE_PERSISTENT)
        , count(raw, COUNT_ROWS, SQLITE_PREPARE_PERSISTENT)
        , data_version(raw, DATA_VERSION, SQLITE_PREPARE_PERSISTENT)
        , remove(raw, REMOVE_BY_ID, SQLITE_PREPARE_PERSISTENT)
    {
    }
};

// Never destroyed: the history thread may still write while the static objects go.
KeptStore* g_kept = nullptr;

// The kept connection for the database of `data_dir`, opened on first use and again when the
// store is pointed at another folder or its file was replaced. The caller holds the store lock.
std::expected<KeptStore*, BrowserShellError> kept_store(std::filesystem::path const& data_dir)
{
    // A forked child neither uses nor closes the connection of its parent (SQLite's locks
    // belong to the process that took them): it opens its own and leaves that one be.
    if (g_kept && g_kept->pid != ::getpid())
        g_kept = nullptr;
    auto path = database_path(data_dir);
    if (g_kept && g_kept->serves(path))
        return g_kept;
    delete std::exchange(g_kept, nullptr);
    auto opened = VELMORA_TRY(KeptStore::open(path));
    g_kept = opened.release();
    return g_kept;
}

// Runs `op` on the kept connection. Damage met past the first page, which opening never reads,
// shows only at a later read or write: the kept connection is closed, the file set aside, and
// `op` runs once more on a fresh database, so that the History page is not broken for good.
template <typename Op>
auto on_kept_store(std::filesystem::path const& data_dir, Op&& op) -> decltype(op(std::declval<KeptStore&>()))
{
    using Result = decltype(op(std::declval<KeptStore&>()));
    for (int attempt = 0;; ++attempt) {
        t_damage.reset();
        auto kept = kept_store(data_dir);
        auto done = kept ? op(**kept) : Result(std::unexpected(std::move(kept).error()));
        if (done || !t_damage || attempt > 0)
            return done;
        auto const why = *std::exchange(t_damage, std::nullopt);
        delete std::exchange(g_kept, nullptr);
        if (auto aside = set_aside(database_path(data_dir), why); !aside)
            return Result(std::unexpected(std::move(aside).error()));
    }
}

// Runs a transaction's statements; rolls back and forgets the counted rows unless committed.
class Transaction {
public:
    explicit Transaction(KeptStore& kept)
        : m_kept(kept)
    {
    }
    Transaction(Transaction const&) = delete;
    Transaction& operator=(Transaction const&) = delete;
    ~Transaction()
    {
        if (m_open) {
            base::sqlite::execute(m_kept.db.get(), "ROLLBACK");
            m_kept.rows.reset();
        }
    }
    std::expected<void, BrowserShellError> begin()
    {
        auto begun = exec(m_kept.db.get(), "BEGIN DEFERRED");
        m_open = begun.has_value();
        return begun;
    }
    std::expected<void, BrowserShellError> commit()
    {
        auto committed = exec(m_kept.db.get(), "COMMIT");
        if (committed)
            m_open = false;
        return committed;
    }

private:
    KeptStore& m_kept;
    bool m_open = false;
};

std::expected<std::vector<HistoryEntry>, BrowserShellError> snapshot_of(KeptStore& kept)
{
    Use query(kept.snapshot);
    return snapshot_rows(query);
}

// Sends the row of `statement` (bound to `key`), if there is one, as an upsert.
std::expected<void, BrowserShellError> announce_row(base::sqlite::Statement const& statement, std::string_view key)
{
    Use query(statement);
    query.bind(1, key);
    auto row = VELMORA_TRY(query.step());
    if (row)
        channel().send(HistoryUpsertEvent { entry_from(query) });
    return {};
}

}


std::expected<HistoryDb, BrowserShellError> open(std::filesystem::path const& data_dir)
{
    auto raw = VELMORA_TRY(open_connection(database_path(data_dir)));
    return HistoryDb(raw);
}

std::expected<std::vector<HistoryEntry>, BrowserShellError> load(std::filesystem::path const& data_dir)
{
    return on_kept_store(data_dir, [](KeptStore& kept) { return snapshot_of(kept); });
}

std::expected<std::uint64_t, BrowserShellError> count_entries_in(std::filesystem::path const& data_dir)
{
    return on_kept_store(data_dir, [](KeptStore& kept) { return kept.row_count(); });
}

std::expected<bool, BrowserShellError> remove_entry(std::filesystem::path const& data_dir, std::string const& id)
{
    auto lock = store_lock();
    return on_kept_store(data_dir, [&](KeptStore& kept) -> std::expected<bool, BrowserShellError> {
        kept.rows.reset();
        Use remove(kept.remove);
        remove.bind(1, id);
        VELMORA_TRY_VOID(remove.run());
        if (base::sqlite::changes(kept.db.get()) == 0)
            return false;
        channel().send(HistoryRemoveEvent { id });
        return true;
    });
}

std::expected<void, BrowserShellError> record_visit_in(
    std::filesystem::path const& data_dir, std::string_view url_in, std::string_view title, std::uint64_t at)
{
    auto url = base::trim(url_in);
    if (!is_recordable_url(url))
        return {};
    auto lock = store_lock();
    return on_kept_store(data_dir, [&](KeptStore& kept) -> std::expected<void, BrowserShellError> {
        Transaction transaction(kept);
        if (auto begun = transaction.begin(); !begun)
            return begun;

        auto const norm = normalize_url(url);
        auto const t = std::string(base::trim(title));
        std::optional<std::string> merged_id;
        {
            Use newest(kept.newest);
            auto row = VELMORA_TRY(newest.step());
            if (row && newest.text(1) == norm) {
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
                Use update(kept.merge_titled);
                update.bind(1, url).bind(2, norm).bind(3, t).bind(4, clamp_i64(at)).bind(5, affected);
                if (auto done = update.run(); !done)
                    return done;
            } else {
                Use update(kept.merge);
                update.bind(1, url).bind(2, norm).bind(3, clamp_i64(at)).bind(4, affected);
                if (auto done = update.run(); !done)
                    return done;
            }
        } else {
            auto rows = VELMORA_TRY(kept.row_count());
            auto stored_title = t.empty() ? written_host(url) : t;
            affected = fmt::format("h{}-{}", unix_now_ms(), g_id_sequence.fetch_add(1));
            {
                Use insert(kept.insert);
                insert.bind(1, affected).bind(2, url).bind(3, norm).bind(4, stored_title).bind(5, clamp_i64(at));
                if (auto done = insert.run(); !done)
                    return done;
            }
            kept.rows = rows + 1;
            if (*kept.rows > HISTORY_LIMIT) {
                Use prune(kept.prune);
                prune.bind(1, static_cast<std::int64_t>(*kept.rows - HISTORY_LIMIT));
                for (;;) {
                    auto row = VELMORA_TRY(prune.step());
                    if (!row)
                        break;
                    pruned.push_back(prune.text(0));
                }
                kept.rows = HISTORY_LIMIT;
            }
        }
        if (auto committed = transaction.commit(); !committed)
            return committed;

        auto& changes = channel();
        if (changes.receiver_count() == 0)
            return {};
        if (auto announced = announce_row(kept.by_id, affected); !announced)
            return announced;
        for (auto& id : pruned) {
            if (changes.receiver_count() == 0)
                break;
            changes.send(HistoryRemoveEvent { std::move(id) });
        }
        return {};
    });
}

std::expected<void, BrowserShellError> update_title_in(
    std::filesystem::path const& data_dir, std::string_view url, std::string_view title)
{
    auto lock = store_lock();
    return on_kept_store(data_dir, [&](KeptStore& kept) -> std::expected<void, BrowserShellError> {
        auto const norm = normalize_url(url);
        {
            Use update(kept.retitle);
            update.bind(1, title).bind(2, norm);
            if (auto done = update.run(); !done)
                return done;
        }
        if (base::sqlite::changes(kept.db.get()) == 0 || channel().receiver_count() == 0)
            return {};
        return announce_row(kept.newest_of_page, norm);
    });
}

std::expected<std::uint64_t, BrowserShellError> clear_since_in(
    std::filesystem::path const& data_dir, std::optional<std::uint64_t> since_ms)
{
    auto lock = store_lock();
    return on_kept_store(data_dir, [&](KeptStore& kept) -> std::expected<std::uint64_t, BrowserShellError> {
        sqlite3* db = kept.db.get();
        kept.rows.reset();
        std::uint64_t removed = 0;
        if (since_ms) {
            Statement remove(db, "DELETE FROM history WHERE visited_at_ms >= ?1");
            remove.bind(1, clamp_i64(*since_ms));
            VELMORA_TRY_VOID(remove.run());
            removed = static_cast<std::uint64_t>(base::sqlite::changes(db));
        } else {
            Statement remove(db, "DELETE FROM history");
            VELMORA_TRY_VOID(remove.run());
            removed = static_cast<std::uint64_t>(base::sqlite::changes(db));
            base::sqlite::execute(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        }
        if (channel().receiver_count() > 0) {
            auto entries = VELMORA_TRY(snapshot_of(kept));
            channel().send(HistorySnapshotEvent { std::move(entries) });
        }
        return removed;
    });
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
