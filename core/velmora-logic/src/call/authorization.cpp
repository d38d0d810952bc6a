/*
 * Decides whether the calling app may use a host route, and gives notification-like ids a form
 * that keeps apps apart. A LogicRoute value is the index into a constant table, which yields its
 * name; the name then finds its policy in a map built once from the same table. `require` is the
 * full path: it works out the caller from the script context, checks it against the policy, and
 * returns either that caller or a script error. AttentionScope is separate from this check and is
 * derived from a caller such as the one `require` returns.
 */
#include <velmora/logic/call/authorization.h>

#include <velmora/base/try.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cstdlib>
#include <unordered_map>

namespace velmora::logic::authorization {

namespace {

using nyapp::HostRoutePolicy;

// One route: its name is the key for the policy lookup and also the text shown to a script that is
// refused.
struct RouteRow {
    std::string_view name;
    HostRoutePolicy policy;
};

constexpr auto CONTROL = HostRoutePolicy::ControlAppOnly;
constexpr auto ANY_APP = HostRoutePolicy::AppSessionOnly;

// In the order of LogicRoute.
constexpr std::array<RouteRow, LOGIC_ROUTE_COUNT> ROUTES { {
    { "ny.host.exit", CONTROL },
    { "ny.host.getServiceEnv", CONTROL },
    { "ny.host.toggleServiceEnv", CONTROL },
    { "ny.host.setBadge", CONTROL },
    { "ny.host.cache.size", CONTROL },
    { "ny.host.cache.clear", CONTROL },
    { "ny.host.control.appearance.getPreference", CONTROL },
    { "ny.host.control.appearance.setPreference", CONTROL },
    { "ny.host.control.appearance.watchPreference", CONTROL },
    { "ny.host.control.displayLanguage.getPreference", CONTROL },
    { "ny.host.control.displayLanguage.setPreference", CONTROL },
    { "ny.host.control.displayLanguage.watchPreference", CONTROL },
    { "ny.host.checkUpdate", CONTROL },
    { "ny.host.checkUpdate.apply", CONTROL },
    { "ny.host.screenshot", CONTROL },
    { "ny.host.autostart.isEnabled", CONTROL },
    { "ny.host.autostart.setEnabled", CONTROL },
    { "ny.host.notification.getPermission", ANY_APP },
    { "ny.host.notification.requestPermission", ANY_APP },
    { "ny.host.notification.show", ANY_APP },
    { "ny.host.notification.cancel", ANY_APP },
    { "ny.host.notification.cancelAll", ANY_APP },
    { "ny.host.banner.show", ANY_APP },
    { "ny.host.banner.dismiss", ANY_APP },
    { "ny.tray.setIcon", CONTROL },
    { "ny.tray.setTitle", CONTROL },
    { "ny.tray.setMenu", CONTROL },
    { "ny.tray.onClick", CONTROL },
    { "ny.tray.show", CONTROL },
    { "ny.tray.hide", CONTROL },
    { "ny.shell.sidebarActions.replace", CONTROL },
    { "ny.shell.sidebarActions.update", CONTROL },
    { "ny.shell.sidebarActions.remove", CONTROL },
    { "ny.shell.openApp", CONTROL },
    { "ny.shell.openBuiltin", CONTROL },
    { "ny.shell.openDeclared", CONTROL },
    { "ny.shell.getApp", CONTROL },
    { "ny.shell.getDeclared", CONTROL },
    { "ny.shell.setAppDisplay", CONTROL },
    { "ny.shell.openApp.hostTerminalSettings", CONTROL },
    { "ny.surface.bringToFront", ANY_APP },
} };

// Checks that the last enumerator matches the size of the table. It cannot see two rows swapped in
// the middle, so a new route must be put at the same position in the enum and in the table.
static_assert(static_cast<std::size_t>(LogicRoute::SurfaceBringToFront) + 1 == LOGIC_ROUTE_COUNT);

// For broken internal tables or a failing crypto library, where no result could be relied on.
// Being noreturn, it lets callers go on below the check without a fallback value.
[[noreturn]] void programming_error(std::string const& message)
{
    VELMORA_LOG_ERROR("velmora_logic::authorization", "{}", message);
    std::abort();
}

// Policies are read by route name from one immutable map, so that a route's audience is
// defined in exactly one place.
std::unordered_map<std::string_view, HostRoutePolicy> const& inventory()
{
    // Built on the first call, and C++ makes that initialisation happen once even with several
    // threads. The keys are views of string literals, so they stay valid for the whole run.
    static auto const map = [] {
        std::unordered_map<std::string_view, HostRoutePolicy> built;
        built.reserve(LOGIC_ROUTE_COUNT);
        for (auto const& row : ROUTES) {
            // emplace keeps the first entry and reports the clash, so a name listed twice stops
            // the process at the first policy lookup instead of one policy silently winning.
            if (!built.emplace(row.name, row.policy).second)
                programming_error(fmt::format("duplicate Logic route: {}", row.name));
        }
        return built;
    }();
    return map;
}

}

// `at` checks the range: a number cast to LogicRoute that lies beyond the table throws
// std::out_of_range instead of reading past it.
std::string_view name(LogicRoute route) { return ROUTES.at(static_cast<std::size_t>(route)).name; }

nyapp::HostRoutePolicy policy(LogicRoute route)
{
    auto const& map = inventory();
    auto found = map.find(name(route));
    if (found == map.end())
        programming_error("every Logic route enum value has immutable policy metadata");
    return found->second;
}

std::expected<void, Denied> authorize_caller(nyapp::HostInvocationContext const& caller, LogicRoute route)
{
    if (nyapp::authorize(caller.caller, policy(route)))
        return {};
    // The refused route travels in the error so that denial_error can name it without being told
    // again.
    return std::unexpected(Denied { route });
}

script::ScriptError denial_error(LogicRoute route)
{
    // For the route ny.tray.show the detail reads "ny.tray.show is only available in the Control
    // app".
    return i18n::host_error_from_business_code_with_detail(
        i18n::CODE_PERMISSION_DENIED, fmt::format("{} is only available in {}", name(route), "the Control app"));
}

std::expected<nyapp::HostInvocationContext, script::ScriptError> require(script::Context& context, LogicRoute route)
{
    // A failed lookup returns here with its own error. A successful one may still hold a null app,
    // which the branches below tell apart.
    auto app = VELMORA_TRY(current_app(context));
    nyapp::HostInvocationContext caller;
    if (app) {
        // The caller of the app's current session, with its scope, as every route expects it.
        auto made = nyapp::HostInvocationContext::for_logic_context(std::move(app));
        if (!made)
            return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, made.error().to_string()));
        caller = std::move(*made);
    } else {
        // A context bound without a mini-app handle (a lookup that vouches for the app without
        // one): the ids it was bound with, and no scope.
        auto const* info = logic_app(context);
        // `info` is used without a null test, which relies on current_app having already failed
        // for a context that has no such record.
        caller.caller = nyapp::AppCaller {
            .app_id = info->app_id, .session_id = info->session_id, .session_class = info->session_class };
    }
    // Both branches meet here, so a context without an app handle passes the same policy check.
    // The caller that is returned is the very one that was checked.
    if (auto admitted = authorize_caller(caller, route); !admitted)
        return std::unexpected(denial_error(admitted.error()));
    return caller;
}

