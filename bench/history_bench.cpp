// Recording browser visits and reading them back through the history store, against raw SQLite
// in the same run.
//
// The store records each visit as the history thread does: under the store lock, in one
// transaction that reads the newest row, inserts, and prunes to the newest ten thousand. The
// floor is what a program of its own would do with SQLite: one connection kept open, its
// statements prepared once, the same transaction and statements, the prune run only when the
// rows pass the cap, from the old end. Both start from a file that already holds 100, 1,000 and
// 10,000 rows, so the lines show whether a visit costs more as the table fills (from 10,000
// every visit prunes one row). The read is the snapshot the history page searches: the newest
// ten thousand rows, newest first, then the rows whose title or URL holds a word. Printed: each
// side's time and the store's ratio.
//
// Usage: history_bench [visits from each table size] (default 1000)

#include "bench_measure.h"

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

void bind_text(sqlite3_stmt* stmt, int index, std::string const& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::int64_t const CAP = static_cast<std::int64_t>(history::HISTORY_LIMIT);

// The raw side: one connection and its statements, kept for the whole run.
class RawHistory {
public:
    explicit RawHistory(std::string const& path)
    {
        check(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr), m_db);
        sqlite3_busy_timeout(m_db, 5000);
        check(sqlite3_exec(m_db, SCHEMA, nullptr, nullptr, nullptr), m_db);
        m_newest = prepare("SELECT id, normalized_url, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT 1");
        m_insert = prepare("INSERT INTO history (id, url, normalized_url, title, visited_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
        m_prune = prepare("DELETE FROM history WHERE id IN ( SELECT id FROM history ORDER BY visited_at_ms ASC, rowid ASC "
                          "LIMIT ?1 ) RETURNING id");
        m_snapshot = prepare("SELECT id, url, title, visited_at_ms FROM history ORDER BY visited_at_ms DESC, rowid DESC LIMIT ?1");
        sqlite3_stmt* count = prepare("SELECT COUNT(*) FROM history");
        check(sqlite3_step(count), m_db);
        m_rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
    }
    ~RawHistory()
    {
        for (auto* stmt : { m_newest, m_insert, m_prune, m_snapshot })
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }

    void visit(int i)
    {
        check(sqlite3_exec(m_db, "BEGIN DEFERRED", nullptr, nullptr, nullptr), m_db);
        auto url = url_of(i);
        auto norm = velmora::browser_shell::normalize_url(url);
        auto title = title_of(i);
        check(sqlite3_step(m_newest), m_db);
        sqlite3_reset(m_newest);
        // Ids of the store's own shape: the time in milliseconds and a sequence number.
        auto id = fmt::format("h{}-{}", history::unix_now_ms(), i);
        bind_text(m_insert, 1, id);
        bind_text(m_insert, 2, url);
        bind_text(m_insert, 3, norm);
        bind_text(m_insert, 4, title);
        sqlite3_bind_int64(m_insert, 5, 1000 + 10000LL * i);
        check(sqlite3_step(m_insert), m_db);
        sqlite3_reset(m_insert);
        if (++m_rows > CAP) {
            sqlite3_bind_int64(m_prune, 1, m_rows - CAP);
            while (sqlite3_step(m_prune) == SQLITE_ROW) { }
            sqlite3_reset(m_prune);
            m_rows = CAP;
        }
        check(sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr), m_db);
    }

    std::size_t read_and_search(std::string const& word)
    {
        sqlite3_bind_int64(m_snapshot, 1, CAP);
        std::vector<history::HistoryEntry> entries;
        while (sqlite3_step(m_snapshot) == SQLITE_ROW) {
            auto text = [&](int c) {
                return std::string(reinterpret_cast<char const*>(sqlite3_column_text(m_snapshot, c)), sqlite3_column_bytes(m_snapshot, c));
            };
            entries.push_back({ text(0), text(1), text(2), static_cast<std::uint64_t>(sqlite3_column_int64(m_snapshot, 3)) });
        }
        sqlite3_reset(m_snapshot);
        std::size_t hits = 0;
        for (auto const& entry : entries)
            hits += entry.title.find(word) != std::string::npos || entry.url.find(word) != std::string::npos;
        return hits;
    }

private:
    sqlite3_stmt* prepare(char const* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), m_db);
        return stmt;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_newest = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_prune = nullptr;
    sqlite3_stmt* m_snapshot = nullptr;
    std::int64_t m_rows = 0;
};

