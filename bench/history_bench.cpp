// Recording browser visits and reading them back through the history store, against raw SQLite
// running the same statements in the same run.
//
// The store records each visit as the history thread does: under the store lock, on a
// connection of its own (opened with the schema batch), in one transaction that reads the
// newest row, inserts and prunes to the newest ten thousand. The floor does exactly those
// statements on the same kind of file, without the store's code around them. The read is the
// snapshot the history page searches: the newest ten thousand rows, newest first, then the
// rows whose title or URL holds a word. Printed: each side's time and the store's ratio.
//
// Usage: history_bench [visits] (default 100000)

#include <velmora/browser_shell/history.h>
#include <velmora/browser_shell/url_match.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace history = velmora::browser_shell::history;
using Clock = std::chrono::steady_clock;

std::filesystem::path fresh_dir(char const* name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("velmora-{}-XXXXXX", name)).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

std::string url_of(int i)
{
    return fmt::format("https://site{}.example.test/articles/{}?ref=feed#top", i % 97, i);
}

std::string title_of(int i)
{
    return fmt::format("Article {} about {}", i, i % 5 == 0 ? "gardening" : "cooking");
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(int rc, sqlite3* db)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

constexpr char const* SCHEMA = "PRAGMA journal_mode = WAL;"
                               "PRAGMA synchronous = NORMAL;"
                               "CREATE TABLE IF NOT EXISTS history ( id TEXT PRIMARY KEY NOT NULL, url TEXT NOT NULL, "
                               "normalized_url TEXT NOT NULL, title TEXT NOT NULL, visited_at_ms INTEGER NOT NULL );"
                               "CREATE INDEX IF NOT EXISTS history_visited_at ON history(visited_at_ms DESC);"
                               "CREATE INDEX IF NOT EXISTS history_normalized_url ON history(normalized_url, "
                               "visited_at_ms DESC);";

// One visit as raw statements: the same connection life, transaction and statements.
void raw_visit(std::string const& path, int i)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr), db);
    sqlite3_busy_timeout(db, 5000);
    check(sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), db);
    auto url = url_of(i);
    auto norm = velmora::browser_shell::normalize_url(url);
    auto title = title_of(i);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT id, normalized_url, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1", -1, &stmt, nullptr), db);
    check(sqlite3_step(stmt), db);
    sqlite3_finalize(stmt);
    check(sqlite3_prepare_v2(db, "INSERT INTO history (id, url, normalized_url, title, visited_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)", -1, &stmt, nullptr), db);
    auto id = fmt::format("h{}-{}", 1, i);
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, url.data(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 3, norm.data(), static_cast<int>(norm.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 5, 1000 + 10000LL * i);
    check(sqlite3_step(stmt), db);
    sqlite3_finalize(stmt);
    check(sqlite3_prepare_v2(db,
              "DELETE FROM history WHERE id IN ( SELECT id FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT -1 OFFSET ?1 ) RETURNING id",
              -1, &stmt, nullptr),
        db);
    sqlite3_bind_int64(stmt, 1, 10000);
    while (sqlite3_step(stmt) == SQLITE_ROW) { }
    sqlite3_finalize(stmt);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close_v2(db);
}

std::size_t raw_read_and_search(std::string const& path, std::string const& word)
{
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr), db);
    check(sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr), db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT id, url, title, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT ?1", -1, &stmt, nullptr), db);
    sqlite3_bind_int64(stmt, 1, 10000);
    std::vector<history::HistoryEntry> entries;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int c) { return std::string(reinterpret_cast<char const*>(sqlite3_column_text(stmt, c)), sqlite3_column_bytes(stmt, c)); };
        entries.push_back({ text(0), text(1), text(2), static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 3)) });
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    std::size_t hits = 0;
    for (auto const& entry : entries)
        hits += entry.title.find(word) != std::string::npos || entry.url.find(word) != std::string::npos;
    return hits;
}

std::size_t store_read_and_search(std::filesystem::path const& dir, std::string const& word)
{
    auto lock = history::store_lock();
    auto entries = history::load(dir);
    if (!entries)
        std::abort();
    std::size_t hits = 0;
    for (auto const& entry : *entries)
        hits += entry.title.find(word) != std::string::npos || entry.url.find(word) != std::string::npos;
    return hits;
}

}

int main(int argc, char** argv)
{
    int const visits = argc > 1 ? std::atoi(argv[1]) : 100000;
    auto store_dir = fresh_dir("history-bench-store");
    auto raw_dir = fresh_dir("history-bench-raw");
    auto raw_path = (raw_dir / "browser-history.sqlite3").string();

    // Interleaved in slices, so that both sides meet the same machine conditions.
    double store_record = 0, raw_record = 0;
    constexpr int SLICE = 1000;
    for (int from = 0; from < visits; from += SLICE) {
        int const to = std::min(visits, from + SLICE);
        auto start = Clock::now();
        for (int i = from; i < to; ++i)
            if (!history::record_visit_in(store_dir, url_of(i), title_of(i), 1000 + 10000ULL * i))
                std::abort();
        store_record += seconds_since(start);
        start = Clock::now();
        for (int i = from; i < to; ++i)
            raw_visit(raw_path, i);
        raw_record += seconds_since(start);
    }

    constexpr int SEARCHES = 20;
    double store_search = 0, raw_search = 0;
    std::size_t store_hits = 0, raw_hits = 0;
    for (int round = 0; round < SEARCHES; ++round) {
        auto start = Clock::now();
        store_hits = store_read_and_search(store_dir, "gardening");
        store_search += seconds_since(start);
        start = Clock::now();
        raw_hits = raw_read_and_search(raw_path, "gardening");
        raw_search += seconds_since(start);
    }
    if (store_hits != raw_hits)
        std::abort();

    fmt::print("history_bench: {} visits, {} searches of the newest {} rows ({} hits)\n", visits, SEARCHES,
        history::HISTORY_LIMIT, store_hits);
    fmt::print("  record visit   store {:9.3f} us   raw sqlite {:9.3f} us   ratio {:.3f}\n", store_record / visits * 1e6,
        raw_record / visits * 1e6, store_record / raw_record);
    fmt::print("  read + search  store {:9.3f} ms   raw sqlite {:9.3f} ms   ratio {:.3f}\n", store_search / SEARCHES * 1e3,
        raw_search / SEARCHES * 1e3, store_search / raw_search);
    std::filesystem::remove_all(store_dir);
    std::filesystem::remove_all(raw_dir);
    return 0;
}
