/*
 * Exercises the on-disk cache of a tenant's display data and avatar picture, through CloudState
 * and the identity functions. put_identity_display writes a JSON record and, for an HTTPS avatar,
 * starts a background download; snapshot_identity joins the cache with the stored tenant into what
 * is shown; remove_identity_display deletes record and pictures. Several tests play a restart by
 * making a new CloudState over the same folders, so what it shows must come from disk. Downloads
 * run on their own, so a test calls wait_for_avatar_runs before it looks at files or request
 * counts.
 */
#include "cloud_fixture.h"

#include <velmora/cloud/state.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace cloud_test;
using velmora::testing::RecordingLogger;
using velmora::testing::TempDir;
using velmora::testing::TlsAssetServer;

namespace {

// A context whose state and cache folders lie below its own temporary folder, so each bed starts
// without records. The constructor uses dir and host, which are therefore declared before ctx.
struct DisplayBed {
    TempDir dir { "cloud-identity" };
    std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
    CloudAppContext ctx;
    DisplayBed()
    {
        host->state_dir = dir.path() / "state";
        host->cache_dir = dir.path() / "cache";
        ctx = context_for(host, " https://cloud.test/ ");
    }
    // Fixed to tenant-a, so it finds only what a test stored under that id. value() throws if no
    // path can be derived.
    std::filesystem::path record() const { return identity::display_cache_path(ctx, "tenant-a").value(); }
    void write_record(std::string const& text) const
    {
        // An ofstream doesn't create missing folders.
        std::filesystem::create_directories(record().parent_path());
        // The stream is a temporary: the text is flushed and the file closed at the end of the
        // statement. Opening truncates, so a second call replaces the first record.
        std::ofstream(record(), std::ios::binary) << text;
    }
};

// The tenant as the credential store would give it. tenant_name stays unset, so a name in a
// snapshot comes from the cached display unless a test sets one here.
StoredTenant stored(std::string avatar = "")
{
    StoredTenant tenant;
    tenant.id = "tenant-a";
    tenant.access_token = "token";
    tenant.user_id = "user-1";
    // An empty argument leaves the field unset instead of storing an empty address.
    if (!avatar.empty())
        tenant.user_avatar = avatar;
    return tenant;
}

// The display as the service would give it, for the same user id as stored(). extra is filled so
// that a test can see it missing from the saved record.
IdentityDisplay shown(std::string avatar = "")
{
    IdentityDisplay display;
    display.tenant_name = "Tenant A";
    display.tenant_short_name = "A";
    display.logo_url = "https://cloud.test/logo.png";
    display.user_id = "user-1";
    display.user_name = "Ada";
    if (!avatar.empty())
        display.user_avatar = avatar;
    display.extra = velmora::json::Value { { "plan", "pro" } };
    return display;
}

bool logged(RecordingLogger* logger, std::string const& start)
{
    // Without a recorder nothing can be checked, so the answer is true; the caller's expected
    // value is true in that case as well.
    if (!logger)
        return true;
    for (auto const& message : logger->messages())
        if (message.rfind(start, 0) == 0)
            return true;
    return false;
}

}

