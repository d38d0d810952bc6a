#include "connection.h"

#include <fmt/format.h>

namespace velmora::kv::detail {

namespace {

// How long a connection waits for a lock another process holds (this process serialises its
// own writers before they reach SQLite).
constexpr int BUSY_TIMEOUT_MS = 5000;

// Statements kept per connection; a store has a handful of tables with a few statements each.
constexpr std::size_t STATEMENT_CACHE_LIMIT = 64;

Error::Kind kind_of(int code)
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Error::Kind::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Error::Kind::Corrupt;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_PERM:
    case SQLITE_READONLY:
        return Error::Kind::Io;
    default:
        return Error::Kind::Engine;
    }
}

}

Error engine_error(sqlite3* db, int code, std::string_view context)
{
    // The connection's message is more precise ("no such table: x") but only describes the
    // latest failure on that connection.
    char const* message = db && sqlite3_extended_errcode(db) == code ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (context.empty())
        return Error(kind_of(code), message);
    return Error(kind_of(code), fmt::format("{}: {}", context, message));
}

Statement::~Statement()
{
    if (!m_statement)
        return;
    if (m_owned) {
        sqlite3_finalize(m_statement);
        return;
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

void Statement::bind_bytes(int index, std::string_view bytes)
{
    // A null pointer would bind SQL NULL; an empty key or value is a zero-length BLOB.
    static char const empty = 0;
    sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
}

std::string column_bytes(sqlite3_stmt* statement, int column)
{
    auto const* data = static_cast<char const*>(sqlite3_column_blob(statement, column));
    auto const size = sqlite3_column_bytes(statement, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::expected<std::unique_ptr<Connection>, Error> Connection::open(std::filesystem::path const& path,
    Create create, Durability durability)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create == Create::Yes)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int const code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // SQLite hands back a handle even when opening failed; the Connection closes it either way.
    std::unique_ptr<Connection> connection(new Connection(db));
    if (code != SQLITE_OK)
        return std::unexpected(engine_error(db, code, {}));
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // In WAL mode NORMAL syncs only at checkpoints: commits stay atomic but the latest may be
    // lost to a power failure. FULL syncs the log at every commit.
    auto const synchronous = durability == Durability::Flushed ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    if (auto set = connection->execute(synchronous, {}); !set)
        return std::unexpected(std::move(set).error());
    return connection;
}

Connection::~Connection()
{
    clear_cache();
    sqlite3_close_v2(m_db);
}

void Connection::clear_cache()
{
    for (auto& [sql, statement] : m_cache)
        sqlite3_finalize(statement);
    m_cache.clear();
}

std::expected<Statement, Error> Connection::prepare(std::string const& sql)
{
    if (auto const found = m_cache.find(sql); found != m_cache.end()) {
        // A cursor of the same table may still be walking it: give this use its own copy.
        if (!sqlite3_stmt_busy(found->second))
            return Statement(found->second, false);
        auto owned = prepare_owned(sql);
        if (!owned)
            return std::unexpected(std::move(owned).error());
        return Statement(*owned, true);
    }
    if (m_cache.size() >= STATEMENT_CACHE_LIMIT) {
        // Only idle statements are dropped; a busy one belongs to a running cursor's walk.
        std::erase_if(m_cache, [](auto const& entry) {
            if (sqlite3_stmt_busy(entry.second))
                return false;
            sqlite3_finalize(entry.second);
            return true;
        });
    }
    sqlite3_stmt* statement = nullptr;
    int const code = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
        &statement, nullptr);
    if (code != SQLITE_OK)
        return std::unexpected(error(code, "prepare statement"));
    m_cache.emplace(sql, statement);
    return Statement(statement, false);
}

std::expected<sqlite3_stmt*, Error> Connection::prepare_owned(std::string const& sql)
{
    sqlite3_stmt* statement = nullptr;
    int const code = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (code != SQLITE_OK)
        return std::unexpected(error(code, "prepare statement"));
    return statement;
}

std::expected<void, Error> Connection::execute(std::string const& sql, std::string_view context)
{
    auto statement = prepare(sql);
    if (!statement)
        return std::unexpected(std::move(statement).error());
    while (true) {
        auto row = step(*statement, context);
        if (!row)
            return std::unexpected(std::move(row).error());
        if (!*row)
            return {};
    }
}

std::expected<bool, Error> Connection::step(Statement const& statement, std::string_view context)
{
    int const code = sqlite3_step(statement.get());
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return std::unexpected(error(code, context));
}

}
