// Moving credentials of the older store layouts into the current one: the version 1 store kept
// the whole data as one JSON value under a key of the velmora id; the server-scoped version 2
// store had the current layout below a root derived from the server instead of the service
// environment. A source is deleted only once its data reads back from the current layout.

#include <velmora/cloud/auth_store.h>

#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>

namespace velmora::cloud::auth_store {

namespace {

constexpr auto LEGACY_TARGET = "velmora_cloud_client::runtime::auth_store";

// Describes the environment the build names. Without a build environment and server the copy
// equals ctx, both roots coincide and the caller owns the V1 data.
CloudAppContext build_environment_context(CloudAppContext const& ctx)
{
    auto copy = ctx;
    copy.env = ctx.build_env.value_or(ctx.env);
    copy.server = ctx.build_server ? ctx.build_server : ctx.server;
    return copy;
}

std::string trimmed_server(std::optional<std::string> const& server)
{
    return host_config::normalize_server(server);
}

// A failure is only logged, as the data already reads from the version 2 store by the time this is
// called.
void delete_legacy_auth_store_for(CloudAppHost& host, std::string_view velmora_id)
{
    count_write();
    if (auto deleted = host.delete_state(legacy_auth_store_key(velmora_id)); !deleted)
        VELMORA_LOG_WARN(LEGACY_TARGET, "[velmora-cloud] delete migrated V1 auth store failed: {}", deleted.error().text());
}

}

std::string legacy_auth_store_key(std::string_view velmora_id) { return "velmora.cloud.auth.v1." + std::string(velmora_id); }

bool owns_legacy_auth_store(CloudAppContext const& ctx) { return ctx.env == ctx.build_env.value_or(ctx.env); }

// Tries the current root, the server-scoped root and the V1 value in that order and stops at the
// first that holds data. A migration therefore runs only while the current root has no manifest.
Result<AuthStoreData> read_or_migrate_auth_store_from(CloudAppContext const& ctx, std::string const& legacy_id)
{
    auto& host = *ctx.host;
    auto const root = auth_store_root(ctx);
    auto current = VELMORA_TRY(read_manifest(host, manifest_key(root)));
    if (current)
        return read_v2_store_with(host, root, std::move(*current), true);

    if (auto server = trimmed_server(ctx.server); !server.empty()) {
        auto const scoped_root = "velmora.auth.v2." + digest_parts({ "velmora-auth-scope-v2", legacy_id, server });
        auto scoped = VELMORA_TRY(read_manifest(host, manifest_key(scoped_root)));
        if (scoped) {
            // The scopes are noted first because the manifest is moved into the read below, and
            // the cleanup after the migration still needs them.
            std::vector<std::string> scopes;
            for (auto const& entry : scoped->t)
                scopes.push_back(entry.s);
            auto data = read_v2_store_with(host, scoped_root, std::move(*scoped), false);
            if (!data)
                return data;
            // When writing fails, the caller still gets the data just read, and the untouched
            // source lets a later call try again.
            if (auto persisted = persist_v2_store(ctx, *data); !persisted) {
                VELMORA_LOG_WARN(LEGACY_TARGET, "[velmora-cloud] server-scoped V2 migration deferred; source retained: {}",
                    persisted.error().text());
                return data;
            }
            auto migrated = VELMORA_TRY(read_manifest(host, manifest_key(root)));
            if (!migrated)
                return std::unexpected(internal_error("V2 auth manifest disappeared after migration"));
            auto back = read_v2_store_with(host, root, std::move(*migrated), false);
            if (!back)
                return back;
            Result<void> cleaned;
            // Tenants go first and the manifest last, and only if every tenant was deleted.
            // Otherwise the manifest would no longer list records that are still there. With no
            // scopes, cleaned keeps its initial success and only the manifest is deleted.
            for (auto const& scope : scopes)
                if (cleaned = delete_committed_tenant(host, scoped_root, scope); !cleaned)
                    break;
            if (cleaned) {
                count_write();
                cleaned = host.delete_state(manifest_key(scoped_root));
            }
            if (!cleaned)
                VELMORA_LOG_WARN(LEGACY_TARGET, "[velmora-cloud] migrated server-scoped V2 cleanup failed: {}", cleaned.error().text());
            VELMORA_LOG_INFO(LEGACY_TARGET, "[velmora-cloud] migrated auth store from server-scoped V2 to environment-scoped V2");
            return back;
        }
    }

    auto const build_ctx = build_environment_context(ctx);
    auto const build_root = auth_store_root(build_ctx);
    // V1 data belongs to the build's environment. In another environment it is still migrated, but
    // to the build's root, and the caller gets an empty store so that credentials do not cross
    // over.
    bool const own = build_root == root;
    if (!own) {
        auto built = VELMORA_TRY(read_manifest(host, manifest_key(build_root)));
        if (built) {
            // The existence of the manifest is not enough to drop V1; the store behind it must
            // read completely first.
            if (auto readable = read_v2_store_with(host, build_root, std::move(*built), false))
                delete_legacy_auth_store_for(host, legacy_id);
            else
                VELMORA_LOG_WARN(LEGACY_TARGET, "[velmora-cloud] build-environment V2 unreadable; preserving V1: {}",
                    readable.error().text());
            return AuthStoreData {};
        }
    }
    auto const key = legacy_auth_store_key(legacy_id);
    auto value = VELMORA_TRY(host.read_state(key));
    if (!value)
        return AuthStoreData {};
    auto parsed = parse_auth_store_json(*value);
    // An unreadable V1 value is an error only for the environment that owns it. Elsewhere it must
    // not block the sign-in state, so the answer is an empty store and the value stays.
    if (!parsed) {
        if (own)
            return std::unexpected(internal_error(fmt::format("parse legacy auth store '{}' failed: {}", key, parsed.error())));
        VELMORA_LOG_WARN(LEGACY_TARGET, "[velmora-cloud] unreadable V1 auth store left in place; current service env stays empty: {}",
            parsed.error());
        return AuthStoreData {};
    }
    if (auto persisted = persist_v2_store(build_ctx, *parsed); !persisted) {
        VELMORA_LOG_WARN(LEGACY_TARGET, "[velmora-cloud] auth V1 to V2 migration deferred; V1 remains in place: {}",
            persisted.error().text());
        // The owner can work with the parsed V1 data although it could not be written; another
        // environment gets nothing of it.
        return own ? *parsed : AuthStoreData {};
    }
    auto migrated = VELMORA_TRY(read_manifest(host, manifest_key(build_root)));
    if (!migrated)
        return std::unexpected(internal_error("V2 auth manifest disappeared after migration"));
    // Reads back what was just written, so V1 is deleted only after the new copy has proved
    // readable.
    auto back = read_v2_store_with(host, build_root, std::move(*migrated), false);
    if (!back)
        return back;
    delete_legacy_auth_store_for(host, legacy_id);
    VELMORA_LOG_INFO(LEGACY_TARGET, "[velmora-cloud] migrated auth store from V1 to V2");
    return own ? std::move(*back) : AuthStoreData {};
}

}
