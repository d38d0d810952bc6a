#pragma once

// Caller authorization for script APIs that act on the whole host (its tray item, sidebar,
// caches, window, preferences). Each such API names its LogicRoute and calls `require` before
// anything else, on every call; only the Control app passes the ControlAppOnly routes. Routes
// that admit any mini-app go through the same point so that they get the same caller context.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/script/engine/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::script {
class Context;
}

namespace velmora::logic::authorization {

enum class LogicRoute : std::uint8_t {
    HostExit,
    HostGetServiceEnv,
    HostToggleServiceEnv,
    HostSetBadge,
    HostCacheSize,
    HostCacheClear,
    HostControlAppearanceGetPreference,
    HostControlAppearanceSetPreference,
    HostControlAppearanceWatchPreference,
    HostControlDisplayLanguageGetPreference,
    HostControlDisplayLanguageSetPreference,
    HostControlDisplayLanguageWatchPreference,
    HostCheckUpdate,
    HostCheckUpdateApply,
    HostScreenshot,
    HostAutostartIsEnabled,
    HostAutostartSetEnabled,
    HostNotificationGetPermission,
    HostNotificationRequestPermission,
    HostNotificationShow,
    HostNotificationCancel,
    HostNotificationCancelAll,
    HostBannerShow,
    HostBannerDismiss,
    TraySetIcon,
    TraySetTitle,
    TraySetMenu,
    TrayOnClick,
    TrayShow,
    TrayHide,
    ShellSidebarActionsReplace,
    ShellSidebarActionsUpdate,
    ShellSidebarActionsRemove,
    ShellOpenApp,
    ShellOpenBuiltin,
    ShellOpenDeclared,
    ShellGetApp,
    ShellGetDeclared,
    ShellSetAppDisplay,
    ShellOpenAppHostTerminalSettings,
    SurfaceBringToFront,
};

inline constexpr std::size_t LOGIC_ROUTE_COUNT = 41;

// The script API path the route guards ("ny.tray.setIcon").
std::string_view name(LogicRoute route);
// The route's audience, looked up by name in the process-wide route inventory.
nyapp::HostRoutePolicy policy(LogicRoute route);

struct Denied {
    LogicRoute route;
};

// Whether the caller's audience admits it to the route.
std::expected<void, Denied> authorize_caller(nyapp::HostInvocationContext const& caller, LogicRoute route);

// The permission error of a refused route: business code 3000 with the detail
// "{route} is only available in the Control app".
script::ScriptError denial_error(LogicRoute route);
inline script::ScriptError denial_error(Denied denied) { return denial_error(denied.route); }

// The caller context of the logic context's mini-app when the route admits it. A context
// without a live mini-app fails with the current-app lookup's error before any policy check;
// a refused caller with `denial_error`. Has no side effect.
std::expected<nyapp::HostInvocationContext, script::ScriptError> require(script::Context& context, LogicRoute route);

// Which mini-app owns an attention item (a notification or a banner): none for the Control
// app, whose items are host-wide.
class AttentionScope {
public:
    static AttentionScope of(nyapp::HostInvocationContext const& caller);
    static AttentionScope owned_by(std::string owner) { return AttentionScope(std::move(owner)); }
    static AttentionScope host_wide() { return AttentionScope(std::nullopt); }

    std::optional<std::string> const& owner() const { return m_owner; }
    // The id under which the item is registered with the system: the local id itself for the
    // host-wide scope, else "nyapp-" and 40 hexadecimal digits derived from owner and id, so
    // that two mini-apps choosing the same id never clash.
    std::string platform_id(std::string_view local_id) const;

private:
    explicit AttentionScope(std::optional<std::string> owner)
        : m_owner(std::move(owner))
    {
    }
    std::optional<std::string> m_owner;
};

}
