#pragma once

// One prepared SQLite statement, finalized when dropped, for every component of ours that keeps
// an SQLite database. Each caller turns the result codes into its own error. Header-only: only
// code that links SQLite includes it.
//
//   base::sqlite::Statement insert(db, "INSERT INTO t (k, n) VALUES (?1, ?2)");
//   insert.bind(1, key).bind(2, std::int64_t { 7 });
//   if (insert.step() != SQLITE_DONE) ...;

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::base::sqlite {

// Whether a result code (primary or extended) says the file is no database or a damaged one:
// the damage a store sets its file aside for (base::set_aside_damaged), where a busy or full
// disk is a failure to report.
constexpr bool is_damage(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// The bytes of a BLOB or text column; empty for NULL.
inline std::string column_bytes(sqlite3_stmt* statement, int column)
{
    auto const* data = static_cast<char const*>(sqlite3_column_blob(statement, column));
    auto const size = sqlite3_column_bytes(statement, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The text of a column (its bytes as SQLite stores them); empty for NULL.
inline std::string column_text(sqlite3_stmt* statement, int column)
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// Binds the bytes as a BLOB, so that comparisons are byte by byte whatever the text holds; an
// empty text is a zero-length BLOB, not NULL. SQLite copies the bytes unless the caller passes
// SQLITE_STATIC, keeping them alive and unchanged until the statement is reset or rebound.
inline int bind_bytes(sqlite3_stmt* statement, int index, std::string_view bytes,
    sqlite3_destructor_type lifetime = SQLITE_TRANSIENT)
{
    static char const empty = 0;
    return sqlite3_bind_blob64(statement, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), lifetime);
}

class Statement {
public:
    // Prepares `sql` on `db` (flags as sqlite3_prepare_v3 takes them); code() says how it went.
    Statement(sqlite3* db, std::string_view sql, unsigned flags = 0)
    {
        m_code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &m_statement, nullptr);
    }
    Statement(Statement&& other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr))
        , m_code(other.m_code)
    {
    }
    Statement& operator=(Statement&& other) noexcept
    {
        std::swap(m_statement, other.m_statement);
        std::swap(m_code, other.m_code);
        return *this;
    }
    ~Statement() { sqlite3_finalize(m_statement); }

    sqlite3_stmt* get() const { return m_statement; }
    // SQLITE_OK, or the first failure of the preparation or of a bind; after one, later binds
    // do nothing and step() answers it.
    int code() const { return m_code; }
    bool ok() const { return m_code == SQLITE_OK; }

    Statement& bind(int index, std::string_view text)
    {
        if (ok())
            m_code = sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        if (ok())
            m_code = sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or the failure.
    int step() { return ok() ? sqlite3_step(m_statement) : m_code; }

    std::string text(int column) const { return column_text(m_statement, column); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

}