// The exact strings matter: if the derivation changed, records and pictures already on disk would
// no longer be found under their names.
TEST(IdentityDisplayCache, NamesAreDerivedDigestsOfTheContextAndTheAddress)
{
    CloudAppContext ctx;
    ctx.velmora_id = "abc";
    EXPECT_EQ(identity::scope_digest(ctx, "t1"), "Qdd5Ft93qxq48VknMyD3SuJK3R7yZGi1jqPL_N9k-uE");
    // Blanks and a slash alone count as no server, so the digest stays the same.
    ctx.server = "  /";
    EXPECT_EQ(identity::scope_digest(ctx, "t1"), "Qdd5Ft93qxq48VknMyD3SuJK3R7yZGi1jqPL_N9k-uE");
    EXPECT_EQ(identity::avatar_key("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(identity::avatar_key(" abc "), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    struct Case {
        char const* url;
        std::optional<std::string> extension;
    };
    // Query and fragment are cut off before the extension is read, so the last address gives webp
    // and not gif. The result is in lower case, with jpeg written as jpg.
    Case const cases[] = {
        { "https://x/a.JPEG?size=2#top", "jpg" },
        { "https://x/a.png", "png" },
        { "https://x/a.bmp", std::nullopt },
        { "https://x/avatar", std::nullopt },
        { "https://x/a.webp#f.gif", "webp" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(identity::source_extension(c.url), c.extension) << c.url;
}

TEST(IdentityDisplayCache, ADisplayOutlivesARestartWithoutItsExtra)
{
    DisplayBed bed;
    // The state is a temporary and gone after this statement, so nothing in memory can help the
    // later snapshot.
    CloudState::create({}).put_identity_display(bed.ctx, "tenant-a", shown());
    std::ifstream in(bed.record());
    std::string record((std::istreambuf_iterator<char>(in)), {});
    // The whole text is compared: it fixes the version, the key order and null for a missing
    // avatar, and shows that extra isn't written.
    EXPECT_EQ(record,
        R"({"version":1,"tenant_name":"Tenant A","tenant_short_name":"A","logo_url":"https://cloud.test/logo.png","user_id":"user-1","user_name":"Ada","user_avatar":null})");
    // The snapshot turns the null avatar into an empty string and gives an empty extra, although
    // the display was put with a plan in it.
    auto snapshot = CloudState::create({}).snapshot_identity(bed.ctx, stored(), false);
    EXPECT_EQ(snapshot.to_json().dump(),
        R"({"tenant":{"id":"tenant-a","name":"Tenant A","shortName":"A","logoUrl":"https://cloud.test/logo.png"},"active":false,"user":{"id":"user-1","name":"Ada","avatar":""},"extra":{}})");
}

TEST(IdentityDisplayCache, BrokenRecordsAreDeletedAndTheTenantRecordIsShown)
{
    auto* logger = RecordingLogger::install();
    struct Case {
        std::string record;
        // A record of another version is dropped silently; the damaged ones are logged.
        bool logs;
    };
    // Well-formed, with the same keys as the record accepted further down. The name alone takes
    // 65536 bytes, so the whole is larger than 64 KiB.
    std::string big = R"({"version":1,"tenant_name":")" + std::string(65536, 'x') + R"(","tenant_short_name":"","logo_url":""})";
    Case const cases[] = {
        { R"({"version":2,"tenant_name":"n","tenant_short_name":"","logo_url":""})", false },
        { R"({"version":1,"tenant_name":"n","tenant_short_name":""})", true },
        { big, true },
        { "{nope", true },
    };
    for (auto const& c : cases) {
        DisplayBed bed;
        bed.write_record(c.record);
        // Drops the messages of earlier cases, which would otherwise satisfy the check for this
        // one.
        if (logger)
            logger->clear();
        auto tenant = stored();
        // The fallback name: seeing it in the snapshot proves that the cached one wasn't used.
        tenant.tenant_name = "From the store";
        auto snapshot = CloudState::create({}).snapshot_identity(bed.ctx, tenant, true);
        EXPECT_EQ(snapshot.name, "From the store");
        // Taking the snapshot is what deletes the record, so a broken one is read only once.
        EXPECT_FALSE(std::filesystem::exists(bed.record())) << c.record.substr(0, 60);
        EXPECT_EQ(logged(logger, "[velmora-cloud] read identity display cache failed: "), c.logs || !logger) << c.record.substr(0, 60);
    }
    // A record without user fields is still valid. Its name is shown, and the user is left out
    // even though the stored tenant has a user id.
    DisplayBed userless;
    userless.write_record(R"(["1","n","s","l"])");
    userless.write_record(R"({"version":1,"tenant_name":"n","tenant_short_name":"s","logo_url":"l"})");
    auto snapshot = CloudState::create({}).snapshot_identity(userless.ctx, stored(), true);
    EXPECT_EQ(snapshot.name, "n");
    EXPECT_FALSE(snapshot.to_json().contains("user"));
}

TEST(IdentityDisplayCache, ARemovedIdentityLeavesNoRecordAndNoAvatar)
{
    DisplayBed bed;
    auto state = CloudState::create({});
    state.put_identity_display(bed.ctx, "tenant-a", shown());
    auto const avatars = identity::avatar_dir(bed.ctx, "tenant-a").value();
    // The picture is placed by hand because this display has no avatar that would be downloaded.
    std::filesystem::create_directories(avatars);
    std::ofstream(avatars / "x.png") << "png";
    state.remove_identity_display(bed.ctx, "tenant-a");
    EXPECT_FALSE(std::filesystem::exists(bed.record()));
    EXPECT_FALSE(std::filesystem::exists(avatars));
    // The same state object is asked, so the copy in memory must be gone as well as the files.
    EXPECT_EQ(state.snapshot_identity(bed.ctx, stored(), true).name, "");
}

TEST(IdentityDisplayCache, HttpsAvatarsAreCachedOnceAndGrantedPerSession)
{
    DisplayBed bed;
    TlsAssetServer assets(bed.dir.path());
    ASSERT_TRUE(assets.ok()) << "the openssl command could not make a certificate";
    std::string const picture = "\x89PNG\r\n\x1a\npicture";
    assets.serve("/me.png", picture, "image/png");
    CloudOptions options;
    // The server's certificate is made by the test, so the download has to be told to trust it.
    options.avatar_trust_anchors = assets.certificate();
    auto state = CloudState::create(options);
    auto const url = assets.base_url() + "/me.png";
    // The blanks around the address are trimmed: the file is looked up below under the key of the
    // bare address.
    state.put_identity_display(bed.ctx, "tenant-a", shown("  " + url + " "));
    state.wait_for_avatar_runs();
    auto const dir = identity::avatar_dir(bed.ctx, "tenant-a").value();
    auto const file = dir / (identity::avatar_key(url) + ".png");
    ASSERT_TRUE(std::filesystem::exists(file));
    // Binary mode keeps the carriage return and line feeds of the picture unchanged on every
    // platform.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), picture);

    auto first = state.snapshot_identity(bed.ctx, stored(url), true);
    auto again = state.snapshot_identity(bed.ctx, stored(url), true);
    EXPECT_EQ(first.user_avatar.rfind("ny://granted/app.home/", 0), 0u) << first.user_avatar;
    EXPECT_EQ(again.user_avatar, first.user_avatar);
    EXPECT_EQ(bed.host->grants, 1);
    // Only the session differs. The first two snapshots shared one grant; a new session needs its
    // own, so the count goes from 1 to 2.
    auto restarted = bed.ctx;
    restarted.session_id = 2;
    EXPECT_NE(state.snapshot_identity(restarted, stored(url), true).user_avatar, first.user_avatar);
    EXPECT_EQ(bed.host->grants, 2);

    // Cached already: a second put downloads nothing; a plain HTTP avatar is shown as it is.
    state.put_identity_display(bed.ctx, "tenant-a", shown(url));
    state.wait_for_avatar_runs();
    EXPECT_EQ(assets.count("/me.png"), 1);
    auto plain = shown("http://cloud.test/me.png");
    // Another tenant id keeps this display apart from the one cached for tenant-a.
    state.put_identity_display(bed.ctx, "tenant-b", plain);
    auto tenant_b = stored("http://cloud.test/me.png");
    tenant_b.id = "tenant-b";
    EXPECT_EQ(state.snapshot_identity(bed.ctx, tenant_b, true).user_avatar, "http://cloud.test/me.png");
}

TEST(IdentityDisplayCache, AvatarDownloadsKeepToTheirAddressSizeAndImageTypes)
{
    TempDir dir("cloud-avatar");
    TlsAssetServer assets(dir.path());
    ASSERT_TRUE(assets.ok());
    auto const base = assets.base_url();
    // Exactly 1 MiB passes, and one byte more is refused.
    assets.serve("/exact.png", std::string(1048576, 'p'), "image/png");
    assets.serve("/over.png", std::string(1048577, 'p'), "image/png");
    // The type is compared without regard to case and without its parameter, and it is enough
    // where the path has no extension.
    assets.serve("/typed", "jpeg", "image/JPG; charset=binary");
    // This type names no image, so the extension in the path decides, again without the query.
    assets.serve("/untyped.jpeg", "jpeg", "application/octet-stream");
    assets.serve("/a.bmp", "bmp", "");
    assets.serve("/gone.png", "", "text/plain", 404);
    // The target is a picture that is accepted when asked for directly, so the failure comes from
    // the redirect alone, even within the same server.
    assets.redirect("/moved.png", base + "/exact.png");
    struct Case {
        std::string path;
        std::optional<std::string> extension;
        std::string error;
    };
    Case const cases[] = {
        { "/exact.png", "png", "" },
        { "/over.png", std::nullopt, "identity avatar exceeds 1 MiB" },
        { "/typed", "jpg", "" },
        { "/untyped.jpeg?v=1", "jpg", "" },
        { "/a.bmp", std::nullopt, "identity avatar is not a supported image type" },
        { "/gone.png", std::nullopt, "download avatar returned HTTP 404" },
        { "/moved.png", std::nullopt, "download avatar failed: Identity asset request left its IdInfo-provided URL" },
    };
    for (auto const& c : cases) {
        auto fetched = identity::fetch_avatar(base + c.path, assets.certificate());
        if (c.extension) {
            ASSERT_TRUE(fetched) << c.path << ": " << fetched.error();
            EXPECT_EQ(fetched->second, *c.extension) << c.path;
        } else {
            ASSERT_FALSE(fetched) << c.path;
            EXPECT_EQ(fetched.error(), c.error) << c.path;
        }
    }
    // The scheme is refused before any connection is tried; otherwise the error would be about the
    // connection.
    EXPECT_EQ(identity::fetch_avatar("http://127.0.0.1:1/a.png").error(), "identity avatar must use HTTPS");
    EXPECT_EQ(identity::fetch_avatar("no address").error(), "invalid avatar URL: not an absolute URL");
}
