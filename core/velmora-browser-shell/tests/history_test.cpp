/*
 * Drives the browsing history store against throwaway folders and checks the rows it keeps, the
 * events it broadcasts and the files it leaves on disk. Most tests write through the visit helper,
 * then read back through entries, which lists the newest row first, so index 0 is the latest
 * visit. Tests about announcements subscribe to the shared channel after their setup visits and
 * drain it afterwards. Direct calls to load, open and count_entries_in are made with store_lock
 * held, while the recording calls run without it. Raw SQLite connections play the part of another
 * program changing the same database.
 */
#include <velmora/browser_shell/history.h>

#include <velmora/testing/child_process.h>
#include <velmora/testing/set_asides_heard.h>
#include <velmora/testing/odd_entries.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::browser_shell::history {
namespace {

using testing::TempDir;

// Takes the store lock itself, so a test holding that lock ends its scope before calling this. A
// failed load is reported but does not stop the test; the caller then sees an empty list.
std::vector<HistoryEntry> entries(std::filesystem::path const& dir)
{
    auto lock = store_lock();
    auto loaded = load(dir);
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().to_string());
    return loaded ? *loaded : std::vector<HistoryEntry> {};
}

// ASSERT_TRUE leaves only this helper, so after a failed visit the calling test still runs on. A
// URL that is not recordable also counts as success here, with no row written.
void visit(std::filesystem::path const& dir, std::string_view url, std::string_view title, std::uint64_t at)
{
    auto done = record_visit_in(dir, url, title, at);
    ASSERT_TRUE(done) << done.error().to_string();
}

