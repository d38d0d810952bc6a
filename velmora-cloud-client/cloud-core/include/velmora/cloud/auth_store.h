#pragma once

// The credential store: the signed-in tenants of one velmora id and service environment, kept
// through the host adapter's three channels under derived keys. Tokens go to the secret
// channel, what describes a tenant to the metadata channel, and one manifest in the state
// channel names the tenants and the current generation (1 or 2) of their keys. A write fills
// the generation the manifest does not name, reads every value back and only then writes the
// manifest, so an interrupted write leaves the previous store in force.

#include <velmora/cloud/context.h>
#include <velmora/cloud/session.h>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud::auth_store {

struct AuthManifestTenant {
    std::string s;
    std::uint8_t g = 1;
};

struct AuthManifest {
    std::uint8_t v = 2;
    std::vector<AuthManifestTenant> t;
    std::optional<std::string> a;
};

// SHA-256 over the parts, each preceded by its length as 8 big-endian bytes, as unpadded
// URL-safe base64 (43 characters).
std::string digest_parts(std::initializer_list<std::string_view> parts);
std::string tenant_scope(std::string_view tenant_id);
std::string auth_store_root(CloudAppContext const& ctx);
std::string manifest_key(std::string_view root);
std::string generation_prefix(std::string_view root, std::string_view scope, std::uint8_t generation);

std::mutex& auth_store_lock();

Result<std::optional<AuthManifest>> read_manifest(CloudAppHost& host, std::string const& key);
Result<void> validate_manifest(AuthManifest const& manifest);
Result<std::string> serialize_checked(AuthManifest const& manifest);
Result<void> write_verified(CloudAppHost& host, std::string const& key, std::string const& bytes);
Result<void> write_secret_verified(CloudAppHost& host, std::string const& key, std::string const& bytes);
Result<void> delete_generation(CloudAppHost& host, std::string_view root, std::string_view scope, std::uint8_t generation);
Result<void> delete_committed_tenant(CloudAppHost& host, std::string_view root, std::string_view scope);
Result<void> enforce_auth_value_size(std::string_view label, std::size_t size);
Result<void> enforce_auth_meta_size(std::size_t size);

Result<AuthStoreData> read_v2_store_with(CloudAppHost& host, std::string const& root, AuthManifest manifest, bool repair);
Result<void> persist_v2_store(CloudAppContext const& ctx, AuthStoreData const& data);

// The older layouts: the version 1 store (one JSON value in the state channel) and the
// server-scoped version 2 store. Runs with the auth store lock held.
Result<AuthStoreData> read_or_migrate_auth_store_from(CloudAppContext const& ctx, std::string const& legacy_velmora_id);
std::string legacy_auth_store_key(std::string_view velmora_id);
bool owns_legacy_auth_store(CloudAppContext const& ctx);

// Under the auth store lock.
Result<AuthStoreData> read_auth_store(CloudAppContext const& ctx);
// A read of the store with the number of writes to stores of this process it followed: it still
// holds what the store holds while write_count() answers that number.
struct CountedRead {
    AuthStoreData data;
    std::uint64_t writes = 0;
};
Result<CountedRead> read_auth_store_counted(CloudAppContext const& ctx);
// Writes (a commit, a repair, a migration, a wipe) to credential stores since start; each counts
// while the auth store lock is held.
std::uint64_t write_count();
void count_write();
Result<AuthStoreData> read_auth_store_locked(CloudAppContext const& ctx);
Result<void> write_auth_store(CloudAppContext const& ctx, AuthStoreData const& data);
// Writes the empty store and deletes every tenant's keys (the last identity is gone).
Result<void> wipe_auth_store(CloudAppContext const& ctx);

struct ActiveTenantSnapshot {
    std::string velmora_id;
    std::string server;
    std::optional<std::string> tenant_id;
    std::optional<std::string> user_id;
    friend bool operator==(ActiveTenantSnapshot const&, ActiveTenantSnapshot const&) = default;
};

void publish_active_tenant(CloudAppContext const& ctx, AuthStoreData const& data);
void clear_active_tenant_snapshot();
ActiveTenantSnapshot active_tenant_snapshot_for(std::string_view velmora_id, std::optional<std::string_view> server);

}
