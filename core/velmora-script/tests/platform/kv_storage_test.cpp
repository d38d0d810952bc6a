/*
 * Exercises the key-value storage both directly and through the `storage` object given to scripts,
 * on real files in a temporary directory. The fixture's open, expose and run form the usual path:
 * open the app's file, publish it as a global, then evaluate an async script and wait for its
 * settled value. The first tests cover values, listing, limits and concurrent writers; the later
 * ones put damaged, odd, linked or foreign files in the storage's place and check what opening
 * does with them. Tests that reopen or alter a file close the storage first, so the new handle
 * depends on what reached the disk.
 */
#include <velmora/script/platform/kv_storage.h>

#include "script_fixture.h"

#include <velmora/testing/odd_entries.h>

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <thread>

namespace velmora::script::testing {
namespace {

// The value of a storage call, or none when it failed.
template<typename T>
std::optional<T> ok(std::expected<T, ScriptError> const& result)
{
    // For get, whose value is itself optional, the result nests: the outer level says whether the
    // call succeeded, the inner one whether the key exists.
    return result ? std::optional<T>(*result) : std::nullopt;
}

class KvStorageTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The random number keeps runs going on at the same time out of each other's directory.
        m_dir = std::filesystem::temp_directory_path() / fmt::format("kv-storage-test-{}", std::random_device()());
        std::filesystem::remove_all(m_dir);
    }
    void TearDown() override
    {
        // The base fixture is torn down first, so the files are removed only after its own cleanup
        // has run.
        ScriptTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }

    // Each call opens the same "app" file, so two calls give two handles on one store. A failure
    // is recorded and comes back as null, which callers must check before use.
    std::shared_ptr<KvStorage> open(KvStorageLimits limits = {})
    {
        auto storage = KvStorage::open(kv_storage_file(m_dir, "app"), limits);
        EXPECT_TRUE(storage) << (storage ? "" : storage.error().text());
        return storage ? *storage : nullptr;
    }

    // An ASSERT in here leaves only this helper, not the test that called it.
    void expose(std::shared_ptr<KvStorage> storage)
    {
        auto object = make_kv_storage_object(ctx(), std::move(storage));
        ASSERT_TRUE(object) << object.error().text();
        ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "storage", *object));
    }

    // The settled value of an async script, or "error: ..." when it rejects.
    json::Value run(std::string const& source)
    {
        std::optional<json::Value> result;
        m_context->evaluate_async(source, "test", [&](std::expected<json::Value, ScriptError> value) {
            result = value ? *value : json::Value("error: " + value.error().text());
        });
        // The wait ends as soon as the callback has stored a result. After ten seconds without
        // one, the failure is recorded and the caller gets "timed out" to compare.
        EXPECT_TRUE(m_runtime->loop().run_for([&] { return result.has_value(); }, 10s));
        return result.value_or(json::Value("timed out"));
    }

    std::filesystem::path m_dir;
};

TEST_F(KvStorageTest, ScriptValuesSurviveReopeningTheFile)
{
    auto storage = open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(storage->path(), m_dir / "velmora" / "storage" / "app.db");
    expose(storage);
    // Covers the conversions. Text that looks like JSON stays text, the number 42 is found again
    // under "42", and the DataView stores only its own window, bytes 8 and 7 of the four.
    // 9007199254740993 is 2^53 + 1, which a script number cannot hold, so the literal is already
    // ...992 before it is stored. The second delete gives false because the key is gone.
    EXPECT_EQ(run(R"((async () => {
        await storage.set("text", '{"a":1}');
        await storage.set("object", { n: 1.5, list: [true, null], big: 9007199254740993 });
        await storage.set(42, new Uint8Array([1, 2, 255]));
        await storage.set("view", new DataView(new Uint8Array([9, 8, 7, 6]).buffer, 1, 2));
        const bytes = await storage.get("42");
        return [await storage.get("text"), await storage.get("object"), Array.from(bytes), bytes instanceof Uint8Array,
                Array.from(await storage.get("view")), await storage.get("missing"),
                await storage.has("text"), await storage.has("missing"),
                await storage.delete("text"), await storage.delete("text")];
    })())"),
        json::Value::parse(R"(["{\"a\":1}", {"n": 1.5, "list": [true, null], "big": 9007199254740992}, [1, 2, 255], true,
            [8, 7], null, true, false, true, false])"));

    storage->close();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    auto object = reopened->get("object");
    ASSERT_TRUE(object);
    // Read without the script layer, the stored value is a letter j followed by the JSON text.
    EXPECT_EQ(object->value_or(""), R"(j{"n":1.5,"list":[true,null],"big":9007199254740992})");
    // The delete made by the script has to survive reopening as well.
    EXPECT_EQ(ok(reopened->has("text")), std::optional(false));
}

