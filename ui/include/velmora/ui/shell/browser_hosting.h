#pragma once

// The shell's part in hosting the built-in browser: which mini-app owns a new browser tab, and
// the built-in shell pages (downloads, bookmarks) that open as browser tabs. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velmora::ui::shell {

class BrowserTabCoordinator;

struct BrowserTabOwner {
    std::string app_id;
    std::uint64_t session_id = 0;
    bool operator==(BrowserTabOwner const&) const = default;
};

// What the shell knows when the browser asks.
struct BrowserOwnerFacts {
    std::optional<std::string> active_app_tab;
    bool has_app_tabs = false;
    bool browser_tab_active = false;
    std::string builtin_browser_app;
    std::optional<std::string> declared_browser_owner;
    std::string current_app;
    // The sessions the core has for mini-apps; 0 or absent is none.
    std::map<std::string, std::uint64_t> session;
};

// The active mini-app tab, else the built-in browser while only browser tabs are open, else the
// declared browser owner, else the core's current mini-app; each only with a session.
std::optional<BrowserTabOwner> browser_owner_for_new_tab(BrowserOwnerFacts const& facts);

// The built-in shell surfaces "downloads" and "bookmarks" open their page as a trusted browser tab
// under their stable tab id, without waiting for it: true. Any other id opens nothing: false.
bool open_builtin_shell_surface(BrowserTabCoordinator& coordinator, std::string const& id);

}
