#pragma once

// The browser's tabs on the running mini-app runtime: the built-in browser mini-app
// "app.velmora.browser" owns one page per tab ("/tabs/{id}"), which is attached to the tab's
// web view while the tab shows one of the browser's own documents; the browser's resources,
// favicons, downloads, file chooser and URL hand-offs go through the platform.

#include <memory>

namespace velmora::nyapp {
class AppEventBus;
}
namespace velmora::browser {
class BrowserWarmup;
}

namespace velmora::browser_host {

// Installs the tab host and the tab operations' environment over real web views, and gives
// the downloads of tabs their page path resolver. Returns the browser's warm-up for start-up.
// `events` delivers app events (the browser's download events, closed tabs to their owners).
std::shared_ptr<browser::BrowserWarmup> install_browser_tabs(std::shared_ptr<nyapp::AppEventBus> events);

}
