/*
 * Lets commands from outside a page find an app and its pages, run scripts in them and navigate. A
 * selector is resolved in steps: resolve_nyapp gives the app, resolve_page the page, and
 * resolve_webview its web view. page_instance_runtime_info supplies the snapshot from which the
 * page is chosen. Work that may finish later reports through an AutomationDone callback, which is
 * also called directly when an early check fails. wait_page_runtime_ready is different: it blocks
 * its thread and polls.
 */
#include <velmora/nyapp/routes/page_automation.h>

#include "nyapp_scripts.h"
#include "routes/route_support.h"

#include <velmora/app_context/access.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/routes/navigation_routes.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace velmora::nyapp {

namespace {

// Why a page shown by a command has no usable web view: its set-up's own failure when there
// was one.
std::string webview_await_failure(PageWebViewAwait const& outcome)
{
    if (outcome.kind == PageWebViewAwait::Kind::Failed)
        return outcome.message;
    return "webview ready channel closed before result";
}

std::string_view lifecycle_word(PageInstanceLifecycle state)
{
    // Indexed by the enum's numeric value, so the words must stay in the order of the
    // PageInstanceLifecycle members, and a new member needs a word here.
    static constexpr std::string_view words[] = { "created", "mounted", "visible", "hidden", "disposed" };
    return words[static_cast<std::size_t>(state)];
}

std::shared_ptr<pages::Page> page_by_id(NyApp& app, std::string const& id)
{
    return std::dynamic_pointer_cast<pages::Page>(NyApps::get_page_by_instance_id_str(app, id));
}

// No selector, a blank one and "current" in any letter case mean the same, so " Current " selects
// the current app or page too.
bool is_current_word(std::optional<std::string> const& selector)
{
    return !selector || base::trim(*selector).empty() || base::to_ascii_lower(base::trim(*selector)) == "current";
}

// Runs `operation` with the web view of the selected page, or fails with the resolution's text.
template<class T, class Operation>
void with_webview(NyApp& app, std::optional<std::string> const& page, AutomationDone<T> done, Operation operation)
{
    // On failure done is called before this function returns, and operation is not run. On success
    // both run on the calling thread.
    auto view = resolve_webview(app, page);
    if (!view)
        return done(std::unexpected(std::move(view).error()));
    operation(**view, std::move(done));
}

}

NyAppDirectory NyAppDirectory::process_wide()
{
    return {
        .current_app_id = []() -> std::optional<std::string> {
            auto manager = std::dynamic_pointer_cast<NyApps>(runtime_registry::get_nyapps_manager());
            if (!manager)
                return std::nullopt;
            // The last entry of the stack is the current app. No manager or an empty stack gives
            // no id, which lets resolve_nyapp fall back on the home app.
            auto stack = manager->app_stack();
            if (stack.empty())
                return std::nullopt;
            return stack.back();
        },
        .home_app_id = [] { return app_context::home_app_id(); },
        .live = [](std::string const& app_id) { return runtime_registry::try_get(app_id); },
    };
}

std::expected<std::shared_ptr<NyApp>, std::string> resolve_nyapp(
    std::optional<std::string> const& selector, NyAppDirectory const& directory)
{
    std::string id;
    if (is_current_word(selector)) {
        auto current = directory.current_app_id ? directory.current_app_id() : std::nullopt;
        // The home app stands in only when the selector means the current app; an app named by id
        // is looked up as given.
        if (!current && directory.home_app_id)
            current = directory.home_app_id();
        if (!current)
            return std::unexpected(std::string("no current nyapp"));
        id = std::move(*current);
    } else {
        id = std::string(base::trim(*selector));
    }
    // A directory without a live function behaves like one that knows no app, so the caller gets
    // the same error text.
    auto app = directory.live ? directory.live(id) : nullptr;
    if (!app)
        return std::unexpected("nyapp is not active: " + id);
    return app;
}

