/*
 * Drives the credential store through its write, read and wipe calls, then checks both the
 * returned data and the raw values the host holds. Most tests use a memory host whose values can
 * be inspected, erased or replaced; the kill and file tests go through `FileChannels` on a real
 * folder. The path under test starts at a manifest, which names tenant scopes and a generation for
 * each, and leads to the access, refresh and meta values under that generation's prefix. For the
 * kill test this executable starts itself again, and a static object does the write in the child
 * before any test runs.
 */
#include "cloud_fixture.h"

#include <velmora/cloud/auth_store.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace cloud_test;
namespace store = velmora::cloud::auth_store;

namespace {

// Derives the fields from the id, so a value found under the wrong tenant is recognisable: "a"
// gives "access-a", "refresh-a" and "user-a". With `refresh` false the refresh token stays unset
// rather than empty.
StoredTenant tenant(std::string id, bool refresh = true)
{
    StoredTenant t;
    // The parameter is moved from here, so the lines below must build on `t.id` and not on `id`.
    t.id = std::move(id);
    t.client_id = "client";
    t.access_token = "access-" + t.id;
    if (refresh)
        t.refresh_token = "refresh-" + t.id;
    t.user_id = "user-" + t.id;
    t.access_token_expires_at_ms = 4'000'000'000'000ULL;
    return t;
}

// Tests index into this order: tenant 0 is "a", tenant 1 is "b", and "a" is active.
AuthStoreData two_tenants()
{
    AuthStoreData data;
    data.tenants = { tenant("a"), tenant("b") };
    data.active_tenant_id = "a";
    return data;
}

std::string root_of(CloudAppContext const& ctx) { return store::auth_store_root(ctx); }

// Rebuilds the key prefix of one tenant generation; callers append ".access", ".refresh" or
// ".meta" to reach a single stored value. `g` is 1 or 2, the only generations a manifest may name.
std::string prefix(CloudAppContext const& ctx, std::string const& id, int g)
{
    return store::generation_prefix(root_of(ctx), store::tenant_scope(id), static_cast<std::uint8_t>(g));
}

// Keeps the store's order, so comparing two results also checks the order of the tenants.
std::vector<std::string> ids(AuthStoreData const& data)
{
    std::vector<std::string> out;
    for (auto const& t : data.tenants)
        out.push_back(t.id);
    return out;
}

}

TEST(CredentialStore, KeysAreDerivedDigestsThatNameNoTenant)
{
    // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits per character without padding that
    // makes 43 characters.
    EXPECT_EQ(store::digest_parts({ "a" }).size(), 43u);
    // Both lists join to "abc". Only the length hashed before each part keeps them apart, so
    // dropping it would let different parts share a key.
    EXPECT_NE(store::digest_parts({ "ab", "c" }), store::digest_parts({ "a", "bc" }));
    // The keys of a store already on disk: SHA-256 over each part after its length as 8
    // big-endian bytes. A scope asked for again (it is kept once made) is the same.
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(store::tenant_scope("tenant-1"), "OfPfJ6P7-XHCl4LJ7_6PrpxMHY0EVXH2fLiTZWiYc9E");
        EXPECT_EQ(store::digest_parts({ "ab", "c" }), "YB1UduLM_iyHorunoyJllzSgV0nVtap4H1E-SRLbDV8");
    }
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    for (auto const& [key, value] : host->values()) {
        EXPECT_EQ(key.find("velmora.test"), std::string::npos) << key;
        EXPECT_EQ(key.find("user-a"), std::string::npos) << key;
        // Searching backwards from position 0 can match only at index 0, which makes this a test
        // for how the key starts.
        EXPECT_EQ(key.rfind("velmora.auth.v2.", 0), 0u) << key;
    }
}

