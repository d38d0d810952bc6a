#pragma once

// The two custom schemes of a tab's web view. "velmora" serves favicons from the favicon cache,
// the browser mini-app's resources for the tab's internal page, the internal page's document and
// the assets it names with relative URLs; "ny" serves the browser mini-app's own files. Both
// answer only while the tab's internal page is attached to the tab's current web view, which a
// web page shown in the tab never is: such requests get no response.

#include <velmora/browser/error.h>
#include <velmora/webview/scheme.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::browser {

// What the schemes need of the browser mini-app.
class BrowserSchemeSource {
public:
    virtual ~BrowserSchemeSource() = default;
    // Succeeds only while the tab's page is attached to the tab's current web view.
    virtual std::expected<void, BrowserError> bound_internal_tab_page(std::string const& tab_path,
        std::uint64_t session)
        = 0;
    // The browser mini-app's own resource handler.
    virtual webview::SchemeOutcome serve_browser_resource(webview::SchemeRequest const& request) = 0;
    // The document of an internal page (its route in the package) with the tab page's bridge nonce.
    virtual std::expected<std::string, BrowserError> internal_page_html(std::string const& tab_path,
        std::string const& route)
        = 0;
    virtual std::string initial_route() = 0;
    // The cached favicon file of a page URL.
    virtual std::optional<std::filesystem::path> cached_favicon(std::string const& page_url) = 0;
};

struct TabSchemeContext {
    std::string tab_id;
    std::string tab_path;
    std::uint64_t session = 0;
};

webview::SchemeOutcome handle_browser_velmora_scheme(BrowserSchemeSource& source, TabSchemeContext const& tab,
    webview::SchemeRequest const& request);
webview::SchemeOutcome handle_browser_ny_scheme(BrowserSchemeSource& source, TabSchemeContext const& tab,
    webview::SchemeRequest const& request);

// The package resource an asset request of an internal page names: "public/favicon.ico" for
// "favicon.ico" in any case, the page's own route for an empty path, else the path joined to
// the directory of the route.
std::string internal_asset_path(std::string const& route, std::string_view request_path);

}
