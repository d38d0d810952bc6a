#include "connection.h"

#include <velmora/base/try.h>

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
    char const* message = db && base::sqlite::last_error(db) == code ? base::sqlite::last_message(db) : base::sqlite::describe(code);
    if (context.empty())
        return Error(kind_of(code), message);
    return Error(kind_of(code), fmt::format("{}: {}", context, message));
}

Statement::~Statement()
{
    // An owned statement finalizes itself.
    if (!m_statement || m_owned)
        return;
    base::sqlite::reset(m_statement);
}

std::expected<std::unique_ptr<Connection>, Error> Connection::open(std::filesystem::path const& path,
    Create create, Durability durability)
{
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create == Create::Yes)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int const code = base::sqlite::open(path.c_str(), flags, &db);
    // SQLite hands back a handle even when opening failed; the Connection closes it either way.
    std::unique_ptr<Connection> connection(new Connection(db));
    if (code != SQLITE_OK)
        return std::unexpected(engine_error(db, code, {}));
    base::sqlite::use_extended_codes(db);
    base::sqlite::set_busy_timeout(db, BUSY_TIMEOUT_MS);
    VELMORA_TRY_VOID(connection->set_durability(durability));
    return connection;
}

std::expected<void, Error> Connection::set_durability(Durability durability)
{
    // In WAL mode NORMAL syncs only at checkpoints: commits stay atomic but the latest may be
    // lost to a power failure. FULL syncs the log at every commit (and with it every frame an
    // earlier NORMAL commit left in the log).
    auto const synchronous = durability == Durability::Flushed ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    return execute(synchronous, {});
}

Connection::~Connection()
{
    clear_cache();
    base::sqlite::close(m_db);
}

void Connection::clear_cache() { m_cache.clear(); }

void Connection::note_table(std::string const& name, std::string const& quoted_identifier, std::int64_t schema_version)
{
    if (schema_version != m_tables_schema_version) {
        m_tables.clear();
        m_tables_schema_version = schema_version;
    }
    m_tables.insert_or_assign(name, quoted_identifier);
}

std::expected<Statement, Error> Connection::prepare(std::string const& sql)
{
    if (auto const found = m_cache.find(sql); found != m_cache.end()) {
        // A cursor of the same table may still be walking it: give this use its own copy.
        if (!base::sqlite::is_busy(found->second.get()))
            return Statement(found->second.get());
        auto owned = VELMORA_TRY(prepare_owned(sql));
        return Statement(std::move(owned));
    }
    if (m_cache.size() >= STATEMENT_CACHE_LIMIT) {
        // Only idle statements are dropped; a busy one belongs to a running cursor's walk.
        std::erase_if(m_cache, [](auto const& entry) { return !base::sqlite::is_busy(entry.second.get()); });
    }
    base::sqlite::Statement statement(m_db, sql, SQLITE_PREPARE_PERSISTENT);
    if (!statement.ok())
        return std::unexpected(error(statement.code(), "prepare statement"));
    auto* const cached = statement.get();
    m_cache.emplace(sql, std::move(statement));
    return Statement(cached);
}

std::expected<Statement, Error> Connection::prepare_joined(std::initializer_list<std::string_view> parts)
{
    m_joined.clear();
    for (auto part : parts)
        m_joined.append(part);
    return prepare(m_joined);
}

std::expected<base::sqlite::Statement, Error> Connection::prepare_owned(std::string const& sql)
{
    base::sqlite::Statement statement(m_db, sql);
    if (!statement.ok())
        return std::unexpected(error(statement.code(), "prepare statement"));
    return statement;
}

std::expected<void, Error> Connection::execute(std::string const& sql, std::string_view context)
{
    auto statement = VELMORA_TRY(prepare(sql));
    while (true) {
        auto row = VELMORA_TRY(step(statement, context));
        if (!row)
            return {};
    }
}

std::expected<bool, Error> Connection::step(Statement const& statement, std::string_view context)
{
    int const code = base::sqlite::step(statement.get());
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return std::unexpected(error(code, context));
}

}
