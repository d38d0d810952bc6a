#pragma once

// The navigation rules of the web views the surface presenter makes for URL surfaces: a page
// there may go to the web (and to local files unless the surface waits for a URL callback);
// a URL that completes a URL-callback request goes to the core; every other address goes to
// the desktop, never into the view.

#include <functional>
#include <string>

namespace velmora::ui::app_ui {

struct WebSurfaceLinks {
    // Offers the URL to the core's URL-callback waiters; whether one took it.
    std::function<bool(std::string const& url)> offer_url_callback;
    // Hands the URL to the desktop's handler for its scheme.
    std::function<void(std::string const& url)> open_with_desktop;
};

// Whether the view goes on with a navigation to `url`, carrying out what the rules ask
// otherwise. `new_window` when the navigation targets no frame of the view (a link or a script
// asking for a new window); `url_callback` when the surface waits for a URL callback.
bool allow_web_surface_navigation(std::string const& url, bool url_callback, bool new_window, WebSurfaceLinks const& links);

// A new window a URL-callback surface asks for: offered to the core, else to the desktop, except
// for addresses a page keeps to itself (file, content, about, data, blob, javascript) and those
// without a scheme, which are dropped. The surface never opens a second web view.
void open_url_surface_new_window(std::string const& url, WebSurfaceLinks const& links);

}
