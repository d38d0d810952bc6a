#pragma once

// Fills the navigation service's hooks at start-up: the application-link handler, the
// feedback shown when a target is unavailable, the validator and opener of mini-app pages,
// and the table of named routes that the host add-ons contribute.

#include <velmora/base/threads/host_executor.h>
#include <velmora/host/error.h>
#include <velmora/json/value.h>
#include <velmora/service/navigation.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class RuntimeOps;
}
namespace velmora::platform {
struct ToastOptions;
}

namespace velmora::navigation {

inline constexpr std::string_view LOG_TARGET = "velmora::navigation";

struct NavigationContext {
    std::shared_ptr<nyapp::RuntimeOps> runtime; // null: the mini-app runtime is not linked
    std::function<std::optional<std::string>()> home_app_id;
    std::function<void(base::Task)> spawn;
    // Shows a toast; does nothing while the platform is not initialised.
    std::function<void(platform::ToastOptions const&)> show_toast;
    // The host's current display language as a language tag.
    std::function<std::string()> display_language;
};

// The process's configuration, host executor, platform and display language around the
// given runtime.
NavigationContext default_context(std::shared_ptr<nyapp::RuntimeOps> runtime);

using service::navigation::NavigationSlots;

// Fills the application-link handler and the feedback hook. Each slot keeps its first value.
void install_handlers(NavigationContext const& context, NavigationSlots& slots = service::navigation::navigation_slots());

// Fills the page validator and the page opener. Each slot keeps its first value.
void install_page_hooks(NavigationContext const& context, NavigationSlots& slots = service::navigation::navigation_slots());

// Collects the routes of every host add-on, in registration order, and seals them.
// Internal "navigation route: {}" when an add-on fails (later ones are not asked); see
// seal_routes for the rest.
std::expected<void, error::Error> install_routes(NavigationSlots& slots = service::navigation::navigation_slots());

// Seals the collected routes into the route table, a later route replacing an earlier one of
// the same name, and logs "navigation registry sealed with {} route(s)" counting every route
// collected. Internal "navigation routes were already installed" when the table is filled.
std::expected<void, error::Error> seal_routes(
    service::navigation::NavigationRoutes routes, NavigationSlots& slots = service::navigation::navigation_slots());

// install_page_hooks, then install_routes.
std::expected<void, error::Error> install(
    NavigationContext const& context, NavigationSlots& slots = service::navigation::navigation_slots());

// Succeeds when an instance of the app exists or can be made ("nyapp {} is not available:
// {}") and a given page name is configured ("page name is not configured: {}").
std::expected<void, std::string> validate_nyapp_page(
    nyapp::RuntimeOps* runtime, std::string const& app_id, std::optional<std::string> const& page);

// Starts the open of an app's page on the host executor; a failure is logged ("navigation
// could not open {}: {}") and reported unavailable.
void spawn_open_nyapp_page(NavigationContext const& context, std::string app_id, std::optional<std::string> page,
    json::Value const& params, NavigationSlots& slots = service::navigation::navigation_slots());

// The toast for an unavailable target, worded for the display language.
platform::ToastOptions unavailable_toast(std::string_view display_language);

}
