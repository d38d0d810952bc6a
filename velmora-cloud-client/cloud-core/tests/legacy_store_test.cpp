/*
 * Checks how reading a credential store moves older layouts into the current one. Each test seeds
 * a MemoryHost with old data, calls read_auth_store, then reads again through a context without
 * the legacy id, so only tenants really written to the current layout can show up. The contexts
 * derived in a test work on the same host, which is how one read sees what an earlier one stored
 * or erased.
 */
#include "cloud_fixture.h"

#include <velmora/cloud/auth_store.h>

#include <gtest/gtest.h>

using namespace cloud_test;
namespace legacy = velmora::cloud::auth_store;

namespace {

// The build environment is fixed to Prod, so passing Dev gives a reader whose own environment
// differs from the one that receives version-one data.
CloudAppContext legacy_context(std::shared_ptr<MemoryHost> host, ServiceEnvName env, std::string server = "https://cloud.test")
{
    auto ctx = context_for(std::move(host), std::move(server));
    ctx.env = env;
    ctx.build_env = ServiceEnvName::Prod;
    ctx.legacy_velmora_id = "velmora.legacy";
    return ctx;
}

StoredTenant legacy_tenant(std::string id)
{
    StoredTenant tenant;
    tenant.id = std::move(id);
    tenant.client_id = "client";
    tenant.access_token = "access-" + tenant.id;
    return tenant;
}

}

TEST(LegacyCredentials, AVersionOneStoreMovesIntoTheBuildEnvironmentOnce)
{
    std::string const v1 = R"({"tenants":[{"id":"a","access_token":"tok-a","client_id":"c"}],"active_tenant_id":"a"})";
    auto host = std::make_shared<MemoryHost>();
    host->put(legacy::legacy_auth_store_key("velmora.legacy"), v1);
    auto own = legacy_context(host, ServiceEnvName::Prod);
    auto read = legacy::read_auth_store(own);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->active_tenant_id, "a");
    EXPECT_EQ(read->tenants.at(0).access_token, "tok-a");
    EXPECT_FALSE(host->values().contains(legacy::legacy_auth_store_key("velmora.legacy")));
    // Without the legacy id this read cannot fall back on old data; the one tenant found proves
    // the first read wrote it to the current store.
    auto plain = own;
    plain.legacy_velmora_id.reset();
    EXPECT_EQ(legacy::read_auth_store(plain)->tenants.size(), 1u);

    // Read from the other environment: the build's store gets the tenant, this one stays empty.
    auto other_host = std::make_shared<MemoryHost>();
    other_host->put(legacy::legacy_auth_store_key("velmora.legacy"), v1);
    auto other = legacy_context(other_host, ServiceEnvName::Dev);
    auto empty = legacy::read_auth_store(other);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->tenants.empty());
    auto build = other;
    build.env = ServiceEnvName::Prod;
    build.legacy_velmora_id.reset();
    EXPECT_EQ(legacy::read_auth_store(build)->tenants.size(), 1u);
    EXPECT_FALSE(other_host->values().contains(legacy::legacy_auth_store_key("velmora.legacy")));
}

TEST(LegacyCredentials, AnUnwritableOrUnreadableVersionOneStoreStaysInPlace)
{
    auto host = std::make_shared<MemoryHost>();
    auto const key = legacy::legacy_auth_store_key("velmora.legacy");
    // Two tenants share the id "a". The store parses, yet cannot be migrated, so the read returns
    // both and the old key must survive.
    host->put(key, R"({"tenants":[{"id":"a","access_token":"t"},{"id":"a","access_token":"u"}]})");
    auto own = legacy_context(host, ServiceEnvName::Prod);
    auto read = legacy::read_auth_store(own);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tenants.size(), 2u) << "answered as parsed while the migration is deferred";
    EXPECT_TRUE(host->values().contains(key));

    host->put(key, "{broken");
    auto broken = legacy::read_auth_store(own);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message.rfind("parse legacy auth store 'velmora.cloud.auth.v1.velmora.legacy' failed: ", 0), 0u);
    // The same broken text is an error for Prod, but the Dev reader just gets an empty store, and
    // neither read erases the key.
    EXPECT_TRUE(legacy::read_auth_store(legacy_context(host, ServiceEnvName::Dev))->tenants.empty());
    EXPECT_TRUE(host->values().contains(key));
}

TEST(LegacyCredentials, AServerScopedStoreMovesToTheEnvironmentRootAndIsEmptied)
{
    auto host = std::make_shared<MemoryHost>();
    // The older layout: the current one written below a root made from the server.
    auto scoped = legacy_context(host, ServiceEnvName::Prod, " https://cloud.test// ");
    auto writer = scoped;
    writer.legacy_velmora_id.reset();
    writer.velmora_id = "scratch";
    AuthStoreData data;
    data.tenants = { legacy_tenant("a"), legacy_tenant("b") };
    data.active_tenant_id = "b";
    ASSERT_TRUE(legacy::persist_v2_store(writer, data));
    auto const scratch_root = legacy::auth_store_root(writer);
    auto const scoped_root = "velmora.auth.v2." + legacy::digest_parts({ "velmora-auth-scope-v2", "velmora.legacy", "https://cloud.test" });
    // Each key keeps its suffix and only swaps the scratch root for the server-scoped one, which
    // turns a store in the current layout into an old one.
    for (auto const& [key, value] : host->values()) {
        host->erase(key);
        host->put(scoped_root + key.substr(scratch_root.size()), value);
    }
    auto read = legacy::read_auth_store(scoped);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->tenants.size(), 2u);
    EXPECT_EQ(read->active_tenant_id, "b");
    // A position of npos from a search pinned to index 0 means the key does not start with the old
    // root.
    for (auto const& [key, value] : host->values())
        EXPECT_EQ(key.rfind(scoped_root, 0), std::string::npos) << key;
    auto current = scoped;
    current.legacy_velmora_id.reset();
    EXPECT_EQ(legacy::read_auth_store(current)->tenants.size(), 2u);
}
