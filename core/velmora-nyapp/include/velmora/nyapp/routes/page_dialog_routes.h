#pragma once

// The routes of the `ui` namespace, through which a page's own runtime shows what the app's
// logic asked of the page: the toast ("ui.showToast", "ui.hideToast"). The user interface
// draws it over the app's window. Mini-app sessions only.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <string>

namespace velmora::platform {
struct ToastOptions;
}

namespace velmora::nyapp {

// The toast a page asks for, from {title, icon, image, duration (ms, null for the default),
// mask, position}: icon "success", "error", "loading", anything else none; position "top",
// "bottom", anything else center; a duration that is null or absent is 1.5 s.
std::expected<platform::ToastOptions, NyAppError> toast_options_from_json(std::optional<std::string> const& input);

std::expected<void, std::string> register_page_dialog_routes(HostRouteRegistry& registry);

}
