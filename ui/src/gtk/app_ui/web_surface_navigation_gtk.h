#pragma once

// The navigation rules of a web view the surface presenter makes for a URL surface, attached
// to the view: what it may load, what goes to the core or to the desktop, no second web view,
// and the core's error document when a load fails.

#include <velmora/ui/app_ui/web_surface_navigation.h>

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace velmora::ui::gtk {

struct WebSurfaceRules {
    // The surface's own address: the page a failed load without an address of its own names.
    std::string initial_url;
    bool url_callback = false;
    app_ui::WebSurfaceLinks links;
    // The document a view shows in place of a page that failed to load.
    std::function<std::string(std::string const& url)> error_document;
};

// Lives as long as the view.
void rule_web_surface(WebKitWebView* view, WebSurfaceRules rules);

// The links through the core (URL callbacks, the error document) and the desktop.
WebSurfaceRules core_web_surface_rules(std::string initial_url, bool url_callback);

}