std::vector<PageInstanceRuntimeInfo> page_instance_runtime_info(NyApp& app)
{
    std::vector<std::shared_ptr<PageInstance>> instances;
    std::deque<std::string> stack;
    std::map<std::string, PageRuntimeRecord> records;
    {
        // The three containers are copied under the state guard, with their own mutexes taken one
        // after another. The calls into pages and the app further down then run with none of these
        // locks held.
        auto guard = app.lock_state();
        auto& state = guard.state;
        {
            std::lock_guard lock(state.page_instances.mutex);
            for (auto const& [id, page] : state.page_instances.value)
                instances.push_back(page);
        }
        {
            std::lock_guard lock(state.page_runtime_records.mutex);
            records = state.page_runtime_records.value;
        }
        std::lock_guard lock(state.page_stack.mutex);
        stack = state.page_stack.value;
    }
    std::map<std::string, std::size_t, std::less<>> positions;
    // Index 0 is the bottom of the stack. Should an id occur twice, the higher position is the one
    // kept.
    for (std::size_t i = 0; i < stack.size(); ++i)
        positions[stack[i]] = i;
    std::vector<PageInstanceRuntimeInfo> out;
    for (auto const& instance : instances) {
        auto const& id = instance->instance_id();
        PageInstanceRuntimeInfo info;
        info.instance_id = id;
        info.path = instance->path();
        auto const page = std::dynamic_pointer_cast<pages::Page>(instance);
        // An instance that is not a pages::Page stays in the list with default automation state.
        if (page)
            info.automation = page->automation_state();
        info.query = info.automation.query;
        info.current = !stack.empty() && stack.back() == id;
        if (auto at = positions.find(id); at != positions.end())
            info.stack_index = at->second;
        auto const record = records.find(id);
        bool const has_record = record != records.end();
        if (has_record) {
            info.owner = record->second.owner;
            info.presentation = record->second.presentation;
            info.name = record->second.page_name;
        }
        // A page without a record, or whose record has no name, is named from its path.
        if (!info.name)
            info.name = pages::page_name_for_resolved_path(app, instance->path());
        // A missing record counts as Created, and Created leads to the last branch, where having a
        // web view decides between "mounted" and "created". A reported onHide outranks the record:
        // a page recorded as Visible whose automation state says onHide is listed as "hidden",
        // unless it is the top of the stack.
        auto const recorded = has_record ? record->second.state : PageInstanceLifecycle::Created;
        // The top of the stack is what the user sees whatever was reported last.
        if (info.current)
            info.lifecycle = "visible";
        else if (recorded == PageInstanceLifecycle::Hidden || info.automation.lifecycle == "onHide")
            info.lifecycle = "hidden";
        else if (recorded != PageInstanceLifecycle::Created)
            info.lifecycle = lifecycle_word(recorded);
        else
            info.lifecycle = instance->has_webview() ? "mounted" : "created";
        out.push_back(std::move(info));
    }
    // Pages on the stack come first, from bottom to top, then the rest by path and instance id.
    // The instance map's own order does not matter, and equal snapshots give equal lists.
    std::ranges::sort(out, [](PageInstanceRuntimeInfo const& a, PageInstanceRuntimeInfo const& b) {
        if (a.stack_index.has_value() != b.stack_index.has_value())
            return a.stack_index.has_value();
        if (a.stack_index && *a.stack_index != *b.stack_index)
            return *a.stack_index < *b.stack_index;
        return std::tie(a.path, a.instance_id) < std::tie(b.path, b.instance_id);
    });
    return out;
}

// Drops the query and the leading slashes but, unlike normalize_tabbar_path, keeps the extension:
// "/pages/a" matches "pages/a", while "pages/a.html" does not.
std::string page_path_key(std::string_view path)
{
    auto key = split_path_query(path).first;
    auto const start = key.find_first_not_of('/');
    return start == std::string::npos ? std::string() : key.substr(start);
}

bool page_paths_match(std::string_view a, std::string_view b) { return page_path_key(a) == page_path_key(b); }

