#include <velmora/nyapp/workers/network_guard.h>

#include <velmora/script/url.h>

#include <velmora/json/value.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/context.h>

#include <nlohmann/json.hpp>

namespace velmora::nyapp {

namespace {

script::ScriptError denial(std::string detail)
{
    auto error = script::ScriptError::with_code("E_PERMISSION_DENIED", "Permission denied");
    json::Value data = json::Value::object();
    data["bizCode"] = 3000;
    data["detail"] = std::move(detail);
    error.data = std::make_shared<json::Value const>(std::move(data));
    return error;
}

thread_local std::shared_ptr<script::NetworkGuard> t_guard;

// The guard a context carries: it asks the thread's current guard on every request.
class ThreadForwardingGuard final : public script::NetworkGuard {
public:
    std::expected<void, script::ScriptError> check(std::string_view url) const override
    {
        return thread_network_guard()->check(url);
    }
};

class NetworkGuardService final : public script::ContextService {
public:
    ThreadForwardingGuard guard;
};

}

std::string url_host(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme_end + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        return std::string(close == std::string_view::npos ? authority : authority.substr(0, close + 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

NyAppCtx::NyAppCtx(std::shared_ptr<NyApp> const& app)
    : m_app(app)
{
}

std::expected<void, script::ScriptError> NyAppCtx::check(std::string_view url) const
{
    // The host as the URL standard reads it, the same reading the request itself will use, so
    // that no spelling of an address ("\\", userinfo, percent escapes) slips past the check.
    auto parts = script::parse_url(url);
    if (!parts)
        return std::unexpected(denial("invalid URL '" + std::string(url) + "'"));
    return check_host(parts->hostname);
}

std::expected<void, script::ScriptError> NyAppCtx::check_host(std::string_view host) const
{
    auto app = m_app.lock();
    if (app && !app->session().is_cancelled() && app->is_domain_allowed(host))
        return {};
    return std::unexpected(denial("domain '" + std::string(host) + "' is not allowed by nyapp security policy"));
}

std::expected<void, script::ScriptError> DenyAllNetworkAccessGuard::check(std::string_view) const
{
    return std::unexpected(denial("network access is denied"));
}

std::shared_ptr<script::NetworkGuard> thread_network_guard()
{
    if (!t_guard)
        t_guard = std::make_shared<DenyAllNetworkAccessGuard>();
    return t_guard;
}

void set_thread_network_guard(std::shared_ptr<script::NetworkGuard> guard)
{
    t_guard = std::move(guard);
}

void install_context_network_guard(script::Context& context)
{
    context.ensure_service<NetworkGuardService>([] { return std::make_shared<NetworkGuardService>(); });
    // The network modules look the guard up under its own type.
    context.ensure_service<script::NetworkGuard>([] { return std::make_shared<ThreadForwardingGuard>(); });
}

script::NetworkGuard const* context_network_guard(script::Context& context)
{
    auto service = context.service<NetworkGuardService>();
    return service ? &service->guard : nullptr;
}

}
