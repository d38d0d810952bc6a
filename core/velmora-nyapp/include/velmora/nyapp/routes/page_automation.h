#pragma once

// The shared layer of the developer tools and control commands that drive the pages of running
// mini-apps from outside: resolving an app and one of its pages from the loose selectors a user
// types, the element query, script evaluation, trusted input, navigation and the wait for a
// page's runtime. Every failure is an error text; the caller turns it into its own reply.

#include <velmora/json/value.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::webview {
class WebView;
}


namespace velmora::nyapp {

class NyApp;
class PageInstance;

namespace pages {
class Page;
}

// How the running apps are found; the running runtime's by default.
struct NyAppDirectory {
    std::function<std::optional<std::string>()> current_app_id; // the app on top of the app stack
    std::function<std::optional<std::string>()> home_app_id;
    std::function<std::shared_ptr<NyApp>(std::string const& app_id)> live;
    static NyAppDirectory process_wide();
};

// Absent, blank or "current" (any case): the current app, else the Home app ("no current
// nyapp" without either); otherwise the app id. The app must be running ("nyapp is not
// active: {id}").
std::expected<std::shared_ptr<NyApp>, std::string> resolve_nyapp(
    std::optional<std::string> const& selector, NyAppDirectory const& directory = NyAppDirectory::process_wide());

// One live page instance of an app as control and automation see it.
struct PageInstanceRuntimeInfo {
    std::optional<std::size_t> stack_index; // 0 at the bottom; none off the stack
    PageRecordOwner owner;                  // the host when the instance has no record
    std::string instance_id;
    std::string path;
    std::string lifecycle; // "created", "mounted", "visible", "hidden", "disposed"
    std::optional<std::string> name;
    pages::PageAutomationState automation;
    std::string query = "{}"; // JSON object text
    bool current = false;
    PagePresentation presentation = PagePresentation::Window;
};
// Every live instance of the app: the stacked ones bottom to top, then the others by path and
// id. Never fails; locks that cannot be read shrink what it reports.
std::vector<PageInstanceRuntimeInfo> page_instance_runtime_info(NyApp& app);

// A path without query and leading "/"; two paths match when their keys are equal.
std::string page_path_key(std::string_view path);
bool page_paths_match(std::string_view a, std::string_view b);
std::optional<std::string> page_name_for_path(NyApp const& app, std::string_view path);
std::string unknown_page_name(NyApp const& app, std::string_view name);

struct ResolvedPage {
    std::shared_ptr<pages::Page> page;
    std::optional<std::string> name;
};
std::expected<std::shared_ptr<pages::Page>, std::string> resolve_current_page(NyApp& app);
// Absent, blank or "current": the current page; an instance id of the app; or a configured
// page name (its live page, the current one first, then the highest on the stack, then a
// ready page off the stack).
std::expected<ResolvedPage, std::string> resolve_page(NyApp& app, std::optional<std::string> const& selector);
std::expected<std::shared_ptr<webview::WebView>, std::string> resolve_webview(
    NyApp& app, std::optional<std::string> const& selector);

struct QueryOptions {
    std::string selector;
    std::optional<std::uint64_t> index;
    bool all = false;
    std::optional<std::uint64_t> text_limit;
};
std::expected<std::string, std::string> build_query_script(QueryOptions const& options);

// The asynchronous operations call `done` once, on any thread.
template<class T>
using AutomationDone = std::move_only_function<void(std::expected<T, std::string>)>;

// The script's result as JSON text.
void page_eval(NyApp& app, std::optional<std::string> const& page, std::string const& script, AutomationDone<std::string> done);
void page_query(std::optional<std::string> const& app, std::optional<std::string> const& page, QueryOptions const& options,
    AutomationDone<std::string> done, NyAppDirectory const& directory = NyAppDirectory::process_wide());

// Moves the app to the named page (a redirect never to a tab page) and, when asked, waits for
// its web view; answers the page and its configured name.
void navigate(std::shared_ptr<NyApp> const& app, std::string const& page_name, json::Value const* query,
    pages::NavigationKind kind, bool wait, AutomationDone<ResolvedPage> done);
// Goes back `delta` pages from the current page (no further than the bottom one) and, when
// asked, waits for the web view of the page then current; answers that page and its name.
void navigate_back(std::shared_ptr<NyApp> const& app, std::uint32_t delta, bool wait, AutomationDone<ResolvedPage> done);

// Polls the page's automation state every 50 ms until it is ready, fails, goes away or the
// time runs out. Blocks the calling thread.
std::expected<void, std::string> wait_page_runtime_ready(NyApp& app, pages::Page const& page, std::chrono::milliseconds timeout);

}
