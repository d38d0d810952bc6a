/*
 * Checks the stored session records as plain values: a store is built in memory, edited or parsed,
 * and read back. The active id is kept apart from the tenant list, so the cases follow both
 * through each edit. Token freshness gets its clock as an argument, and nothing here waits, calls
 * a server or reads a file.
 */
#include <velmora/cloud/session.h>

#include <gtest/gtest.h>

using namespace velmora::cloud;

namespace {

StoredTenant record_tenant(std::string id)
{
    StoredTenant t;
    t.id = std::move(id);
    t.access_token = "tok-" + t.id;
    return t;
}

AuthStoreData record_store(std::vector<std::string> ids, std::optional<std::string> active)
{
    AuthStoreData data;
    for (auto& id : ids)
        data.tenants.push_back(record_tenant(id));
    data.active_tenant_id = std::move(active);
    return data;
}

std::vector<std::string> record_ids(AuthStoreData const& data)
{
    std::vector<std::string> out;
    for (auto const& t : data.tenants)
        out.push_back(t.id);
    return out;
}

}

TEST(SessionRecords, RemovingATenantHandsTheActiveRoleToTheFirstOneLeft)
{
    struct Case {
        std::vector<std::string> before;
        std::optional<std::string> active;
        std::string removed;
        std::vector<std::string> after;
        std::optional<std::string> active_after;
    };
    // Only removing the active id moves the role: from a, b, c with b active, a takes over. An
    // unknown id changes nothing, an emptied list has no active id, and duplicates of the removed
    // id all go.
    Case const cases[] = {
        { { "a", "b", "c" }, "b", "b", { "a", "c" }, "a" },
        { { "a" }, "a", "a", {}, std::nullopt },
        { { "a", "b" }, "a", "b", { "a" }, "a" },
        { { "a", "b" }, "a", "zz", { "a", "b" }, "a" },
        { { "a", "b", "a" }, std::nullopt, "a", { "b" }, std::nullopt },
    };
    for (auto const& c : cases) {
        auto data = record_store(c.before, c.active);
        data.remove_tenant(c.removed);
        EXPECT_EQ(record_ids(data), c.after) << c.removed;
        EXPECT_EQ(data.active_tenant_id, c.active_after) << c.removed;
    }
}

TEST(SessionRecords, UpsertKeepsThePositionAndTheActiveId)
{
    auto data = record_store({ "a", "b" }, "b");
    auto replaced = record_tenant("b");
    replaced.access_token = "new";
    data.upsert_tenant(replaced);
    data.upsert_tenant(record_tenant("c"));
    EXPECT_EQ(record_ids(data), (std::vector<std::string> { "a", "b", "c" }));
    EXPECT_EQ(data.tenants[1].access_token, "new");
    EXPECT_EQ(data.active_tenant_id, "b");
    // With two records of one id the lookup takes the first, hence "tok-x" and not "second".
    auto twins = record_store({ "x", "x" }, "x");
    twins.tenants[1].access_token = "second";
    EXPECT_EQ(twins.active_tenant()->access_token, "tok-x");
    EXPECT_EQ(record_store({ "a" }, "nobody").active_tenant(), nullptr);
}

TEST(SessionRecords, TokensTurnStaleFiveMinutesBeforeTheyExpire)
{
    // Times are in milliseconds: 300,000 left, exactly five minutes, is already stale, and one
    // more is fresh. A token without an expiry counts as fresh.
    std::uint64_t const now = 1'000'000;
    EXPECT_TRUE(is_access_token_fresh_at(std::nullopt, now));
    EXPECT_FALSE(is_access_token_fresh_at(now + 300000, now));
    EXPECT_TRUE(is_access_token_fresh_at(now + 300001, now));
    EXPECT_FALSE(is_access_token_fresh_at(0, now));
    // Adding the margin to this clock would wrap round to 299,989 and make the token look fresh.
    EXPECT_FALSE(is_access_token_fresh_at(UINT64_MAX, UINT64_MAX - 10));
}

TEST(SessionRecords, ServerAddressesNormaliseOnlyTheirEdges)
{
    using host_config::normalize_server;
    EXPECT_EQ(normalize_server("  https://Cloud.Example//  "), "https://Cloud.Example");
    EXPECT_EQ(normalize_server(std::nullopt), "");
    // The edges hold a U+3000 and a U+00A0 space, so trimming ASCII blanks alone would fail.
    EXPECT_EQ(normalize_server("\xe3\x80\x80http://x/\xc2\xa0"), "http://x");
}

TEST(SessionRecords, TheLegacyJsonFormNeedsIdAndAccessTokenOnly)
{
    auto read = parse_auth_store_json(R"({"tenants":[{"id":"a","access_token":"t","extra":1}],"active_tenant_id":"a"})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tenants.at(0).client_id, "");
    EXPECT_EQ(read->active_tenant_id, "a");
    EXPECT_FALSE(parse_auth_store_json(R"({"tenants":[{"id":"a"}]})"));
    // A repeated key makes the whole text invalid, rather than the last value winning.
    EXPECT_FALSE(parse_auth_store_json(R"({"tenants":[{"id":"a","id":"b","access_token":"t"}]})"));
}
