#pragma once

#include <velmora/nyapp/package/error.h>

#include <expected>
#include <map>
#include <optional>
#include <string>

namespace velmora::browser_shell {

// The browser's web user-interface manifest: the route keys of its pages and their entry
// assets, in route-key order.
struct BrowserWebuiManifest {
    std::string app_id;
    std::map<std::string, std::string> pages;
    // What the manifest declares as the web user interface's version.
    std::optional<std::string> version;
};

// What start-up asks of the browser shell.
class BrowserShellServices {
public:
    virtual ~BrowserShellServices() = default;

    // The browser shell's host routes, once per process.
    virtual void register_route_inventory() = 0;
    // The browser shell runtime, once per process.
    virtual void register_runtime() = 0;
    // A text asset of the browser mini-app, read through the platform.
    virtual std::expected<std::string, nyapp::NyAppError> read_browser_asset_text(std::string const& path) = 0;
    // Checks the app id and the control protocol version and reads the pages.
    virtual std::expected<BrowserWebuiManifest, nyapp::NyAppError> parse_browser_webui_manifest(
        std::string const& text)
        = 0;
};

}
