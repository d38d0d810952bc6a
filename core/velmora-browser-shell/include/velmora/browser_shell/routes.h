#pragma once

// The host routes of the browser's own mini-app and the hooks that tie browsing to history.

#include <velmora/browser_shell/services.h>
#include <velmora/nyapp/bridge/host_routes.h>

#include <memory>
#include <string_view>
#include <vector>

namespace velmora::browser_shell {

struct RouteRow {
    std::string_view full_name;
    nyapp::HostRoutePolicy policy;
    bool stream;
};
// The browser shell's route table, in registration order.
std::vector<RouteRow> const& route_table();
// The entries of the routes this build has, in table order.
std::vector<nyapp::HostEntry> route_entries();
// Registers them into the process-wide registry, once per process.
void register_route_inventory();
// Installs the history hooks and the tab path resolver of browser downloads, once.
void register_runtime();

inline constexpr std::string_view BROWSER_WEBUI_APP_ID = "app.velmora.browser";
inline constexpr std::string_view BROWSER_MANIFEST_ASSET_PATH = "app.velmora.browser/nyapp.json";
inline constexpr std::uint32_t BROWSER_CONTROL_PROTOCOL_VERSION = 3;

std::expected<std::string, BrowserShellError> read_browser_asset_text(std::string const& path);
std::expected<BrowserWebuiManifest, BrowserShellError> parse_browser_webui_manifest(std::string const& text);

// What start-up asks of the browser shell, over the functions above.
std::shared_ptr<BrowserShellServices> make_browser_shell_services();

}
