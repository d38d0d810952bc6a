#pragma once

// The built-in routes of the `navigation` namespace, through which a page moves its app
// between the app's own pages: navigateTo, navigateBack, redirectTo, switchTab, reLaunch, and
// the two routes of the leave guard (setLeaveGuard, leave). Pages are named by their
// configured names, never by file paths. Mini-app sessions only.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <string>
#include <string_view>

namespace velmora::nyapp {

// A page path as tab bar entries are compared: without query, leading "/" or file extension.
std::string normalize_tabbar_path(std::string_view path);

// Registers the seven routes into `registry`.
std::expected<void, std::string> register_navigation_routes(HostRouteRegistry& registry);

}
