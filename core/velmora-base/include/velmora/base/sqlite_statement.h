#pragma once

// SQLite for every component of ours that keeps a database: a connection's calls, one prepared
// statement finalized when dropped, and the calls on a statement a component keeps itself. Each
// caller turns the result codes into its own error. Every call to SQLite is made in this
// wrapper's one object (library velmora-base-sqlite), none in its users', so that what reaches
// SQLite is seen in one place.
//
//   base::sqlite::Statement insert(db, "INSERT INTO t (k, n) VALUES (?1, ?2)");
//   insert.bind(1, key).bind(2, std::int64_t { 7 });
//   if (insert.step() != SQLITE_DONE) ...;

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::base::sqlite {

// Whether a result code (primary or extended) says the file is no database or a damaged one:
// the damage a store sets its file aside for (base::set_aside_damaged), where a busy or full
// disk is a failure to report.
constexpr bool is_damage(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// The connection.

// Opens the file with SQLite's open flags into `db` and answers the result code. SQLite hands
// back a handle even when the open failed, for its message: the caller closes it either way.
int open(char const* path, int flags, sqlite3** db);
// Closes the connection once its last statement is finalized; null does nothing.
void close(sqlite3* db);
struct Closer {
    void operator()(sqlite3* db) const { close(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;
// Results name the extended code (SQLITE_IOERR_FSYNC, not SQLITE_IOERR).
void use_extended_codes(sqlite3* db);
// How long a statement waits for a lock another connection holds.
int set_busy_timeout(sqlite3* db, int milliseconds);
// Runs SQL text of one or more statements whose rows, if any, are not read.
int execute(sqlite3* db, char const* sql);
// The latest failure on the connection: its code, and its message ("no such table: x").
int last_error(sqlite3* db);
char const* last_message(sqlite3* db);
// A result code's own text, for a failure without a connection.
char const* describe(int code);
// The rows the latest change of the connection changed.
std::int64_t changes(sqlite3* db);
// Whether no transaction is open on the connection.
bool in_autocommit(sqlite3* db);

// A statement the caller keeps.

int step(sqlite3_stmt* statement);
// Resets the statement and drops its bindings, for its next use.
void reset(sqlite3_stmt* statement);
// Whether the statement has stepped and not yet been reset.
bool is_busy(sqlite3_stmt* statement);
sqlite3* database_of(sqlite3_stmt* statement);
int bind_text(sqlite3_stmt* statement, int index, std::string_view text);
int bind_integer(sqlite3_stmt* statement, int index, std::int64_t value);
// Binds the bytes as a BLOB, so that comparisons are byte by byte whatever the text holds; an
// empty text is a zero-length BLOB, not NULL. SQLite copies the bytes unless the caller passes
// SQLITE_STATIC, keeping them alive and unchanged until the statement is reset or rebound.
int bind_bytes(sqlite3_stmt* statement, int index, std::string_view bytes, sqlite3_destructor_type lifetime = SQLITE_TRANSIENT);
std::int64_t column_integer(sqlite3_stmt* statement, int column);
// The bytes of a BLOB or text column; empty for NULL.
std::string column_bytes(sqlite3_stmt* statement, int column);
// The text of a column (its bytes as SQLite stores them); empty for NULL.
std::string column_text(sqlite3_stmt* statement, int column);

class Statement {
public:
    // Prepares `sql` on `db` (flags as sqlite3_prepare_v3 takes them); code() says how it went.
    Statement(sqlite3* db, std::string_view sql, unsigned flags = 0);
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    sqlite3_stmt* get() const { return m_statement; }
    // SQLITE_OK, or the first failure of the preparation or of a bind; after one, later binds
    // do nothing and step() answers it.
    int code() const { return m_code; }
    bool ok() const { return m_code == SQLITE_OK; }

    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::int64_t value);

    // SQLITE_ROW, SQLITE_DONE or the failure.
    int step();

    std::string text(int column) const { return column_text(m_statement, column); }
    std::int64_t integer(int column) const { return column_integer(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

}