TEST(CredentialStore, EachWriteMovesEveryTenantToTheOtherGenerationAndDropsTheOld)
{
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    // A first write into an empty store uses generation 1. The next write goes to 2, and the one
    // after that back to 1.
    EXPECT_TRUE(host->values().contains(prefix(ctx, "a", 1) + ".access"));
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    // This is a copy of the host's values at this moment. It does not follow later writes, so it
    // has to be taken again after the next one.
    auto values = host->values();
    EXPECT_TRUE(values.contains(prefix(ctx, "a", 2) + ".access"));
    EXPECT_FALSE(values.contains(prefix(ctx, "a", 1) + ".access"));
    EXPECT_FALSE(values.contains(prefix(ctx, "a", 1) + ".meta"));
    auto read = store::read_auth_store(ctx);
    ASSERT_TRUE(read);
    EXPECT_EQ(ids(*read), (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(read->active_tenant_id, "a");
    EXPECT_EQ(read->tenants[0].refresh_token, "refresh-a");
    EXPECT_EQ(read->tenants[0].user_id, "user-a");
    EXPECT_EQ(read->tenants[0].access_token_expires_at_ms, 4'000'000'000'000ULL);

    // Without a refresh token the generation holds none and the metadata does not claim one.
    AuthStoreData plain;
    // This third write lands in generation 1 again, where the first write had once put a refresh
    // token for "a". The checks below would catch one that was left behind or written anew.
    plain.tenants = { tenant("a", false) };
    plain.tenants[0].user_id.reset();
    plain.tenants[0].access_token_expires_at_ms.reset();
    ASSERT_TRUE(store::write_auth_store(ctx, plain));
    values = host->values();
    EXPECT_FALSE(values.contains(prefix(ctx, "a", 1) + ".refresh"));
    // Unset fields are left out of the metadata altogether, not written as null, and the order of
    // the keys is part of the expected text.
    EXPECT_EQ(values.at(prefix(ctx, "a", 1) + ".meta"), R"({"tenant_id":"a","client_id":"client"})");
    // Tenant "b" is not in the new data. Its last values were in generation 2, and it must not be
    // carried over into generation 1 either.
    EXPECT_FALSE(values.contains(prefix(ctx, "b", 1) + ".access"));
    EXPECT_FALSE(values.contains(prefix(ctx, "b", 2) + ".access"));
}

TEST(CredentialStore, WritingTheEmptyStoreLeavesOnlyAnEmptyManifest)
{
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    ASSERT_TRUE(store::write_auth_store(ctx, AuthStoreData {}));
    auto values = host->values();
    // The manifest is the one value that remains; the secrets and metadata of both former tenants
    // have to be gone. With no active tenant it has no "a" field.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin()->second, R"({"v":2,"t":[]})");
    // The lookup takes no context, only an application id and a URL. After a write without an
    // active tenant it has to give the same as an empty snapshot.
    EXPECT_EQ(store::active_tenant_snapshot_for("velmora.test", std::nullopt), store::ActiveTenantSnapshot {});
}

TEST(CredentialStore, ValuesOverTheSecureStorageBudgetAreRefusedBeforeAnythingIsWritten)
{
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    AuthStoreData data;
    data.tenants = { tenant("a") };
    // The limit is inclusive: 1024 bytes are stored, 1025 are refused.
    data.tenants[0].access_token = std::string(1024, 'x');
    EXPECT_TRUE(store::write_auth_store(ctx, data));
    // Taken after the accepted write, so the comparison below covers every key and value. A
    // refusal must not leave part of a new generation behind.
    auto const before = host->values();
    data.tenants[0].access_token = std::string(1025, 'x');
    auto refused = store::write_auth_store(ctx, data);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Cloud credential access token exceeds the secure-storage limit (1025 > 1024 bytes).");
    EXPECT_EQ(host->values(), before);
    // 16 KiB is 16384 bytes, and that size itself is still accepted.
    EXPECT_TRUE(store::enforce_auth_meta_size(16384));
    EXPECT_EQ(store::enforce_auth_meta_size(16385).error().message, "tenant metadata exceeds 16 KiB");

    // The manifest size limits the number of tenants. One entry takes 57 bytes: a 43-character
    // scope and 14 bytes of JSON around it. Seventeen entries with 16 commas make 985, the active
    // scope adds 50 and the frame 14, which gives 1049. One tenant fewer saves 58 bytes, so 991
    // fit.
    AuthStoreData many;
    for (int i = 0; i < 17; ++i)
        many.tenants.push_back(tenant("t" + std::to_string(i)));
    // The active tenant must be one that survives the `pop_back` below, or the last write would be
    // refused for a missing active tenant instead of testing the size.
    many.active_tenant_id = "t0";
    auto too_many = store::write_auth_store(ctx, many);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "Cloud credential manifest exceeds the secure-storage limit (1049 > 1024 bytes).");
    many.tenants.pop_back();
    EXPECT_TRUE(store::write_auth_store(ctx, many));
}

TEST(CredentialStore, DataThatBreaksTheInvariantsIsRefusedBeforeAnythingIsWritten)
{
    struct Case {
        AuthStoreData data;
        char const* message;
    };
    AuthStoreData dangling = two_tenants();
    dangling.active_tenant_id = "nobody";
    AuthStoreData twins;
    // Equal ids give equal scopes, so the two tenants would share the same storage keys.
    twins.tenants = { tenant("a"), tenant("a") };
    AuthStoreData nameless;
    nameless.tenants = { tenant("") };
    Case const cases[] = {
        { dangling, "active auth tenant is missing from the store" },
        { twins, "auth store contains an invalid tenant id" },
        { nameless, "auth store contains an invalid tenant id" },
    };
    for (auto const& c : cases) {
        // A new host for each case lets the last check demand that nothing at all was written, not
        // even a manifest.
        auto host = std::make_shared<MemoryHost>();
        auto written = store::write_auth_store(context_for(host), c.data);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, c.message);
        EXPECT_TRUE(host->values().empty());
    }
}

