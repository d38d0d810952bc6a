/*
 * Works out which hosts and privileges an app is granted, from the permissions the registry holds
 * for it. cached_grant answers at once from a stored entry that is still fresh, while query looks
 * the app up on a blocking thread and publishes the result, falling back to the stored entry when
 * the lookup fails. Both paths end in grant_from, which turns declared permissions into a
 * HostGrant.
 */
#include <velmora/nyapp/install/host_permissions.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/store/registry.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velmora::nyapp {

namespace {

void warn(std::string message, std::string_view app_id = {})
{
    auto builder = log::new_log_message(log::LogTag::Native, std::move(message)).with_level(log::LogLevel::Warn);
    if (!app_id.empty())
        (void)std::move(builder).with_appid(app_id);
}

// Starts from the grant of an undeclared app and replaces only the sections that are declared. A
// single bad host or privilege fails the whole build, so no partial grant comes out.
std::expected<HostGrant, std::string> build(provider::NyAppPermissions const& permissions)
{
    HostGrant grant = undeclared_app_grant();
    if (permissions.network) {
        std::set<std::string> hosts;
        for (auto const& domain : permissions.network->domains) {
            auto normal = normalize_trusted_domain(domain);
            if (!normal)
                return std::unexpected("invalid host");
            hosts.insert(std::move(*normal));
        }
        // Tested after normalising and removing duplicates: a repeated * leaves one entry and
        // passes, while * beside a named host leaves two and is refused.
        if (hosts.size() > 1 && hosts.contains("*"))
            return std::unexpected("wildcard cannot be combined with other hosts");
        grant.network.domains = std::move(hosts);
    }
    if (permissions.privileges) {
        std::set<std::string> ids;
        for (auto const& id : *permissions.privileges) {
            // The wildcard bypasses the id parser and, unlike the host wildcard, may stand beside
            // other ids.
            if (id == "*") {
                ids.insert("*");
                continue;
            }
            auto privilege = NyAppSecurityPrivilege::new_(id);
            if (!privilege)
                return std::unexpected("invalid privilege id");
            ids.insert(privilege->as_str());
        }
        grant.privileges.value = std::move(ids);
    }
    return grant;
}

}

HostGrant grant_from(std::optional<provider::NyAppPermissions> const& permissions)
{
    if (!permissions)
        return undeclared_app_grant();
    auto grant = build(*permissions);
    // Invalid permissions give the empty grant, not the undeclared app's defaults.
    if (!grant) {
        warn(fmt::format("Permissions denied: invalid nyapp grant ({})", grant.error()));
        return HostGrant::none();
    }
    return std::move(*grant);
}

// The outer optional says whether a usable entry exists; the inner one is empty when the entry
// records that no permissions were declared. Callers must keep the two apart.
std::optional<std::optional<provider::NyAppPermissions>> grant_of(
    std::map<update::Channel, metadata::StoredGrant> const& grants, bool draft, bool fresh, std::int64_t now)
{
    auto it = grants.find(registry::channel_of(draft));
    if (it == grants.end())
        return std::nullopt;
    if (fresh && registry::stamp_is_expired(it->second.fetched_at, GRANT_MAX_AGE_SECS, now))
        return std::nullopt;
    if (!it->second.permissions)
        return std::optional<provider::NyAppPermissions>();
    provider::NyAppPermissions permissions;
    // Absent domains leave the network section unset, so build keeps the default, whereas an empty
    // list sets it and grants no hosts.
    if (it->second.permissions->domains)
        permissions.network = provider::NyAppNetworkPermission { *it->second.permissions->domains };
    permissions.privileges = it->second.permissions->privileges;
    return std::optional<provider::NyAppPermissions>(std::move(permissions));
}

RegistryHostGrantSource::RegistryHostGrantSource(std::shared_ptr<registry::NyAppRegistry> registry,
    std::function<void(std::move_only_function<void()>)> spawn_blocking, std::chrono::milliseconds lookup_timeout)
    : m_registry(std::move(registry))
    , m_spawn_blocking(std::move(spawn_blocking))
    , m_lookup_timeout(lookup_timeout)
{
    if (!m_spawn_blocking)
        m_spawn_blocking = [](std::move_only_function<void()> job) { base::host_executor()->spawn_blocking(std::move(job)); };
}

std::optional<HostGrant> RegistryHostGrantSource::cached_grant(std::string const& app_id, update::Channel channel)
{
    if (!m_registry->has_provider())
        return undeclared_app_grant();
    auto record = m_registry->record(app_id);
    if (!record)
        return std::nullopt;
    auto entry = grant_of(record->grants, channel == update::Channel::Draft, true, m_registry->deps().now());
    if (!entry)
        return std::nullopt;
    return grant_from(*entry);
}

void RegistryHostGrantSource::query(
    std::string const& app_id, update::Channel channel, std::function<void(HostGrant)> publish)
{
    // The job holds a shared pointer to this source, so it outlives a caller that lets go early;
    // the object must therefore be owned by a shared_ptr.
    m_spawn_blocking([self = shared_from_this(), app_id, draft = channel == update::Channel::Draft,
                         publish = std::move(publish)] {
        publish(grant_from(self->resolve_grant(app_id, draft)));
    });
}

std::optional<provider::NyAppPermissions> RegistryHostGrantSource::resolve_grant(std::string const& app_id, bool draft)
{
    bool timed_out = false;
    auto answer = m_registry->fetch_records(app_id, draft, m_lookup_timeout, &timed_out);
    if (timed_out) {
        warn(fmt::format("Registry grant lookup timed out for {}", app_id), app_id);
        return standing_grant(app_id, draft);
    }
    if (!answer) {
        warn(fmt::format("Registry grant lookup failed for {}: {}", app_id, answer.error().to_string()), app_id);
        return standing_grant(app_id, draft);
    }
    // A lookup that succeeds without a record is an answer in itself, so the stored grant is not
    // consulted.
    if (!*answer)
        return std::nullopt;
    return (*answer)->permissions;
}

std::optional<provider::NyAppPermissions> RegistryHostGrantSource::standing_grant(std::string const& app_id, bool draft)
{
    auto record = m_registry->record(app_id);
    if (!record)
        return std::nullopt;
    // Age is ignored here: an expired entry still serves when the registry cannot be reached,
    // though cached_grant would reject it.
    auto entry = grant_of(record->grants, draft, false, m_registry->deps().now());
    if (!entry)
        return std::nullopt;
    return *entry;
}

}