std::optional<std::string> page_name_for_path(NyApp const& app, std::string_view path)
{
    auto config = app.config();
    // The first named page with a matching path wins; pages without a name are passed over and
    // cannot be the answer.
    for (auto const& page : config.config.pages)
        if (!page.name.empty() && page_paths_match(page.path, path))
            return page.name;
    return std::nullopt;
}

std::string unknown_page_name(NyApp const& app, std::string_view name)
{
    std::vector<std::string> names;
    {
        auto config = app.config();
        for (auto const& page : config.config.pages)
            names.push_back(page.name);
    }
    return fmt::format("unknown page name: {} (this session knows: {})", name,
        names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", ")));
}

std::expected<std::shared_ptr<pages::Page>, std::string> resolve_current_page(NyApp& app)
{
    // The snapshot may be out of date by the time the id is looked up, so a page that has gone
    // falls through to pages::current_page, which also supplies the error text.
    for (auto const& info : page_instance_runtime_info(app))
        if (info.current)
            if (auto page = page_by_id(app, info.instance_id))
                return page;
    auto current = pages::current_page(app);
    if (!current)
        return std::unexpected(current.error().to_string());
    auto page = std::dynamic_pointer_cast<pages::Page>(*current);
    if (!page)
        return std::unexpected(std::string("page is not active: current"));
    return page;
}

std::expected<ResolvedPage, std::string> resolve_page(NyApp& app, std::optional<std::string> const& selector)
{
    if (is_current_word(selector)) {
        auto page = VELMORA_TRY(resolve_current_page(app));
        auto name = page_name_for_path(app, page->path());
        return ResolvedPage { std::move(page), std::move(name) };
    }
    auto const wanted = std::string(base::trim(*selector));
    // An instance id is tried before a page name, so a selector that fits both selects the
    // instance.
    if (auto page = page_by_id(app, wanted))
        return ResolvedPage { page, page_name_for_path(app, page->path()) };

    std::optional<std::string> path;
    {
        auto config = app.config();
        path = find_page_path_by_name(config.config, wanted);
    }
    if (!path)
        return std::unexpected(unknown_page_name(app, wanted));

    auto infos = page_instance_runtime_info(app);
    // Several instances may share the configured path, and the steps below choose among them.
    // chosen points into infos, so the vector must not be changed after this.
    std::erase_if(infos, [&](auto const& info) { return !page_paths_match(info.path, *path); });
    PageInstanceRuntimeInfo const* chosen = nullptr;
    for (auto const& info : infos)
        if (info.current) {
            chosen = &info;
            break;
        }
    // With none in front, the instance nearest the top is taken: with stack positions 0 and 2 the
    // one at 2 is chosen.
    if (!chosen)
        for (auto const& info : infos)
            if (info.stack_index && (!chosen || *info.stack_index >= *chosen->stack_index))
                chosen = &info;
    // The last choice in the snapshot is a page off the stack, and it counts only if its web view
    // is attached and ready.
    if (!chosen) {
        // Pairs compare by their first part first, so a visible page beats a mounted one whatever
        // their ids: {true, "a"} ranks above {false, "b"}. Between equals the greater id wins,
        // which makes the choice repeatable.
        auto rank = [](PageInstanceRuntimeInfo const& info) {
            return std::pair { info.lifecycle == "visible", info.instance_id };
        };
        for (auto const& info : infos)
            if (!info.stack_index && info.automation.webview_attached && info.automation.webview_ready
                && (info.lifecycle == "visible" || info.lifecycle == "mounted") && (!chosen || rank(info) > rank(*chosen)))
                chosen = &info;
    }
    // The id is looked up afresh because the snapshot does not keep the page in the app. If that
    // fails, or nothing was chosen, the app is asked for a page by path.
    std::shared_ptr<pages::Page> page = chosen ? page_by_id(app, chosen->instance_id) : nullptr;
    if (!page)
        page = std::dynamic_pointer_cast<pages::Page>(NyApps::get_page(app, *path));
    if (!page)
        return std::unexpected("page is not active: " + wanted);
    return ResolvedPage { std::move(page), wanted };
}

