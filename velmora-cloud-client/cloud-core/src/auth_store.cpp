#include <velmora/cloud/auth_store.h>

#include <velmora/base/text/base64.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <set>
#include <unordered_map>

namespace velmora::cloud::auth_store {

namespace {

constexpr auto TARGET = "velmora_cloud_client::runtime::auth_store";
constexpr std::size_t VALUE_LIMIT = 1024;
constexpr std::size_t VALUE_WARN = 819;
constexpr std::size_t META_LIMIT = 16384;

std::expected<AuthManifest, std::string> parse_manifest(std::string_view bytes)
{
    auto parsed = json::parse(bytes);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    auto const& value = *parsed;
    if (!value.is_object())
        return std::unexpected("manifest is not an object");
    auto small = [](json::Value const& v) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= 255; };
    AuthManifest manifest;
    auto v = value.find("v");
    if (v == value.end())
        return std::unexpected("missing field `v`");
    if (!small(*v))
        return std::unexpected("invalid type for `v`");
    manifest.v = static_cast<std::uint8_t>(v->get<std::uint64_t>());
    if (auto t = value.find("t"); t != value.end()) {
        if (!t->is_array())
            return std::unexpected("invalid type for `t`");
        for (auto const& entry : *t) {
            if (!entry.is_object())
                return std::unexpected("invalid tenant entry");
            auto s = entry.find("s");
            auto g = entry.find("g");
            if (s == entry.end() || !s->is_string() || g == entry.end() || !small(*g))
                return std::unexpected("invalid tenant entry");
            manifest.t.push_back({ s->get<std::string>(), static_cast<std::uint8_t>(g->get<std::uint64_t>()) });
        }
    }
    if (auto a = value.find("a"); a != value.end()) {
        if (!a->is_string())
            return std::unexpected("invalid type for `a`");
        manifest.a = a->get<std::string>();
    }
    return manifest;
}

struct TenantMeta {
    std::string tenant_id;
    std::optional<std::string> user_id;
    std::string client_id;
    std::optional<std::uint64_t> expires_at_ms;
    bool has_refresh_token = false;
};

std::string serialize_meta(StoredTenant const& tenant)
{
    json::Value meta = json::Value::object();
    meta["tenant_id"] = tenant.id;
    if (tenant.user_id)
        meta["user_id"] = *tenant.user_id;
    meta["client_id"] = tenant.client_id;
    if (tenant.access_token_expires_at_ms)
        meta["expires_at_ms"] = *tenant.access_token_expires_at_ms;
    if (tenant.refresh_token)
        meta["has_refresh_token"] = true;
    return meta.dump();
}

std::expected<TenantMeta, std::string> parse_meta(std::string_view bytes)
{
    auto parsed = json::parse(bytes);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    auto const& value = *parsed;
    if (!value.is_object())
        return std::unexpected("metadata is not an object");
    TenantMeta meta;
    auto id = value.find("tenant_id");
    if (id == value.end() || !id->is_string())
        return std::unexpected("missing field `tenant_id`");
    meta.tenant_id = id->get<std::string>();
    if (auto it = value.find("user_id"); it != value.end()) {
        if (!it->is_string())
            return std::unexpected("invalid type for `user_id`");
        meta.user_id = it->get<std::string>();
    }
    if (auto it = value.find("client_id"); it != value.end()) {
        if (!it->is_string())
            return std::unexpected("invalid type for `client_id`");
        meta.client_id = it->get<std::string>();
    }
    if (auto it = value.find("expires_at_ms"); it != value.end()) {
        if (!it->is_number_unsigned())
            return std::unexpected("invalid type for `expires_at_ms`");
        meta.expires_at_ms = it->get<std::uint64_t>();
    }
    if (auto it = value.find("has_refresh_token"); it != value.end()) {
        if (!it->is_boolean())
            return std::unexpected("invalid type for `has_refresh_token`");
        meta.has_refresh_token = it->get<bool>();
    }
    return meta;
}

// What the texts of one kind read as, by the text: every call reads the same manifest and the
// same metadata again, and the same bytes always read the same. A text seen for the first time
// (a write changed it) is read anew; a few are kept.
template<typename T>
class ReadTexts {
public:
    std::expected<T, std::string> read(std::string_view text, std::expected<T, std::string> (*reader)(std::string_view))
    {
        std::string key(text);
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_read.find(key); found != m_read.end())
                return found->second;
        }
        auto value = reader(text);
        if (!value)
            return value;
        std::lock_guard lock(m_mutex);
        if (m_read.size() >= 64)
            m_read.clear();
        m_read.insert_or_assign(std::move(key), *value);
        return value;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, T> m_read;
};