TEST_F(KvStorageTest, ListGivesTheKeysOfAPrefixInByteOrder)
{
    auto storage = open();
    ASSERT_TRUE(storage);
    expose(storage);
    // Order follows the bytes, not the alphabet: "U" sorts before "o" and "u", and "ä", two bytes
    // from 0xC3 on in UTF-8, after "b". ";" is the byte right after ":", so "user;" is the nearest
    // key beyond the prefix "user:" and shows whether the range ends too late. "user" is shorter
    // than the prefix and stays out too.
    EXPECT_EQ(run(R"((async () => {
        const empty = Array.from(await storage.list());
        for (const key of ["user:b", "user:a", "user", "other", "user;", "user:\u00e4", "User:x"])
            await storage.set(key, 1);
        const iterator = await storage.list("user:");
        return [empty, typeof iterator.next, Array.from(iterator), Array.from(await storage.list()),
                Array.from(await storage.list("nothing"))];
    })())"),
        json::Value::parse(R"([[], "function", ["user:a", "user:b", "user:ä"],
            ["User:x", "other", "user", "user:a", "user:b", "user:ä", "user;"], []])"));
}

TEST_F(KvStorageTest, LimitsRefuseWritesAndChangeNothing)
{
    // The total counts key bytes plus value bytes, so a one-byte key with a 16-byte value uses 17.
    auto storage = open({ .max_key_bytes = 8, .max_value_bytes = 16, .max_total_bytes = 40 });
    ASSERT_TRUE(storage);
    auto code = [](std::expected<void, ScriptError> const& result) { return result ? "ok" : result.error().code.value_or("?"); };

    EXPECT_EQ(code(storage->set("123456789", "v")), "E_KEY_TOO_LARGE");
    EXPECT_EQ(code(storage->set("k", std::string(17, 'v'))), "E_VALUE_TOO_LARGE");
    EXPECT_EQ(code(storage->set("a", std::string(16, 'v'))), "ok"); // 17 bytes used
    EXPECT_EQ(code(storage->set("b", std::string(16, 'v'))), "ok"); // 34
    EXPECT_EQ(code(storage->set("c", std::string(6, 'v'))), "E_QUOTA_EXCEEDED"); // would be 41
    // The refused write must leave no key behind.
    EXPECT_EQ(ok(storage->has("c")), std::optional(false));
    // Replacing a value counts only the difference.
    EXPECT_EQ(code(storage->set("b", std::string(16, 'w'))), "ok");
    // The limit itself is still allowed: 34 + 1 + 5 = 40.
    EXPECT_EQ(code(storage->set("c", std::string(5, 'v'))), "ok"); // exactly 40
    EXPECT_EQ(storage->info()->used_bytes, 40u);
    // Removing gives back the key's byte along with the value's: 40 - 17 = 23.
    EXPECT_EQ(ok(storage->remove("a")), std::optional(true));
    EXPECT_EQ(storage->info()->used_bytes, 23u);

    // The running total is kept in the file, and survives reopening.
    storage->close();
    auto reopened = open({ .max_key_bytes = 8, .max_value_bytes = 16, .max_total_bytes = 40 });
    ASSERT_TRUE(reopened);
    auto info = reopened->info();
    ASSERT_TRUE(info);
    // The keys b and c remain, with 17 and 6 bytes.
    EXPECT_EQ(info->keys, 2u);
    EXPECT_EQ(info->used_bytes, 23u);
    EXPECT_EQ(code(reopened->clear()), "ok");
    EXPECT_EQ(reopened->info()->used_bytes, 0u);
    EXPECT_EQ(reopened->info()->keys, 0u);
}

