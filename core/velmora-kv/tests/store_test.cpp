/*
 * Tests the key-value store through its public interface, on real files in a temporary directory.
 * Data typically goes in through begin_write, open_table, insert and commit, and is checked
 * through a separate read transaction, so what is compared is committed state and not a writer's
 * own view. Some tests also open the same file with plain sqlite3 to play another program that
 * changes the schema. The last two run threads against one shared Store and join them before they
 * look at the totals. Results are asserted before they are dereferenced, because a failed step
 * carries an error instead of a value.
 */
#include <velmora/kv/store.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace velmora::kv {
namespace {

using namespace std::string_literals;

class StoreTest : public ::testing::Test {
protected:
    // The same path on each call within a test, so create(), Store::open and a raw sqlite3
    // connection all reach one file.
    std::filesystem::path file() const { return m_dir / ("store"s + std::string(STORE_FILE_EXTENSION)); }

    // Answers null after recording the failure, so callers assert the pointer before they use it.
    // A second call in one test opens the existing file again.
    std::shared_ptr<Store> create()
    {
        auto store = Store::create(file());
        EXPECT_TRUE(store) << store.error().message();
        return store ? *store : nullptr;
    }

    // Writes key/value pairs into `table` in one committed transaction.
    static void put(Store& store, std::string_view table, std::vector<std::pair<std::string, std::string>> const& pairs)
    {
        // A failing ASSERT here leaves only this helper, not the test that called it. The write is
        // then dropped uncommitted and none of the pairs are saved.
        auto write = store.begin_write();
        ASSERT_TRUE(write);
        auto opened = write->open_table(table);
        ASSERT_TRUE(opened);
        for (auto const& [key, value] : pairs)
            ASSERT_TRUE(opened->insert(key, value));
        ASSERT_TRUE(write->commit());
    }

    // Begins a new transaction for each call, so it sees the latest commit. A missing key gives
    // nullopt; a failed get gives nullopt too, but also marks the test as failed.
    static std::optional<std::string> read(Store& store, std::string_view table, std::string_view key)
    {
        auto transaction = store.begin_read();
        EXPECT_TRUE(transaction);
        auto opened = transaction->open_table(table);
        EXPECT_TRUE(opened) << opened.error().message();
        auto value = opened->get(key);
        EXPECT_TRUE(value);
        return value ? *value : std::nullopt;
    }

    // GoogleTest builds a new fixture object for each test, so no test sees another's files.
    // Stores held as locals of a test body are closed before this member is destroyed.
    testing::TempDir m_dir { "velmora-kv" };
};

TEST_F(StoreTest, InsertAndRemoveHandBackWhatTheyReplaced)
{
    auto store = create();
    ASSERT_TRUE(store);
    // The s suffix keeps the embedded NUL, giving four bytes: 'a', 0, 'b', 0xff. A plain C string
    // would stop after the first, and 0xff is not valid in UTF-8, so keys and values must travel
    // as raw bytes.
    auto const binary = "a\0b\xff"s;
    {
        auto write = store->begin_write();
        ASSERT_TRUE(write);
        auto table = write->open_table("items");
        ASSERT_TRUE(table);
        // The result is an optional inside an expected: comparing with nullopt passes only when
        // the insert succeeded and replaced nothing. An error compares unequal and fails the
        // check.
        EXPECT_EQ(table->insert("k", "one"), std::nullopt);
        EXPECT_EQ(table->insert("k", "two"), "one");
        EXPECT_EQ(table->get("k"), "two");
        EXPECT_EQ(table->insert("empty", ""), std::nullopt);
        EXPECT_EQ(table->insert(binary, binary), std::nullopt);
        EXPECT_EQ(table->remove("gone"), std::nullopt);
        EXPECT_EQ(table->insert("gone", "x"), std::nullopt);
        EXPECT_EQ(table->remove("gone"), "x");
        EXPECT_EQ(table->remove("gone"), std::nullopt);
        ASSERT_TRUE(write->commit());
    }
    // Committed data is there for a new transaction and after the file is reopened.
    store.reset();
    // Unlike create, open answers NotFound for a missing file, so this also shows that the file
    // itself is on disk.
    auto reopened = Store::open(file());
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(read(**reopened, "items", "k"), "two");
    EXPECT_EQ(read(**reopened, "items", "empty"), "");
    EXPECT_EQ(read(**reopened, "items", binary), binary);
    EXPECT_EQ(read(**reopened, "items", "gone"), std::nullopt);
}

TEST_F(StoreTest, IteratesInByteOrderOfKeys)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "ä", "1" }, { "ab", "2" }, { "B", "3" }, { "a", "4" }, { "", "5" }, { "a\0b"s, "6" } });

    auto transaction = store->begin_read();
    ASSERT_TRUE(transaction);
    auto table = transaction->open_table("t");
    ASSERT_TRUE(table);
    auto entries = table->entries();
    ASSERT_TRUE(entries);
    // Keys compare as unsigned bytes: 'B' is 0x42 and sorts before 'a', 0x61; "a\0b" comes before
    // "ab" because 0 is less than 0x62; "ä" starts with 0xC3 in UTF-8 and so follows all the ASCII
    // keys. The empty key is first.
    std::vector<Entry> const expected { { "", "5" }, { "B", "3" }, { "a", "4" }, { "a\0b"s, "6" }, { "ab", "2" }, { "ä", "1" } };
    EXPECT_EQ(*entries, expected);

    // Two walks of one table interleave without disturbing each other, nor a point read.
    auto first = table->iter();
    auto second = table->iter();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    for (auto const& entry : expected) {
        EXPECT_EQ(first->next(), entry);
        EXPECT_EQ(table->get("B"), "3");
        EXPECT_EQ(second->next(), entry);
    }
    EXPECT_EQ(first->next(), std::nullopt);
    // Asking again after the end must answer the end again, neither an error nor a restart of the
    // walk.
    EXPECT_EQ(first->next(), std::nullopt);
}

