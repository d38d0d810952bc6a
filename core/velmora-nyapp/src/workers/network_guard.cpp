#include <velmora/nyapp/workers/network_guard.h>

#include <velmora/base/threads/kept_past_exit.h>
#include <velmora/base/try.h>
#include <velmora/script/text/url.h>

#include <velmora/base/text/strings.h>
#include <velmora/json/value.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/script/engine/context.h>
#include <velmora/log/log_builder.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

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

// How a refused local address is reached in development, for a host on loopback or the local
// network refused while no development session runs; empty for every other refusal.
std::string local_address_hint(std::string_view host)
{
    if (dev_session_active())
        return {};
    std::string_view bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (base::to_ascii_lower(bare) == "localhost")
        return "Local addresses are reached only in a development session (set VELMORA_DEV_WS_URL) and by their "
               "address, such as 127.0.0.1.";
    auto const literal = parse_ip_address(bare);
    if (!literal || is_public_network_address(*literal))
        return {};
    return "Local addresses are reached only in a development session (set VELMORA_DEV_WS_URL).";
}

// The refusal's text stays as callers and pages read it; how to reach a local address instead
// goes to the app's console and the log, once per app and hint, so a loop of refused requests
// does not fill either.
void hint_local_address_once(std::string const& appid, std::string_view host)
{
    auto hint = local_address_hint(host);
    if (hint.empty())
        return;
    // Kept past the exit: a logic worker may still make requests as the process's statics go.
    struct Given {
        std::mutex mutex;
        std::set<std::pair<std::string, std::string>> hints;
    };
    static base::KeptPastExit<Given> given;
    {
        std::lock_guard lock(given->mutex);
        if (!given->hints.emplace(appid, hint).second)
            return;
    }
    log::new_log_message(log::LogTag::NYLogic, fmt::format("Network request to '{}' refused. {}", host, hint))
        .with_level(log::LogLevel::Warn)
        .with_appid(appid);
}

thread_local std::shared_ptr<script::NetworkGuard> t_guard;

// The guard a context carries: it asks the thread's current guard on every request.
class ThreadForwardingGuard final : public script::NetworkGuard {
public:
    std::expected<void, script::ScriptError> check(std::string_view url) const override
    {
        return thread_network_guard()->check(url);
    }
    std::expected<std::vector<std::string>, script::ScriptError> admit(std::string_view url) const override
    {
        return thread_network_guard()->admit(url);
    }
};

struct AddrInfoFree {
    void operator()(addrinfo* info) const { ::freeaddrinfo(info); }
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

std::expected<std::vector<IpAddress>, std::string> system_host_lookup(std::string const& host, std::uint16_t port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    auto const service = std::to_string(port);
    if (int const failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0)
        return std::unexpected(std::string(::gai_strerror(failed)));
    std::unique_ptr<addrinfo, AddrInfoFree> owned(found);
    std::vector<IpAddress> addresses;
    for (auto const* entry = found; entry; entry = entry->ai_next) {
        IpAddress address;
        if (entry->ai_family == AF_INET) {
            address.family = IpAddress::Family::V4;
            std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in const*>(entry->ai_addr)->sin_addr, 4);
        } else if (entry->ai_family == AF_INET6) {
            address.family = IpAddress::Family::V6;
            std::memcpy(address.bytes.data(), &reinterpret_cast<sockaddr_in6 const*>(entry->ai_addr)->sin6_addr, 16);
        } else {
            continue;
        }
        addresses.push_back(address);
    }
    return addresses;
}

std::string ip_address_text(IpAddress const& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    int const family = address.family == IpAddress::Family::V4 ? AF_INET : AF_INET6;
    if (!::inet_ntop(family, address.bytes.data(), text, sizeof text))
        return {};
    return text;
}

NyAppCtx::NyAppCtx(std::shared_ptr<NyApp> const& app, HostLookup lookup)
    : m_app(app)
    , m_lookup(std::move(lookup))
{
}

std::expected<void, script::ScriptError> NyAppCtx::check(std::string_view url) const
{
    auto admitted = admit(url);
    VELMORA_TRY_VOID(admitted);
    return {};
}

std::expected<std::vector<std::string>, script::ScriptError> NyAppCtx::admit(std::string_view url) const
{
    // The host as the URL standard reads it, the same reading the request itself will use, so
    // that no spelling of an address ("\\", userinfo, percent escapes) slips past the check.
    auto parts = script::parse_url(url);
    if (!parts)
        return std::unexpected(denial("invalid URL '" + std::string(url) + "'"));
    auto const& host = parts->hostname;
    if (host.empty())
        return std::unexpected(denial("URL has no host"));
    VELMORA_TRY_VOID(check_host(host));

    std::string_view bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (auto literal = parse_ip_address(bare)) {
        // The grant has already judged a literal, with the development session's allowance for
        // local addresses; the connection goes to that address and nowhere else.
        if (!dev_session_active() && !is_public_network_address(*literal)) {
            if (auto app = m_app.lock())
                hint_local_address_once(app->appid(), host);
            return std::unexpected(denial("domain '" + host + "' resolves to non-public address " + ip_address_text(*literal)));
        }
        return std::vector<std::string> { ip_address_text(*literal) };
    }

    // A name is only as public as every address it resolves to: a public name whose record
    // points at loopback or the local network must not lead the app there.
    std::uint16_t port = 0;
    if (!parts->port.empty())
        std::from_chars(parts->port.data(), parts->port.data() + parts->port.size(), port);
    auto resolved = m_lookup(std::string(bare), port);
    if (!resolved)
        return std::unexpected(denial("failed to resolve domain '" + host + "': " + resolved.error()));
    if (resolved->empty())
        return std::unexpected(denial("domain '" + host + "' resolved to no addresses"));
    std::vector<std::string> addresses;
    for (auto const& address : *resolved) {
        if (!is_public_network_address(address))
            return std::unexpected(denial("domain '" + host + "' resolves to non-public address " + ip_address_text(address)));
        addresses.push_back(ip_address_text(address));
    }
    return addresses;
}

std::expected<void, script::ScriptError> NyAppCtx::check_host(std::string_view host) const
{
    auto app = m_app.lock();
    if (app && !app->session().is_cancelled() && app->is_domain_allowed(host))
        return {};
    if (app)
        hint_local_address_once(app->appid(), host);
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

}