AttentionScope AttentionScope::of(nyapp::HostInvocationContext const& caller)
{
    if (auto const* app_caller = std::get_if<nyapp::AppCaller>(&caller.caller)) {
        // The session class is tested before the app id is used; otherwise the Control app would
        // be confined to ids under its own app id.
        if (app_caller->session_class == nyapp::NyAppSessionClass::ControlApp)
            return host_wide();
        return owned_by(app_caller->app_id);
    }
    // Reached by callers that are not an AppCaller: an attached app still owns its ids, and
    // without one the scope is host-wide.
    if (caller.app)
        return owned_by(caller.app->appid());
    return host_wide();
}

// A host-wide scope passes the id through. An owned one hashes owner and local id, so two apps
// using the id "1" get different platform ids, while the same app gets the same id each time and
// can address its earlier item again.
std::string AttentionScope::platform_id(std::string_view local_id) const
{
    if (!m_owner)
        return std::string(local_id);
    static constexpr char DOMAIN[] = "velmora.attention.v1"; // its terminating zero is hashed too
    static constexpr unsigned char ZERO = 0;
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    auto* md = EVP_MD_CTX_new();
    // Each step runs just if the one before succeeded. The zero byte after the owner marks where
    // it ends: without it, owner "ab" with id "c" and owner "a" with id "bc" would feed the same
    // bytes.
    bool const ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1
        && EVP_DigestUpdate(md, DOMAIN, sizeof DOMAIN) == 1
        && EVP_DigestUpdate(md, m_owner->data(), m_owner->size()) == 1 && EVP_DigestUpdate(md, &ZERO, 1) == 1
        && EVP_DigestUpdate(md, local_id.data(), local_id.size()) == 1
        && EVP_DigestFinal_ex(md, digest.data(), &length) == 1;
    EVP_MD_CTX_free(md);
    // SHA-256 yields 32 bytes, of which the first 20 are used. The length test covers the loop
    // below, and the result is 6 + 40 = 46 characters long.
    if (!ok || length < 20)
        programming_error("SHA-256 is unavailable");
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string id = "nyapp-";
    for (std::size_t i = 0; i < 20; ++i) {
        // High half first, so the byte 0xa7 is written as "a7".
        id.push_back(DIGITS[digest[i] >> 4]);
        id.push_back(DIGITS[digest[i] & 0x0f]);
    }
    return id;
}

}
