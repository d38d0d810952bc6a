// Point reads, upserts and whole-table scans of the key-value store, shaped like the
// metadata database's use: each operation in its own short transaction, small JSON values,
// keys of the form app::channel::environment.
//
// The floor runs in the same process: the same operations as raw SQLite statements on a file of
// the same shape (a WITHOUT ROWID table of blob keys and values, the log in WAL mode, the same
// synchronous setting), each statement prepared once and every operation in its own
// transaction. Printed at the end: each operation's time as a ratio of its floor's.

#include <velmora/kv/store.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using velmora::kv::Durability;
using velmora::kv::Store;

// Row count of both fixtures. Reads and upserts take their index modulo this, so every key they
// use was seeded, and the scans compare their entry count with it.
constexpr int APPS = 200;

// Zero padding gives keys of equal length whose byte order matches the numeric order up to 9999: 7
// becomes app-0007::release::prod.
std::string app_key(int i) { return fmt::format("app-{:04}::release::prod", i); }

// Only last_open_at depends on `at`, so rewriting a record with another `at` changes the stored
// value while its key stays the same.
std::string record(int i, std::int64_t at)
{
    return fmt::format(R"({{"nyappid":"app-{:04}","release_type":"release","version":{{"major":1,"minor":2,"patch":3}},)"
                       R"("fingermark":"0123456789abcdef","install_path":"/data/velmora/nyapps/app-{:04}","last_open_at":{}}})",
        i, i, at);
}