TEST(CredentialStore, ABrokenManifestFailsEveryReadAndWrite)
{
    // A well-formed scope, so each manifest below breaks one rule only: the version, the scope
    // length (42 characters after `substr(1)`), a generation outside 1 to 2, a scope listed twice
    // even with different generations, or an active scope that is not in the list.
    auto const scope = store::tenant_scope("a");
    struct Case {
        std::string manifest;
        char const* message;
    };
    Case const cases[] = {
        { R"({"v":1,"t":[]})", "unsupported auth store version 1" },
        { R"({"v":2,"t":[{"s":")" + scope.substr(1) + R"(","g":1}]})", "auth manifest contains an invalid tenant entry" },
        { R"({"v":2,"t":[{"s":")" + scope + R"(","g":0}]})", "auth manifest contains an invalid tenant entry" },
        { R"({"v":2,"t":[{"s":")" + scope + R"(","g":3}]})", "auth manifest contains an invalid tenant entry" },
        { R"({"v":2,"t":[{"s":")" + scope + R"(","g":1},{"s":")" + scope + R"(","g":2}]})",
            "auth manifest contains an invalid tenant entry" },
        { R"({"v":2,"t":[],"a":")" + scope + R"("})", "active auth tenant scope is missing from manifest" },
    };
    for (auto const& c : cases) {
        auto host = std::make_shared<MemoryHost>();
        auto ctx = context_for(host);
        host->put(store::manifest_key(root_of(ctx)), c.manifest);
        auto read = store::read_auth_store(ctx);
        ASSERT_FALSE(read) << c.manifest;
        EXPECT_EQ(read.error().message, c.message);
        // The data passed here is valid. The write still fails with the manifest's own error, so a
        // caller cannot get past a broken manifest by writing over it.
        auto written = store::write_auth_store(ctx, two_tenants());
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, c.message);
    }
}

