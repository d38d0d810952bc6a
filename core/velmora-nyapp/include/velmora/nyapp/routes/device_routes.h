#pragma once

// The built-in routes of the `device` namespace: `device.openUrl` and `device.makePhoneCall`,
// for mini-app sessions only.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <string_view>

namespace velmora::platform {
class PlatformError;
}

namespace velmora::nyapp {

// A platform failure as the host error a mini-app sees, with a stable code.
NyAppError map_platform_error(std::string_view operation, platform::PlatformError const& error);

// Registers both routes into `registry`.
std::expected<void, std::string> register_device_routes(HostRouteRegistry& registry);

}
