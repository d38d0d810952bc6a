#pragma once

// What the core asks of the browser's tabs: opening a trusted internal page in a tab, looking
// a tab up, and making sure the browser mini-app and its start page exist.

#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {
class NyApp;
class PageInstance;
}

namespace velmora::browser {

// The mini-app session that owns a tab; internal control pages are opened without one.
struct TabOwnerScope {
    std::string app_id;
    std::uint64_t session_id = 0;
};

// Further options of an internal tab; the browser defines them, the core passes none.
struct InternalTabOptions { };

struct BrowserTabInfo {
    std::string id;
    std::string url;
};

class BrowserTabs {
public:
    virtual ~BrowserTabs() = default;

    // Opens (or, by the browser's rule, reuses) an internal tab showing `url` for the control
    // route `route`; returns the tab id.
    virtual std::expected<std::string, nyapp::NyAppError> open_internal_browser_tab_with_scope(
        std::string const& url, std::string const& route, std::optional<TabOwnerScope> scope,
        std::optional<InternalTabOptions> options)
        = 0;
    virtual std::optional<BrowserTabInfo> browser_tab_info(std::string const& tab_id) const = 0;
};

class BrowserWarmup {
public:
    virtual ~BrowserWarmup() = default;
    // Makes sure the browser mini-app exists and runs.
    virtual std::expected<std::shared_ptr<nyapp::NyApp>, nyapp::NyAppError> ensure_browser_nyapp() = 0;
    // Starts the browser app's service and makes sure its start page exists.
    virtual std::expected<std::shared_ptr<nyapp::PageInstance>, nyapp::NyAppError> ensure_browser_startup_page(
        std::shared_ptr<nyapp::NyApp> app)
        = 0;
};

}
