#pragma once

// The fronts an embedding host (a runner, which shows mini-apps in its own windows) uses to
// reach the core and the bookkeeping. Identifiers are trimmed; an id that is empty after
// trimming never reaches the core. Main thread only.

#include <velmora/bridge/chrome_exports.h>
#include <velmora/ui/nyapp/chrome/more_actions.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::runner {

// Records a session for an app (0 is ignored) or forgets it.
void set_session_id(std::string const& app_id, std::uint64_t session_id);
void remove_session_id(std::string const& app_id);

// The mini-app's more-actions snapshot.
MoreActionSnapshot more_actions(std::string_view app_id);

// Applies a user-agent text to the core (none clears it) and, once the core took it, to the web
// surfaces the user interface made itself; the core's answer.
bool configure_user_agent_override(std::optional<std::string> const& user_agent, bool reload_existing);
// Where the user interface's own web surfaces take the runner's user agent.
void set_surface_user_agent_handler(std::function<void(std::optional<std::string> const&, bool reload_existing)> handler);

// Asks the core to send the mini-app's host chrome again; false when it is not running.
bool republish(std::string_view app_id);

// The mini-app's tab bar, none when the core has none.
std::optional<bridge::TabBar> tab_bar(std::string_view app_id);

// The navigation bar state of a page.
bridge::NavigationBarState navigation_bar_state(std::string_view app_id, std::string_view path);

// Tells the core to simulate a mobile or a desktop host and whether it is a pad; pull-down
// refresh then slides a phone's pages down, or shows the desktop's bar.
void set_simulated_host_class(bool mobile, bool pad);

// The built-in browser mini-app's id.
std::string builtin_browser_app_id();
// Opens a browser tab owned by a mini-app session (an aside tab when `aside`), or by no one; the
// new tab's id, none when the core opened none.
std::optional<std::string> open_browser_tab(
    std::string const& owner_app_id, std::uint64_t owner_session_id, std::string const& url, bool aside);
std::optional<std::string> open_browser_tab(std::string const& url);
// False for a blank id, which never reaches the core.
bool browser_tab_is_aside(std::string_view tab_id);
bool close_browser_tab(std::string_view tab_id);
bool navigate_browser_tab(std::string_view tab_id, std::string const& url);
// The main browser tabs' ids.
std::vector<std::string> browser_tab_ids();
// The current main tab's id; empty for none.
std::string browser_current_tab_id();
// A tab id the core answered, trimmed; none when it answered nothing or only blanks.
std::optional<std::string> answered_tab_id(std::optional<std::string> const& answer);

// White space trimmed from both ends.
std::string trimmed_id(std::string_view id);

}
