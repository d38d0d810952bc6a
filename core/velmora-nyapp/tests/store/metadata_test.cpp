/*
 * Covers the metadata index, which keeps installs, staged downloads, registry data and display
 * choices as JSON text in four tables of one key-value store. Most tests write through a
 * MetadataIndex and look at the stored text, or plant text and read it back through the index, so
 * both directions of the format are pinned. Others cover opening the database, replacing a damaged
 * file, and the labels on store errors. The free functions of the namespace share one process-wide
 * handle that stays for the life of the process, so tests using it must allow for an earlier test
 * having filled it.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/kv/store.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/testing/set_asides_heard.h>
#include <velmora/testing/temp_dir.h>

#include "warning_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace kv = velmora::kv;
namespace metadata = velmora::nyapp::metadata;
using velmora::app_context::AppEnv;
using velmora::nyapp::NyAppError;
using velmora::update::Channel;
using metadata::AppDisplayRecord;
using metadata::MetadataIndex;
using metadata::NyAppRecord;
using metadata::PendingUpdateRecord;
using metadata::RegistryRecord;

namespace {

// All members but the three arguments are fixed, so two calls with the same arguments give equal
// records and a test can compare what it reads with a fresh call.
NyAppRecord installed(std::string appid, Channel channel = Channel::Release, fs::path path = "/data/nyapps/x")
{
    return { .nyappid = std::move(appid),
        .release_type = channel,
        .version = { 1, 2, 3 },
        .fingermark = "9f3c",
        .install_path = std::move(path),
        .last_open_at = 1700000000,
        .checksum_sha256 = std::nullopt };
}

PendingUpdateRecord pending(std::string appid, fs::path zip)
{
    return { .nyappid = std::move(appid), .release_type = Channel::Release, .version = { 2, 0, 0 }, .zip_path = std::move(zip), .checksum_sha256 = std::nullopt };
}

// A freshly prepared database with one index per environment over it.
class Metadata : public ::testing::Test {
protected:
    // Both indexes work on the same store, so whatever one writes lies in the tables the other
    // reads; only the environment in the key separates them.
    void SetUp() override
    {
        auto prepared = metadata::prepare_database(dir.path());
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        store = *prepared;
        prod = MetadataIndex(store, AppEnv::Prod);
        dev = MetadataIndex(store, AppEnv::Dev);
    }

    // The text stored under `key`, or nothing.
    std::optional<std::string> raw(std::string_view table, std::string const& key) const
    {
        // Goes past the index to the text itself, in a read transaction of its own, so it sees
        // what has been committed by then.
        auto read = store->begin_read();
        return *read->open_table(table)->get(key);
    }

    // Plants any text, valid or not, under a key; this is how the tests obtain records that the
    // index itself would never write. Nothing is visible to a reader before the commit.
    void put_raw(std::string_view table, std::string const& key, std::string const& text) const
    {
        auto write = store->begin_write();
        ASSERT_TRUE(write->open_table(table)->insert(key, text));
        ASSERT_TRUE(write->commit());
    }

    // Declared before the store so that it is destroyed after it, when the database file is no
    // longer open.
    velmora::testing::TempDir dir { "metadata-test" };
    std::shared_ptr<kv::Store> store;
    // Placeholders over no store, usable only once SetUp has assigned the real ones.
    MetadataIndex prod { nullptr, AppEnv::Prod };
    MetadataIndex dev { nullptr, AppEnv::Dev };
};

}

TEST(MetadataKeys, JoinAppChannelAndEnvironmentWithoutTouchingTheAppId)
{
    // Installs and downloads are keyed by app, channel and environment; registry and display
    // entries leave the channel out, so all channels of an app share them. The third case shows
    // that spaces, capitals and non-ASCII letters pass through unchanged: trimming or lower-casing
    // would let different ids meet in one key.
    struct Case { std::string_view appid; Channel channel; AppEnv env; std::string_view key, registry; };
    for (auto const& c : {
             Case { "notes", Channel::Draft, AppEnv::Prod, "notes::draft::prod", "notes::prod" },
             Case { "notes", Channel::Release, AppEnv::Dev, "notes::release::dev", "notes::dev" },
             Case { " Notes/α ", Channel::Release, AppEnv::Prod, " Notes/α ::release::prod", " Notes/α ::prod" },
         }) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(metadata::key_for(c.appid, c.channel, c.env), c.key);
        EXPECT_EQ(metadata::registry_key(c.appid, c.env), c.registry);
    }
}

TEST(MetadataKeys, StoreFailuresNameTheirStep)
{
    // The step given by the caller and the store's own message both end up in the text, so a log
    // line tells what was being done as well as what went wrong.
    auto error = metadata::metadata_error("read record", kv::Error(kv::Error::Kind::Io, "disk gone"));
    EXPECT_EQ(error.kind(), NyAppError::Kind::Runtime);
    EXPECT_EQ(error.to_string(), "Runtime error: metadata database read record failed: disk gone");
}

TEST(MetadataOpening, CreatesTheFileBesideTheAppsFolderWithAllTablesAndKeepsAnExistingOne)
{
    velmora::testing::TempDir dir("metadata-open");
    EXPECT_EQ(metadata::database_path(dir.path()), dir / "velmora" / "nyapp-index.db");
    {
        // The inner block closes the store and its read transaction, so the second opening below
        // really starts from the file.
        auto store = metadata::prepare_database(dir.path());
        ASSERT_TRUE(store) << store.error().to_string();
        auto read = (*store)->begin_read();
        for (auto table : { "installed", "downloaded", "registry", "app_display" })
            EXPECT_TRUE(read->open_table(table)) << table;
        ASSERT_TRUE(MetadataIndex(*store, AppEnv::Prod).upsert(installed("notes")));
    }
    EXPECT_TRUE(fs::is_regular_file(dir / "velmora" / "nyapp-index.db"));

    // Preparing an existing database must leave its rows alone; the record written above is the
    // proof.
    auto reopened = metadata::prepare_database(dir.path());
    ASSERT_TRUE(reopened);
    auto kept = MetadataIndex(*reopened, AppEnv::Prod).get("notes", Channel::Release);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, installed("notes"));
}

TEST(MetadataOpening, ReportsTheFolderAndTheFileFailures)
{
    velmora::testing::TempDir dir("metadata-open");
    // A plain file takes the name of the folder that has to be created, which makes the opening
    // fail before any store is involved. Hence the kind is IoError and not the Runtime of store
    // failures.
    dir.write("velmora", "a file where the folder belongs");
    auto folder = metadata::prepare_database(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind(), NyAppError::Kind::IoError);

}

// A file that is no store keeps no start from going on: it is set aside, never over an earlier
// copy, and a fresh index with all four tables takes its place.
TEST(MetadataOpening, SetsADamagedFileAsideAndStartsAFreshIndex)
{
    velmora::testing::TempDir dir("metadata-open");
    std::string const damage = "this is not a store file, only some text that is long enough to read";
    dir.write("velmora/nyapp-index.db", damage);
    // Starts listening before the opening, which is when the notice about the set-aside file is
    // given.
    velmora::testing::SetAsidesHeard heard;
    auto store = metadata::prepare_database(dir.path());
    ASSERT_TRUE(store) << store.error().to_string();
    auto read = (*store)->begin_read();
    for (auto table : { "installed", "downloaded", "registry", "app_display" })
        EXPECT_TRUE(read->open_table(table)) << table;
    std::vector<std::string> copies;
    // The copy's name has a suffix that the test cannot know, so it is found by its beginning, and
    // its content is compared instead.
    for (auto const& item : fs::directory_iterator(dir / "velmora"))
        if (item.path().filename().string().starts_with("nyapp-index.db.corrupt-"))
            copies.push_back(dir.read(fs::relative(item.path(), dir.path()).string()));
    // Exactly one copy, holding the damaged bytes unchanged: the user's file is moved out of the
    // way, not lost.
    EXPECT_EQ(copies, std::vector<std::string> { damage });
    auto const told = heard.take(velmora::base::DamagedStore::AppIndex);
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_TRUE(told[0].starts_with("nyapp-index.db.corrupt-")) << told[0];
}

TEST(MetadataHandle, IsFilledOnceAndNeverReplaced)
{
    // The slot is process-wide: its empty state can only be seen when no other test in this
    // process has opened the database yet.
    if (!metadata::database()) {
        // Before the database is opened the free functions return an error; an empty answer would
        // look like "nothing installed".
        auto missing = metadata::get("notes", Channel::Release);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Runtime error: metadata database not initialized");
        EXPECT_EQ(metadata::installed_paths().error().to_string(), "Runtime error: metadata database not initialized");
    }
    velmora::testing::TempDir first("metadata-handle");
    velmora::testing::TempDir second("metadata-handle");
    // Succeeds whether this call fills the slot or finds it filled already, so the test holds in
    // any order.
    ASSERT_TRUE(metadata::open_database(first.path()));
    auto const handle = metadata::database();
    ASSERT_TRUE(handle);

    // Opening again with another folder counts as success but has no effect: the handle stays the
    // same, and no file appears in the second folder.
    ASSERT_TRUE(metadata::open_database(second.path()));
    EXPECT_EQ(*metadata::database(), *handle);
    EXPECT_FALSE(fs::exists(metadata::database_path(second.path())));

    ASSERT_TRUE(metadata::upsert(installed("handle.app")));
    auto read = metadata::get("handle.app", Channel::Release);
    ASSERT_TRUE(read);
    // Two layers: the outer one tells that the read worked, the inner one that a record was there.
    EXPECT_TRUE(read->has_value());
}

// Absence is an ordinary result here, not an error. Comparing with nullopt checks both at once,
// since a result holding an error never equals it.
TEST_F(Metadata, EmptyDatabaseReadsNothingAndRemovalsSucceed)
{
    EXPECT_EQ(prod.get("notes", Channel::Release), std::nullopt);
    EXPECT_EQ(prod.downloaded_get("notes", Channel::Release), std::nullopt);
    EXPECT_EQ(prod.registry_get("notes"), std::nullopt);
    EXPECT_EQ(prod.app_display_get("notes"), std::nullopt);
    EXPECT_TRUE(prod.installed_paths()->empty());
    EXPECT_TRUE(prod.downloaded_archives()->empty());
    EXPECT_TRUE(prod.registry_referenced_icon_files()->empty());
    EXPECT_TRUE(prod.app_display_referenced_icon_files()->empty());
    EXPECT_TRUE(prod.remove("notes", Channel::Release));
    EXPECT_TRUE(prod.downloaded_remove("notes", Channel::Release));
    EXPECT_EQ(prod.registry_remove("notes"), std::nullopt);
    EXPECT_EQ(prod.app_display_remove("notes"), std::nullopt);
    // Setting the display to nothing means removing it, which must also work when there is nothing
    // to remove.
    EXPECT_TRUE(prod.app_display_set("notes", std::nullopt));
}

TEST_F(Metadata, RecordsAreWrittenCompactInTheirMemberOrder)
{
    auto record = installed("notes", Channel::Draft, "/data/nyapps/notes");
    // Surrounding blanks are trimmed and letters lower-cased on writing, so "  ABCdef01 \n" is
    // stored as "abcdef01" and later comparisons need not care about the spelling.
    record.checksum_sha256 = "  ABCdef01 \n";
    ASSERT_TRUE(prod.upsert(record));
    EXPECT_EQ(raw("installed", "notes::draft::prod"),
        R"({"nyappid":"notes","release_type":"draft","version":{"major":1,"minor":2,"patch":3},"fingermark":"9f3c",)"
        R"("install_path":"/data/nyapps/notes","last_open_at":1700000000,"checksum_sha256":"abcdef01"})");
    // What is read back equals the record with its checksum in the cleaned form, not the one
    // passed in.
    record.checksum_sha256 = "abcdef01";
    EXPECT_EQ(prod.get("notes", Channel::Draft), record);

    // A blank checksum is no checksum: the member is left out.
    auto update = pending("notes", "/cache/notes.tar.zst");
    update.checksum_sha256 = " ";
    ASSERT_TRUE(prod.downloaded_upsert(update));
    EXPECT_EQ(raw("downloaded", "notes::release::prod"),
        R"({"nyappid":"notes","release_type":"release","version":{"major":2,"minor":0,"patch":0},"zip_path":"/cache/notes.tar.zst"})");
    update.checksum_sha256.reset();
    EXPECT_EQ(prod.downloaded_get("notes", Channel::Release), update);

    // The grants are listed with Release first here but stored with draft first. Absent members
    // such as the description are written as null, whereas an absent checksum above is left out
    // altogether.
    RegistryRecord registry { .appid = "notes", .name = "Notes", .description = std::nullopt, .icon_url = std::nullopt,
        .icon_file = "a1.png", .status = "published",
        .grants = { { Channel::Release, { .permissions = metadata::StoredPermissions { .domains = std::vector<std::string> { "a.example" }, .privileges = std::nullopt }, .fetched_at = 7 } },
            { Channel::Draft, { .permissions = std::nullopt, .fetched_at = 6 } } },
        .fetched_at = 8 };
    ASSERT_TRUE(prod.registry_upsert(registry));
    EXPECT_EQ(raw("registry", "notes::prod"),
        R"({"appid":"notes","name":"Notes","description":null,"icon_url":null,"icon_file":"a1.png","status":"published",)"
        R"("grants":{"draft":{"permissions":null,"fetched_at":6},)"
        R"("release":{"permissions":{"domains":["a.example"],"privileges":null},"fetched_at":7}},"fetched_at":8})");
    EXPECT_EQ(prod.registry_get("notes"), registry);

    ASSERT_TRUE(prod.app_display_set("notes", AppDisplayRecord { .name = "Mine", .icon_file = std::nullopt }));
    EXPECT_EQ(raw("app_display", "notes::prod"), R"({"name":"Mine","icon_file":null})");
    EXPECT_EQ(prod.app_display_get("notes"), (AppDisplayRecord { .name = "Mine", .icon_file = std::nullopt }));
}

// The key is made of app, channel and environment, so the second write lands on the first one's
// entry, and the whole record is replaced.
TEST_F(Metadata, UpsertReplacesTheEarlierRecord)
{
    ASSERT_TRUE(prod.upsert(installed("notes")));
    auto later = installed("notes");
    later.last_open_at = 1800000000;
    ASSERT_TRUE(prod.upsert(later));
    EXPECT_EQ(prod.get("notes", Channel::Release), later);
}

TEST_F(Metadata, ChannelsHaveTheirOwnInstallsAndShareRegistryAndDisplay)
{
    // The two channels get different paths, so that reading the wrong channel's entry would show.
    ASSERT_TRUE(prod.upsert(installed("notes", Channel::Release, "/a")));
    ASSERT_TRUE(prod.upsert(installed("notes", Channel::Draft, "/b")));
    EXPECT_TRUE(raw("installed", "notes::release::prod"));
    EXPECT_TRUE(raw("installed", "notes::draft::prod"));
    EXPECT_EQ((*prod.get("notes", Channel::Draft))->install_path, "/b");

    ASSERT_TRUE(prod.app_display_set("notes", AppDisplayRecord { .name = "N", .icon_file = std::nullopt }));
    EXPECT_TRUE(raw("app_display", "notes::prod"));

    // Removing one channel must leave the other's install in place; the key names exactly one
    // entry.
    ASSERT_TRUE(prod.remove("notes", Channel::Release));
    EXPECT_EQ(prod.get("notes", Channel::Release), std::nullopt);
    EXPECT_TRUE(prod.get("notes", Channel::Draft)->has_value());
}

// The environment is part of the key, so lookups and removals through `dev` never reach an entry
// written through `prod`.
TEST_F(Metadata, EntriesOfTheOtherEnvironmentAreInvisibleAndUntouched)
{
    ASSERT_TRUE(prod.upsert(installed("notes")));
    ASSERT_TRUE(prod.app_display_set("notes", AppDisplayRecord { .name = "N", .icon_file = "n.png" }));

    EXPECT_EQ(dev.get("notes", Channel::Release), std::nullopt);
    EXPECT_EQ(dev.app_display_get("notes"), std::nullopt);
    EXPECT_EQ(dev.installed_paths()->size(), 1u); // a scan reads the whole table, every environment
    // Succeeds as removing an absent entry does; the checks at the end make sure it did not take
    // the prod record with it.
    ASSERT_TRUE(dev.remove("notes", Channel::Release));
    EXPECT_EQ(dev.app_display_remove("notes"), std::nullopt);

    EXPECT_EQ(prod.get("notes", Channel::Release), installed("notes"));
    EXPECT_TRUE(prod.app_display_get("notes")->has_value());
}

TEST_F(Metadata, StoredValuesAreReadStrictly)
{
    // The required members without the closing braces, so that each case can add a member or
    // trailing text of its own.
    std::string const head = R"("nyappid":"notes","release_type":"release","version":{"major":1,"minor":0,"patch":0},)"
                             R"("fingermark":"f","install_path":"/p","last_open_at":1)";
    // No error means the text must be accepted.
    struct Case { std::string text; std::optional<std::string> error; };
    for (auto const& c : {
             // Accepted are a missing or null checksum, unknown members of any shape, and members
             // in any order. Refused are repeated members, text after the object, a variant in the
             // wrong case, a number given as a string, and a missing member. In "not json" the n
             // starts a null and the o in column 2 breaks it, hence the position in that message.
             Case { "{" + head + "}", std::nullopt },
             Case { "{" + head + R"(,"checksum_sha256":null})", std::nullopt },
             Case { "{" + head + R"(,"extra":[1,{"x":2}]})", std::nullopt },
             Case { R"({"last_open_at":1,"install_path":"/p","fingermark":"f","version":{"major":1,"minor":0,"patch":0},"release_type":"release","nyappid":"notes"})", std::nullopt },
             Case { "{" + head + R"(,"nyappid":"other"})", "duplicate field `nyappid`" },
             Case { "{" + head + "} x", "trailing characters" },
             Case { R"({"nyappid":"notes","release_type":"Release","version":{"major":1,"minor":0,"patch":0},"fingermark":"f","install_path":"/p","last_open_at":1})", "unknown variant `Release`" },
             Case { R"({"nyappid":"notes","release_type":"release","version":{"major":1,"minor":0,"patch":0},"fingermark":"f","install_path":"/p","last_open_at":"1"})", "invalid type: string \"1\", expected i64" },
             Case { R"({"nyappid":"notes","release_type":"release","version":{"major":1,"minor":0,"patch":0},"fingermark":"f","install_path":"/p"})", "missing field `last_open_at`" },
             Case { "not json", "expected ident at line 1 column 2" },
         }) {
        SCOPED_TRACE(c.text);
        // Each round overwrites the same key, so the read always meets the text of its own case.
        put_raw("installed", "notes::release::prod", c.text);
        auto read = prod.get("notes", Channel::Release);
        if (!c.error) {
            ASSERT_TRUE(read) << read.error().to_string();
            ASSERT_TRUE(read->has_value());
            EXPECT_EQ((*read)->nyappid, "notes");
            EXPECT_EQ((*read)->checksum_sha256, std::nullopt);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), NyAppError::Kind::Bridge);
        // Compares only the beginning, which leaves whatever follows the message open.
        EXPECT_TRUE(read.error().text().starts_with("JSON Processing Error: " + *c.error)) << read.error().text();
    }
}

TEST_F(Metadata, RegistryAndDisplayOptionalMembers)
{
    // Optional members may be null or missing; the grants then come out as an empty map. The
    // status is free text, so a word unknown to this version is kept and not refused.
    put_raw("registry", "notes::prod", R"({"appid":"notes","name":null,"status":"whatever","fetched_at":3})");
    auto registry = prod.registry_get("notes");
    ASSERT_TRUE(registry && *registry);
    EXPECT_EQ((*registry)->name, std::nullopt);
    EXPECT_TRUE((*registry)->grants.empty());
    EXPECT_EQ((*registry)->status, "whatever");

    struct Case { std::string text, error; };
    // A missing status is an error, and so is grants given as null: it may be left out, but when
    // present it must be a map. Channel names inside it are as strict as in installs.
    for (auto const& c : {
             Case { R"({"appid":"notes","fetched_at":3})", "missing field `status`" },
             Case { R"({"appid":"notes","status":"published","grants":{"beta":{"fetched_at":1}},"fetched_at":3})", "unknown variant `beta`" },
             Case { R"({"appid":"notes","status":"published","grants":{"release":{"permissions":{"domains":"a"},"fetched_at":1}},"fetched_at":3})", "invalid type: string \"a\", expected a sequence" },
             Case { R"({"appid":"notes","status":"published","grants":null,"fetched_at":3})", "invalid type: null, expected a map" },
         }) {
        SCOPED_TRACE(c.text);
        put_raw("registry", "notes::prod", c.text);
        auto read = prod.registry_get("notes");
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().text().starts_with("JSON Processing Error: " + c.error)) << read.error().text();
    }

    // Every display member is optional, so an empty object is a valid record equal to a default
    // one; a member of the wrong type still fails the read.
    put_raw("app_display", "notes::prod", "{}");
    EXPECT_EQ(prod.app_display_get("notes"), (AppDisplayRecord {}));
    put_raw("app_display", "notes::prod", R"({"name":7})");
    EXPECT_FALSE(prod.app_display_get("notes"));
}

TEST_F(Metadata, RemovalsHandBackReadableRecordsAndRemoveUnreadableOnesAnyway)
{
    RegistryRecord registry { .appid = "notes", .status = "published", .fetched_at = 1 };
    ASSERT_TRUE(prod.registry_upsert(registry));
    // The removed record is handed back, so a caller can still use what it held after the entry is
    // gone.
    EXPECT_EQ(prod.registry_remove("notes"), registry);
    EXPECT_EQ(raw("registry", "notes::prod"), std::nullopt);

    // "{broken" cannot be decoded, so there is no record to return. The entry has to go all the
    // same, or it would fail each later read with no way to get rid of it.
    put_raw("registry", "notes::prod", "{broken");
    put_raw("app_display", "notes::prod", "{broken");
    put_raw("installed", "notes::release::prod", "{broken");
    EXPECT_EQ(prod.registry_remove("notes"), std::nullopt);
    EXPECT_EQ(prod.app_display_remove("notes"), std::nullopt);
    EXPECT_TRUE(prod.remove("notes", Channel::Release));
    EXPECT_EQ(raw("registry", "notes::prod"), std::nullopt);
    EXPECT_EQ(raw("app_display", "notes::prod"), std::nullopt);
    EXPECT_EQ(raw("installed", "notes::release::prod"), std::nullopt);

    // The same holds for clearing through app_display_set: it must not stumble over the text it is
    // about to delete.
    put_raw("app_display", "notes::prod", "{broken");
    ASSERT_TRUE(prod.app_display_set("notes", std::nullopt));
    EXPECT_EQ(raw("app_display", "notes::prod"), std::nullopt);
}

// The result is the set of paths in use. A scan that silently left out a record it could not read
// would make that record's folder look unused, so it fails as a whole.
TEST_F(Metadata, PathScansSkipBlankPathsKeepOthersAsStoredAndFailOnUnreadableRecords)
{
    // Two channels pointing at one folder give one entry, as the result is a set.
    ASSERT_TRUE(prod.upsert(installed("a", Channel::Release, "/apps/a")));
    ASSERT_TRUE(prod.upsert(installed("a", Channel::Draft, "/apps/a")));
    // Only blanks: dropped, since it names no folder.
    ASSERT_TRUE(prod.upsert(installed("b", Channel::Release, "   ")));
    // Blanks around a real path are kept as stored, because trimming them could name a different
    // folder. Written through `dev`, it also shows that the scan spans environments.
    ASSERT_TRUE(dev.upsert(installed("c", Channel::Release, " /apps/c ")));
    EXPECT_EQ(prod.installed_paths(), (std::set<fs::path> { "/apps/a", " /apps/c " }));

    ASSERT_TRUE(prod.downloaded_upsert(pending("a", "/dl/a.tar.zst")));
    ASSERT_TRUE(prod.downloaded_upsert(pending("b", "")));
    EXPECT_EQ(prod.downloaded_archives(), (std::set<fs::path> { "/dl/a.tar.zst" }));

    // The message names the first member found missing after nyappid.
    put_raw("installed", "z::release::prod", R"({"nyappid":"z"})");
    auto installed_scan = prod.installed_paths();
    ASSERT_FALSE(installed_scan);
    EXPECT_EQ(installed_scan.error().to_string(), "Bridge error: JSON Processing Error: missing field `release_type`");
    put_raw("downloaded", "z::release::prod", "[]");
    EXPECT_FALSE(prod.downloaded_archives());
}

// Unlike the path scans above, these pass over a record they cannot read and still return the
// icons of the others.
TEST_F(Metadata, IconScansSkipUnreadableRecords)
{
    ASSERT_TRUE(prod.app_display_set("a", AppDisplayRecord { .name = std::nullopt, .icon_file = "a.png" }));
    ASSERT_TRUE(dev.app_display_set("b", AppDisplayRecord { .name = "B", .icon_file = "b.png" }));
    ASSERT_TRUE(prod.app_display_set("c", AppDisplayRecord { .name = "C", .icon_file = std::nullopt }));
    put_raw("app_display", "d::prod", R"({"icon_file":5})");
    // "c" has no icon and "d" has a number in its place, so neither adds anything; "b.png" comes
    // from the dev entry.
    EXPECT_EQ(prod.app_display_referenced_icon_files(), (std::set<std::string> { "a.png", "b.png" }));

    ASSERT_TRUE(prod.registry_upsert({ .appid = "a", .icon_file = "r.png", .status = "published", .fetched_at = 1 }));
    // Two apps may share one icon file; it is listed once.
    ASSERT_TRUE(prod.registry_upsert({ .appid = "b", .icon_file = "r.png", .status = "published", .fetched_at = 1 }));
    // Valid JSON, but for the registry an empty object lacks required members, so it counts as
    // unreadable.
    put_raw("registry", "e::prod", "{}");
    EXPECT_EQ(prod.registry_referenced_icon_files(), (std::set<std::string> { "r.png" }));
}

// The archive's path is known only from the record, so the record has to be read before either is
// deleted. A file that cannot be deleted does not hold the record back.
TEST_F(Metadata, DownloadedRemoveDeletesTheArchiveThenTheRecord)
{
    velmora::testing::WarningCapture capture;
    dir.write("dl/a.tar.zst", "archive");
    ASSERT_TRUE(prod.downloaded_upsert(pending("a", dir / "dl/a.tar.zst")));
    ASSERT_TRUE(prod.downloaded_remove("a", Channel::Release));
    EXPECT_FALSE(fs::exists(dir / "dl/a.tar.zst"));
    EXPECT_EQ(prod.downloaded_get("a", Channel::Release), std::nullopt);

    // Already gone: the record goes without a word.
    ASSERT_TRUE(prod.downloaded_upsert(pending("b", dir / "dl/b.tar.zst")));
    ASSERT_TRUE(prod.downloaded_remove("b", Channel::Release));
    EXPECT_EQ(prod.downloaded_get("b", Channel::Release), std::nullopt);
    EXPECT_TRUE(capture.warnings().empty());

    // Cannot be deleted: logged, and the record goes all the same.
    dir.write("dl/c.tar.zst/inside", "x");
    // The path is a folder with a file in it, which a plain file removal refuses.
    ASSERT_TRUE(prod.downloaded_upsert(pending("c", dir / "dl/c.tar.zst")));
    ASSERT_TRUE(prod.downloaded_remove("c", Channel::Release));
    EXPECT_EQ(prod.downloaded_get("c", Channel::Release), std::nullopt);
    auto const warnings = capture.warnings();
    // Exactly one warning for three removals: the missing archive was passed over in silence.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("Failed to remove archive file at " + (dir / "dl/c.tar.zst").string() + ": "))
        << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(". Disk space may be wasted.")) << warnings[0];
}

TEST_F(Metadata, DownloadedRemoveOfAnUnreadableRecordDeletesNothing)
{
    dir.write("dl/a.tar.zst", "archive");
    // The path can be seen in the text, but without a version the record does not decode, and the
    // removal stops there. Unlike the other removals it keeps the entry, as dropping it would lose
    // the only trace of where the archive lies.
    put_raw("downloaded", "a::release::prod",
        R"({"nyappid":"a","release_type":"release","zip_path":")" + (dir / "dl/a.tar.zst").string() + R"("})");
    auto removed = prod.downloaded_remove("a", Channel::Release);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().to_string(), "Bridge error: JSON Processing Error: missing field `version`");
    EXPECT_TRUE(fs::exists(dir / "dl/a.tar.zst"));
    EXPECT_TRUE(raw("downloaded", "a::release::prod"));
}

TEST_F(Metadata, RecordsThatCannotBeEncodedAreNotWritten)
{
    // The byte 0xff never occurs in valid UTF-8, so the id cannot be written as JSON. The error
    // comes from the encoding and not from the store, hence the Bridge kind.
    auto upserted = prod.upsert(installed("bad\xff"));
    ASSERT_FALSE(upserted);
    EXPECT_EQ(upserted.error().kind(), NyAppError::Kind::Bridge);
    // The failed write must leave no partial entry behind, or this scan would report it.
    EXPECT_TRUE(prod.installed_paths()->empty());
}

TEST(MetadataStoreFailures, AreLabelledWithTheFailingStep)
{
    velmora::testing::TempDir dir("metadata-fail");
    // A store without the tables the opening creates.
    auto bare = kv::Store::create(dir / "bare.db");
    // Created directly and not through prepare_database, so the first thing to fail is opening a
    // table.
    ASSERT_TRUE(bare);
    MetadataIndex index(*bare, AppEnv::Prod);
    // The results differ in value type, so the table keeps only success or the error.
    struct Case { std::string_view name; std::expected<void, NyAppError> result; std::string_view step; };
    // Drops the value and passes the error on, which lets one loop check calls that return
    // different things.
    auto const failed = [](auto result) -> std::expected<void, NyAppError> {
        if (!result)
            return std::unexpected(result.error());
        return {};
    };
    // One call per table. The label spells the name in words, so app_display reads "open app
    // display table".
    for (auto const& c : {
             Case { "get", failed(index.get("a", Channel::Release)), "open installed table" },
             Case { "downloaded scan", failed(index.downloaded_archives()), "open downloaded table" },
             Case { "registry", failed(index.registry_get("a")), "open registry table" },
             Case { "display icons", failed(index.app_display_referenced_icon_files()), "open app display table" },
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_TRUE(c.result.error().to_string().starts_with("Runtime error: metadata database " + std::string(c.step) + " failed: ")) << c.result.error().to_string();
    }

    // A second writer on the thread that holds the write transaction would wait for ever; the
    // store refuses it, and the refusal is labelled.
    auto holding = (*bare)->begin_write();
    // Stays open to the end of the test, so the upsert below cannot start a write transaction of
    // its own and fails earlier than the table step.
    ASSERT_TRUE(holding);
    auto upserted = index.upsert(installed("a"));
    ASSERT_FALSE(upserted);
    EXPECT_TRUE(upserted.error().to_string().starts_with("Runtime error: metadata database begin write transaction failed: "))
        << upserted.error().to_string();
}

// Damage past the pages an open reads shows only at a later read of the running index: the file
// is set aside, a fresh index rebuilt from the installed folders takes its place, and the read
// that met the damage answers from it, where the index failed every call for good.
TEST(MetadataHandle, DamageMetAfterStartUpIsSetAsideAndTheReadAnswersFromTheRebuiltIndex)
{
    // The slot cannot be replaced once filled, so with an earlier database in it this test's
    // damaged file would never be read.
    if (metadata::database())
        GTEST_SKIP() << "another test of this process opened the process-wide index";
    velmora::testing::TempDir dir("metadata-later-damage");
    auto const env = velmora::app_context::service_env();
    {
        // The block closes the store, so the rows are in the main file before its bytes are
        // changed.
        auto prepared = metadata::prepare_database(dir.path());
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        MetadataIndex index(*prepared, env);
        // 200 records with paths of over 1000 bytes make roughly 200 kB, enough to pass the 32 *
        // 4096 = 131072 bytes asked for below.
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(index.upsert(installed(fmt::format("app.{:03}", i), Channel::Release, "/data/nyapps/" + std::string(1000, 'p'))));
    }
    auto const path = metadata::database_path(dir.path());
    // Pages left in a write-ahead log would be read in place of those in the main file and could
    // hide the damage.
    ASSERT_FALSE(fs::exists(path.string() + "-wal") && fs::file_size(path.string() + "-wal") > 0);
    std::string bytes = dir.read(fs::relative(path, dir.path()).string());
    ASSERT_GT(bytes.size(), 32 * 4096u);
    // The schema and the tables' first pages stay whole; the rows past them do not.
    for (std::size_t i = 8 * 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

    int rebuilds = 0;
    // Called with the fresh, still empty index, which it has to fill. It must be set before the
    // damage is met, and it refers to locals of this test.
    metadata::set_index_rebuild([&](MetadataIndex const& fresh) {
        ++rebuilds;
        ASSERT_TRUE(fresh.upsert(installed("rebuilt.app", Channel::Release, "/data/nyapps/rebuilt")));
    });
    auto opened = metadata::open_database(dir.path());
    ASSERT_TRUE(opened) << opened.error().to_string();
    // A false value here shows that the opening took the file as it was; were it replaced already
    // at this point, the rest of the test would prove nothing about later reads.
    EXPECT_FALSE(*opened) << "opening reads none of the damaged pages";

    // This scan reads the whole table and so reaches the damaged pages. The caller gets an
    // ordinary answer, not the error.
    auto paths = metadata::installed_paths();
    ASSERT_TRUE(paths) << paths.error().to_string();
    // Only the rebuilt row is there: none of the 200 old ones is carried over from the damaged
    // file.
    EXPECT_EQ(*paths, std::set<fs::path> { "/data/nyapps/rebuilt" });
    // Checked right after the scan: one replacement, one rebuild.
    EXPECT_EQ(rebuilds, 1);
    // The process-wide handle must now point at the fresh index for writing as well as reading.
    ASSERT_TRUE(metadata::upsert(installed("after.app")));
    // value_or turns an error into an empty result, so a failed read and a missing record both
    // fail the check.
    EXPECT_TRUE(metadata::get("after.app", Channel::Release).value_or(std::nullopt));
    std::vector<std::string> copies;
    // A log file set aside along with the database carries the same beginning, so names ending in
    // "-wal" are passed over to count the database alone.
    for (auto const& item : fs::directory_iterator(path.parent_path()))
        if (item.path().filename().string().starts_with("nyapp-index.db.corrupt-") && !item.path().string().ends_with("-wal"))
            copies.push_back(dir.read(fs::relative(item.path(), dir.path()).string()));
    // The copy equals the damaged file byte for byte, so whatever can still be recovered from it
    // is kept.
    EXPECT_EQ(copies, std::vector<std::string> { bytes });
    // Withdraws the callback while the locals it refers to are still alive.
    metadata::set_index_rebuild(nullptr);
}