TEST_F(StoreTest, WriteTransactionDroppedWithoutCommitChangesNothing)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "kept", { { "a", "1" } });
    {
        auto write = store->begin_write();
        ASSERT_TRUE(write);
        auto kept = write->open_table("kept");
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->insert("a", "changed"));
        ASSERT_TRUE(kept->insert("b", "new"));
        // Creating a table belongs to the transaction as well: after the rollback the table itself
        // must be missing, not merely empty.
        auto fresh = write->open_table("fresh");
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(fresh->insert("x", "y"));
    }
    EXPECT_EQ(read(*store, "kept", "a"), "1");
    EXPECT_EQ(read(*store, "kept", "b"), std::nullopt);
    auto transaction = store->begin_read();
    ASSERT_TRUE(transaction);
    auto fresh = transaction->open_table("fresh");
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().kind(), Error::Kind::TableNotFound);

    // The dropped transaction gave the writer's turn back.
    put(*store, "kept", { { "a", "2" } });
    EXPECT_EQ(read(*store, "kept", "a"), "2");
}

TEST_F(StoreTest, FailedChangeMakesTheCommitFailAndSavesNothing)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "kept", "1" } });
    // Another program's trigger refusing one key stands in for a change that fails midway.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    // The CAST is needed because SQLite never treats a BLOB and a TEXT value as equal, so a plain
    // 'bad' would not match a key stored as bytes. RAISE(ABORT) undoes just the failing statement
    // and leaves the transaction open, so the earlier change to "kept" is still pending when
    // commit is called. The commit itself has to refuse it.
    ASSERT_EQ(sqlite3_exec(db,
                  "CREATE TRIGGER refuse BEFORE INSERT ON \"kv:t\" WHEN NEW.key = CAST('bad' AS BLOB) "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                  nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);

    auto write = store->begin_write();
    ASSERT_TRUE(write);
    auto table = write->open_table("t");
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->insert("kept", "2"));
    auto refused = table->insert("bad", "x");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("refused"), std::string::npos) << refused.error().message();
    EXPECT_FALSE(write->commit());
    EXPECT_EQ(read(*store, "t", "kept"), "1");
}

TEST_F(StoreTest, TableNamesAreExactByteStrings)
{
    auto store = create();
    ASSERT_TRUE(store);
    // Names that SQL would fold together, quote, or treat as its own.
    std::vector<std::string> const names { "items", "Items", "ITEMS", "%49tems", "x\" ; DROP TABLE \"kv:items",
        "sqlite_master", "app display", "ä" };
    // All tables are written before any is read, so a collision shows: if SQL's case folding
    // merged the first three names, "k" would read "ITEMS" under each of them. "%49tems" would
    // likewise collide with "Items" if 'I' were escaped to its hex code without escaping '%' too.
    for (auto const& name : names)
        put(*store, name, { { "k", name } });
    for (auto const& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read(*store, name, "k"), name);
    }

    auto write = store->begin_write();
    ASSERT_TRUE(write);
    auto unnamed = write->open_table("");
    ASSERT_FALSE(unnamed);
    EXPECT_EQ(unnamed.error().kind(), Error::Kind::InvalidTableName);
}

