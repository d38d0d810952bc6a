#pragma once

// The page host of an app: its page stack (ten deep, bottom first, current page on top), the
// reuse-or-create rules that turn a route into a live page, navigation between pages, and the
// lifecycle manager's page services built on them.

#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::nyapp {
class NyApp;
class PageInstance;
struct ResolvedRoute;
}

namespace velmora::nyapp::pages {

class Page;
// Told once that a held onLoad became due, or why it never will (`Page::hold_load`).
using LoadOutcome = std::expected<std::shared_ptr<Page>, std::string>;
using LoadDue = std::move_only_function<void(LoadOutcome const&)>;

// The query text of a route (none: no query) as the JSON object a page receives with onLoad,
// keys and values percent-decoded.
std::string query_object(std::optional<std::string> const& query);

// Stack.
std::expected<void, NyAppError> push_to_page_stack(NyApp& app, PageInstance const& page);
std::shared_ptr<PageInstance> pop_from_page_stack(NyApp& app);
void clear_page_stack(NyApp& app);
std::size_t get_page_stack_size(NyApp& app);
// Live pages of the stacked ids, bottom to top; ids without a live page are left out.
std::vector<std::shared_ptr<PageInstance>> get_page_stack_pages(NyApp& app);
// "No current page" / "Current page instance not found: <id>" (web view errors).
std::expected<std::shared_ptr<PageInstance>, NyAppError> current_page(NyApp& app);
std::optional<std::string> peek_current_page_path(NyApp& app);
// The web view tag of the app's current page, to which the app's native dialogs (pickers,
// imports, browser views made for it) are attached; none without a current page.
std::optional<std::string> dialog_owner(NyApp& app);

// The page serving a route (a page path with an optional query): a stacked page of that
// path from the top down, else the pinned page, else the most recently active live page of
// that path; otherwise a new page is made, registered and started. Its query is replaced by
// the route's.
std::shared_ptr<Page> get_or_create_page(std::shared_ptr<NyApp> const& app, std::string const& url);
// For a new navigation entry: a pinned page of the path, else the most recently active
// unstacked live page of the path, else a new page.
std::shared_ptr<Page> create_page_for_entry(std::shared_ptr<NyApp> const& app, std::string const& url);

enum class NavigationKind : std::uint8_t { ReLaunch = 0, NavigateTo = 1, NavigateBack = 2, RedirectTo = 3, SwitchTab = 4 };

// Whether a new stack entry for `url` may be opened. A route that does not resolve is let
// through (the navigation reports it). With `check_stack`: the pinned page of the route
// already on the stack fails first ("duplicate_route"), then a full stack ("stack_full"); both
// as the script error E_INVALID_ARG with bizCode 1002 and the reason, operation and target.
std::expected<void, NyAppError> validate_navigation_entry(NyApp& app, std::string const& url, bool check_stack);
// The navigateTo route's own rule, stricter than the stack operation's: any page of the route
// on the stack, pinned or not, refuses the entry ("duplicate_route", as above).
std::expected<void, NyAppError> refuse_route_on_stack(NyApp& app, std::string const& url);
// Takes the pages `ids` out of the stack and the app's tables (live pages, dispose timers,
// runtime records, pins) and ends their page services; their view calls are cancelled. No
// lifecycle event is sent and their web views are left to the caller. The number of pages the
// app still listed and that were taken out.
std::size_t remove_pages(std::shared_ptr<NyApp> const& app, std::vector<std::string> const& ids);

// Moves the app from `from` (its current page) to the page of `url`. Pages that leave the
// stack get onUnload and are reset by the app a little later unless they come back first.
// With `load_due`, the target's onLoad is held back until its holder releases it
// (`Page::hold_load`); a failed navigation leaves no hold behind.
std::expected<std::shared_ptr<Page>, NyAppError> navigate_to_url(std::shared_ptr<NyApp> const& app, Page& from,
    std::string const& url, NavigationKind kind, LoadDue load_due = {});
// The navigation bar buttons of `page` for the app's stack: back once two pages are stacked;
// home on a lone page that is neither a tab page nor the app's initial route.
void apply_stack_navigation_chrome(NyApp& app, Page& page);
// Pops `delta` pages (never the bottom one; each popped page loses its leave guard, gets
// onUnload and is reset later) and shows the new current page.
std::expected<void, NyAppError> navigate_back(std::shared_ptr<NyApp> const& app, std::uint32_t delta);

// Disposal, eviction and the web view budget.

// "user", "programmatic", "owner_closed", "app_closed", "reclaimed"; "unknown" for none.
std::string_view close_reason_text(std::optional<PageCloseReason> reason);
// Ends one page instance: onHide (when `send_hide`) and onUnload, its web view detached and
// destroyed, its view calls cancelled, its tables cleaned and its page service ended.
// "page instance id: <id>" (not found) when the app has no such live instance.
std::expected<void, NyAppError> dispose_page_instance(std::shared_ptr<NyApp> const& app, std::string const& instance_id,
    std::optional<PageCloseReason> reason, bool send_hide);
// Above 10 live non-isolated instances (plus the tab bar's items), drops the one active
// longest ago that is neither stacked nor pinned. At most one per call.
void evict_inactive_pages_if_needed(std::shared_ptr<NyApp> const& app);
// How many page web views the machine keeps: 8 without a memory figure, 4 below 5 GiB, else
// one per whole GiB up to 16.
std::uint32_t page_webview_budget(std::optional<std::uint64_t> physical_memory_bytes);
// The budget now: the machine's memory once the platform is installed, else the fixed 8.
std::uint32_t current_page_webview_budget();
// Discards the web views of hidden tab pages of background apps, oldest first, beyond the
// budget or idle for ten minutes; the pages stay and get a web view again when shown.
void enforce_page_webview_budget();
// Reloads the documents of pages whose renderer ended, when the app is in the foreground.
void recover_terminated_renderers(std::shared_ptr<NyApp> const& app);

// The lifecycle manager's page services over real pages.
std::shared_ptr<PageServices> make_page_services();


// Who a page opened for a session belongs to: another page (then the new page is isolated,
// shown in a surface of its own and never stacked), a scene, or the host when neither is set.
struct PageOwner {
    std::optional<std::string> page_instance_id;
    std::optional<std::string> scene;
};

// A page a caller asks for: a page path (blank: the app's initial route) or the name of a
// page entry of the manifest.
struct PageTarget {
    enum class Kind : std::uint8_t { Path, Name };
    Kind kind = Kind::Path;
    std::string text;
};

// A query beside a target: a query text (leading "?" ignored) or pairs of text keys and
// values, appended in key order.
struct PageQueryInput {
    std::variant<std::string, std::map<std::string, std::string>> value;
    // A JSON object's members as pairs (texts as they are, other values as their JSON text);
    // InvalidParameter for anything that is not an object.
    static std::expected<PageQueryInput, NyAppError> from_json_object(std::string_view json_text);
};

// The target's address with its query: names resolved through the manifest ("page name: <n>"
// not found), pairs percent-encoded byte by byte (everything but letters, digits and "-._~"),
// the query joined with "?" or "&". InvalidParameter "page target path must not be empty"
// when neither the target nor the app names a page.
std::expected<std::string, NyAppError> build_page_target_url(
    NyApp const& app, PageTarget const& target, std::optional<PageQueryInput> const& query);

// Whether a page of the app's manifest, or of a plugin the app declares, serves the route:
// ResourceNotFound with the page path, or "plugin/<name>/<path>", otherwise. A plugin page
// is looked up in the plugin's configured pages, else in its installed manifest's; a plugin
// with neither list serves any page.
std::expected<void, NyAppError> ensure_resolved_route_exists(NyApp const& app, ResolvedRoute const& route);
// Whether a route (a page path with an optional query) names a page the app has: the error of
// resolving it, or of the check above. Creates nothing.
std::expected<void, NyAppError> ensure_page_exists(NyApp const& app, std::string_view url);
// The configured name of the first manifest entry of the path that has one (leading "/"
// and the entry's own query ignored).
std::optional<std::string> page_name_for_resolved_path(NyApp const& app, std::string_view path);
// Whether an entry of a plugin's page map (name -> path) matches the page asked for: its name
// or path equals `candidate`, or equals `route_path` (leading "/" ignored on the asked side).
bool plugin_page_map_contains(
    std::map<std::string, std::string> const& pages, std::string_view candidate, std::string_view route_path);

// What a page created for an opened session reports.
struct CreatedPageInstance {
    std::string instance_id;
    std::string app_id;
    std::string path;
    std::optional<std::string> query;
};

// The presentation the user interface names by number: 1 a panel, 3 an overlay, anything else
// a window.
PagePresentation presentation_from_code(std::uint8_t code);

// The page instance the user interface (or a surface) asks for. The route is resolved and
// checked first. A page owned by another page is isolated: registered and started on its own,
// neither stacked nor pinned, and nothing else happens. Any other owner activates the session
// on the way (shown app, app stack, first page and tab pages, launch and show events,
// last-open time, the home app's update checks, a deferred restart, the web view budget).
// The instance's runtime record keeps the owner, the page, `presentation` and
// `release_delay` (how long it may stay hidden before it is disposed). Fails with the route's
// error, or "failed to open page instance for current session" once the session is cancelled.
std::expected<CreatedPageInstance, NyAppError> create_page_instance(std::shared_ptr<NyApp> const& app,
    PageOwner const& owner, PageTarget const& target, std::optional<PageQueryInput> const& query,
    PagePresentation presentation = PagePresentation::Window,
    std::optional<std::chrono::nanoseconds> release_delay = std::nullopt);
// A path target with an optional query text, presented as a window with no release delay.
inline std::expected<CreatedPageInstance, NyAppError> create_page_instance(std::shared_ptr<NyApp> const& app,
    PageOwner const& owner, std::string const& target, std::optional<std::string> const& query)
{
    return create_page_instance(app, owner, PageTarget { PageTarget::Kind::Path, target },
        query ? std::optional(PageQueryInput { *query }) : std::nullopt);
}

// The class of host the pages simulate (tab pages created ahead differ), and whether the
// simulated mobile host is a pad. Default: desktop.
struct SimulatedHost {
    HostClass host_class = HostClass::Desktop;
    bool pad = false;
};
void install_simulated_host_source(std::function<SimulatedHost()> source);
SimulatedHost simulated_host();

// The paths of the tab pages an app's first activation creates ahead: on desktop the selected
// item (else the first) that shows there; on a mobile host the items shown there, all of them
// when at most 5 (10 on a pad), else the first 4 (9).
std::vector<std::string> tab_pages_to_precreate(TabBar const& tab_bar, SimulatedHost host);

}