// A store in a fresh temporary directory holding APPS installed records, removed at the end.
class Fixture {
public:
    explicit Fixture(Durability durability)
    {
        // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable string, and
        // m_dir can only be taken from it afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-kv-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        auto store = Store::create(m_dir / "bench.db", durability);
        if (!store)
            std::abort();
        m_store = *store;
        auto write = m_store->begin_write();
        auto table = write->open_table("installed");
        // All records go into one transaction, so seeding costs a single commit. A failure aborts,
        // since a partly filled table would distort every figure.
        for (int i = 0; i < APPS; ++i)
            if (!table->insert(app_key(i), record(i, 0)))
                std::abort();
        if (!write->commit())
            std::abort();
    }
    ~Fixture()
    {
        // Members are destroyed after this body, so without the reset the fixture would still hold
        // its store while the directory is being removed.
        m_store.reset();
        std::filesystem::remove_all(m_dir);
    }
    Store& store() { return *m_store; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<Store> m_store;
};

// The fixture is built outside the loop and is not timed. Beginning the read, opening the table
// and formatting the key are inside it and count.
void BM_PointRead(benchmark::State& state)
{
    Fixture fixture(Durability::Flushed);
    int i = 0;
    for (auto _ : state) {
        auto read = fixture.store().begin_read();
        auto table = read->open_table("installed");
        auto value = table->get(app_key(i++ % APPS));
        // The first test catches a failed call, the second a key without a value.
        if (!value || !*value)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointRead);

void BM_Upsert(benchmark::State& state)
{
    // The argument also becomes part of the run's name, as in BM_Upsert/1, which main uses to find
    // the matching floor.
    auto const durability = state.range(0) ? Durability::Flushed : Durability::Buffered;
    Fixture fixture(durability);
    int i = 0;
    for (auto _ : state) {
        auto write = fixture.store().begin_write();
        auto table = write->open_table("installed");
        // The key cycles while the counter keeps growing: iteration 205 rewrites app-0005 with
        // last_open_at 205. The commit is attempted only if the insert succeeded.
        if (!table->insert(app_key(i % APPS), record(i % APPS, i)) || !write->commit())
            state.SkipWithError("write failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "flushed" : "buffered");
}
BENCHMARK(BM_Upsert)->Arg(1)->Arg(0);

void BM_ScanTable(benchmark::State& state)
{
    Fixture fixture(Durability::Flushed);
    for (auto _ : state) {
        auto read = fixture.store().begin_read();
        auto table = read->open_table("installed");
        auto entries = table->entries();
        if (!entries || entries->size() != APPS)
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(entries);
    }
    // Items are records, not scans: one iteration counts as 200, while the reported time stays
    // that of a whole scan.
    state.SetItemsProcessed(state.iterations() * APPS);
}
BENCHMARK(BM_ScanTable);

// The floor's file: the store's table shape, filled with the same records, with the store's
// journal and synchronous settings.
class RawFixture {
public:
    explicit RawFixture(bool flushed)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-kv-raw-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        // NOMUTEX drops the connection's own locking, so only one thread at a time may use this
        // fixture.
        if (sqlite3_open_v2((m_dir / "raw.db").c_str(), &m_db,
                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            std::abort();
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode FULL syncs the log at every commit, whereas NORMAL leaves syncing to
        // checkpoints.
        exec(flushed ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        // The table has to exist before the statements below are prepared, because SQLite compiles
        // them against the schema.
        exec("CREATE TABLE installed (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID");
        m_begin = prepare("BEGIN");
        // IMMEDIATE takes the write lock at once; the plain BEGIN used for reads takes no lock
        // until the first read.
        m_begin_write = prepare("BEGIN IMMEDIATE");
        m_commit = prepare("COMMIT");
        m_get = prepare("SELECT value FROM installed WHERE key=?1");
        // excluded.value is the value the insert offered, so one statement serves both the seeding
        // and the timed overwrites.
        m_put = prepare("INSERT INTO installed (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value=excluded.value");
        m_scan = prepare("SELECT key, value FROM installed ORDER BY key");
        step(m_begin_write);
        // Calls put and not upsert: a transaction is already open, and SQLite refuses a nested
        // BEGIN.
        for (int i = 0; i < APPS; ++i)
            put(app_key(i), record(i, 0));
        step(m_commit);
    }
    ~RawFixture()
    {
        // Statements go before the connection: sqlite3_close_v2 keeps a connection alive while any
        // statement on it is unfinalized.
        for (auto* statement : { m_begin, m_begin_write, m_commit, m_get, m_put, m_scan })
            sqlite3_finalize(statement);
        sqlite3_close_v2(m_db);
        std::filesystem::remove_all(m_dir);
    }
    // Returns an empty string when no row comes back, which BM_RawPointRead reports as a failed
    // read.
    std::string get(std::string const& key)
    {
        step(m_begin);
        sqlite3_bind_blob(m_get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        std::string value;
        if (sqlite3_step(m_get) == SQLITE_ROW)
            value.assign(static_cast<char const*>(sqlite3_column_blob(m_get, 0)), static_cast<std::size_t>(sqlite3_column_bytes(m_get, 0)));
        // The column pointer is valid only until this reset, hence the copy above. After one row
        // the SELECT is still pending, and resetting it first lets COMMIT end the read
        // transaction.
        sqlite3_reset(m_get);
        step(m_commit);
        return value;
    }
    void upsert(std::string const& key, std::string const& value)
    {
        step(m_begin_write);
        put(key, value);
        step(m_commit);
    }
    std::vector<std::pair<std::string, std::string>> scan()
    {
        std::vector<std::pair<std::string, std::string>> entries;
        step(m_begin);
        // Any code other than a row ends the loop, so a scan that stops early returns fewer
        // entries, which the caller's size check detects.
        while (sqlite3_step(m_scan) == SQLITE_ROW)
            entries.emplace_back(std::string(static_cast<char const*>(sqlite3_column_blob(m_scan, 0)), static_cast<std::size_t>(sqlite3_column_bytes(m_scan, 0))),
                std::string(static_cast<char const*>(sqlite3_column_blob(m_scan, 1)), static_cast<std::size_t>(sqlite3_column_bytes(m_scan, 1))));
        sqlite3_reset(m_scan);
        step(m_commit);
        return entries;
    }

private:
    void exec(char const* sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
    }
    sqlite3_stmt* prepare(char const* sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            std::abort();
        return statement;
    }
    // For statements whose rows are not needed. The reset makes the statement reusable and keeps
    // its bindings; get and scan step theirs directly because they must read columns before
    // resetting.
    void step(sqlite3_stmt* statement)
    {
        int const code = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (code != SQLITE_DONE && code != SQLITE_ROW)
            std::abort();
    }
    // SQLITE_STATIC binds without copying, so both strings must outlive the step. Temporaries
    // passed by the constructor do, as they live until the full call expression ends.
    void put(std::string const& key, std::string const& value)
    {
        sqlite3_bind_blob(m_put, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(m_put, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        step(m_put);
    }

    std::filesystem::path m_dir;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_begin_write = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_get = nullptr;
    sqlite3_stmt* m_put = nullptr;
    sqlite3_stmt* m_scan = nullptr;
};

void BM_RawPointRead(benchmark::State& state)
{
    RawFixture fixture(true);
    int i = 0;
    for (auto _ : state) {
        auto value = fixture.get(app_key(i++ % APPS));
        if (value.empty())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPointRead);

// Has no error check of its own, since a failing statement aborts inside step.
void BM_RawUpsert(benchmark::State& state)
{
    RawFixture fixture(state.range(0) != 0);
    int i = 0;
    for (auto _ : state) {
        fixture.upsert(app_key(i % APPS), record(i % APPS, i));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "flushed" : "buffered");
}
// The arguments must match those of BM_Upsert, or main finds no pair to compare.
BENCHMARK(BM_RawUpsert)->Arg(1)->Arg(0);

void BM_RawScanTable(benchmark::State& state)
{
    RawFixture fixture(true);
    for (auto _ : state) {
        auto entries = fixture.scan();
        if (entries.size() != APPS)
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * APPS);
}
BENCHMARK(BM_RawScanTable);

// Keeps every run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A later run with the same name replaces the earlier time, so repetitions leave the last one.
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (auto const& [ours, raw] : { std::pair { "BM_PointRead", "BM_RawPointRead" },
             std::pair { "BM_Upsert/1", "BM_RawUpsert/1" }, std::pair { "BM_Upsert/0", "BM_RawUpsert/0" },
             std::pair { "BM_ScanTable", "BM_RawScanTable" } }) {
        auto found_ours = reporter.times.find(ours);
        auto found_raw = reporter.times.find(raw);
        // A command-line filter can leave out either side of a pair; such pairs are skipped, as is
        // a zero floor time that would be divided by.
        if (found_ours == reporter.times.end() || found_raw == reporter.times.end() || found_raw->second <= 0)
            continue;
        // Above 1 the store is slower than its floor: 6000 ns against 2000 ns prints 3.00x.
        std::printf("%-14s %10.0f ns against raw SQLite %10.0f ns: ratio %.2fx\n", ours, found_ours->second,
            found_raw->second, found_ours->second / found_raw->second);
    }
    benchmark::Shutdown();
    return 0;
}