// Two handles on one file write at once. A total worked out from a stale reading would drift from
// the sum of the rows, which the last check computes independently.
TEST_F(KvStorageTest, WritersOnTwoThreadsKeepTheTotalExact)
{
    auto first = open();
    auto second = open();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    auto write = [](std::shared_ptr<KvStorage> storage, char tag) {
        for (int i = 0; i < 25; ++i) {
            EXPECT_TRUE(storage->set(fmt::format("{}{:02}", tag, i), "value"));
            // Both threads overwrite this key with lengths from 0 to 6, so a replacement must
            // subtract the size of whichever value is really there, perhaps the other thread's.
            EXPECT_TRUE(storage->set("shared", std::string(static_cast<std::size_t>(i % 7), tag)));
        }
    };
    std::thread a(write, first, 'a');
    std::thread b(write, second, 'b');
    a.join();
    b.join();
    auto info = first->info();
    ASSERT_TRUE(info);
    auto shared = first->get("shared");
    ASSERT_TRUE(shared && *shared);
    // 25 keys from each thread plus the shared one.
    EXPECT_EQ(info->keys, 51u);
    // Each private key has 3 bytes and its value 5, so 50 of them make 400. The shared key adds 6
    // and its value 3, since both threads finish with i = 24 and 24 % 7 = 3: 409 in all.
    EXPECT_EQ(info->used_bytes, 50u * (3 + 5) + 6 + (*shared)->size());
}

TEST_F(KvStorageTest, ScriptFailuresReject)
{
    auto storage = open({ .max_key_bytes = 4 });
    ASSERT_TRUE(storage);
    expose(storage);
    // Gives an error's code if it has one, otherwise its class name. The storage call is evaluated
    // before `outcome` is entered, so a method that threw at once instead of returning a rejected
    // promise would bypass this catch and fail the row.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.outcome = async (promise) => {
            try { await promise; return "resolved"; } catch (e) { return e.code ?? e.constructor.name; }
        };
    )"));
    struct Case { char const* call; char const* outcome; };
    // "long key" has 8 bytes against the limit of 4. The 20000-level array checks that very deep
    // input is refused like 128 levels.
    for (auto const& c : {
             Case { "storage.get()", "TypeError" },
             Case { "storage.set('k', undefined)", "TypeError" },
             Case { "storage.set('k', () => 1)", "TypeError" },
             Case { "storage.set('long key', 1)", "E_KEY_TOO_LARGE" },
             // Held to the nesting of every JSON of the system: 127 levels pass, more do not.
             Case { "storage.set('k', JSON.parse('['.repeat(127) + ']'.repeat(127)))", "resolved" },
             Case { "storage.set('k', JSON.parse('['.repeat(128) + ']'.repeat(128)))", "E_INVALID_ARG" },
             Case { "storage.set('k', JSON.parse('['.repeat(20000) + ']'.repeat(20000)))", "E_INVALID_ARG" },
             Case { "storage.get.call({}, 'k')", "TypeError" },
             Case { "storage.list.call(null)", "TypeError" },
         }) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(run(fmt::format("outcome({})", c.call)), json::Value(c.outcome));
    }

    // A closed storage refuses everything, also through objects made before it closed.
    storage->close();
    EXPECT_TRUE(storage->is_closed());
    // The key and value used here are acceptable, so the only reason left to refuse is the
    // closing.
    for (auto const* call : { "storage.get('k')", "storage.set('k', 1)", "storage.list()", "storage.info()", "storage.clear()" }) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run(fmt::format("outcome({})", call)), json::Value("E_STORAGE_CLOSED"));
    }
}

