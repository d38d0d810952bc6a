#pragma once

// What a running mini-app may do beyond its own package: the security privileges and network
// domains of its host grant, the private-address rule of the domain check, and the slots
// through which the store resolves an app's grant and the host add-ons hand out native
// resource grants.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/update/channel.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::nyapp {

// Which privileges a grant allows: every one, or exactly the ids of a set ("*" in the set
// also stands for every privilege).
struct PrivilegePolicy {
    struct All {
        friend bool operator==(All, All) = default;
    };
    std::variant<All, std::set<std::string>> value = std::set<std::string> {};

    bool allows(std::string_view privilege_id) const;
    friend bool operator==(PrivilegePolicy const&, PrivilegePolicy const&) = default;
};

// The hosts a grant lets the app's logic reach: normalised entries, "*" for every public host,
// "*.suffix" for the suffix's subdomains, or exact hosts.
struct NetworkSecurity {
    std::set<std::string> domains;
    friend bool operator==(NetworkSecurity const&, NetworkSecurity const&) = default;
};

struct HostGrant {
    PrivilegePolicy privileges;
    NetworkSecurity network;

    // Every privilege and every public host.
    static HostGrant unrestricted();
    // Nothing at all.
    static HostGrant none() { return {}; }

    friend bool operator==(HostGrant const&, HostGrant const&) = default;
};

// A privilege id: a lower-case identifier (ASCII letters, digits, "_", "-", ".", starting with
// a letter), after trimming. Fails with "security privilege id must be a lowercase
// identifier: {}".
class NyAppSecurityPrivilege {
public:
    static std::expected<NyAppSecurityPrivilege, NyAppError> new_(std::string_view id);
    static NyAppSecurityPrivilege of(AppResourceGrant grant) { return NyAppSecurityPrivilege(std::string(privilege_id(grant))); }
    std::string const& as_str() const { return m_id; }

private:
    explicit NyAppSecurityPrivilege(std::string id)
        : m_id(std::move(id))
    {
    }
    std::string m_id;
};

// Host syntax: 1 to 253 bytes, an IPv4 address or dot-separated labels of 1 to 63 ASCII
// letters, digits and "-", no label starting or ending with "-".
bool is_valid_trusted_host(std::string_view host);

// "*", "*." + a valid host with a dot, or a valid host, in ASCII lower case; nothing for
// anything else (white space, "/", "\", ":", "://", a misplaced "*", ...). Surrounding white
// space and trailing dots are dropped first.
std::optional<std::string> normalize_trusted_domain(std::string_view entry);

// An IP address in any form a resolver or socket library would accept for it. IPv4 is read as
// inet_aton does: one to four parts, each decimal, octal (leading 0) or hexadecimal (0x), the
// last part filling the remaining bytes ("127.1", "0x7f.1", "2130706433", "0177.0.0.1").
// IPv6 is read as inet_pton does, with an optional zone ("%eth0") dropped. Brackets are the
// caller's to strip.
struct IpAddress {
    enum class Family : std::uint8_t { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes {}; // V4 uses the first four
    friend bool operator==(IpAddress const&, IpAddress const&) = default;
};
std::optional<IpAddress> parse_ip_address(std::string_view text);

// Outside every special-purpose block: this network, private, shared, loopback, link-local,
// documentation, benchmarking, multicast and reserved ranges.
bool is_public_ipv4(std::array<std::uint8_t, 4> const& address);
// IPv4-mapped and IPv4-compatible addresses follow their IPv4 address; otherwise refuses the
// unspecified and loopback addresses, fc00::/7, fe80::/9, ff00::/8, 2001:db8::/32, the
// NAT64 and 6to4 forms of non-public IPv4 addresses and Teredo.
bool is_public_network_address(IpAddress const& address);

// The domain rule of a grant: whether the app's logic may reach `host` (no scheme, port or
// path). Non-public addresses are refused unless a development session is active, and then
// only by "*" or their exact entry; single-label names are always refused.
bool is_domain_allowed_by(HostGrant const& grant, std::string_view host, bool dev_session);

// Where the store answers an app's host grant from. Installed once, when a registry provider
// is; without one no registry answer can ever be known.
class HostGrantSource {
public:
    virtual ~HostGrantSource() = default;
    // The grant of a fresh registry record of the app on this channel, or nothing.
    virtual std::optional<HostGrant> cached_grant(std::string const& app_id, update::Channel channel) = 0;
    // Resolves the grant (registry lookup, then the stored grant) and calls `publish` once, on
    // any thread. Never blocks the caller.
    virtual void query(std::string const& app_id, update::Channel channel,
        std::function<void(HostGrant)> publish) = 0;
};
bool install_host_grant_source(std::shared_ptr<HostGrantSource> source);
std::shared_ptr<HostGrantSource> host_grant_source();

// The grant of an app that no registry answers for. The app declared nothing, so it gets no
// privilege; it keeps the public network, which its pages could reach anyway and which apps
// rely on for their own back ends (private addresses stay refused by the domain rule).
HostGrant undeclared_app_grant();

// The two resolvers that add native resource grants when an app's grants are sealed. Each
// slot is filled at most once; a second fill is refused (false).
using GrantResolver = std::function<void(ResourceGrantRequest&)>;
bool install_app_resource_grant_resolver(GrantResolver resolver);
bool install_devtools_resource_grant_resolver(GrantResolver resolver);
GrantResolver const* app_resource_grant_resolver();
GrantResolver const* devtools_resource_grant_resolver();

}
