// A database reached past the statement wrapper, under the names other code gives SQLite's calls.
#include <sqlite3.h>

#include <cstdint>
#include <string>

// A pointer kept aside, and an alias of the call.
extern "C" int (*const run_sql)(sqlite3*, char const*, int (*)(void*, int, char**, char**), void*, char**) = &sqlite3_exec;
constexpr auto& close_connection = sqlite3_close_v2;

void closed(sqlite3* db) { close_connection(db); }

// A template that steps any statement it is given.
template <typename Handle>
int stepped(Handle* statement)
{
    return sqlite3_step(statement);
}
int stepped_once(sqlite3_stmt* statement) { return stepped(statement); }

// A declaration of its own, with SQLite's name.
extern "C" int sqlite3_changes(sqlite3*);
std::int64_t changed(sqlite3* db) { return sqlite3_changes(db); }
