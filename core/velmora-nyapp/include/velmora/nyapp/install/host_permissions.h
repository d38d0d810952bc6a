#pragma once

// An app's host grant from the registry: the privileges and network hosts the registry
// publishes per app and channel become a HostGrant. A fresh stored grant (at most 900 s old)
// answers at once; otherwise the registry is asked (at most 5 s), and when it cannot answer
// the grant stored last is used whatever its age.
//
// Where the registry states nothing, the app gets what an undeclared app gets (no privilege,
// the public network): a registry that is silent about an app never hands it every privilege.

#include <velmora/nyapp/app/grants.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/provider/provider.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

namespace registry {
class NyAppRegistry;
}

inline constexpr std::chrono::milliseconds GRANT_LOOKUP_TIMEOUT { 5000 };
inline constexpr std::int64_t GRANT_MAX_AGE_SECS = 900;

// The grant of registry permissions. Absent lists: no privilege, the public network. A domain
// that does not normalise ("invalid host"), "*" beside other hosts ("wildcard cannot be
// combined with other hosts") or a privilege id that does not ("invalid privilege id") deny
// everything, logged as "Permissions denied: invalid nyapp grant ({})".
HostGrant grant_from(std::optional<provider::NyAppPermissions> const& permissions);

// The entry of the channel: none without one (or, when `fresh` is asked, when it is older than
// 900 s); else its permissions, which may be absent.
std::optional<std::optional<provider::NyAppPermissions>> grant_of(
    std::map<update::Channel, metadata::StoredGrant> const& grants, bool draft, bool fresh, std::int64_t now);

// The manager's grant source over the registry.
class RegistryHostGrantSource final : public HostGrantSource,
                                      public std::enable_shared_from_this<RegistryHostGrantSource> {
public:
    // `spawn_blocking` runs the lookups (the host executor's blocking pool by default).
    explicit RegistryHostGrantSource(std::shared_ptr<registry::NyAppRegistry> registry,
        std::function<void(std::move_only_function<void()>)> spawn_blocking = {},
        std::chrono::milliseconds lookup_timeout = GRANT_LOOKUP_TIMEOUT);

    // Without a registry provider the undeclared grant; with a fresh stored entry its grant.
    std::optional<HostGrant> cached_grant(std::string const& app_id, update::Channel channel) override;
    // Owned by a shared pointer: the lookup keeps the source alive.
    void query(std::string const& app_id, update::Channel channel, std::function<void(HostGrant)> publish) override;

    // The permissions to grant: the registry's answer, else the stored entry.
    std::optional<provider::NyAppPermissions> resolve_grant(std::string const& app_id, bool draft);
    // The stored entry's permissions regardless of age.
    std::optional<provider::NyAppPermissions> standing_grant(std::string const& app_id, bool draft);

private:
    std::shared_ptr<registry::NyAppRegistry> m_registry;
    std::function<void(std::move_only_function<void()>)> m_spawn_blocking;
    std::chrono::milliseconds m_lookup_timeout;
};

}