TEST_F(StoreTest, ReadTransactionSeesTheStateOfItsBeginning)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "k", "old" } });

    // Nothing is read through this transaction until both commits below are done. The snapshot
    // must therefore be taken by begin_read itself; a plain deferred SQLite BEGIN would take it
    // only at the first read and show "new".
    auto before = store->begin_read();
    ASSERT_TRUE(before);
    put(*store, "t", { { "k", "new" } });
    put(*store, "later", { { "k", "v" } });

    auto table = before->open_table("t");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->get("k"), "old");
    auto later = before->open_table("later");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), Error::Kind::TableNotFound);

    // Runs while the older transaction is still open, so two snapshots of one store exist side by
    // side, each on its own connection.
    EXPECT_EQ(read(*store, "t", "k"), "new");
}

TEST_F(StoreTest, ATableAnotherProgramDropsIsMissingOnTheNextRead)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "k", "v" } });
    // This read matters for more than its value: its connection returns to the idle pool having
    // already used the table, and the read after the drop may get that same connection. It must
    // still notice the changed schema.
    EXPECT_EQ(read(*store, "t", "k"), "v");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE \"kv:t\"", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto transaction = store->begin_read();
    ASSERT_TRUE(transaction);
    auto table = transaction->open_table("t");
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().kind(), Error::Kind::TableNotFound);
}

TEST_F(StoreTest, TablesAndCursorsFailOnceTheirTransactionEnded)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "k", "v" } });

    auto write = store->begin_write();
    ASSERT_TRUE(write);
    auto table = write->open_table("t");
    ASSERT_TRUE(table);
    ASSERT_TRUE(write->commit());
    // The table and transaction objects outlive the commit, and each call must answer an error. A
    // second commit is no silent success either.
    auto const closed = { table->insert("k", "x").error().kind(), table->get("k").error().kind(),
        write->commit().error().kind(), write->open_table("t").error().kind() };
    for (auto kind : closed)
        EXPECT_EQ(kind, Error::Kind::TransactionClosed);

    // Declared outside the block so that the cursor outlives its read transaction. Its statement
    // is finalized when the transaction ends, so next() has to find that out before stepping it.
    std::optional<Cursor> cursor;
    {
        auto transaction = store->begin_read();
        ASSERT_TRUE(transaction);
        auto readable = transaction->open_table("t");
        ASSERT_TRUE(readable);
        auto started = readable->iter();
        ASSERT_TRUE(started);
        cursor.emplace(std::move(*started));
    }
    auto next = cursor->next();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().kind(), Error::Kind::TransactionClosed);
}

TEST_F(StoreTest, SecondWriteOnTheSameThreadFailsInsteadOfWaitingForItself)
{
    auto store = create();
    ASSERT_TRUE(store);
    auto first = store->begin_write();
    ASSERT_TRUE(first);
    // The first write must still be alive here, since it holds the write token. The token
    // remembers its thread, which is how this call can fail at once; from another thread it would
    // wait.
    auto second = store->begin_write();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), Error::Kind::WriteInProgress);
    // Reading beside one's own writer is fine.
    EXPECT_TRUE(store->begin_read());
}

TEST_F(StoreTest, OpeningRefusesWhatIsNotAStore)
{
    auto const garbage = m_dir / "garbage.db";
    // An SQLite database starts with a fixed header text, which a run of 'x' lacks.
    m_dir.write("garbage.db", std::string(8192, 'x'));

    auto const foreign = m_dir / "foreign.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
    // A valid SQLite database this time, so the refusal has to come from its contents and not from
    // its format.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE history (url TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    struct Case {
        std::filesystem::path path;
        bool create;
        Error::Kind kind;
    };
    // Garbage is tried both ways because create must not replace a file that exists but cannot be
    // read as a store.
    for (auto const& c : { Case { m_dir / "missing.db", false, Error::Kind::NotFound },
             Case { m_dir / "no-such-dir" / "s.db", true, Error::Kind::Io }, Case { garbage, false, Error::Kind::Corrupt },
             Case { garbage, true, Error::Kind::Corrupt }, Case { foreign, false, Error::Kind::Corrupt } }) {
        SCOPED_TRACE(c.path.string());
        auto store = c.create ? Store::create(c.path) : Store::open(c.path);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error().kind(), c.kind);
        EXPECT_NE(store.error().message().find(c.path.string()), std::string::npos) << store.error().message();
    }
    // The refused files are left as they were.
    EXPECT_EQ(m_dir.read("garbage.db"), std::string(8192, 'x'));
}