// Runs raw SQL on the database, as another program would.
void raw_sql(std::filesystem::path const& dir, std::string const& sql)
{
    // This connection bypasses the store and its lock. sqlite3_open creates a missing file but not
    // a missing folder, and the history table exists only once the store has opened the database.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database_path(dir).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Empties the receiver without waiting: try_recv yields a variant, and the first value that is not
// an event ends the loop. The receiver can be drained again later for newer events.
std::vector<HistoryWatchEvent> drain(base::Broadcast<HistoryWatchEvent>::Receiver& receiver)
{
    std::vector<HistoryWatchEvent> events;
    for (;;) {
        auto received = receiver.try_recv();
        if (auto* event = std::get_if<HistoryWatchEvent>(&received))
            events.push_back(std::move(*event));
        else
            return events;
    }
}

// The scheme is matched without regard to case and surrounding blanks are ignored, but both
// slashes are required: "http:/a.test" is refused.
TEST(HistoryStore, RecordableUrlsAreWebUrlsWhateverTheirCase)
{
    for (auto [url, recordable] : std::initializer_list<std::pair<std::string_view, bool>> {
             { "https://a.test", true },
             { "HTTP://A.test/x", true },
             { "  http://a.test  ", true },
             { "http:/a.test", false },
             { "about:blank", false },
             { "file:///etc/hosts", false },
             { "data:text/html,hi", false },
             { "velmora://newtab", false },
             { "ny://app/page", false },
             { "", false },
         })
        EXPECT_EQ(is_recordable_url(url), recordable) << url;
}

TEST(HistoryStore, AFreshStoreIsCreatedEmptyAndEntriesSerialiseInTheirKeyOrder)
{
    TempDir dir;
    EXPECT_TRUE(entries(dir.path()).empty());
    EXPECT_TRUE(std::filesystem::exists(dir / "app_state" / "browser-history.sqlite3"));
    HistoryEntry entry { "h1-0", "https://a.test", "A", 42 };
    // The dumps are compared as text, so key order matters. A default nlohmann object sorts its
    // keys and would put title before url.
    EXPECT_EQ(to_json(entry).dump(), R"({"id":"h1-0","url":"https://a.test","title":"A","visitedAtMs":42})");
    EXPECT_EQ(to_json(HistoryWatchEvent { HistoryRemoveEvent { "h1-0" } }).dump(), R"({"kind":"remove","id":"h1-0"})");
    EXPECT_EQ(to_json(HistoryWatchEvent { HistorySnapshotEvent {} }).dump(), R"({"kind":"snapshot","entries":[]})");
    EXPECT_EQ(to_json(HistoryWatchEvent { HistoryUpsertEvent { entry } }).dump(),
        R"({"kind":"upsert","entry":{"id":"h1-0","url":"https://a.test","title":"A","visitedAtMs":42}})");
}

// The window is measured from the stored time and includes its end: 15000 - 10000 = 5000 ms
// merges, 5001 ms makes a second row. A time before the stored one, 4000 against 10000, merges
// too.
TEST(HistoryStore, RevisitsOfTheNewestPageWithinFiveSecondsMergeIntoItsRow)
{
    struct Case {
        std::uint64_t second_at;
        std::size_t rows;
    };
    for (auto [second_at, rows] : std::initializer_list<Case> { { 13000, 1 }, { 15000, 1 }, { 15001, 2 }, { 4000, 1 } }) {
        TempDir dir;
        // The two spellings count as one page because the comparison lowers the host and drops the
        // fragment and the trailing slash.
        visit(dir.path(), "https://Shop.TEST/Cart/#top", "Cart", 10000);
        visit(dir.path(), "https://shop.test/Cart", "", second_at);
        auto rows_now = entries(dir.path());
        ASSERT_EQ(rows_now.size(), rows) << second_at;
        // A merge takes over the URL spelling and the time of the later call, even when that time
        // is smaller, as with 4000.
        EXPECT_EQ(rows_now[0].url, "https://shop.test/Cart") << second_at;
        EXPECT_EQ(rows_now[0].title, rows == 1 ? "Cart" : "shop.test") << "an empty title keeps the stored one";
        EXPECT_EQ(rows_now[0].visited_at_ms, second_at);
    }
    // The visit at 2000 merges into the row from 1000 and trims its title to "New". The one at
    // 4000 is within five seconds of that row, but b.test is the newest by then, so a third row
    // appears, titled with its host.
    TempDir dir;
    visit(dir.path(), "https://a.test", "Old", 1000);
    visit(dir.path(), "https://a.test", "  New  ", 2000);
    visit(dir.path(), "https://b.test", "B", 3000);
    visit(dir.path(), "https://a.test", "", 4000);
    auto rows = entries(dir.path());
    ASSERT_EQ(rows.size(), 3u) << "only the newest row merges";
    EXPECT_EQ(rows[2].title, "New");
    EXPECT_EQ(rows[0].title, "a.test");
}

// The fallback title keeps the port and the case of the host, and a title of blanks counts as
// none.
TEST(HistoryStore, AFirstVisitWithoutTitleIsTitledWithItsHostAsWritten)
{
    TempDir dir;
    visit(dir.path(), "HTTPS://Docs.Example.TEST:8443/Guide?x=1", " ", 1);
    // With no slash after the host, the question mark has to end it, or the query would land in
    // the title.
    visit(dir.path(), "https://q.test?Query", "", 9000);
    // This call succeeds but stores nothing, which is why two rows are expected after three
    // visits.
    visit(dir.path(), "about:blank", "Blank", 20000);
    auto rows = entries(dir.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].title, "Docs.Example.TEST:8443");
    EXPECT_EQ(rows[1].url, "HTTPS://Docs.Example.TEST:8443/Guide?x=1");
    EXPECT_EQ(rows[0].title, "q.test");
    {
        auto lock = store_lock();
        auto db = open(dir.path());
        ASSERT_TRUE(db);
        sqlite3_stmt* stmt = nullptr;
        // The url column keeps what was typed, while normalized_url holds the form used for
        // matching: scheme and host in lower case, with port, path case and query untouched.
        sqlite3_prepare_v2(db->handle(), "SELECT normalized_url FROM history ORDER BY visited_at_ms", -1, &stmt, nullptr);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<char const*>(sqlite3_column_text(stmt, 0)), "https://docs.example.test:8443/Guide?x=1");
        // The column text belongs to the statement and dies with it, so the comparison has to come
        // before this call.
        sqlite3_finalize(stmt);
    }
}

TEST(HistoryStore, TitleChangesRetitleTheNewestRowOfThePageAndAnnounceOnlyRealChanges)
{
    TempDir dir;
    visit(dir.path(), "https://a.test/page", "First", 1000);
    visit(dir.path(), "https://b.test", "B", 2000);
    visit(dir.path(), "https://a.test/page#x", "Second", 3000);
    // Subscribing after the visits keeps their upserts out of the count below.
    auto receiver = channel().subscribe();
    // Matching uses the normalised address, so this spelling finds the row from 3000. The repeat
    // changes nothing and the unknown page has no row; both succeed silently, leaving one event.
    ASSERT_TRUE(update_title_in(dir.path(), "https://A.test/page/", "Renamed"));
    ASSERT_TRUE(update_title_in(dir.path(), "https://a.test/page", "Renamed"));
    ASSERT_TRUE(update_title_in(dir.path(), "https://never.test", "Nothing"));
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 1u);
    auto const& upsert = std::get<HistoryUpsertEvent>(events[0]).entry;
    EXPECT_EQ(upsert.title, "Renamed");
    // Retitling leaves the visit time alone, so the row keeps its place in the order.
    EXPECT_EQ(upsert.visited_at_ms, 3000u);
    auto rows = entries(dir.path());
    // The older row of the same page, from 1000, is not touched.
    EXPECT_EQ(rows[2].title, "First");
}