std::expected<std::shared_ptr<webview::WebView>, std::string> resolve_webview(
    NyApp& app, std::optional<std::string> const& selector)
{
    auto resolved = VELMORA_TRY(resolve_page(app, selector));
    auto view = resolved.page->webview();
    if (!view)
        return std::unexpected(std::string("page WebView is not ready"));
    return view;
}

std::expected<std::string, std::string> build_query_script(QueryOptions const& options)
{
    // Writing the selector as JSON quotes and escapes it, so quotes inside it cannot end the
    // literal early. With selector ".item", index 2, all false and no limit, the script calls the
    // page function with (".item", 2, false, null).
    auto const selector = json::write_compact(json::Value(options.selector));
    auto const index = options.index ? json::write_compact(json::Value(*options.index)) : std::string("null");
    auto const limit = options.text_limit ? json::write_compact(json::Value(*options.text_limit)) : std::string("null");
    return fmt::format("return (\n{}\n)({}, {}, {}, {});", js::page_query, selector, index, options.all ? "true" : "false",
        limit);
}

void page_eval(NyApp& app, std::optional<std::string> const& page, std::string const& script, AutomationDone<std::string> done)
{
    // script is captured by reference, which holds because with_webview runs the operation before
    // page_eval returns. It must not be kept in the callback that runs later.
    with_webview(app, page, std::move(done), [&script](webview::WebView& view, AutomationDone<std::string> done) {
        // The pending result is shared with the callback, so it outlives this function and is
        // still there to be taken when it becomes ready.
        auto held = std::make_shared<webview::Async<webview::JsonResult>>(view.eval_js(script));
        auto finish = std::make_shared<AutomationDone<std::string>>(std::move(done));
        held->on_ready([held, finish] {
            // There are two layers to check: an empty take means the web view was destroyed before
            // answering, and an error inside it comes from the evaluation. Only past both is there
            // a value to write out.
            auto result = held->take();
            if (!result)
                return (*finish)(std::unexpected(webview::WebViewScriptError::webview_destroyed().display()));
            if (!*result)
                return (*finish)(std::unexpected(result->error().display()));
            (*finish)(json::write_compact(**result));
        });
    });
}

void page_query(std::optional<std::string> const& app, std::optional<std::string> const& page, QueryOptions const& options,
    AutomationDone<std::string> done, NyAppDirectory const& directory)
{
    auto resolved = resolve_nyapp(app, directory);
    if (!resolved)
        return done(std::unexpected(std::move(resolved).error()));
    auto script = build_query_script(options);
    if (!script)
        return done(std::unexpected(std::move(script).error()));
    page_eval(**resolved, page, *script, std::move(done));
}

