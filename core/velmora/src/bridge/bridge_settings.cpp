/*
 * Resolves where the settings entry leads, in two ways: one call gathers the services that
 * resolution needs and runs it, the other only reports the kind of the statically known
 * destination.
 */
#include <velmora/bridge/settings.h>

#include <velmora/browser/internal_pages.h>
#include <velmora/host/runtime.h>
#include <velmora/host/settings_destination.h>
#include <velmora/nyapp/manager/registry_ops.h>

#include <type_traits>
#include <variant>

namespace velmora::bridge {

bool resolve_settings_destination_for_host()
{
    // Built anew for each call, so the platform is looked up at that moment; if the runtime has
    // none, the field is null.
    settings_destination::SettingsResolutionServices services {
        .control_apps = std::make_shared<nyapp::NyAppControlAppOpener>(),
        // Browser tabs come with the browser; until it is linked a browser destination fails
        // with its own error.
        .tabs = nullptr,
        .platform = runtime::platform().value_or(nullptr),
        .control_route = [](std::string_view url) { return browser::registered_control_page_route(url); },
    };
    return settings_destination::resolve_settings_destination_for_host(services);
}

// No value means that there is no static destination.
std::optional<SettingsDestinationKind> static_settings_destination()
{
    auto destination = settings_destination::static_settings_destination();
    if (!destination)
        return std::nullopt;
    return std::visit(
        [](auto const& target) {
            using Target = std::decay_t<decltype(target)>;
            // The target's type is tested at compile time. NativeAction is the remaining branch,
            // so an alternative added to the variant would be reported as NativeAction until it
            // gets a test here.
            if constexpr (std::is_same_v<Target, app_context::SettingsDestination::ControlAppPage>)
                return SettingsDestinationKind::ControlAppPage;
            else if constexpr (std::is_same_v<Target, app_context::SettingsDestination::BrowserControlPage>)
                return SettingsDestinationKind::BrowserControlPage;
            else
                return SettingsDestinationKind::NativeAction;
        },
        destination->value);
}

}