TEST(HistoryStore, TheTableKeepsTheNewestTenThousandRowsAndAnnouncesThePrunedOne)
{
    TempDir dir;
    {
        // Ten thousand rows, as another run of the browser left them.
        std::string sql = "BEGIN;";
        // Opening first creates the table the raw inserts need. The block then releases the lock
        // before entries takes it again.
        auto lock = store_lock();
        ASSERT_TRUE(open(dir.path()));
        // Row old-0 gets time -5 and is the oldest; the others run from 100001 to 109999. One
        // transaction around the inserts spares a commit per row.
        for (int i = 0; i < 10000; ++i)
            sql += fmt::format("INSERT INTO history VALUES ('old-{0}', 'https://p{0}.test', 'https://p{0}.test', 't', {1});", i,
                i == 0 ? -5 : 100000 + i);
        sql += "COMMIT;";
        raw_sql(dir.path(), sql);
    }
    // Times are signed in the database and unsigned in an entry; an unclamped -5 would wrap to a
    // huge value and look like the newest visit.
    EXPECT_EQ(entries(dir.path()).back().visited_at_ms, 0u) << "a negative time reads back as 0";
    auto receiver = channel().subscribe();
    // This makes 10001 rows, so one has to go: old-0. Listeners hear of the new row first and of
    // the removed one second.
    visit(dir.path(), "https://new.test", "New", 999999999);
    auto rows = entries(dir.path());
    ASSERT_EQ(rows.size(), 10000u);
    EXPECT_EQ(rows.front().url, "https://new.test");
    EXPECT_EQ(rows.back().id, "old-1");
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<HistoryUpsertEvent>(events[0]).entry.url, "https://new.test");
    EXPECT_EQ(std::get<HistoryRemoveEvent>(events[1]).id, "old-0");
}