TEST(CredentialStore, VanishedCredentialsSignTheTenantOutAndRepairTheManifest)
{
    auto* logger = velmora::testing::RecordingLogger::install();
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    // Removes one secret of the active tenant while the manifest still lists it and its metadata
    // is still there.
    host->erase(prefix(ctx, "a", 1) + ".access");
    auto const manifest = store::manifest_key(root_of(ctx));
    // With `false` as the last argument a missing secret is an error that names its key. The
    // ordinary read below drops the tenant instead.
    auto strict = store::read_v2_store_with(*host, root_of(ctx), *store::read_manifest(*host, manifest).value(), false);
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "auth secret '" + prefix(ctx, "a", 1) + ".access' is missing");

    // The logger may be null, hence the guards. Clearing it here makes the count below cover the
    // repairing read alone.
    if (logger)
        logger->clear();
    auto read = store::read_auth_store(ctx);
    ASSERT_TRUE(read);
    EXPECT_EQ(ids(*read), (std::vector<std::string> { "b" }));
    // The tenant that vanished was the active one. No other tenant takes its place, so "b" stays
    // signed in but does not become active.
    EXPECT_EQ(read->active_tenant_id, std::nullopt);
    auto values = host->values();
    EXPECT_FALSE(values.contains(prefix(ctx, "a", 1) + ".meta"));
    // The scope of "a" stood in the manifest twice, in the tenant list and as the active scope;
    // this one search proves both are gone.
    EXPECT_EQ(values.at(manifest).find(store::tenant_scope("a")), std::string::npos);
    if (logger) {
        int warnings = 0;
        for (auto const& line : logger->lines())
            if (line.level == velmora::log::plain::Level::Warn && line.target == "velmora_cloud_client::runtime::auth_store")
                ++warnings;
        EXPECT_EQ(warnings, 2);
    }
}

TEST(CredentialStore, GarbledMetadataFailsReadsUntilTheStoreIsWrittenAnew)
{
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    // Tenant "b" is not the active one, yet its unreadable metadata fails the whole read. Unlike a
    // missing secret, it does not sign the tenant out.
    host->put(prefix(ctx, "b", 1) + ".meta", "{not json");
    auto read = store::read_auth_store(ctx);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message.rfind("parse auth tenant metadata failed: ", 0), 0u);
    // Valid JSON this time, but it names tenant "a" under the scope of "b". The id is checked
    // against the scope the metadata was found under.
    host->put(prefix(ctx, "b", 1) + ".meta", R"({"tenant_id":"a"})");
    EXPECT_EQ(store::read_auth_store(ctx).error().message, "auth tenant metadata does not match its scope");
    // The manifest itself is intact, so this write can go through even though a read of the same
    // store fails.
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    ASSERT_TRUE(store::read_auth_store(ctx));
}

// Every read tells what the store holds now, whether a write of this process changed it or a
// value was replaced under it: a refresh, another identity made active, a sign-out.
TEST(CredentialStore, AReadFollowsEveryChangeOfTheStore)
{
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host);
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    // The result is not used. This read comes before the changes so that anything kept from it
    // would show up as stale data in the reads below.
    ASSERT_TRUE(store::read_auth_store(ctx));
    auto changed = two_tenants();
    changed.tenants[0].access_token = "access-a-2";
    changed.tenants[0].access_token_expires_at_ms = 5'000'000'000'000ULL;
    changed.active_tenant_id = "b";
    ASSERT_TRUE(store::write_auth_store(ctx, changed));
    auto read = store::read_auth_store(ctx);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->active_tenant_id, "b");
    EXPECT_EQ(read->tenants[0].access_token, "access-a-2");
    EXPECT_EQ(read->tenants[0].access_token_expires_at_ms, 5'000'000'000'000ULL);
    // Two writes have put the store in generation 2, so that is where the value is replaced,
    // without going through the store.
    host->put(prefix(ctx, "b", 2) + ".meta", R"({"tenant_id":"b","user_id":"user-b-2","client_id":"client"})");
    read = store::read_auth_store(ctx);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tenants[1].user_id, "user-b-2");
    // The refresh secret of "b" is still stored under generation 2. The metadata decides whether a
    // tenant has one, not the presence of the secret.
    EXPECT_FALSE(read->tenants[1].refresh_token) << "the replaced metadata claims no refresh token";
    changed.tenants.pop_back();
    // "b" was active and has just been removed, so another tenant must be named or the write is
    // refused.
    changed.active_tenant_id = "a";
    ASSERT_TRUE(store::write_auth_store(ctx, changed));
    EXPECT_EQ(ids(*store::read_auth_store(ctx)), (std::vector<std::string> { "a" }));
    ASSERT_TRUE(store::wipe_auth_store(ctx));
    // After a wipe a read succeeds with an empty store; being signed out is not an error.
    read = store::read_auth_store(ctx);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->tenants.empty());
    EXPECT_FALSE(read->active_tenant_id);
}

