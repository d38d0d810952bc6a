#pragma once

// The browser shell's services as start-up sees them: the browser's web user-interface manifest
// and its pages.

#include <velmora/browser_shell/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmora::browser_shell {

// One page of the browser's web user-interface manifest: its route key and entry asset.
struct BrowserWebuiPage {
    std::string name;
    std::string path;
    friend bool operator==(BrowserWebuiPage const&, BrowserWebuiPage const&) = default;
};

// The browser's web user-interface manifest. The pages are kept as the file lists them,
// repeated names included; what to do with a repeated name is for whoever registers them.
struct BrowserWebuiManifest {
    std::string app_id;
    // What the manifest declares as the web user interface's version.
    std::optional<std::string> version;
    std::uint32_t control_protocol_version = 0;
    std::vector<BrowserWebuiPage> pages;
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
    virtual std::expected<std::string, BrowserShellError> read_browser_asset_text(std::string const& path) = 0;
    // Checks the app id and the control protocol version and reads the pages.
    virtual std::expected<BrowserWebuiManifest, BrowserShellError> parse_browser_webui_manifest(
        std::string const& text)
        = 0;
};

}