// The rows in the file, read by a connection of the test's own.
std::int64_t rows_on_disk(std::filesystem::path const& dir)
{
    // A separate connection opens whatever is at the path now, whereas one opened earlier could
    // still be reading a deleted file. A query that cannot run gives -1, which no real count can
    // be.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(database_path(dir).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM history", -1, &count, nullptr);
    std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

TEST(HistoryStore, RowsAnotherProgramAddsOrRemovesBetweenVisitsCountTowardTheCap)
{
    TempDir dir;
    visit(dir.path(), "https://first.test", "First", 2000000);
    std::string sql = "BEGIN;";
    // With first.test and second.test these make 10002 rows, so the next visit must prune two,
    // old-0 and old-1. A count based on the store's own visits alone would miss the rows added
    // here.
    for (int i = 0; i < 10000; ++i)
        sql += fmt::format("INSERT INTO history VALUES ('old-{0}', 'https://p{0}.test', 'https://p{0}.test', 't', {1});", i, 1000 + i);
    raw_sql(dir.path(), sql + "COMMIT;");
    visit(dir.path(), "https://second.test", "Second", 3000000);
    auto rows = entries(dir.path());
    ASSERT_EQ(rows.size(), 10000u);
    EXPECT_EQ(rows[1].url, "https://first.test");
    EXPECT_EQ(rows.back().id, "old-2") << "the two oldest rows went";

    // Time is 1000 + i, so this deletes old-2 to old-5001, 5000 rows. Of 10000 rows 5000 stay, and
    // the third visit makes 5001; a count remembered from before would prune needlessly.
    raw_sql(dir.path(), "DELETE FROM history WHERE id LIKE 'old-%' AND visited_at_ms < 6002;");
    visit(dir.path(), "https://third.test", "Third", 4000000);
    EXPECT_EQ(entries(dir.path()).size(), 5001u) << "no row is pruned below the cap";
}

TEST(HistoryStore, ADatabaseRemovedBetweenVisitsIsMadeAgainOnDisk)
{
    TempDir dir;
    visit(dir.path(), "https://a.test", "A", 1000);
    // On POSIX an open connection goes on working with removed files, so without a check the next
    // visit would be written where nobody can find it. The log and index go too, since they belong
    // to the old database.
    for (auto suffix : { "", "-wal", "-shm" })
        std::filesystem::remove(database_path(dir.path()).string() + suffix);
    visit(dir.path(), "https://b.test", "B", 2000);
    EXPECT_EQ(rows_on_disk(dir.path()), 1);
    auto rows = entries(dir.path());
    ASSERT_EQ(rows.size(), 1u);
    // The visit to a.test went with the removed file and is not brought back.
    EXPECT_EQ(rows[0].url, "https://b.test");
}

TEST(HistoryStore, ClearingRemovesAllRowsOrThoseSinceABoundAndSendsASnapshot)
{
    TempDir dir;
    visit(dir.path(), "https://a.test", "A", 1000);
    visit(dir.path(), "https://b.test", "B", 20000);
    visit(dir.path(), "https://c.test", "C", 30000);
    auto receiver = channel().subscribe();
    // The value 2^63 does not fit a signed 64-bit column; cast to one it would turn negative and
    // match the whole table. Nothing is removed, yet a snapshot is still sent, the first of the
    // two counted below.
    EXPECT_EQ(clear_since_in(dir.path(), std::uint64_t { 1 } << 63), 0u) << "a bound past the largest time";
    // The bound is inclusive: 20000 and 30000 go, 1000 stays.
    EXPECT_EQ(clear_since_in(dir.path(), 20000), 2u);
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<HistorySnapshotEvent>(events[1]).entries.size(), 1u);
    EXPECT_EQ(clear_since_in(dir.path(), std::nullopt), 1u);
    EXPECT_TRUE(std::get<HistorySnapshotEvent>(drain(receiver).at(0)).entries.empty());
    // Deleted rows can linger in the write-ahead log, so after a clear it must be gone or empty.
    auto const wal = database_path(dir.path()).string() + "-wal";
    EXPECT_TRUE(!std::filesystem::exists(wal) || std::filesystem::file_size(wal) == 0) << "the log is truncated";

    visit(dir.path(), "https://d.test", "D", 40000);
    auto id = entries(dir.path()).at(0).id;
    // Discards the upsert from d.test, so that what follows holds removals only.
    drain(receiver);
    EXPECT_EQ(remove_entry(dir.path(), id), true);
    EXPECT_EQ(remove_entry(dir.path(), id), false);
    auto removed = drain(receiver);
    ASSERT_EQ(removed.size(), 1u) << "a second removal announces nothing";
    EXPECT_EQ(std::get<HistoryRemoveEvent>(removed[0]).id, id);
}

