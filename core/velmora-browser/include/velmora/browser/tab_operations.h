#pragma once

// Opening, presenting, closing, reloading and reopening browser tabs, and the browser-wide
// user-agent override. One opener serves every caller; opening an id that already exists
// navigates that tab instead of making a second one.
//
// The operations reach the browser mini-app and the tabs' web views only through the installed
// BrowserTabEnvironment, never while a registry lock is held.

#include <velmora/browser/automation.h>
#include <velmora/browser/error.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser/types.h>
#include <velmora/webview/error.h>
#include <velmora/webview/platform.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::browser {

// What the tab operations need of the running system.
class BrowserTabEnvironment {
public:
    virtual ~BrowserTabEnvironment() = default;
    // The browser mini-app's current session, starting the mini-app when it does not run.
    virtual std::expected<std::uint64_t, BrowserError> ensure_browser_session() = 0;
    // The current session of a running mini-app; nothing when it does not run.
    virtual std::optional<std::uint64_t> running_app_session(std::string const& app_id) = 0;
    // Requests the tab's web view; returns once the creation is started.
    virtual std::expected<void, BrowserError> create_webview(std::string const& tab_path, std::uint64_t session,
        std::string const& tab_id, std::uint64_t generation, bool ephemeral, UrlCallbackCell url_callback)
        = 0;
    // Loads a URL into the tab's web view (an internal one as a trusted document).
    virtual std::expected<void, BrowserError> load_url(std::string const& tab_path, std::uint64_t session,
        std::uint64_t generation, std::string const& url)
        = 0;
    virtual std::expected<void, BrowserError> reload_webview(std::string const& tab_path, std::uint64_t session) = 0;
    // Releases the page of a removed tab and its web view when that still belongs to the token.
    virtual void release_tab(std::string const& tab_id, std::string const& tab_path, std::uint64_t session,
        std::uint64_t generation)
        = 0;
    virtual void publish_app_event(std::string const& app_id, std::string const& event, std::string const& payload) = 0;
    // Applies the user agent (none: the default) to the tab's web view; nothing when the tab has
    // no web view.
    virtual std::optional<std::expected<void, webview::WebViewError>> set_webview_user_agent(
        std::string const& tab_path, std::uint64_t session, std::optional<std::string> const& user_agent)
        = 0;
};

// The environment the operations use; replaced by a later installation. Without one, every
// operation that needs it fails with a runtime error "the browser is not linked".
void install_browser_tab_environment(std::shared_ptr<BrowserTabEnvironment> environment);
std::shared_ptr<BrowserTabEnvironment> browser_tab_environment();

std::expected<std::string, BrowserError> open(std::string const& url, std::optional<std::string> requested_key);
std::expected<std::string, BrowserError> open_for_app(std::string const& owner_appid, std::uint64_t owner_session,
    std::string const& url, std::optional<std::string> requested_key);
std::expected<std::string, BrowserError> open_internal_browser_tab(std::string const& url,
    std::optional<std::string> requested_key);
std::expected<std::string, BrowserError> open_internal_browser_tab_for_owner(std::string const& owner_appid,
    std::uint64_t owner_session, std::string const& url, std::optional<std::string> requested_key,
    InternalTabOptions flags);
std::expected<std::string, BrowserError> open_internal_browser_tab_with_scope(std::string const& url,
    std::optional<std::string> requested_key, std::optional<TabOwnerScope> scope, InternalTabOptions flags);

std::expected<BrowserTabInfo, BrowserAutomationError> present(std::string const& tab_id);
// Opens and presents the URL, then waits (polling every 50 ms, at most `limit`) until the tab
// shows it in wait form.
std::expected<std::string, BrowserAutomationError> open_and_present(std::string const& url,
    std::optional<std::string> requested_key, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// What open_and_present does after the open: presents the tab and waits until it shows the URL.
std::expected<std::string, BrowserAutomationError> present_when_shown(std::string const& tab_id, std::string const& url,
    std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
std::expected<void, BrowserError> promote_standalone_tab(std::string const& tab_id);
std::vector<std::string> side_panel_tabs_for_url(std::string const& url);

std::expected<void, BrowserError> close(std::string const& tab_id);
std::expected<void, BrowserAutomationError> reload(std::string const& tab_id);

// What an approved call does to a tab itself, with no script in its page: the engine's moves
// through the history, a load of another address into it, and the registry's close and
// activation of it.
enum class TabAct : unsigned char { Reload, Back, Forward, Open, Close, Activate };
// Does the act (Open loads `url`) in the very main-loop turn that finds the tab still the
// opening approved and its view showing the approved document, as the engine reports it then,
// so that no navigation can come between the check and the act. False, having done nothing,
// when either differs or the tab is gone. Called on any thread but the main one; the answer
// comes within 10 s.
std::expected<bool, BrowserAutomationError> act_on_approved_tab(std::string const& tab_id, ApprovedTab const& approved,
    TabAct act, std::string const& url = {});
// The check of act_on_approved_tab for an input the view sends itself (a key, a scroll): it
// holds, on the main thread in the turn that sends the input, while the tab is still the opening
// approved and the document shown is the approved one.
webview::InputGuard approved_input(std::string tab_id, ApprovedTab approved);
std::expected<std::string, BrowserError> reopen_closed(std::optional<std::string> const& closed_id);
std::expected<void, BrowserAutomationError> set_user_agent_override(std::optional<std::string> user_agent);

// Releases a background tab's web view and page while its entry stays; true also for an
// unknown or already discarded tab. InvalidParameter "tab_id must be a valid runtime browser tab
// id", or "cannot discard the active browser tab".
std::expected<void, BrowserError> discard_tab(std::string const& tab_id);
// Gives a discarded tab a new web view (a live tab is only activated); ResourceNotFound "browser
// tab not found" for an unknown one.
std::expected<void, BrowserError> reactivate_tab(std::string const& tab_id);

// The registry's side of the core's browser interface.
class RegistryBrowserTabs final : public BrowserTabs {
public:
    std::expected<std::string, BrowserError> open_internal_browser_tab_with_scope(std::string const& url,
        std::string const& route, std::optional<TabOwnerScope> scope, std::optional<InternalTabOptions> options) override;
    std::optional<BrowserTabInfo> browser_tab_info(std::string const& tab_id) const override;
};

}
