#pragma once

// The network access guards of the logic workers. Each worker thread has one current guard: the
// guard of the app whose logic context it hosts, and the deny-all guard once that app's logic has
// ended, so no script left on the thread reaches the network until the next app's context
// installs its own guard. Contexts get a forwarding guard that always asks the guard of the
// thread, so replacing the thread's guard takes effect in every context on it at once.

#include <velmora/script/modules.h>

#include <memory>
#include <string>
#include <string_view>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

class NyApp;

// Admits exactly the hosts the app's host grant allows, while its session runs and the app
// lives (it does not keep the app alive: a worker thread's guard must not hold its pool).
class NyAppCtx final : public script::NetworkGuard {
public:
    explicit NyAppCtx(std::shared_ptr<NyApp> const& app);
    std::expected<void, script::ScriptError> check(std::string_view url) const override;
    // The same check for a bare host name, as received.
    std::expected<void, script::ScriptError> check_host(std::string_view host) const;

private:
    std::weak_ptr<NyApp> m_app;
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
// The guard registered in the context, or null (network modules then refuse every request).
script::NetworkGuard const* context_network_guard(script::Context& context);

}