TEST(HistoryStore, AnUnwritableStateFolderIsAnIoErrorNamingIt)
{
    TempDir dir;
    // A plain file under the folder's name makes creating the folder fail, whatever rights the
    // user running the test has.
    dir.write("app_state", "a file where the folder belongs");
    auto lock = store_lock();
    auto db = open(dir.path());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), BrowserShellError::Kind::Io);
    EXPECT_TRUE(db.error().to_string().find("mkdir " + (dir / "app_state").string() + ": ") != std::string::npos)
        << db.error().to_string();
}

// A database whose first page (the schema) reads but whose rows do not opens fine and fails at
// its first read: the file is set aside then, once, the store goes on fresh and the person hears
// of it, where every later start met the same damage again.
TEST(HistoryStore, DamagePastTheFirstPageIsSetAsideAtTheReadThatMeetsIt)
{
    TempDir dir;
    // Visits are a minute apart and their paths padded, so nothing merges and the rows fill well
    // over eight pages.
    for (int i = 0; i < 400; ++i)
        visit(dir.path(), fmt::format("https://site{}.test/{}", i, std::string(100, 'p')), "Title", 1000 + i * 60'000);
    velmora::testing::SetAsidesHeard heard;
    auto const file = database_path(dir.path());
    // Moves the rows from the log into the main file; otherwise the bytes read next might lack
    // them.
    raw_sql(dir.path(), "PRAGMA wal_checkpoint(TRUNCATE)");
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 8 * 4096u);
    // Starts after the first 4096 bytes, so the schema stays readable. The filler is computed from
    // the offset, which makes the damage the same on each run.
    for (std::size_t i = 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    // Written under a new file, as another program replaces one.
    std::ofstream(file.string() + ".next", std::ios::binary) << bytes;
    // The old log must not lie beside the replacement, or SQLite could apply its pages to the new
    // file.
    std::filesystem::remove(file.string() + "-wal");
    std::filesystem::remove(file.string() + "-shm");
    std::filesystem::rename(file.string() + ".next", file);

    {
        // The Privacy page counts the rows through the same way.
        auto lock = store_lock();
        // The first read to meet the damage must give 0, not an error: the file is set aside and
        // the count comes from the fresh store. The caller holds the lock here.
        auto counted = count_entries_in(dir.path());
        ASSERT_TRUE(counted) << counted.error().to_string();
        EXPECT_EQ(*counted, 0u);
    }
    EXPECT_EQ(entries(dir.path()).size(), 0u);
    auto const told = heard.take(velmora::base::DamagedStore::History);
    ASSERT_EQ(told.size(), 1u);
    // The file set aside lies in the same folder and must match the damaged one byte for byte, so
    // nothing that might be recovered is lost.
    std::ifstream copy(file.parent_path() / told[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), bytes);
    visit(dir.path(), "https://after.test/", "After", 90'000'000);
    auto const after = entries(dir.path());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].url, "https://after.test/");
    EXPECT_EQ(heard.take(velmora::base::DamagedStore::History), std::vector<std::string> {}) << "told once";
}

// A FIFO, folder or link in the database's place is set aside like damage and visits are
// recorded again: a FIFO hung the first visit, the others failed every one, telling no one.
TEST(HistoryStore, AnEntryOfTheWrongKindIsSetAsideAndVisitsGoOn)
{
    for (auto const odd : velmora::testing::ODD_ENTRIES) {
        SCOPED_TRACE(velmora::testing::odd_entry_name(odd));
        TempDir dir;
        auto const file = database_path(dir.path());
        ASSERT_TRUE(velmora::testing::plant_odd_entry(file, odd));
        velmora::testing::SetAsidesHeard heard;
        // Opening a FIFO can block until another process opens its other end, so the visit runs
        // under a time limit. The outer result tells whether it returned, the inner one whether it
        // succeeded.
        auto done = velmora::testing::ends_within([&] { return record_visit_in(dir.path(), "https://a.test/", "A", 1000); }, file);
        ASSERT_TRUE(done) << "the visit waited";
        ASSERT_TRUE(*done) << done->error().to_string();
        auto const rows = entries(dir.path());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].url, "https://a.test/");
        auto const told = heard.take(velmora::base::DamagedStore::History);
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_TRUE(told[0].starts_with(file.filename().string() + ".corrupt-")) << told[0];
    }
}

