#pragma once

// The browser's own pages ("velmora://settings", "velmora://newtab", ...): pages of the
// built-in browser mini-app registered under a route key at start-up, and the scripts
// injected into every tab's documents. Start-up seals both lists once the browser is set up;
// afterwards nothing more can be registered.

#include <velmora/browser/error.h>
#include <velmora/nyapp/package/manifest.h>

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::browser {

inline constexpr std::string_view BROWSER_APP_ID = "app.velmora.browser";

// Trimmed and lower-cased; only ASCII letters, digits, "-" and "_". InvalidParameter
// "browser internal route must not be empty" or "invalid browser internal route '{}'".
std::expected<std::string, BrowserError> normalize_internal_page_route_key(std::string_view route);

class InternalPages {
public:
    // Registers (or replaces) the page for a route key. InvalidParameter "browser internal
    // page entry asset must not be empty"; after sealing UnsupportedOperation "browser
    // control registration is sealed".
    std::expected<void, BrowserError> register_page(std::string_view route, std::string_view entry_asset);
    // Appends a script injected into the finished documents of every tab.
    std::expected<void, BrowserError> add_document_script(std::string script);
    // From now on both registrations are refused.
    void seal();
    bool sealed() const;

    // The entry asset registered for a host (normalised like a route key), or nothing.
    std::optional<std::string> page_for_host(std::string_view host) const;
    // For a "velmora://" URL (scheme in any case) whose host names a registered page: that
    // host, normalised. Nothing for another scheme or an unregistered host.
    std::optional<std::string> registered_control_page_route(std::string_view url) const;
    std::vector<std::shared_ptr<std::string const>> document_scripts() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    std::vector<std::shared_ptr<std::string const>> m_scripts;
    bool m_sealed = false;
};

// The process's registries (BROWSER_INTERNAL_PAGES, BROWSER_DOCUMENT_SCRIPTS and
// BROWSER_REGISTRATION_SEALED).
InternalPages& internal_pages();

std::optional<std::string> registered_control_page_route(std::string_view url);

// The page an internal "velmora" URL (or host) shows: an empty host or "newtab" the start page
// (the browser mini-app's initial route), a registered host its page; nothing otherwise.
struct InternalPageTarget;
std::optional<InternalPageTarget> internal_page_target_for_host(std::string_view initial_route, std::string_view host);
std::optional<InternalPageTarget> internal_page_target_for_url(std::string_view initial_route, std::string_view url);

// The page of the browser mini-app that the tab at `tab_path` ("/tabs/{tab id}") shows: the
// configured page path matching the page its current URL (else its pending URL) names, or that
// page's route when no configured page matches. Nothing for another path, an unknown tab, a tab
// without URL or a URL that is no internal page, and for any app but the browser's.
std::optional<std::string> browser_logic_page_path_for_tab_path(nyapp::NyApp const& app, std::string_view tab_path);
std::optional<std::string> browser_logic_page_path_for_tab_path(std::string_view initial_route,
    nyapp::NyAppConfig const& config, std::string_view tab_path);

}
