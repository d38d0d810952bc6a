#pragma once

// Browser automation at the level of a whole tab: which tab automation acts on, a tab's web
// view and URL, scripts evaluated in the page, the element query, the wait engine, scrolling
// and the tab's cookies. Every function names its tab by runtime id.
//
// The functions block their caller until the web view answers (waits poll with timer sleeps
// under the caller's time-out), so they run on a worker thread such as a control connection's,
// never on the main thread, which does the web view work they wait for.

#include <velmora/browser/types.h>
#include <velmora/json/value.h>
#include <velmora/webview/cookies.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webview {
class WebView;
}

namespace velmora::browser {

// The explicit automation tab while it exists, else the active main-browser tab, else the first
// tab; none when there are no tabs.
std::optional<BrowserTabInfo> automation_current_tab();

namespace automation {

template<class T>
using Result = std::expected<T, BrowserAutomationError>;

// What a tab's top document reports about itself.
struct BrowserDocument {
    std::string ready_state;
    std::optional<std::string> url;
    bool parsed() const { return ready_state == "interactive" || ready_state == "complete"; }
};

Result<std::shared_ptr<webview::WebView>> browser_tab_webview(std::string const& tab_id);
// The same only while the tab is still the opening `opening` (BrowserTabInfo::instance), read
// after the view was found, so that the view is that opening's own: a tab closed and opened
// again under its id fails "stale". Any opening for none.
Result<std::shared_ptr<webview::WebView>> browser_tab_webview(std::string const& tab_id, std::optional<std::uint64_t> opening);
// Fails "stale" unless the tab is still the opening `opening` (any opening for none).
Result<void> still_opening(std::string const& tab_id, std::optional<std::uint64_t> opening);
// The recorded URL (current, else pending).
Result<std::optional<std::string>> browser_tab_current_url(std::string const& tab_id);
// The web view's live URL, the tab's record left as it is; the recorded URL when the view has none.
Result<std::optional<std::string>> browser_live_current_url(std::string const& tab_id);
// The script's value in the page's own script world, a promise awaited; sent only to the view of
// the tab's opening `opening` when one is given.
Result<json::Value> browser_evaluate_javascript(
    std::string const& tab_id, std::string const& script, std::optional<std::uint64_t> opening = std::nullopt);
// The same in the automation's private script world, which the page's scripts cannot reach.
Result<json::Value> browser_evaluate_in_automation_world(
    std::string const& tab_id, std::string const& script, std::optional<std::uint64_t> opening = std::nullopt);
// The same, or nothing when the page gave no answer by `deadline` (a page busy in a loop).
Result<std::optional<json::Value>> browser_evaluate_in_automation_world_until(std::string const& tab_id, std::string const& script,
    std::chrono::steady_clock::time_point deadline, std::optional<std::uint64_t> opening = std::nullopt);
Result<BrowserDocument> browser_document(std::string const& tab_id);
// Text and value cut at `max_text` UTF-16 code units; none means no limit.
Result<BrowserElementInfo> browser_query_with_max_text(std::string const& tab_id, std::string const& selector,
    std::optional<std::uint64_t> max_text);
Result<BrowserElementInfo> browser_query(std::string const& tab_id, std::string const& selector);
// Checks the condition every 50 ms until it holds; "timed out after {}ms waiting for {}" after
// the time-out (a zero time-out still checks once).
Result<BrowserWaitResult> browser_wait(std::string const& tab_id, BrowserWaitCondition const& condition,
    std::chrono::milliseconds timeout);
// The same wait holding no thread while it waits: its looks are answers the web view owes it
// and its pauses timers. `done` is called once, on a host worker (or on this thread when the
// tab is not found); the caller may be any thread, the main thread too.
using WaitDone = std::move_only_function<void(Result<BrowserWaitResult>)>;
void browser_wait_async(std::string const& tab_id, BrowserWaitCondition const& condition, std::chrono::milliseconds timeout,
    WaitDone done);
// Waits, holding no thread, until the document leaves the URL it shows when the call begins.
void wait_for_navigation_async(std::string const& tab_id, bool complete, std::chrono::milliseconds timeout, WaitDone done);
// Holds this thread (never the main thread) until the wait that `start` begins ends: as long as
// the wait itself may take, and no longer once the application quits.
Result<BrowserWaitResult> block_on_wait(std::chrono::milliseconds timeout, std::move_only_function<void(WaitDone)> start);
// The condition's words in a time-out message ("selector visible #x", "navigation", ...).
std::string condition_description(BrowserWaitCondition const& condition);
// Asks the native input host (when one is registered and the tab is not standalone) to ready
// the tab, up to 10 times 50 ms apart.
Result<void> prepare_browser_tab_for_input(std::string const& tab_id);

// The script world the page script and the automation's own evaluations run in.
inline constexpr std::string_view AUTOMATION_WORLD = "velmora-automation";

}

using automation::Result;

// The document a person approved a script on: its origin, or its whole URL for a page with no
// origin of its own; neither when the script may run on any.
struct ApprovedDocument {
    std::optional<std::string> origin;
    std::optional<std::string> url;
};
// The tab a call was approved on: its opening (none: any), and the document it showed.
struct ApprovedTab {
    std::optional<std::uint64_t> instance;
    ApprovedDocument document;
};
// What an approved call's "expect" names: the document's "origin", or its "url" for a page with
// no origin of its own; with the tab's opening ("instance"), the tab. No tab for a call that
// needed no approval (no "expect").
ApprovedDocument approved_document(json::Value const& expect);
std::optional<ApprovedTab> approved_tab(json::Value const& expect);
// The opening of the tab that "expect" names ("instance"); none for a call that needed no
// approval.
std::optional<std::uint64_t> approved_opening(json::Value const& expect);
// What a script's failure says when it did not run because the tab showed another document.
inline constexpr std::string_view ELSEWHERE_MARK = "velmora: not the approved document";

// The script, read as eval reads it, behind the page's check that it shows the approved
// document: the check runs before any of the script, in the same evaluation, and fails it with
// ELSEWHERE_MARK on another document. The script as it is when no document is approved.
std::string approved_script(std::string const& script, ApprovedDocument const& approved);

Result<std::optional<std::string>> current_url(std::string const& tab_id);
// With an approved document, the page checks that it shows it in the same turn that runs the
// script, before any of the script runs; otherwise the script fails with ELSEWHERE_MARK. With an
// approved opening of the tab, the script goes only to that opening's view, else fails "stale".
Result<json::Value> evaluate_javascript(std::string const& tab_id, std::string const& script, ApprovedDocument const& approved = {},
    std::optional<std::uint64_t> opening = std::nullopt);
Result<BrowserElementInfo> query_with_max_text(std::string const& tab_id, std::string const& selector,
    std::optional<std::uint64_t> max_text);
Result<BrowserWaitResult> wait(std::string const& tab_id, BrowserWaitCondition const& condition,
    std::chrono::milliseconds timeout);
Result<BrowserWaitResult> wait_for_url(std::string const& tab_id, std::string const& url, std::chrono::milliseconds timeout);
Result<BrowserWaitResult> wait_for_url_contains(std::string const& tab_id, std::string const& text,
    std::chrono::milliseconds timeout);
// Waits until the document leaves the URL it shows when the call begins.
Result<BrowserWaitResult> wait_for_navigation(std::string const& tab_id, bool complete, std::chrono::milliseconds timeout);
// Scrolls the tab's web view by trusted input.
// Scrolls by the delta. Approved, the scroll is sent only in the main-loop turn that finds the
// tab still the opening approved and its view showing the approved document; false, having
// sent nothing, when either differs. A view with no window refuses an approved scroll.
Result<bool> scroll(std::string const& tab_id, double dx, double dy, std::optional<ApprovedTab> const& approved = std::nullopt);

// Cookies of the tab's web view store.
Result<std::vector<webview::WebViewCookie>> list_all_cookies(std::string const& tab_id);
// Only those a request to the tab's live URL would carry.
Result<std::vector<webview::WebViewCookie>> list_cookies(std::string const& tab_id);
// Whether the cookie goes with a request to `url`; every cookie does when the URL has no host.
bool cookie_matches_url(webview::WebViewCookie const& cookie, std::optional<std::string> const& url);
Result<void> set_cookie(std::string const& tab_id, webview::WebViewCookieSetRequest request);
Result<void> delete_cookie(std::string const& tab_id, std::string const& name, std::string const& domain,
    std::string const& path);
Result<void> clear_cookies(std::string const& tab_id);

}