// Which pages the person saw is theirs alone: the database, its log and its index, under the
// usual umask too, and a database an earlier version left open to others is narrowed.
TEST(HistoryStore, TheDatabaseAndItsLogAreThePersonsAloneUnderTheUsualUmask)
{
    // While the store's connection is open, the log and the index are there beside the file.
    auto const owner_only = [](std::filesystem::path const& dir) {
        // The permissions must equal owner read and write exactly, so one extra bit for group or
        // others fails.
        auto const file = database_path(dir);
        for (auto const& path : { file, std::filesystem::path(file.string() + "-wal"), std::filesystem::path(file.string() + "-shm") }) {
            SCOPED_TRACE(path.string());
            ASSERT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(std::filesystem::status(path).permissions(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    };
    // A mask of 022 lets new files be readable by group and others, so the store has to narrow
    // them itself. The mask belongs to the whole process and is put back at the end.
    auto const before = ::umask(022);
    TempDir fresh;
    visit(fresh.path(), "https://a.test/", "A", 1000);
    owner_only(fresh.path());
    TempDir earlier;
    std::filesystem::create_directories(database_path(earlier.path()).parent_path());
    // SQLite makes the file but not its folder, hence the line above. The unrelated table turns it
    // into a real database, which is then opened to others before the store sees it.
    raw_sql(earlier.path(), "CREATE TABLE kept (x)");
    std::filesystem::permissions(database_path(earlier.path()), std::filesystem::perms::owner_read
            | std::filesystem::perms::owner_write | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    visit(earlier.path(), "https://b.test/", "B", 1000);
    owner_only(earlier.path());
    ::umask(before);
}

TEST(HistoryStore, TheHistoryThreadWritesQueuedVisitsAndTitlesInOrder)
{
    TempDir dir;
    // The resolver is called later, on behalf of the history thread, so it holds its own copy of
    // the path.
    set_worker_data_dir_resolver([path = dir.path()] { return std::optional(path); });
    record_visit("  https://queued.test/a  ", "");
    record_visit("about:blank", "ignored");
    update_title("https://queued.test/a", "  Queued title ");
    // A title of blanks is ignored; otherwise it would wipe out "Queued title".
    update_title("https://queued.test/a", "   ");
    // A marker visit last: once it is written, every job before it is too.
    record_visit("https://queued.test/marker", "Marker");
    std::vector<HistoryEntry> rows;
    // Polls for at most 500 times 10 ms, about five seconds, as queueing a visit does not wait for
    // its write.
    for (int i = 0; i < 500 && rows.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rows = entries(dir.path());
    }
    // Clears the resolver before the temporary folder goes away.
    set_worker_data_dir_resolver({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].url, "https://queued.test/a");
    EXPECT_EQ(rows[1].title, "Queued title");
}

// Visits still queued for the history thread when the process ends are written before it ends:
// the test runs itself again, queues them, and exits at once.
TEST(HistoryStore, VisitsQueuedWhenTheProcessEndsAreWrittenBeforeItEnds)
{
    constexpr std::size_t VISITS = 300;
    constexpr char const* AT = "VELMORA_TEST_HISTORY_AT_EXIT";
    // The variable is set only in the child, which takes this branch; the parent goes on below and
    // checks the folder.
    if (char const* at = std::getenv(AT)) {
        set_worker_data_dir_resolver([path = std::filesystem::path(at)] { return std::optional(path); });
        for (std::size_t i = 0; i < VISITS; ++i)
            record_visit(fmt::format("https://exit{}.test/", i), "queued");
        // std::exit runs exit handlers and static destructors, giving queued work a chance to
        // finish; _exit would skip them.
        std::exit(0);
    }
    TempDir dir;
    auto const self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter limits the child to this one test. Each of its visits has its own host, so none
    // merge and the parent can expect exactly 300 rows.
    auto child = velmora::testing::Child::spawn(
        { self, "--gtest_filter=HistoryStore.VisitsQueuedWhenTheProcessEndsAreWrittenBeforeItEnds" },
        { std::string(AT) + "=" + dir.path().string() });
    auto const status = child.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the process did not end" << child.thread_stacks();
    EXPECT_EQ(*status, 0) << child.output;
    EXPECT_EQ(entries(dir.path()).size(), VISITS);
}

TEST(HistoryStore, ConcurrentWritersAndReadersSeeWholeRowsAndLoseNoVisit)
{
    TempDir dir;
    constexpr int WRITERS = 4;
    constexpr int VISITS = 150;
    std::atomic<bool> writing { true };
    std::atomic<int> bad_reads { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (writing) {
                // load needs the lock, and it is released on each round so the writers can get in.
                auto lock = store_lock();
                auto rows = load(dir.path());
                if (!rows)
                    ++bad_reads;
                else
                    for (auto const& row : *rows)
                        if (row.title != row.url.substr(8))
                            ++bad_reads;
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < VISITS; ++i) {
                auto url = fmt::format("https://w{}-{}.test", w, i);
                if (!record_visit_in(dir.path(), url, url.substr(8), 1000 + i))
                    ++bad_reads;
            }
        });
    }
    for (auto& t : writers)
        t.join();
    // Cleared only after the writers have joined, so reading overlaps the whole of the writing;
    // the readers would never end without it.
    writing = false;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad_reads, 0);
    EXPECT_EQ(entries(dir.path()).size(), static_cast<std::size_t>(WRITERS * VISITS));
}

TEST(HistoryStore, AKilledWriterLosesAtMostTheVisitInFlight)
{
    TempDir dir;
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(acks[0]);
        // Runs until killed. Different hosts ten seconds apart keep each visit a row of its own,
        // and the byte sent after each one tells the parent it was committed.
        for (int i = 0;; ++i) {
            if (!record_visit_in(dir.path(), fmt::format("https://k{}.test", i), "k", 1000 + 10000 * i))
                ::_exit(3);
            // Every visit acknowledged here has been committed.
            if (::write(acks[1], "x", 1) != 1)
                ::_exit(4);
        }
    }
    ::close(acks[1]);
    int acknowledged = 0;
    char buffer[64];
    // Waits for at least 200 acknowledgements, so the kill lands amid steady writing. The parent
    // has closed its own write end, so a child that dies early shows as a read of 0 instead of a
    // hang.
    while (acknowledged < 200) {
        auto n = ::read(acks[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the writer ended early";
        acknowledged += static_cast<int>(n);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Bytes sent before the kill may still sit in the pipe; leaving them out would make the count
    // too low and the upper bound below wrong.
    for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;)
        acknowledged += static_cast<int>(n);
    ::close(acks[0]);
    // Confirms that the signal ended the child, not one of its own failure exits.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto rows = entries(dir.path());
    // The commit comes before the byte, so the kill can leave one row unacknowledged: with 200
    // bytes read, 200 or 201 rows are right.
    ASSERT_GE(rows.size(), static_cast<std::size_t>(acknowledged));
    ASSERT_LE(rows.size(), static_cast<std::size_t>(acknowledged) + 1);
    // Walks from the oldest row, at the end of the list, to the newest, so a gap in the middle
    // fails even when the count fits.
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[rows.size() - 1 - i].url, fmt::format("https://k{}.test", i));
    auto lock = store_lock();
    auto db = open(dir.path());
    ASSERT_TRUE(db);
    sqlite3_stmt* check = nullptr;
    // SQLite answers this with the single row "ok" when it finds no damage, and with descriptions
    // of the problems otherwise.
    sqlite3_prepare_v2(db->handle(), "PRAGMA integrity_check", -1, &check, nullptr);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<char const*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
}

}
}
