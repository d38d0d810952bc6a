/*
 * Checks how registry permissions become host grants, and how the grant source chooses between a
 * stored entry, a registry lookup and the undeclared grant. The fixture runs a registry over a
 * temporary database, with a fake provider that answers, fails or stays silent for each release
 * channel. Tests seed stored grants, then ask either for the cached grant or for a full lookup,
 * which finishes before the helper returns. The clock stands still at 10,000, so an entry's age
 * depends only on its fetched_at.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/install/host_permissions.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/testing/temp_dir.h>

#include "warning_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace nyapp = velmora::nyapp;
namespace metadata = velmora::nyapp::metadata;
namespace provider = velmora::provider;
using velmora::app_context::AppEnv;
using velmora::nyapp::HostGrant;
using velmora::update::Channel;
using namespace std::chrono_literals;

namespace {

// Null domains leave the network part unset, which is not the same as an empty list: unset means
// nothing was declared, empty means no host is allowed.
provider::NyAppPermissions permissions(
    std::optional<std::vector<std::string>> domains, std::optional<std::vector<std::string>> privileges)
{
    provider::NyAppPermissions out;
    if (domains)
        out.network = provider::NyAppNetworkPermission { *domains };
    out.privileges = std::move(privileges);
    return out;
}

// Builds the expected grant from sets, so order and duplicates in the registry's lists do not
// affect the comparison.
HostGrant grant(std::set<std::string> domains, std::set<std::string> privileges)
{
    HostGrant out;
    out.network.domains = std::move(domains);
    out.privileges.value = std::move(privileges);
    return out;
}

TEST(GrantFrom, RegistryPermissionsBecomeGrants)
{
    // An empty warning means that nothing may be logged; otherwise exactly this one text is
    // expected.
    struct Case {
        std::optional<provider::NyAppPermissions> permissions;
        HostGrant expected;
        std::string warning;
    };
    auto const undeclared = nyapp::undeclared_app_grant();
    // Privileges without a network part still allow all hosts. An invalid entry voids the whole
    // grant: "*" beside "*.shop.test" gives none, but "*" beside "*." passes with "*" alone. "
    // Api.Shop.TEST. " is trimmed, lower-cased and loses its final dot, so it merges with
    // "api.shop.test". Privileges are not lower-cased, so "Downloads" is refused. When both parts
    // are bad, the host is the one reported.
    std::vector<Case> cases {
        { std::nullopt, undeclared, "" },
        { permissions(std::nullopt, std::nullopt), undeclared, "" },
        { permissions(std::nullopt, std::vector<std::string> { "downloads" }), grant({ "*" }, { "downloads" }), "" },
        { permissions(std::vector<std::string> {}, std::vector<std::string> {}), grant({}, {}), "" },
        { permissions(std::vector<std::string> { "*", "*.shop.test" }, std::nullopt), HostGrant::none(),
            "Permissions denied: invalid nyapp grant (wildcard cannot be combined with other hosts)" },
        { permissions(std::vector<std::string> { "*", "*." }, std::nullopt), grant({ "*" }, {}), "" },
        { permissions(std::vector<std::string> { " Api.Shop.TEST. ", "api.shop.test" }, std::nullopt),
            grant({ "api.shop.test" }, {}), "" },
        { permissions(std::nullopt, std::vector<std::string> { "*" }), grant({ "*" }, { "*" }), "" },
        { permissions(std::nullopt, std::vector<std::string> { "Downloads" }), HostGrant::none(),
            "Permissions denied: invalid nyapp grant (invalid privilege id)" },
        { permissions(std::vector<std::string> { "a.test:80" }, std::vector<std::string> { "Bad" }), HostGrant::none(),
            "Permissions denied: invalid nyapp grant (invalid host)" },
    };
    for (auto const& c : cases) {
        // A new capture for each case, made before the call, keeps warnings of earlier cases out
        // of the comparison.
        velmora::testing::WarningCapture warnings;
        EXPECT_EQ(nyapp::grant_from(c.permissions), c.expected) << c.warning;
        auto const texts = warnings.warnings();
        if (c.warning.empty())
            EXPECT_TRUE(texts.empty());
        else
            EXPECT_EQ(texts, std::vector<std::string> { c.warning });
    }
    // The "*" privilege covers any id, here "automation", while the undeclared grant does not
    // include "downloads".
    EXPECT_TRUE(grant({ "*" }, { "*" }).privileges.allows("automation"));
    EXPECT_FALSE(undeclared.privileges.allows("downloads"));
}

// Answers each release channel from its own slot; a channel without an answer is held.
class GrantRegistryProvider final : public provider::NyAppRegistryProvider {
public:
    using Answer = std::expected<provider::NyAppRegistryInfo, provider::ProviderError>;
    // The app id is ignored; only draft picks the slot. An answer is delivered before the call
    // returns and under the mutex, so the callback must not fetch again from this provider.
    void fetch_registry_info(std::string const&, bool draft, provider::ProviderDone<provider::NyAppRegistryInfo> done) override
    {
        std::lock_guard lock(mutex);
        ++requests;
        auto const& slot = draft ? draft_answer : answer;
        if (slot)
            done(*slot);
        else
            held.push_back(std::move(done));
    }
    std::mutex mutex;
    int requests = 0;
    // An empty slot means silence, whereas a slot holding a ProviderError means an immediate
    // failure. The two lead to different warnings.
    std::optional<Answer> answer;
    std::optional<Answer> draft_answer;
    // Keeps unanswered callbacks alive, so the lookup sees no reply at all and has to run into its
    // time limit.
    std::vector<provider::ProviderDone<provider::NyAppRegistryInfo>> held;
};

class HostPermissions : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto prepared = metadata::prepare_database(m_dir.path());
        ASSERT_TRUE(prepared);
        m_index.emplace(*prepared, AppEnv::Prod);
        nyapp::registry::RegistryDeps deps;
        deps.provider = [this]() -> std::shared_ptr<provider::NyAppRegistryProvider> {
            return m_with_provider ? m_provider : nullptr;
        };
        deps.index = [this] { return *m_index; };
        // A fixed time makes freshness exact: an entry fetched at 9,400 is always 600 old.
        deps.now = [] { return std::int64_t { 10'000 }; };
        deps.spawn = [](velmora::base::Task task) { task(); };
        deps.changed = [](std::vector<std::string> const&) { };
        m_registry = nyapp::registry::NyAppRegistry::create(std::move(deps));
        // Jobs run inline on the calling thread, and 50 ms is the longest a lookup waits for the
        // registry, which keeps the time-out test short.
        m_source = std::make_shared<nyapp::RegistryHostGrantSource>(
            m_registry, [](std::move_only_function<void()> job) { job(); }, 50ms);
    }

    // Writes straight to the index, as if an earlier lookup had stored the record; a channel left
    // out of grants has no entry. A failed ASSERT here only leaves this helper, and the calling
    // test goes on.
    void store(std::string const& app_id, std::map<Channel, metadata::StoredGrant> grants)
    {
        metadata::RegistryRecord record;
        record.appid = app_id;
        record.status = "published";
        record.grants = std::move(grants);
        ASSERT_TRUE(m_index->registry_upsert(record));
    }

    // The callback writes to a local variable by reference, so it must run before query returns;
    // the inline job runner ensures that. If nothing is published, the test fails and the empty
    // grant is returned.
    HostGrant query(std::string const& app_id, Channel channel)
    {
        std::optional<HostGrant> published;
        m_source->query(app_id, channel, [&](HostGrant grant) { published = std::move(grant); });
        EXPECT_TRUE(published);
        return published.value_or(HostGrant::none());
    }

    velmora::testing::TempDir m_dir;
    std::optional<metadata::MetadataIndex> m_index;
    std::shared_ptr<GrantRegistryProvider> m_provider = std::make_shared<GrantRegistryProvider>();
    bool m_with_provider = true;
    std::shared_ptr<nyapp::registry::NyAppRegistry> m_registry;
    std::shared_ptr<nyapp::RegistryHostGrantSource> m_source;
};

// An age of 600 still counts as fresh and one of 1,000 as stale. A stale or missing entry makes
// cached_grant return null, which tells the caller to run a lookup.
TEST_F(HostPermissions, FreshStoredGrantAnswersAtOnceAndAStaleOneIsLookedUp)
{
    metadata::StoredGrant release { metadata::StoredPermissions { std::vector<std::string> { "a.test" }, std::nullopt }, 10'000 - 600 };
    store("app.fresh", { { Channel::Release, release } });
    EXPECT_EQ(m_source->cached_grant("app.fresh", Channel::Release), grant({ "a.test" }, {}));
    // No draft entry: the draft channel has to ask.
    EXPECT_EQ(m_source->cached_grant("app.fresh", Channel::Draft), std::nullopt);

    release.fetched_at = 10'000 - 1000;
    store("app.stale", { { Channel::Release, release } });
    EXPECT_EQ(m_source->cached_grant("app.stale", Channel::Release), std::nullopt);

    // The registry fails: the stored entry, whatever its age.
    m_provider->answer = std::unexpected(provider::ProviderError { "down", provider::ProviderErrorCode::Server });
    velmora::testing::WarningCapture warnings;
    EXPECT_EQ(query("app.stale", Channel::Release), grant({ "a.test" }, {}));
    auto const texts = warnings.warnings();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("Registry grant lookup failed for app.stale: ")) << texts[0];
}

TEST_F(HostPermissions, LookupRefreshesOnlyItsChannelAndTimesOutToTheStoredGrant)
{
    // Fetched at 1, this release entry is long stale, yet a draft lookup must leave it exactly as
    // it is.
    metadata::StoredGrant release { metadata::StoredPermissions { std::vector<std::string> { "r.test" }, std::nullopt }, 1 };
    store("app.draft", { { Channel::Release, release } });
    provider::NyAppRegistryInfo info;
    info.status = provider::NyAppStatus::Published;
    info.permissions = permissions(std::vector<std::string> { "r2.test" }, std::vector<std::string> { "host" });
    // The slot receives a copy, so info can be changed for the draft answer without altering this
    // one.
    m_provider->answer = info;
    info.permissions = permissions(std::vector<std::string> { "d.test" }, std::vector<std::string> { "downloads" });
    m_provider->draft_answer = info;
    // The draft app gets the draft channel's permissions, stored under the draft channel.
    EXPECT_EQ(query("app.draft", Channel::Draft), grant({ "d.test" }, { "downloads" }));
    auto stored = m_index->registry_get("app.draft")->value();
    EXPECT_EQ(stored.grants.at(Channel::Release), release);
    EXPECT_EQ(stored.grants.at(Channel::Draft).fetched_at, 10'000);
    EXPECT_EQ(stored.grants.at(Channel::Draft).permissions,
        (metadata::StoredPermissions { std::vector<std::string> { "d.test" }, std::vector<std::string> { "downloads" } }));
    // This app has no stored record, so its grant can only come from the release slot.
    EXPECT_EQ(query("app.release", Channel::Release), grant({ "r2.test" }, { "host" }));

    // A registry that does not answer within the limit: the stored draft entry.
    m_provider->draft_answer.reset();
    velmora::testing::WarningCapture warnings;
    // The draft entry was stored at 10,000 and is fresh, yet query still asks the registry, as the
    // time-out warning proves. Freshness matters to cached_grant, not to query.
    EXPECT_EQ(query("app.draft", Channel::Draft), grant({ "d.test" }, { "downloads" }));
    EXPECT_EQ(warnings.warnings(), std::vector<std::string> { "Registry grant lookup timed out for app.draft" });

    // An app the registry does not know, and no stored entry at all: the undeclared grant.
    info.permissions.reset();
    m_provider->answer = info;
    EXPECT_EQ(query("app.unknown", Channel::Release), nyapp::undeclared_app_grant());
}

// With no registry to ask, cached_grant answers at once instead of returning null, so no lookup is
// needed and the provider sees no request.
TEST_F(HostPermissions, WithoutARegistryProviderEveryAppGetsTheUndeclaredGrant)
{
    m_with_provider = false;
    EXPECT_EQ(m_source->cached_grant("app.any", Channel::Release), nyapp::undeclared_app_grant());
    EXPECT_EQ(m_provider->requests, 0);
}

}
