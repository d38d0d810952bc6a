#pragma once

// One SQLite connection with a cache of prepared statements. A connection is used by one
// thread at a time (the store hands it to one transaction), so it is opened without SQLite's
// own per-connection mutex.

#include <velmora/base/files/sqlite_statement.h>
#include <velmora/kv/error.h>
#include <velmora/kv/store.h>

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmora::kv::detail {

// A failure of SQLite as a store error: "{context}: {SQLite's message}", or SQLite's message
// alone without a context.
Error engine_error(sqlite3* db, int code, std::string_view context);

class Connection;

// A prepared statement borrowed from a connection's cache (or owned, when the cached one is
// still running). Reset and unbound when it goes, so the cache never holds a running statement.
class Statement {
public:
    explicit Statement(sqlite3_stmt* cached)
        : m_statement(cached)
    {
    }
    explicit Statement(base::sqlite::Statement owned)
        : m_owned(std::move(owned))
        , m_statement(m_owned->get())
    {
    }
    Statement(Statement&& other) noexcept
        : m_owned(std::move(other.m_owned))
        , m_statement(std::exchange(other.m_statement, nullptr))
    {
    }
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    sqlite3_stmt* get() const { return m_statement; }
    // Binds text as a BLOB so that comparisons are byte by byte whatever the text holds.
    void bind_bytes(int index, std::string_view bytes) { base::sqlite::bind_bytes(m_statement, index, bytes); }
    // The same without a copy: the bytes must outlive the statement's use, up to its reset.
    void bind_borrowed_bytes(int index, std::string_view bytes)
    {
        base::sqlite::bind_bytes(m_statement, index, bytes, SQLITE_STATIC);
    }

private:
    std::optional<base::sqlite::Statement> m_owned;
    sqlite3_stmt* m_statement;
};

class Connection {
public:
    enum class Create : bool { No, Yes };

    // Failures do not name the file: the caller does.
    static std::expected<std::unique_ptr<Connection>, Error> open(std::filesystem::path const& path,
        Create create, Durability durability);
    ~Connection();
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    sqlite3* db() const { return m_db; }

    // How far the next commits travel (Durability); a connection opens with the store's.
    std::expected<void, Error> set_durability(Durability durability);

    // The cached statement for `sql`, prepared on first use.
    std::expected<Statement, Error> prepare(std::string const& sql);
    // The same for the text the parts make when joined, put together in a buffer the connection
    // keeps: a statement made on every read costs no allocation then.
    std::expected<Statement, Error> prepare_joined(std::initializer_list<std::string_view> parts);
    // A statement of the caller's own, for cursors that outlive one call.
    std::expected<base::sqlite::Statement, Error> prepare_owned(std::string const& sql);
    // Runs a statement that returns no rows worth reading.
    std::expected<void, Error> execute(std::string const& sql, std::string_view context);
    // Steps a statement once: a row (true), done (false) or the failure.
    std::expected<bool, Error> step(Statement const& statement, std::string_view context);

    Error error(int code, std::string_view context) const { return engine_error(m_db, code, context); }

    // The quoted SQL identifier of a store table found on this connection while the schema was
    // at `schema_version`, or null: tables come and go only with a change of the schema, which
    // changes its version.
    std::string const* known_table(std::string const& name, std::int64_t schema_version) const
    {
        if (schema_version != m_tables_schema_version)
            return nullptr;
        auto const found = m_tables.find(name);
        return found == m_tables.end() ? nullptr : &found->second;
    }
    void note_table(std::string const& name, std::string const& quoted_identifier, std::int64_t schema_version);

    // Finalizes every cached statement (before the connection closes or after a failure left
    // statements in an unknown state).
    void clear_cache();

private:
    explicit Connection(sqlite3* db)
        : m_db(db)
    {
    }

    sqlite3* m_db;
    std::unordered_map<std::string, base::sqlite::Statement> m_cache;
    std::string m_joined;
    std::unordered_map<std::string, std::string> m_tables; // store table name -> quoted identifier
    std::int64_t m_tables_schema_version = -1;
};

}
