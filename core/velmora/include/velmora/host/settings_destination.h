#pragma once

// Where the application's Settings command leads, once start-up has proved it: the slots
// that hold the agreed destination, the native Settings actions and the Settings control
// authority, and the resolution that opens the destination when the user picks Settings.

#include <velmora/app_context/settings_destination.h>
#include <velmora/base/set_once.h>
#include <velmora/host/error.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::platform {
class Platform;
}
namespace velmora::nyapp {
class ControlAppOpener;
}
namespace velmora::browser {
class BrowserTabs;
}

namespace velmora::settings_destination {

using app_context::SettingsDestination;

// What start-up agreed on (see settings_target.h).
struct ValidatedStaticSettingsTargets {
    std::optional<SettingsDestination> destination;
    std::optional<std::string> control_app; // the configured home mini-app; none when empty
    std::set<std::string> native_actions;
};

// A native Settings action: runs on the calling thread, success or an error text. Shared and
// callable from any thread.
using NativeSettingsActionHandler = std::function<std::expected<void, std::string>()>;
using NativeSettingsActionHandlers = std::map<std::string, NativeSettingsActionHandler>;

// Handed to each add-on after validation, to install handlers for declared actions.
class NativeSettingsActionRegistrar {
public:
    explicit NativeSettingsActionRegistrar(std::set<std::string> declared)
        : m_declared(std::move(declared))
    {
    }
    std::set<std::string> const& declared() const { return m_declared; }

    // Installs (or replaces) the handler of a declared action. An id nobody declared is
    // refused with "native Settings action '{id}' is not statically declared": a handler for
    // it could never be reached.
    std::expected<void, std::string> install(std::string const& action_id, NativeSettingsActionHandler handler);

    NativeSettingsActionHandlers const& handlers() const { return m_handlers; }
    NativeSettingsActionHandlers take_handlers() && { return std::move(m_handlers); }

private:
    std::set<std::string> m_declared;
    NativeSettingsActionHandlers m_handlers;
};

// The process-wide Settings slots, each filled at most once. Tests build their own.
struct SettingsSlots {
    base::SetOnce<ValidatedStaticSettingsTargets> validated_targets; // VALIDATED_TARGETS
    base::SetOnce<NativeSettingsActionHandlers> native_actions;      // NATIVE_ACTIONS
    base::SetOnce<nyapp::NativeControlPlaneAuthority> control_authority; // CONTROL_AUTHORITY
};
SettingsSlots& settings_slots();

// Fills CONTROL_AUTHORITY; "native Settings control authority was already initialized" when
// it is already filled (the text the runtime's authority installer answers with).
std::expected<void, std::string> install_control_authority(
    nyapp::NativeControlPlaneAuthority authority, SettingsSlots& slots = settings_slots());

// What a successful resolution did.
struct ControlAppOpened {
    std::string app_id;
};
struct BrowserTabOpened {
    std::string tab_id;
};
struct NativeActionRun {
    std::string action_id;
};
using SettingsDestinationResolution = std::variant<ControlAppOpened, BrowserTabOpened, NativeActionRun>;

class SettingsDestinationResolveError {
public:
    enum class Kind : std::uint8_t {
        TargetsNotInitialized,
        NoDestination,
        ControlAppNotSealed,
        ControlPageOpenFailed,
        BrowserPageNavigationFailed,
        NativeActionNotDeclared,
        NativeActionHandlerMissing,
        NativeActionFailed,
    };
    Kind kind;
    std::string first;  // app id, failure text or action id
    std::string second; // sealed app id or the action's failure text

    std::string to_string() const;
    friend bool operator==(SettingsDestinationResolveError const&, SettingsDestinationResolveError const&) = default;
};

// What resolution calls in other subsystems. A missing service fails the variant that needs
// it, with a text naming it.
struct SettingsResolutionServices {
    std::shared_ptr<nyapp::ControlAppOpener> control_apps;
    std::shared_ptr<browser::BrowserTabs> tabs;
    // Presents an opened tab (the user interface's present_internal_browser_tab).
    std::shared_ptr<platform::Platform> platform;
    // The browser's trusted control route for a URL; the browser's registry when empty.
    std::function<std::optional<std::string>(std::string_view url)> control_route;
};

// A query as a JSON object with its entries in ascending key order; none without a query.
std::optional<json::Value> query_value(std::optional<SettingsDestination::Query> const& query);

// "velmora://" + the route without surrounding white space and leading "/", with the query
// appended in ascending key order.
std::expected<std::string, std::string> browser_control_page_url(
    std::string_view route, std::optional<SettingsDestination::Query> const& query);

// The installed destination; none before start-up installed the targets or when there is
// none. Checks no authority.
std::optional<SettingsDestination> static_settings_destination(SettingsSlots const& slots = settings_slots());

// Opens the installed destination on the calling thread.
std::expected<SettingsDestinationResolution, SettingsDestinationResolveError> resolve_settings_destination(
    SettingsResolutionServices const& services, SettingsSlots const& slots = settings_slots());

// The Settings command of the user interface: resolves, presents an opened browser tab, and
// answers whether the destination was opened. Failures are logged, never returned.
bool resolve_settings_destination_for_host(
    SettingsResolutionServices const& services, SettingsSlots const& slots = settings_slots());

}