void navigate(std::shared_ptr<NyApp> const& app, std::string const& page_name, json::Value const* query,
    pages::NavigationKind kind, bool wait, AutomationDone<ResolvedPage> done)
{
    auto const name = std::string(base::trim(page_name));
    if (name.empty())
        return done(std::unexpected(std::string("page name is required")));
    std::optional<std::string> path;
    {
        auto config = app->config();
        // Only configured page names are accepted here, not paths or instance ids. An unknown name
        // is answered with the list of known ones.
        path = find_page_path_by_name(config.config, name);
    }
    if (!path)
        return done(std::unexpected(unknown_page_name(*app, name)));
    std::string target = *path;
    if (query) {
        auto with_query = append_page_query(target, *query);
        if (!with_query)
            return done(std::unexpected(std::move(with_query).error()));
        target = std::move(*with_query);
    }
    // Applies the same refusal as the redirectTo route, on the target with its query already
    // added; normalizing removes the query again before the comparison.
    if (kind == pages::NavigationKind::RedirectTo)
        if (auto tab_bar = app->get_tabbar())
            for (auto const& item : tab_bar->items)
                if (normalize_tabbar_path(item.page_path) == normalize_tabbar_path(target))
                    return done(std::unexpected(std::string("redirectTo cannot navigate to a tabBar page")));
    if (auto exists = pages::ensure_page_exists(*app, target); !exists)
        return done(std::unexpected(exists.error().to_string()));

    std::shared_ptr<pages::Page> from;
    auto current_path = pages::peek_current_page_path(*app);
    // With no current page there is nothing to move from, so only ReLaunch goes on, and it uses
    // the target page itself as the starting page.
    if (!current_path) {
        if (kind != pages::NavigationKind::ReLaunch)
            return done(std::unexpected(std::string("no current page")));
        from = pages::get_or_create_page(app, target);
    } else {
        from = std::dynamic_pointer_cast<pages::Page>(NyApps::get_page(*app, *current_path));
        if (!from)
            return done(std::unexpected(std::string("current page not found")));
    }
    auto shown = pages::navigate_to_url(app, *from, target, kind);
    if (!shown)
        return done(std::unexpected(shown.error().to_string()));
    ResolvedPage answer { *shown, page_name_for_path(*app, (*shown)->path()) };
    if (!wait)
        return done(std::move(answer));
    // Copied first because the next line moves answer into the callback, and on_webview_ready
    // still has to be called on the page.
    auto page = answer.page;
    page->on_webview_ready([answer = std::move(answer), done = std::move(done)](PageWebViewAwait outcome) mutable {
        if (!outcome.is_ready())
            return done(std::unexpected(webview_await_failure(outcome)));
        done(std::move(answer));
    });
}

void navigate_back(std::shared_ptr<NyApp> const& app, std::uint32_t delta, bool wait, AutomationDone<ResolvedPage> done)
{
    if (auto current = pages::current_page(*app); !current)
        return done(std::unexpected(current.error().to_string()));
    if (auto went = pages::navigate_back(app, delta); !went)
        return done(std::unexpected(went.error().to_string()));
    // Resolved after the move, so the answer describes the page that is now in front. If none can
    // be resolved, that error is reported although the move has been made.
    auto shown = resolve_page(*app, std::nullopt);
    if (!shown || !wait)
        return done(std::move(shown));
    // The page pointer is kept apart for the same reason as in navigate: shown is moved into the
    // callback on the next line.
    auto page = shown->page;
    page->on_webview_ready([shown = std::move(*shown), done = std::move(done)](PageWebViewAwait outcome) mutable {
        if (!outcome.is_ready())
            return done(std::unexpected(webview_await_failure(outcome)));
        done(std::move(shown));
    });
}

std::expected<void, std::string> wait_page_runtime_ready(NyApp& app, pages::Page const& page, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps the deadline fixed when the system time is changed.
    auto const deadline = Clock::now() + timeout;
    for (;;) {
        // The order of the tests decides the answer when several hold: a web view error comes
        // before ready, ready before disposal, and disposal before the timeout. Since the state is
        // read before the clock, a timeout of zero still finds a page that is already ready.
        auto const state = page.automation_state();
        if (state.webview_error)
            return std::unexpected("page WebView failed before runtime became ready: " + *state.webview_error);
        if (state.ready)
            return {};
        // The caller's reference does not show whether the app still knows the page, so the id is
        // looked up in each round; a disposed page ends the wait early.
        if (!page_by_id(app, page.instance_id()))
            return std::unexpected(fmt::format(
                "page instance {} ({}) was disposed before runtime became ready; current page is {}", page.instance_id(),
                page.path(), pages::peek_current_page_path(app).value_or("none")));
        auto const now = Clock::now();
        if (now >= deadline)
            return std::unexpected(
                fmt::format("timed out after {}ms waiting for page {} to become ready", timeout.count(), page.instance_id()));
        // Pauses for 50 ms or for what is left, whichever is shorter: a timeout of 120 ms gives
        // pauses of about 50, 50 and 20. A false result ends the wait, so a quitting application
        // is not held up until the deadline.
        if (!base::pause_unless_host_shuts_down(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now)))
            return std::unexpected(std::string("the application is quitting"));
    }
}

}
