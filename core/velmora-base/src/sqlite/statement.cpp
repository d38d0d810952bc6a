/*
 * Wraps the SQLite C interface in thin free functions and a move-only owner of one prepared
 * statement. The free functions hand back SQLite's own result codes or values, while Statement
 * remembers the code of its preparation and bindings. Calls to bind() can be chained and checked
 * once, because step() returns an earlier failure instead of running.
 */
#include <velmora/base/sqlite_statement.h>

#include <utility>

namespace velmora::base::sqlite {

int open(char const* path, int flags, sqlite3** db) { return sqlite3_open_v2(path, db, flags, nullptr); }

// With statements still unfinalized, SQLite keeps the connection alive until the last of them is
// finalized.
void close(sqlite3* db) { sqlite3_close_v2(db); }

void use_extended_codes(sqlite3* db) { sqlite3_extended_result_codes(db, 1); }

int set_busy_timeout(sqlite3* db, int milliseconds) { return sqlite3_busy_timeout(db, milliseconds); }

int execute(sqlite3* db, char const* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

int last_error(sqlite3* db) { return sqlite3_extended_errcode(db); }

char const* last_message(sqlite3* db) { return sqlite3_errmsg(db); }

char const* describe(int code) { return sqlite3_errstr(code); }

std::int64_t changes(sqlite3* db) { return sqlite3_changes64(db); }

bool in_autocommit(sqlite3* db) { return sqlite3_get_autocommit(db) != 0; }

int step(sqlite3_stmt* statement) { return sqlite3_step(statement); }

void reset(sqlite3_stmt* statement)
{
    // Resetting alone keeps the bound values, so the bindings are cleared as well and the next use
    // starts with NULL parameters.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

bool is_busy(sqlite3_stmt* statement) { return sqlite3_stmt_busy(statement) != 0; }

sqlite3* database_of(sqlite3_stmt* statement) { return sqlite3_db_handle(statement); }

int bind_text(sqlite3_stmt* statement, int index, std::string_view text)
{
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int bind_integer(sqlite3_stmt* statement, int index, std::int64_t value) { return sqlite3_bind_int64(statement, index, value); }

int bind_bytes(sqlite3_stmt* statement, int index, std::string_view bytes, sqlite3_destructor_type lifetime)
{
    static char const empty = 0;
    // SQLite binds NULL when given a null pointer, so an empty view points at a static byte
    // instead and is stored as a zero-length blob.
    return sqlite3_bind_blob64(statement, index, bytes.empty() ? &empty : bytes.data(), bytes.size(), lifetime);
}

std::int64_t column_integer(sqlite3_stmt* statement, int column) { return sqlite3_column_int64(statement, column); }

std::string column_bytes(sqlite3_stmt* statement, int column)
{
    // The blob is fetched before its size, since fetching may convert the value. NULL and a
    // zero-length blob both come back as an empty string.
    auto const* data = static_cast<char const*>(sqlite3_column_blob(statement, column));
    auto const size = sqlite3_column_bytes(statement, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string column_text(sqlite3_stmt* statement, int column)
{
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
    // The size is asked for after the text, so it counts the converted UTF-8 bytes, and embedded
    // zero bytes are kept.
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

Statement::Statement(sqlite3* db, std::string_view sql, unsigned flags)
{
    // The length is passed along, so sql needs no terminating zero. If preparation fails,
    // m_statement stays null and m_code says why.
    m_code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &m_statement, nullptr);
}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
    , m_code(other.m_code)
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Swapping leaves the old statement with other, whose destructor finalizes it.
    std::swap(m_statement, other.m_statement);
    std::swap(m_code, other.m_code);
    return *this;
}

Statement::~Statement() { sqlite3_finalize(m_statement); }

Statement& Statement::bind(int index, std::string_view text)
{
    if (ok())
        m_code = bind_text(m_statement, index, text);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (ok())
        m_code = bind_integer(m_statement, index, value);
    return *this;
}

// The result is not stored in m_code, so a row or an error from one step does not block the next.
int Statement::step() { return ok() ? sqlite3_step(m_statement) : m_code; }

}