TEST(CredentialStore, TheLastWritePublishesTheActiveTenant)
{
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host, "https://cloud.test/");
    ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
    // The context has one trailing slash, this lookup has spaces and two slashes. Both stand for
    // the same URL, so the snapshot must be found.
    auto snapshot = store::active_tenant_snapshot_for("velmora.test", " https://cloud.test// ");
    EXPECT_EQ(snapshot.tenant_id, "a");
    EXPECT_EQ(snapshot.user_id, "user-a");
    // Application id and URL must both match. If either differs, the answer is an empty snapshot
    // and not the tenant of another service.
    EXPECT_EQ(store::active_tenant_snapshot_for("velmora.test", "https://other.test"), store::ActiveTenantSnapshot {});
    EXPECT_EQ(store::active_tenant_snapshot_for("velmora.other", "https://cloud.test"), store::ActiveTenantSnapshot {});
}

namespace {

// A desktop host that kills its own process with SIGKILL right before its `die_at`-th change.
class KillingHost final : public CloudAppHost {
public:
    // `changes` counts up from 1, so a `die_at` of -1 is never reached and the host runs without
    // dying.
    KillingHost(std::filesystem::path dir, int die_at)
        : m_files(std::move(dir))
        , m_die_at(die_at)
    {
    }
    // Public so that a test can reset it between two commits and read how many changes the second
    // one made.
    int changes = 0;
    // Reads go straight to the files and are not counted. State, secrets and metadata share one
    // `FileChannels`, so their writes and deletes form a single numbered sequence.
    Result<std::optional<std::string>> read_state(std::string const& key) override { return m_files.read(key); }
    Result<void> write_state(std::string const& key, std::string_view bytes) override { return change([&] { return m_files.write(key, bytes); }); }
    Result<void> delete_state(std::string const& key) override { return change([&] { return m_files.remove(key); }); }
    Result<std::optional<std::string>> read_auth_secret(std::string const& key) override { return m_files.read(key); }
    Result<void> write_auth_secret(std::string const& key, std::string_view bytes) override { return change([&] { return m_files.write(key, bytes); }); }
    Result<void> delete_auth_secret(std::string const& key) override { return change([&] { return m_files.remove(key); }); }
    Result<std::optional<std::string>> read_auth_meta(std::string const& key) override { return m_files.read(key); }
    Result<void> write_auth_meta(std::string const& key, std::string_view bytes) override { return change([&] { return m_files.write(key, bytes); }); }
    Result<void> delete_auth_meta(std::string const& key) override { return change([&] { return m_files.remove(key); }); }
    Result<std::unique_ptr<LoginPresentation>> present_login(std::string const&, std::string const&, double) override
    {
        return std::unexpected(internal_error("none"));
    }
    Result<void> block_non_home_admission() override { return {}; }
    Result<void> drain_non_home_nyapps() override { return {}; }
    Result<void> resume_non_home_nyapps() override { return {}; }
    Result<std::string> fingerprint() override { return std::string("fp"); }
    void on_auth_language(std::string const&) override { }
    Result<std::optional<std::string>> home_nyapp_id() override { return std::optional<std::string> {}; }
    Result<std::filesystem::path> app_state_dir() override { return std::filesystem::path(); }
    std::filesystem::path app_cache_dir() override { return {}; }
    Result<std::string> grant_cached_asset(std::string const&, std::filesystem::path const&) override
    {
        return std::unexpected(internal_error("none"));
    }

private:
    // Counts first, then dies before `f` runs: with a `die_at` of 3, two changes are on disk and
    // the third has not begun. SIGKILL cannot be caught, so no destructor or cleanup gets a chance
    // to tidy up.
    template<typename F>
    Result<void> change(F&& f)
    {
        if (++changes == m_die_at)
            ::kill(::getpid(), SIGKILL);
        return f();
    }
    FileChannels m_files;
    int m_die_at;
};

}

AuthStoreData kill_old_data() { return two_tenants(); }

// Differs from the old data in every way a commit can: "a" is dropped, "b" has a new token, "c" is
// added and the active tenant moves. A mixture of the two stores therefore matches neither.
AuthStoreData kill_new_data()
{
    AuthStoreData data;
    data.tenants = { tenant("b"), tenant("c") };
    data.tenants[0].access_token = "access-b-new";
    data.active_tenant_id = "c";
    return data;
}

