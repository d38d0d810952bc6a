#pragma once

// Who network work runs for, and what may be reached: a scope labels the transfers started on
// its thread with their owner (a mini-app's id, a host service) and installs the access check
// that every request of the engine passes before it connects, redirect hops included.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::transfer {

// The addresses a connection for the URL may go to (empty: the client's own lookup), or the
// refusal's text. A refused request fails with an access-denied error.
using NetworkAccessCheck = std::function<std::expected<std::vector<std::string>, std::string>(std::string_view url)>;

class NetworkOwnerScope {
public:
    explicit NetworkOwnerScope(std::string owner);
    ~NetworkOwnerScope();
    NetworkOwnerScope(NetworkOwnerScope const&) = delete;
    NetworkOwnerScope& operator=(NetworkOwnerScope const&) = delete;

private:
    std::optional<std::string> m_previous;
};

class NetworkAccessScope {
public:
    explicit NetworkAccessScope(NetworkAccessCheck check);
    ~NetworkAccessScope();
    NetworkAccessScope(NetworkAccessScope const&) = delete;
    NetworkAccessScope& operator=(NetworkAccessScope const&) = delete;

private:
    NetworkAccessCheck m_previous;
};

// Runs `work` labelled with the owner.
template<typename Work>
decltype(auto) scope_network_owner(std::string owner, Work&& work)
{
    NetworkOwnerScope scope(std::move(owner));
    return work();
}

// Runs `work` labelled as the host's own work: "host:" and the work's name ("update", ...).
template<typename Work>
decltype(auto) scope_host_network_owner(std::string_view name, Work&& work)
{
    return scope_network_owner("host:" + std::string(name), std::forward<Work>(work));
}

std::optional<std::string> current_network_owner();
// The calling thread's check; none outside an access scope (requests are not checked).
NetworkAccessCheck const* current_network_access_check();

}
