/*
 * Forwards session, tab bar, navigation and browser tab requests to the bridge and to the shared
 * NyAppCore. Tab and app ids that come in as string views are trimmed on the way, and where the
 * return type has an answer for "nothing", a blank id gets it without a bridge call. The one piece
 * of state kept here is the user agent handler: it has to be installed before an override is
 * configured, or the surfaces are not told of that override.
 */
#include <velmora/ui/nyapp/sessions/runner.h>

#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/webview_exports.h>
#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>


namespace velmora::ui::runner {

// Narrows the view from both ends and copies once, so blanks inside stay: " a b\n" gives "a b".
// The six blanks are fixed, so the locale has no say, and text made only of blanks gives an empty
// string.
std::string trimmed_id(std::string_view id)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!id.empty() && blank(id.front()))
        id.remove_prefix(1);
    while (!id.empty() && blank(id.back()))
        id.remove_suffix(1);
    return std::string(id);
}

void set_session_id(std::string const& app_id, std::uint64_t session_id)
{
    NyAppCore::shared().set_session_id(app_id, session_id);
}

void remove_session_id(std::string const& app_id)
{
    NyAppCore::shared().remove_session_id(app_id);
}

MoreActionSnapshot more_actions(std::string_view app_id)
{
    return MoreActionSnapshot::load(app_id);
}

namespace {

// A static inside the function is built on first use, so it is ready whatever order other globals
// start in. It begins as an empty function, which the caller has to test.
std::function<void(std::optional<std::string> const&, bool)>& surface_user_agent_handler()
{
    static std::function<void(std::optional<std::string> const&, bool)> handler;
    return handler;
}

}

void set_surface_user_agent_handler(std::function<void(std::optional<std::string> const&, bool reload_existing)> handler)
{
    surface_user_agent_handler() = std::move(handler);
}

// A missing user agent goes to the bridge as true plus an empty text, while a present but empty
// one goes as false plus the same text, so the two stay distinct.
bool configure_user_agent_override(std::optional<std::string> const& user_agent, bool reload_existing)
{
    // The core checks the text (no header break, not blank); the surfaces take only what it
    // took, so they never send a header the core refused.
    if (!bridge::configure_apple_user_agent_override(!user_agent, user_agent.value_or(""), reload_existing))
        return false;
    // The result tells only whether the bridge took the override; with no handler installed it is
    // still true.
    if (auto const& handler = surface_user_agent_handler())
        handler(user_agent, reload_existing);
    return true;
}

bool republish(std::string_view app_id)
{
    auto id = trimmed_id(app_id);
    return !id.empty() && bridge::sync_nyapp_host_ui(id);
}

std::optional<bridge::TabBar> tab_bar(std::string_view app_id)
{
    auto id = trimmed_id(app_id);
    if (id.empty())
        return std::nullopt;
    return bridge::get_tab_bar(id);
}

bridge::NavigationBarState navigation_bar_state(std::string_view app_id, std::string_view path)
{
    // A blank id is passed on as an empty string, because this return type has no empty answer as
    // tab_bar has.
    return bridge::get_navigation_bar_state(trimmed_id(app_id), path);
}

void set_simulated_host_class(bool mobile, bool pad)
{
    bridge::set_simulated_host_class(mobile);
    bridge::set_pad(pad);
    // A simulated phone pulls its pages down as a phone does.
    nyapp::set_presents_mobile(mobile);
}

std::string builtin_browser_app_id() { return bridge::get_builtin_browser_app_id(); }

// Folds the two forms of "no tab", a missing answer and a blank one, into nullopt; " 7 " comes
// back as "7".
std::optional<std::string> answered_tab_id(std::optional<std::string> const& answer)
{
    if (!answer)
        return std::nullopt;
    auto id = trimmed_id(*answer);
    return id.empty() ? std::nullopt : std::optional(std::move(id));
}

std::optional<std::string> open_browser_tab(
    std::string const& owner_app_id, std::uint64_t owner_session_id, std::string const& url, bool aside)
{
    // The owner's ids go on as given; only the answered tab id is trimmed.
    return answered_tab_id(aside ? bridge::open_aside_browser_tab(owner_app_id, owner_session_id, url)
                                 : bridge::open_browser_tab(owner_app_id, owner_session_id, url));
}

std::optional<std::string> open_browser_tab(std::string const& url) { return answered_tab_id(bridge::open_unowned_browser_tab(url)); }

bool browser_tab_is_aside(std::string_view tab_id)
{
    auto id = trimmed_id(tab_id);
    // The blank test runs first and cuts the call short, so false means either a blank id or a no
    // from the bridge.
    return !id.empty() && bridge::browser_tab_is_aside(id);
}

bool close_browser_tab(std::string_view tab_id)
{
    auto id = trimmed_id(tab_id);
    return !id.empty() && bridge::browser_tab_close(id);
}

bool navigate_browser_tab(std::string_view tab_id, std::string const& url)
{
    auto id = trimmed_id(tab_id);
    return !id.empty() && bridge::browser_tab_navigate(id, url);
}

std::vector<std::string> browser_tab_ids() { return bridge::browser_tab_ids(); }

std::string browser_current_tab_id() { return trimmed_id(bridge::browser_current_tab_id()); }

}