// Puts `rows` visits into the file at `path`, as an earlier run of the browser left them.
void fill(std::filesystem::path const& path, int rows)
{
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr), db);
    check(sqlite3_exec(db, SCHEMA, nullptr, nullptr, nullptr), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO history (id, url, normalized_url, title, visited_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)", -1, &stmt, nullptr), db);
    for (int i = 0; i < rows; ++i) {
        auto url = url_of(i);
        bind_text(stmt, 1, fmt::format("h0-{}", i));
        bind_text(stmt, 2, url);
        bind_text(stmt, 3, velmora::browser_shell::normalize_url(url));
        bind_text(stmt, 4, title_of(i));
        sqlite3_bind_int64(stmt, 5, 1000 + 10000LL * i);
        check(sqlite3_step(stmt), db);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close_v2(db);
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
    int const visits = argc > 1 ? std::atoi(argv[1]) : 1000;
    constexpr int SEARCHES = 20;
    fmt::print("history_bench: {} visits from each table size, {} searches of the newest {} rows\n", visits, SEARCHES,
        history::HISTORY_LIMIT);
    for (int const kept : { 100, 1000, 10000 }) {
        auto store_dir = fresh_dir("history-bench-store");
        auto raw_dir = fresh_dir("history-bench-raw");
        fill(history::database_path(store_dir), kept);
        fill(raw_dir / "browser-history.sqlite3", kept);
        RawHistory raw((raw_dir / "browser-history.sqlite3").string());

        // Interleaved in slices, so that both sides meet the same machine conditions.
        double store_record = 0, raw_record = 0;
        constexpr int SLICE = 100;
        for (int from = kept; from < kept + visits; from += SLICE) {
            int const to = std::min(kept + visits, from + SLICE);
            auto start = Clock::now();
            for (int i = from; i < to; ++i)
                if (!history::record_visit_in(store_dir, url_of(i), title_of(i), 1000 + 10000ULL * i))
                    std::abort();
            store_record += seconds_since(start);
            start = Clock::now();
            for (int i = from; i < to; ++i)
                raw.visit(i);
            raw_record += seconds_since(start);
        }
        fmt::print("  record visit from {:5} rows   store {:9.3f} us   raw kept connection {:9.3f} us   ratio {}\n", kept,
            store_record / visits * 1e6, raw_record / visits * 1e6,
            velmora::bench::judged(store_record / raw_record, velmora::bench::at_most(1.1)));

        if (kept == 10000) {
            double store_search = 0, raw_search = 0;
            std::size_t store_hits = 0, raw_hits = 0;
            for (int round = 0; round < SEARCHES; ++round) {
                auto start = Clock::now();
                store_hits = store_read_and_search(store_dir, "gardening");
                store_search += seconds_since(start);
                start = Clock::now();
                raw_hits = raw.read_and_search("gardening");
                raw_search += seconds_since(start);
            }
            if (store_hits != raw_hits)
                std::abort();
            fmt::print("  read + search, {} hits   store {:9.3f} ms   raw kept connection {:9.3f} ms   ratio {:.3f}x\n", store_hits,
                store_search / SEARCHES * 1e3, raw_search / SEARCHES * 1e3, store_search / raw_search);
        }
        std::filesystem::remove_all(store_dir);
        std::filesystem::remove_all(raw_dir);
    }
    return 0;
}