// The killed writer: this test executable started again with the state folder and the change
// to die before in its environment. It runs before any test, in a process with no other thread,
// and ends by SIGKILL (or exits once the write is done).
struct KilledWriter {
    // Runs during static initialisation of every start of this executable. Unless both variables
    // are set it returns at once and the tests run as usual.
    KilledWriter()
    {
        char const* dir = std::getenv("VELMORA_TEST_KILL_DIR");
        char const* at = std::getenv("VELMORA_TEST_KILL_AT");
        if (!dir || !at)
            return;
        auto host = std::make_shared<KillingHost>(dir, std::atoi(at));
        // If the kill comes, this call never returns. Otherwise `_exit` ends the child before
        // `main`, so it runs no tests, and status 0 reports that the write succeeded.
        auto written = store::write_auth_store(context_for(host), kill_new_data());
        ::_exit(written ? 0 : 1);
    }
} const killed_writer;

TEST(CredentialStore, AKillInAnyStepOfACommitLeavesTheOldOrTheNewStoreNeverNeither)
{
    velmora::testing::TempDir dir("cloud-kill");
    auto const state_dir = dir.path() / "app_state";
    // How many changes one commit makes, counted on a run that is not killed.
    int steps = 0;
    {
        velmora::testing::TempDir probe("cloud-kill-probe");
        auto host = std::make_shared<KillingHost>(probe.path(), -1);
        auto ctx = context_for(host);
        ASSERT_TRUE(store::write_auth_store(ctx, kill_old_data()));
        // Drops the changes of the first commit from the count, since the child makes only the
        // second one.
        host->changes = 0;
        ASSERT_TRUE(store::write_auth_store(ctx, kill_new_data()));
        steps = host->changes;
    }
    // Two tenants with three values each already need six writes, and the manifest comes on top. A
    // smaller count would mean the loop below misses steps of the commit.
    ASSERT_GT(steps, 6);
    auto const self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The extra round asks for a change that never comes: with 13 steps, a `die_at` of 14 lets the
    // child finish and covers the commit that was not interrupted.
    for (int die_at = 1; die_at <= steps + 1; ++die_at) {
        // Every round starts from the same old store. Otherwise the generation and the number of
        // changes would depend on where the previous child died.
        std::filesystem::remove_all(state_dir);
        {
            auto host = std::make_shared<KillingHost>(state_dir, -1);
            ASSERT_TRUE(store::write_auth_store(context_for(host), kill_old_data()));
        }
        auto child = velmora::testing::Child::spawn({ self },
            { "VELMORA_TEST_KILL_DIR=" + state_dir.string(), "VELMORA_TEST_KILL_AT=" + std::to_string(die_at) });
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        // The child has been reaped and the system may give its pid to another process, so the
        // handle must not refer to it any more.
        child.pid = -1;
        bool const killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        // A normal exit is accepted in the last round only. Anywhere else it would mean the kill
        // never happened and the round proved nothing.
        EXPECT_TRUE(killed || (die_at == steps + 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)) << die_at;
        // A new host and context read what is on disk, as a restarted application would.
        auto host = std::make_shared<KillingHost>(state_dir, -1);
        auto read = store::read_auth_store(context_for(host));
        ASSERT_TRUE(read) << "kill before change " << die_at << ": " << read.error().message;
        auto const old_data = kill_old_data();
        auto const new_data = kill_new_data();
        // "b" is in both stores, at index 1 in the old and 0 in the new, so its token tells which
        // version was kept. The ids are compared first, which also guarantees that the index
        // exists.
        bool const is_old = ids(*read) == ids(old_data) && read->active_tenant_id == old_data.active_tenant_id
            && read->tenants[1].access_token == "access-b";
        bool const is_new = ids(*read) == ids(new_data) && read->active_tenant_id == new_data.active_tenant_id
            && read->tenants[0].access_token == "access-b-new";
        EXPECT_TRUE(is_old || is_new) << "kill before change " << die_at;
    }
}

