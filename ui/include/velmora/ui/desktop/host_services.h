#pragma once

// Desktop services of the host: starting at login, and where a URL is opened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui {

// Start at login through an XDG autostart desktop entry named after the application.
class Autostart {
public:
    // `directory` is the autostart folder; `exec` the command line the entry starts.
    Autostart(std::filesystem::path directory, std::string app_id, std::string exec);

    // $XDG_CONFIG_HOME/autostart (absolute values only), else ~/.config/autostart; none without
    // a home directory.
    static std::optional<std::filesystem::path> default_directory();

    std::filesystem::path entry_path() const;
    // The entry exists and is not switched off ("Hidden=true" or
    // "X-GNOME-Autostart-enabled=false").
    bool enabled() const;
    // Writes or removes the entry; enabling an enabled one, or disabling an absent one, changes
    // nothing. Answers false (with the reason in `last_error`) when the file cannot be changed.
    bool set_enabled(bool enabled);
    std::string const& last_error() const { return m_last_error; }

private:
    std::filesystem::path m_directory;
    std::string m_app_id;
    std::string m_exec;
    std::string m_last_error;
};

// Where a URL that a mini-app opens goes.
enum class OpenUrlTarget : std::int32_t { External = 0, Self = 1, NewBrowserTab = 2, AsideBrowser = 3 };

// Codes outside 0 to 3 are External.
OpenUrlTarget resolve_open_url_target(std::int32_t code);
std::string_view open_url_target_name(OpenUrlTarget target);

struct OpenUrlRequest {
    std::string owner_appid;
    std::uint64_t owner_session_id = 0;
    std::string url;
    std::int32_t target = 0;
};

// The built-in browser's tabs, as the URL routing opens them (the core's tab exports and the
// user interface's presentation of a tab).
struct BrowserTabOpeners {
    // The built-in browser mini-app's id.
    std::function<std::string()> builtin_browser_app_id;
    // A tab (an aside tab) for the owner showing the URL: its id, or none.
    std::function<std::optional<std::string>(OpenUrlRequest const& request, bool aside)> open_tab;
    // The browser's own self-target link: loads the URL in the active tab; whether it did.
    std::function<bool(std::string const& url)> load_in_active_tab;
    // Shows the tab; whether it is shown.
    std::function<bool(std::string const& tab_id)> present_tab;
};

// The routing of opened URLs. When the build offers a browser, a tab target opens a browser tab
// for its owner (a self target from the browser itself loads in its active tab) and presents it.
// Otherwise, and for an external target, the URL goes to the desktop's default handler: a
// page's own new windows and tab targets only for http and https (other schemes are refused and
// logged).
struct OpenUrlRouter {
    std::function<std::uint32_t()> capabilities;
    // Hands a URL to the desktop; whether it was launched.
    std::function<bool(std::string const&)> open_with_system;
    BrowserTabOpeners tabs;

    bool open(OpenUrlRequest const& request) const;
};

// The tab the last open on the calling thread opened, once; empty when none. Every open starts
// by forgetting the previous one.
std::string take_opened_url_tab_id();

// Whether the text is an absolute URL with a scheme the desktop could be handed.
bool is_absolute_url(std::string_view text);

}