std::expected<AuthManifest, std::string> read_manifest_text(std::string_view bytes)
{
    static auto* texts = new ReadTexts<AuthManifest>(); // used by calls on any thread until the end
    return texts->read(bytes, parse_manifest);
}

std::expected<TenantMeta, std::string> read_meta_text(std::string_view bytes)
{
    static auto* texts = new ReadTexts<TenantMeta>(); // used by calls on any thread until the end
    return texts->read(bytes, parse_meta);
}

bool valid_scope(std::string_view s)
{
    return s.size() == 43 && std::ranges::all_of(s, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

struct Missing {
    std::string message;
};

struct Slot {
    std::mutex mutex;
    ActiveTenantSnapshot snapshot;
};

Slot& slot()
{
    static Slot instance;
    return instance;
}

}

// The names made with it (the store's root, each tenant's scope, the keys of the identity's
// state) come from ids, not secrets, and are asked for several times on every cloud call: each
// is hashed once and kept, a bounded number of them.
std::string digest_parts(std::initializer_list<std::string_view> parts)
{
    std::string framed;
    for (auto part : parts) {
        auto n = static_cast<std::uint64_t>(part.size());
        for (int shift = 56; shift >= 0; shift -= 8)
            framed.push_back(static_cast<char>((n >> shift) & 0xff));
        framed.append(part);
    }
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> made;
    {
        std::lock_guard lock(mutex);
        if (auto found = made.find(framed); found != made.end())
            return found->second;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    EVP_Digest(framed.data(), framed.size(), digest.data(), &size, EVP_sha256(), nullptr);
    auto name = base::base64_encode(std::span(digest.data(), size), base::Base64Alphabet::url, false);
    std::lock_guard lock(mutex);
    if (made.size() >= 256)
        made.clear();
    made.emplace(std::move(framed), name);
    return name;
}

std::string tenant_scope(std::string_view tenant_id) { return digest_parts({ "velmora-auth-tenant-v2", tenant_id }); }

std::string auth_store_root(CloudAppContext const& ctx)
{
    auto const env = ctx.env == ServiceEnvName::Prod ? "prod" : "dev";
    return "velmora.auth.v2." + digest_parts({ "velmora-auth-env-scope-v2", ctx.velmora_id, env });
}

std::string manifest_key(std::string_view root) { return std::string(root) + ".manifest"; }

std::string generation_prefix(std::string_view root, std::string_view scope, std::uint8_t generation)
{
    return fmt::format("{}.tenant.{}.g{}", root, scope, generation);
}

std::mutex& auth_store_lock()
{
    static std::mutex lock;
    return lock;
}

namespace {

std::atomic<std::uint64_t> g_writes { 0 };

}

std::uint64_t write_count() { return g_writes.load(std::memory_order_acquire); }

void count_write() { g_writes.fetch_add(1, std::memory_order_acq_rel); }

Result<void> enforce_auth_value_size(std::string_view label, std::size_t size)
{
    if (size < VALUE_WARN) {
        VELMORA_LOG_DEBUG(TARGET, "[velmora-cloud] {} size: {} / {} bytes", label, size, VALUE_LIMIT);
        return {};
    }
    if (size <= VALUE_LIMIT) {
        VELMORA_LOG_WARN(TARGET, "[velmora-cloud] {} is near secure-storage limit: {} / {} bytes", label, size, VALUE_LIMIT);
        return {};
    }
    VELMORA_LOG_ERROR(TARGET, "[velmora-cloud] {} exceeds secure-storage budget: {} / {} bytes", label, size, VALUE_LIMIT);
    return std::unexpected(internal_error(fmt::format(
        "Cloud credential {} exceeds the secure-storage limit ({} > {} bytes).", label, size, VALUE_LIMIT)));
}

Result<void> enforce_auth_meta_size(std::size_t size)
{
    if (size > META_LIMIT)
        return std::unexpected(internal_error("tenant metadata exceeds 16 KiB"));
    return {};
}

Result<void> validate_manifest(AuthManifest const& manifest)
{
    if (manifest.v != 2)
        return std::unexpected(internal_error(fmt::format("unsupported auth store version {}", manifest.v)));
    std::set<std::string> seen;
    for (auto const& entry : manifest.t)
        if (!valid_scope(entry.s) || (entry.g != 1 && entry.g != 2) || !seen.insert(entry.s).second)
            return std::unexpected(internal_error("auth manifest contains an invalid tenant entry"));
    if (manifest.a && !seen.contains(*manifest.a))
        return std::unexpected(internal_error("active auth tenant scope is missing from manifest"));
    return {};
}

Result<std::optional<AuthManifest>> read_manifest(CloudAppHost& host, std::string const& key)
{
    auto bytes = VELMORA_TRY(host.read_state(key));
    if (!bytes)
        return std::nullopt;
    VELMORA_TRY_VOID(enforce_auth_value_size("manifest", bytes->size()));
    auto manifest = read_manifest_text(*bytes);
    if (!manifest)
        return std::unexpected(internal_error(fmt::format("parse auth manifest '{}' failed: {}", key, manifest.error())));
    VELMORA_TRY_VOID(validate_manifest(*manifest));
    return std::move(*manifest);
}

Result<std::string> serialize_checked(AuthManifest const& manifest)
{
    json::Value value = json::Value::object();
    value["v"] = manifest.v;
    value["t"] = json::Value::array();
    for (auto const& entry : manifest.t)
        value["t"].push_back(json::Value { { "s", entry.s }, { "g", entry.g } });
    if (manifest.a)
        value["a"] = *manifest.a;
    auto bytes = value.dump();
    VELMORA_TRY_VOID(enforce_auth_value_size("manifest", bytes.size()));
    return bytes;
}

Result<void> write_verified(CloudAppHost& host, std::string const& key, std::string const& bytes)
{
    count_write();
    if (auto written = host.write_state(key, bytes); !written)
        return written;
    auto back = VELMORA_TRY(host.read_state(key));
    if (!back)
        return std::unexpected(internal_error(fmt::format("auth state '{}' disappeared after write", key)));
    if (*back != bytes)
        return std::unexpected(internal_error(fmt::format("auth state '{}' failed write verification", key)));
    return {};
}

Result<void> write_secret_verified(CloudAppHost& host, std::string const& key, std::string const& bytes)
{
    count_write();
    if (auto written = host.write_auth_secret(key, bytes); !written)
        return written;
    auto back = VELMORA_TRY(host.read_auth_secret(key));
    if (!back)
        return std::unexpected(internal_error(fmt::format("auth secret '{}' disappeared after write", key)));
    if (*back != bytes)
        return std::unexpected(internal_error(fmt::format("auth secret '{}' failed write verification", key)));
    return {};
}

Result<void> delete_generation(CloudAppHost& host, std::string_view root, std::string_view scope, std::uint8_t generation)
{
    auto const prefix = generation_prefix(root, scope, generation);
    Result<void> first;
    auto note = [&](Result<void> done) {
        if (!done && first)
            first = std::move(done);
    };
    count_write();
    note(host.delete_auth_secret(prefix + ".access"));
    note(host.delete_auth_secret(prefix + ".refresh"));
    note(host.delete_auth_meta(prefix + ".meta"));
    return first;
}

Result<void> delete_committed_tenant(CloudAppHost& host, std::string_view root, std::string_view scope)
{
    auto first = delete_generation(host, root, scope, 1);
    auto second = delete_generation(host, root, scope, 2);
    return first ? second : first;
}

Result<AuthStoreData> read_v2_store_with(CloudAppHost& host, std::string const& root, AuthManifest manifest, bool repair)
{
    VELMORA_TRY_VOID(validate_manifest(manifest));
    std::vector<StoredTenant> built;
    std::vector<std::string> missing_scopes;
    for (auto const& entry : manifest.t) {
        auto const prefix = generation_prefix(root, entry.s, entry.g);
        using Read = std::expected<std::expected<StoredTenant, Missing>, Error>;
        auto missing = [](std::string message) { return Read(std::expected<StoredTenant, Missing>(std::unexpected(Missing { std::move(message) }))); };
        auto read_tenant = [&]() -> Read {
            auto const access_key = prefix + ".access";
            auto access = VELMORA_TRY(host.read_auth_secret(access_key));
            if (!access)
                return missing(fmt::format("auth secret '{}' is missing", access_key));
            VELMORA_TRY_VOID(enforce_auth_value_size("access token", access->size()));
            if (!base::is_valid_utf8(*access))
                return std::unexpected(internal_error("stored access token is not UTF-8: invalid utf-8 sequence"));
            auto const meta_key = prefix + ".meta";
            auto meta_bytes = VELMORA_TRY(host.read_auth_meta(meta_key));
            if (!meta_bytes)
                return missing(fmt::format("auth meta '{}' is missing", meta_key));
            VELMORA_TRY_VOID(enforce_auth_meta_size(meta_bytes->size()));
            auto meta = read_meta_text(*meta_bytes);
            if (!meta)
                return std::unexpected(internal_error(fmt::format("parse auth tenant metadata failed: {}", meta.error())));
            if (tenant_scope(meta->tenant_id) != entry.s)
                return std::unexpected(internal_error("auth tenant metadata does not match its scope"));
            StoredTenant tenant;
            if (meta->has_refresh_token) {
                auto const refresh_key = prefix + ".refresh";
                auto refresh = VELMORA_TRY(host.read_auth_secret(refresh_key));
                if (!refresh)
                    return missing(fmt::format("auth secret '{}' is missing", refresh_key));
                VELMORA_TRY_VOID(enforce_auth_value_size("refresh token", refresh->size()));
                if (!base::is_valid_utf8(*refresh))
                    return std::unexpected(internal_error("stored refresh token is not UTF-8: invalid utf-8 sequence"));
                tenant.refresh_token = std::move(*refresh);
            }
            tenant.id = meta->tenant_id;
            tenant.client_id = meta->client_id;
            tenant.user_id = meta->user_id;
            tenant.access_token = std::move(*access);
            tenant.access_token_expires_at_ms = meta->expires_at_ms;
            return tenant;
        };
        auto tenant = VELMORA_TRY(read_tenant());
        if (!tenant) {
            if (!repair)
                return std::unexpected(internal_error(tenant.error().message));
            VELMORA_LOG_WARN(TARGET, "[velmora-cloud] {}", tenant.error().message);
            missing_scopes.push_back(entry.s);
            continue;
        }
        built.push_back(std::move(*tenant));
    }
    if (!missing_scopes.empty()) {
        VELMORA_LOG_WARN(TARGET, "[velmora-cloud] auth manifest lists {} tenant(s) with missing credentials; signing them out",
            missing_scopes.size());
        auto is_missing = [&](std::string const& s) { return std::ranges::find(missing_scopes, s) != missing_scopes.end(); };
        AuthManifest repaired;
        for (auto const& entry : manifest.t)
            if (!is_missing(entry.s))
                repaired.t.push_back(entry);
        if (manifest.a && !is_missing(*manifest.a))
            repaired.a = manifest.a;
        auto bytes = VELMORA_TRY(serialize_checked(repaired));
        VELMORA_TRY_VOID(write_verified(host, manifest_key(root), bytes));
        for (auto const& scope : missing_scopes)
            if (auto deleted = delete_committed_tenant(host, root, scope); !deleted)
                VELMORA_LOG_WARN(TARGET, "[velmora-cloud] delete orphaned auth tenant {} failed: {}", scope, deleted.error().text());
        manifest = std::move(repaired);
    }
    AuthStoreData data;
    if (manifest.a) {
        for (auto const& tenant : built)
            if (tenant_scope(tenant.id) == *manifest.a) {
                data.active_tenant_id = tenant.id;
                break;
            }
        if (!data.active_tenant_id)
            return std::unexpected(internal_error("active auth tenant is missing from manifest"));
    }
    data.tenants = std::move(built);
    return data;
}

Result<void> persist_v2_store(CloudAppContext const& ctx, AuthStoreData const& data)
{
    auto& host = *ctx.host;
    auto const root = auth_store_root(ctx);
    std::set<std::string> ids;
    for (auto const& tenant : data.tenants)
        if (tenant.id.empty() || !ids.insert(tenant.id).second)
            return std::unexpected(internal_error("auth store contains an invalid tenant id"));
    if (data.active_tenant_id && !ids.contains(*data.active_tenant_id))
        return std::unexpected(internal_error("active auth tenant is missing from the store"));
    auto previous = VELMORA_TRY(read_manifest(host, manifest_key(root)));
    count_write();

    struct TenantWrite {
        std::string scope;
        std::string access;
        std::optional<std::string> refresh;
        std::string meta;
        std::optional<std::uint8_t> previous_generation;
        std::uint8_t generation = 1;
    };
    std::vector<TenantWrite> writes;
    for (auto const& tenant : data.tenants) {
        TenantWrite write;
        write.scope = tenant_scope(tenant.id);
        if (previous) {
            for (auto const& entry : previous->t)
                if (entry.s == write.scope) {
                    if (entry.g != 1 && entry.g != 2)
                        return std::unexpected(internal_error("unsupported auth tenant generation"));
                    write.previous_generation = entry.g;
                    write.generation = entry.g == 1 ? 2 : 1;
                }
        }
        write.access = tenant.access_token;
        VELMORA_TRY_VOID(enforce_auth_value_size("access token", write.access.size()));
        if (tenant.refresh_token) {
            write.refresh = *tenant.refresh_token;
            VELMORA_TRY_VOID(enforce_auth_value_size("refresh token", write.refresh->size()));
        }
        write.meta = serialize_meta(tenant);
        VELMORA_TRY_VOID(enforce_auth_meta_size(write.meta.size()));
        writes.push_back(std::move(write));
    }
    AuthManifest next;
    for (auto const& write : writes)
        next.t.push_back({ write.scope, write.generation });
    if (data.active_tenant_id)
        next.a = tenant_scope(*data.active_tenant_id);
    auto manifest_bytes = VELMORA_TRY(serialize_checked(next));

    for (auto const& write : writes) {
        auto const prefix = generation_prefix(root, write.scope, write.generation);
        if (auto done = write_secret_verified(host, prefix + ".access", write.access); !done)
            return done;
        if (!write.refresh) {
            if (auto done = host.delete_auth_secret(prefix + ".refresh"); !done)
                return done;
        } else if (auto done = write_secret_verified(host, prefix + ".refresh", *write.refresh); !done) {
            return done;
        }
        auto const meta_key = prefix + ".meta";
        if (auto done = host.write_auth_meta(meta_key, write.meta); !done)
            return done;
        auto back = VELMORA_TRY(host.read_auth_meta(meta_key));
        if (!back)
            return std::unexpected(internal_error(fmt::format("auth meta '{}' disappeared after write", meta_key)));
        if (*back != write.meta)
            return std::unexpected(internal_error(fmt::format("auth meta '{}' failed write verification", meta_key)));
    }
    // The commit: until the manifest names the new generation, the previous one is in force.
    if (auto done = write_verified(host, manifest_key(root), manifest_bytes); !done)
        return done;
    for (auto const& write : writes)
        if (write.previous_generation)
            if (auto deleted = delete_generation(host, root, write.scope, *write.previous_generation); !deleted)
                VELMORA_LOG_WARN(TARGET, "[velmora-cloud] delete old auth generation failed for {}/g{}: {}", write.scope,
                    *write.previous_generation, deleted.error().text());
    if (previous)
        for (auto const& entry : previous->t) {
            bool const kept = std::ranges::any_of(next.t, [&](auto const& e) { return e.s == entry.s; });
            if (!kept)
                if (auto deleted = delete_committed_tenant(host, root, entry.s); !deleted)
                    VELMORA_LOG_WARN(TARGET, "[velmora-cloud] delete removed tenant credentials failed for {}: {}", entry.s,
                        deleted.error().text());
        }
    return {};
}

Result<AuthStoreData> read_auth_store_locked(CloudAppContext const& ctx)
{
    if (ctx.legacy_velmora_id)
        return read_or_migrate_auth_store_from(ctx, *ctx.legacy_velmora_id);
    auto const root = auth_store_root(ctx);
    auto manifest = VELMORA_TRY(read_manifest(*ctx.host, manifest_key(root)));
    if (!manifest)
        return AuthStoreData {};
    return read_v2_store_with(*ctx.host, root, std::move(*manifest), true);
}

Result<AuthStoreData> read_auth_store(CloudAppContext const& ctx)
{
    std::lock_guard lock(auth_store_lock());
    return read_auth_store_locked(ctx);
}

Result<CountedRead> read_auth_store_counted(CloudAppContext const& ctx)
{
    std::lock_guard lock(auth_store_lock());
    auto data = VELMORA_TRY(read_auth_store_locked(ctx));
    // Taken after the read, whose own repairs count before it.
    return CountedRead { std::move(data), write_count() };
}

Result<void> write_auth_store(CloudAppContext const& ctx, AuthStoreData const& data)
{
    std::lock_guard lock(auth_store_lock());
    if (ctx.legacy_velmora_id)
        VELMORA_TRY_VOID(read_or_migrate_auth_store_from(ctx, *ctx.legacy_velmora_id));
    if (auto done = persist_v2_store(ctx, data); !done)
        return done;
    count_write();
    if (ctx.legacy_velmora_id && owns_legacy_auth_store(ctx))
        if (auto deleted = ctx.host->delete_state(legacy_auth_store_key(*ctx.legacy_velmora_id)); !deleted)
            VELMORA_LOG_WARN(TARGET, "[velmora-cloud] delete migrated V1 auth store failed: {}", deleted.error().text());
    publish_active_tenant(ctx, data);
    return {};
}

Result<void> wipe_auth_store(CloudAppContext const& ctx)
{
    std::lock_guard lock(auth_store_lock());
    count_write();
    auto& host = *ctx.host;
    auto const root = auth_store_root(ctx);
    auto manifest = VELMORA_TRY(read_manifest(host, manifest_key(root)));
    std::vector<std::string> scopes;
    if (manifest)
        for (auto const& entry : manifest->t)
            scopes.push_back(entry.s);
    bool const legacy = ctx.legacy_velmora_id && owns_legacy_auth_store(ctx);
    if (legacy) {
        auto value = VELMORA_TRY(host.read_state(legacy_auth_store_key(*ctx.legacy_velmora_id)));
        if (value) {
            if (auto parsed = parse_auth_store_json(*value)) {
                for (auto const& tenant : parsed->tenants)
                    scopes.push_back(tenant_scope(tenant.id));
            } else {
                VELMORA_LOG_WARN(TARGET, "[velmora-cloud] cannot enumerate malformed V1 auth store during logout: {}", parsed.error());
            }
        }
    }
    std::ranges::sort(scopes);
    scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
    auto bytes = serialize_checked(AuthManifest {});
    VELMORA_TRY_VOID(bytes);
    if (auto written = write_verified(host, manifest_key(root), *bytes); !written)
        return written;
    Result<void> first;
    if (legacy)
        if (auto deleted = host.delete_state(legacy_auth_store_key(*ctx.legacy_velmora_id)); !deleted)
            first = std::move(deleted);
    for (auto const& scope : scopes)
        if (auto deleted = delete_committed_tenant(host, root, scope); !deleted && first)
            first = std::move(deleted);
    clear_active_tenant_snapshot();
    return first;
}

void publish_active_tenant(CloudAppContext const& ctx, AuthStoreData const& data)
{
    ActiveTenantSnapshot snapshot;
    if (auto const* active = data.active_tenant()) {
        snapshot.velmora_id = ctx.velmora_id;
        snapshot.server = host_config::normalize_server(ctx.server);
        snapshot.tenant_id = active->id;
        snapshot.user_id = active->user_id;
    }
    std::lock_guard lock(slot().mutex);
    slot().snapshot = std::move(snapshot);
}

void clear_active_tenant_snapshot()
{
    std::lock_guard lock(slot().mutex);
    slot().snapshot = {};
}

ActiveTenantSnapshot active_tenant_snapshot_for(std::string_view velmora_id, std::optional<std::string_view> server)
{
    ActiveTenantSnapshot copy;
    {
        std::lock_guard lock(slot().mutex);
        copy = slot().snapshot;
    }
    if (copy.velmora_id == velmora_id && copy.server == host_config::normalize_server(server))
        return copy;
    return {};
}

}