TEST_F(StoreTest, CreateMakesAnOwnerOnlyFileAndKeepsAnExistingOne)
{
    {
        auto store = create();
        ASSERT_TRUE(store);
        put(*store, "t", { { "k", "v" } });
    }
    struct stat info { };
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: read
    // and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto again = create();
    ASSERT_TRUE(again);
    EXPECT_EQ(read(*again, "t", "k"), "v");

    // A file cut short while it was being created (still empty) opens as a new store.
    m_dir.write("empty.db", "");
    // SQLite takes a file of zero length as an empty database, so this differs from the missing
    // file, which open refuses.
    auto empty = Store::open(m_dir / "empty.db");
    ASSERT_TRUE(empty) << empty.error().message();
    put(**empty, "t", { { "k", "v" } });
}

TEST_F(StoreTest, ConcurrentWritersAreSerialised)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "counter", "0" } });

    // Read-modify-write increments: any two writers overlapping would lose one.
    constexpr int THREADS = 4;
    constexpr int INCREMENTS = 50;
    std::atomic<int> failures = 0;
    std::vector<std::jthread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < INCREMENTS; ++i) {
                auto write = store->begin_write();
                // Each step passes on the error of the one before it, so the single test below
                // catches a failure at any point. A write that fails is dropped at the end of the
                // iteration, which hands the token to the next waiting thread.
                auto table = write ? write->open_table("t") : std::unexpected(write.error());
                auto value = table ? table->get("counter") : std::unexpected(table.error());
                if (!value || !*value || !table->insert("counter", std::to_string(std::stoi(**value) + 1))
                    || !write->commit())
                    ++failures;
            }
        });
    }
    // Destroying a jthread joins it, so the checks below run after the last increment. The counter
    // must then be 4 * 50 = 200.
    writers.clear();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(read(*store, "t", "counter"), std::to_string(THREADS * INCREMENTS));
}

TEST_F(StoreTest, ReadersBesideAWriterSeeOnlyWholeCommits)
{
    auto store = create();
    ASSERT_TRUE(store);
    put(*store, "t", { { "a", "0" }, { "b", "0" } });

    constexpr int COMMITS = 200;
    std::atomic<bool> writing = true;
    std::atomic<int> torn = 0;
    std::atomic<int> failures = 0;
    std::atomic<int> reads = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

    std::vector<std::jthread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // Kept per reader: a later transaction may see the same commit again or a newer one,
            // but never an older one.
            int last = 0;
            // The count of reads is shared by the three readers. It keeps them going if the writer
            // finishes before they have read at all, and the deadline ends the loop should reads
            // keep failing.
            while ((writing || reads < 3) && std::chrono::steady_clock::now() < deadline) {
                auto transaction = store->begin_read();
                auto table = transaction ? transaction->open_table("t") : std::unexpected(transaction.error());
                auto a = table ? table->get("a") : std::unexpected(table.error());
                // Gives the writer a chance to commit between the two gets. Without a snapshot
                // held across them, a could then read 6 and b 7.
                std::this_thread::yield();
                auto b = table ? table->get("b") : std::unexpected(table.error());
                if (!a || !b || !*a || !*b) {
                    ++failures;
                    continue;
                }
                int const seen = std::stoi(**a);
                if (**a != **b || seen < last)
                    ++torn;
                last = seen;
                ++reads;
            }
        });
    }
    // Both keys change in one transaction, so a equals b in each committed state and any
    // difference a reader sees is a torn read.
    for (int i = 1; i <= COMMITS; ++i)
        put(*store, "t", { { "a", std::to_string(i) }, { "b", std::to_string(i) } });
    // Must come before the join below, or the readers would keep looping until the deadline.
    writing = false;
    readers.clear();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    // Guards against passing with nothing tested: zero torn reads means little if hardly any read
    // took place.
    EXPECT_GE(reads, 3);
}

}
}
