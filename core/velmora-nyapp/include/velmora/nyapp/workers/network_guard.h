#pragma once

// The network access guards of the logic workers. Each worker thread has one current guard: the
// guard of the app whose logic context it hosts, and the deny-all guard once that app's logic has
// ended, so no script left on the thread reaches the network until the next app's context
// installs its own guard. Contexts get a forwarding guard that always asks the guard of the
// thread, so replacing the thread's guard takes effect in every context on it at once.

#include <velmora/nyapp/app/grants.h>
#include <velmora/script/engine/modules.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

class NyApp;

// Looks a host name up: every address, in the resolver's order, or the resolver's error text.
using HostLookup = std::function<std::expected<std::vector<IpAddress>, std::string>(std::string const& host, std::uint16_t port)>;
// The system resolver; blocks the calling thread until it answers.
std::expected<std::vector<IpAddress>, std::string> system_host_lookup(std::string const& host, std::uint16_t port);
// An address in its usual text form: dotted decimal, or compressed IPv6 without brackets.
std::string ip_address_text(IpAddress const& address);

// Admits exactly the hosts the app's host grant allows, while its session runs and the app
// lives (it does not keep the app alive: a worker thread's guard must not hold its pool). A
// host name must moreover resolve to public addresses only, all of them, also in a development
// session; the request then connects to exactly the addresses that were judged.
class NyAppCtx final : public script::NetworkGuard {
public:
    explicit NyAppCtx(std::shared_ptr<NyApp> const& app, HostLookup lookup = system_host_lookup);
    std::expected<void, script::ScriptError> check(std::string_view url) const override;
    std::expected<std::vector<std::string>, script::ScriptError> admit(std::string_view url) const override;
    // The grant's rule for a bare host name, as received; no lookup.
    std::expected<void, script::ScriptError> check_host(std::string_view host) const;

private:
    std::weak_ptr<NyApp> m_app;
    HostLookup m_lookup;
};

class DenyAllNetworkAccessGuard final : public script::NetworkGuard {
public:
    std::expected<void, script::ScriptError> check(std::string_view url) const override;
};

// The host of an absolute URL ("https://user@Example.com:8080/x" gives "Example.com", an IPv6
// literal keeps its brackets); empty when the URL has none.
std::string url_host(std::string_view url);

// The calling thread's current guard; deny-all until one is installed.
std::shared_ptr<script::NetworkGuard> thread_network_guard();
void set_thread_network_guard(std::shared_ptr<script::NetworkGuard> guard);

// Registers, as a context service, the guard that forwards to the thread's current guard.
void install_context_network_guard(script::Context& context);

}