TEST(CredentialStore, DesktopFilesAreOwnerOnlyAndForeignOrLinkedFilesAreRefused)
{
    velmora::testing::TempDir dir("cloud-files");
    auto const state_dir = dir.path() / "app_state";
    // The folder is made before the store uses it and then opened to other users, so the checks
    // below show that a write tightens an existing folder as well.
    std::filesystem::create_directories(state_dir);
    ::chmod(state_dir.c_str(), 0755);
    FileChannels files(state_dir);
    ASSERT_TRUE(files.write("velmora.auth.v2.x.manifest", "{}"));
    struct stat info {};
    ASSERT_EQ(::stat(state_dir.c_str(), &info), 0);
    // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the
    // file type that `st_mode` also carries.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(files.path_of("velmora.auth.v2.x.manifest").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Separators in a key become underscores, so a key cannot lead into a subfolder.
    EXPECT_EQ(files.path_of("a/b:c").filename(), "a_b_c");

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // link is read.
    std::ofstream(dir.path() / "elsewhere") << "planted";
    std::filesystem::create_symlink(dir.path() / "elsewhere", files.path_of("linked"));
    auto read = files.read("linked");
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("is a symbolic link"), std::string::npos);
    EXPECT_FALSE(files.write("linked", "secret"));
    // A refused write must also leave the target of the link as it was; an error returned after
    // writing through it would not be enough.
    std::ifstream planted(dir.path() / "elsewhere");
    std::string text;
    std::getline(planted, text);
    EXPECT_EQ(text, "planted");

    velmora::testing::TempDir linked_dir("cloud-files-link");
    // Here the folder itself is the link. The manifest read below does exist behind it, so the
    // failure comes from the link and not from a missing file.
    std::filesystem::create_directory_symlink(state_dir, linked_dir.path() / "app_state");
    EXPECT_FALSE(FileChannels(linked_dir.path() / "app_state").write("k", "v"));
    EXPECT_FALSE(FileChannels(linked_dir.path() / "app_state").read("velmora.auth.v2.x.manifest"));

    // Everything above has already been checked at this point; only the ownership part is skipped
    // for other users.
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a file to another user needs root";
    ASSERT_TRUE(files.write("foreign", "v"));
    ASSERT_EQ(::chown(files.path_of("foreign").c_str(), 65534, 65534), 0);
    // Root can open this file whatever its owner, so the refusal has to come from the store's own
    // ownership check and not from the system.
    auto foreign = files.read("foreign");
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().message.find("is owned by another user"), std::string::npos);
    EXPECT_FALSE(files.write("foreign", "v2"));
}

// A stored token is read only when it is UTF-8 as the base check has it: overlong forms,
// surrogates and code points past U+10FFFF are refused like any other byte that is not.
TEST(CredentialStore, AStoredTokenIsReadOnlyWhenItIsUtf8)
{
    // Decoded without the UTF-8 limits, the refused bytes would give U+0000 in two bytes, U+D800
    // and U+110000. The accepted four bytes are U+1F600, which shows that long sequences as such
    // are allowed.
    struct Case {
        std::string_view what;
        std::string bytes;
        bool read;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "an overlong NUL", "\xC0\x80", false },
             { "a surrogate", "\xED\xA0\x80", false },
             { "past U+10FFFF", "\xF4\x90\x80\x80", false },
             { "a four-byte character", "\xF0\x9F\x98\x80", true },
         }) {
        auto host = std::make_shared<MemoryHost>();
        auto ctx = context_for(host);
        ASSERT_TRUE(store::write_auth_store(ctx, two_tenants()));
        // Valid text stands before the bytes under test, so the check has to cover the whole token
        // and not just its start.
        host->put(prefix(ctx, "a", 1) + ".access", "access" + c.bytes);
        auto read = store::read_auth_store(ctx);
        if (c.read) {
            ASSERT_TRUE(read) << c.what << ": " << read.error().message;
            EXPECT_EQ(read->tenants.at(0).access_token, "access" + c.bytes) << c.what;
        } else {
            // A token that is present but malformed fails the read, whereas a missing one signs
            // the tenant out.
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error().message, "stored access token is not UTF-8: invalid utf-8 sequence") << c.what;
        }
    }
}