// The copies of the storage file set aside beside it, by their content.
std::vector<std::string> copies_of(std::filesystem::path const& path)
{
    std::vector<std::string> held;
    for (auto const& item : std::filesystem::directory_iterator(path.parent_path())) {
        auto const name = item.path().filename().string();
        // Files ending in "-wal" are skipped, so a store set aside together with its write-ahead
        // log counts once.
        if (name.starts_with(path.filename().string() + ".corrupt-") && !name.ends_with("-wal")) {
            std::ifstream in(item.path(), std::ios::binary);
            held.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return held;
}

// A file that is no store, met at open, or damage past the pages opening reads, met at a later
// read: the file is set aside under a name of its own and the app's storage works on, fresh,
// where every call failed for good.
TEST_F(KvStorageTest, ADamagedFileIsSetAsideAndTheStorageWorksOnFresh)
{
    auto path = kv_storage_file(m_dir, "app");
    // The text file is planted before any storage is opened, so its folder has to be made here.
    std::filesystem::create_directories(path.parent_path());
    std::string const text = "this is not a store file, just some text long enough to be looked at";
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the open below.
    std::ofstream(path) << text;
    {
        auto storage = open();
        ASSERT_TRUE(storage);
        auto fresh = storage->get("k");
        ASSERT_TRUE(fresh) << fresh.error().text();
        EXPECT_FALSE(*fresh);
        ASSERT_TRUE(storage->set("kept", std::string(1000, 'v')));
        // About 200 KB of rows, enough to reach well past the pages that are left whole later on.
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(storage->set(fmt::format("k{:03}", i), std::string(1000, 'v')));
        storage->close();
    }
    EXPECT_EQ(copies_of(path), std::vector<std::string> { text });

    // The schema and the tables' first pages stay whole; the rows past them do not.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // A log with content could still supply undamaged pages, so the damage counts only if closing
    // has emptied or removed it. The exists check comes first because file_size throws on a
    // missing file.
    ASSERT_FALSE(std::filesystem::exists(path.string() + "-wal") && std::filesystem::file_size(path.string() + "-wal") > 0);
    ASSERT_GT(bytes.size(), 16 * 4096u);
    // The first four 4096-byte blocks, 16384 bytes, stay as they are. Each later byte depends only
    // on its index, so the damage is the same on every run.
    for (std::size_t i = 4 * 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    auto storage = open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(copies_of(path).size(), 1u) << "opening reads none of the damaged pages";
    // This read meets the damage. It has to succeed with no value: k100 was written earlier, so
    // its absence shows that a fresh store has taken over.
    auto read = storage->get("k100");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_FALSE(*read);
    ASSERT_TRUE(storage->set("after", "1"));
    EXPECT_EQ(ok(storage->get("after")), std::optional<std::optional<std::string>>(std::string("1")));
    auto const held = copies_of(path);
    ASSERT_EQ(held.size(), 2u);
    // Directory order is unspecified, so the damaged copy may be either entry. Comparing inside
    // EXPECT_TRUE keeps a failure from printing the whole binary file.
    EXPECT_TRUE(held[0] == bytes || held[1] == bytes);
}

// A FIFO, folder or link in the storage file's place is set aside like damaged bytes and the
// app's storage works on, fresh: a FIFO hung the open, the others failed every call for good.
TEST_F(KvStorageTest, AnEntryOfTheWrongKindIsSetAsideAndTheStorageWorksOnFresh)
{
    for (auto const odd : velmora::testing::ODD_ENTRIES) {
        SCOPED_TRACE(velmora::testing::odd_entry_name(odd));
        auto const path = kv_storage_file(m_dir, "app");
        // Emptied for each kind, so the count of copies below starts from zero.
        std::filesystem::remove_all(m_dir);
        ASSERT_TRUE(velmora::testing::plant_odd_entry(path, odd));
        // The result has three layers: whether the open ended in time, whether it succeeded, and
        // the storage itself. That is why the calls below go through two dereferences.
        auto opened = velmora::testing::ends_within([&] { return KvStorage::open(path, {}); }, path);
        ASSERT_TRUE(opened) << "the open waited";
        ASSERT_TRUE(*opened) << opened->error().text();
        ASSERT_TRUE((**opened)->set("after", "1"));
        EXPECT_EQ(ok((**opened)->get("after")), std::optional<std::optional<std::string>>(std::string("1")));
        (**opened)->close();
        std::size_t copies = 0;
        // Counts by name alone. copies_of would read the entries, and opening a FIFO for reading
        // blocks until a writer appears.
        for (auto const& item : std::filesystem::directory_iterator(path.parent_path()))
            copies += item.path().filename().string().starts_with(path.filename().string() + ".corrupt-");
        EXPECT_EQ(copies, 1u);
    }
}

// A mini-app's storage kept as a link to a good copy of the person's own is read and written
// through the link, where its keys went to none; one another owner left is named with its
// remedy and left as it is, where it failed every call with no word.
TEST_F(KvStorageTest, ALinkToAGoodCopyIsUsedAndAnotherOwnersFileIsNamed)
{
    auto const path = kv_storage_file(m_dir, "app");
    {
        auto opened = KvStorage::open(path, {});
        ASSERT_TRUE(opened) << opened.error().text();
        ASSERT_TRUE((*opened)->set("kept", "1"));
        (*opened)->close();
    }
    // From here on `path` is a link, and `copy` is where the real file now lies.
    auto const copy = velmora::testing::link_to_moved_copy(path);
    {
        auto opened = KvStorage::open(path, {});
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(ok((*opened)->get("kept")), std::optional<std::optional<std::string>>(std::string("1")));
        ASSERT_TRUE((*opened)->set("later", "2"));
        (*opened)->close();
    }
    // Writing must go through the link and not replace it with a new file.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    for (auto const& item : std::filesystem::directory_iterator(path.parent_path()))
        EXPECT_EQ(item.path().filename().string().find(".corrupt-"), std::string::npos) << item.path();
    // Removes the link only, then moves the copy back into its place. Finding "later" there shows
    // that the write reached the copy.
    std::filesystem::remove(path);
    std::filesystem::rename(copy, path);
    {
        auto opened = KvStorage::open(path, {});
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(ok((*opened)->get("later")), std::optional<std::optional<std::string>>(std::string("2"))) << "written to the copy";
        (*opened)->close();
    }

    // Changing a file's owner needs root. The link checks above have already run by now, so a skip
    // loses only the part about ownership.
    if (!velmora::testing::can_give_files_away())
        GTEST_SKIP() << "giving a file to another owner needs a run as root";
    ASSERT_TRUE(velmora::testing::make_foreign(path, velmora::testing::ForeignFile::OtherOwner));
    auto refused = KvStorage::open(path, {});
    ASSERT_FALSE(refused);
    // The refusal has to name the file and its owner's numeric id, and the next check wants the
    // command that gives it back.
    EXPECT_NE(refused.error().text().find(path.string() + " belongs to 54321"), std::string::npos) << refused.error().text();
    EXPECT_NE(refused.error().text().find("to give it back, run: sudo chown "), std::string::npos) << refused.error().text();
    struct stat info {};
    // The owner is read again after the refused open, to show that the open did not take the file
    // over.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, velmora::testing::OTHER_OWNER) << "left as it is";
}

}
}
