#include <velmora/nyapp/pages/page_host.h>

#include <velmora/base/text/strings.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>
#include <velmora/webview/webview.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace velmora::nyapp::pages {

namespace {

constexpr std::size_t CAPACITY = NyAppState::PAGE_STACK_CAPACITY;

std::shared_ptr<LogicWorkerPool> pool_of(NyApp const& app)
{
    return std::dynamic_pointer_cast<LogicWorkerPool>(app.workers());
}

void app_log(log::LogLevel level, NyApp const& app, std::string text)
{
    log::new_log_message(log::LogTag::Native, std::move(text)).with_level(level).with_appid(app.appid());
}

}

static std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int const high = text[i] == '%' && i + 2 < text.size() ? base::hex_digit_value(text[i + 1]) : -1;
        int const low = high >= 0 ? base::hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string query_object(std::optional<std::string> const& query)
{
    nlohmann::json object = nlohmann::json::object();
    if (query) {
        std::string_view rest = *query;
        while (!rest.empty()) {
            auto amp = rest.find('&');
            auto pair = rest.substr(0, amp);
            rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
            if (pair.empty())
                continue;
            auto eq = pair.find('=');
            auto key = percent_decode(pair.substr(0, eq));
            auto value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
            object[key] = value;
        }
    }
    return object.dump();
}

namespace {

// The page's query object text as the value a route is built from.
json::Value query_value(std::string const& text)
{
    auto value = velmora::json::parse_lenient<json::Value>(text);
    return value.is_object() ? value : json::Value::object();
}

struct Route {
    std::string path;
    std::optional<std::string> query;
};

Route resolve_entry_route(NyApp const& app, std::string const& url)
{
    auto resolved = resolve_route(app, url);
    if (resolved)
        return { resolved->internal_path(), resolved->query };
    app_log(log::LogLevel::Error, app, "Failed to resolve page url '" + url + "': " + resolved.error().to_string());
    auto [path, query] = split_path_query(url);
    return { std::move(path), std::move(query) };
}

std::shared_ptr<Page> as_page(std::shared_ptr<PageInstance> const& instance)
{
    return std::dynamic_pointer_cast<Page>(instance);
}

std::shared_ptr<Page> find_reusable(NyApp& app, std::string const& path)
{
    auto guard = app.lock_state();
    auto& state = guard.state;
    std::lock_guard pages_lock(state.page_instances.mutex);
    auto const& pages = state.page_instances.value;
    {
        std::lock_guard stack_lock(state.page_stack.mutex);
        for (auto it = state.page_stack.value.rbegin(); it != state.page_stack.value.rend(); ++it)
            if (auto found = pages.find(*it); found != pages.end() && found->second->path() == path)
                if (auto page = as_page(found->second))
                    return page;
    }
    {
        std::lock_guard pinned_lock(state.pinned_page_paths.mutex);
        if (auto pinned = state.pinned_page_paths.value.find(path); pinned != state.pinned_page_paths.value.end())
            if (auto found = pages.find(pinned->second); found != pages.end())
                if (auto page = as_page(found->second))
                    return page;
    }
    std::shared_ptr<Page> best;
    for (auto const& [id, instance] : pages) {
        if (instance->path() != path || instance->is_isolated())
            continue;
        auto page = as_page(instance);
        if (page && (!best || page->last_active() > best->last_active()))
            best = page;
    }
    return best;
}

// The app has a tab bar only with 2 to 10 items; otherwise no page is a tab page.
bool is_tab_page_of(std::optional<TabBar> const& tab_bar, std::string const& path)
{
    return tab_bar && tab_bar->has_item_count_in_range() && tab_bar->is_tabbar_page(path);
}

void pin_if_tabbar_page(NyApp& app, Page const& page)
{
    auto guard = app.lock_state();
    if (!is_tab_page_of(guard.state.tab_bar, page.path()))
        return;
    std::lock_guard lock(guard.state.pinned_page_paths.mutex);
    guard.state.pinned_page_paths.value[page.path()] = page.instance_id();
}

// Registers a new page unless a live non-isolated page of the path appeared meanwhile; the
// page to use and whether it is the new one.
std::pair<std::shared_ptr<Page>, bool> register_page(NyApp& app, std::shared_ptr<Page> minted)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    for (auto const& [id, instance] : guard.state.page_instances.value)
        if (instance->path() == minted->path() && !instance->is_isolated())
            if (auto page = as_page(instance))
                return { page, false };
    guard.state.page_instances.value[minted->instance_id()] = minted;
    return { minted, true };
}

std::shared_ptr<Page> mint_and_start(std::shared_ptr<NyApp> const& app, Route const& route, bool reuse_any)
{
    auto minted = Page::create(app, route.path, false);
    std::shared_ptr<Page> page;
    bool created = true;
    if (reuse_any) {
        std::tie(page, created) = register_page(*app, minted);
    } else {
        page = minted;
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value[page->instance_id()] = page;
    }
    pin_if_tabbar_page(*app, *page);
    evict_inactive_pages_if_needed(app);
    page->set_query(query_object(route.query));
    if (created)
        page->spawn_strict_webview();
    return page;
}

bool is_stacked(NyApp& app, std::string const& id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    return std::ranges::count(guard.state.page_stack.value, id) > 0;
}

bool is_tab_page(NyApp& app, std::string const& path)
{
    auto guard = app.lock_state();
    return is_tab_page_of(guard.state.tab_bar, path);
}

// Hands a lifecycle request to the page's state machine, which sends what is due.
void dispatch(std::shared_ptr<NyApp> const&, PageInstance& page, PageLifecycleEvent event)
{
    if (auto* live = dynamic_cast<Page*>(&page))
        live->dispatch_lifecycle_event(event);
}

// A page a navigation takes off the stack.
void leave(PageInstance& page)
{
    if (auto* live = dynamic_cast<Page*>(&page))
        live->leave();
}

std::expected<void, NyAppError> show_page(NyApp const& app, Page const& page, platform::AnimationType animation)
{
    if (!app.runtime())
        return {};
    if (auto shown = app.runtime()->navigate(app.appid(), page.webtag(), animation); !shown)
        return std::unexpected(NyAppError::from(std::move(shown).error()));
    return {};
}

}

// Stack.

std::expected<void, NyAppError> push_to_page_stack(NyApp& app, PageInstance const& page)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    if (guard.state.page_stack.value.size() >= CAPACITY)
        return std::unexpected(NyAppError(NyAppError::Kind::ResourceExhausted,
            "Page stack is full (capacity: " + std::to_string(CAPACITY) + ")"));
    guard.state.page_stack.value.push_back(page.instance_id());
    return {};
}

std::shared_ptr<PageInstance> pop_from_page_stack(NyApp& app)
{
    auto guard = app.lock_state();
    std::string id;
    {
        std::lock_guard lock(guard.state.page_stack.mutex);
        if (guard.state.page_stack.value.empty())
            return nullptr;
        id = std::move(guard.state.page_stack.value.back());
        guard.state.page_stack.value.pop_back();
    }
    std::lock_guard lock(guard.state.page_instances.mutex);
    auto found = guard.state.page_instances.value.find(id);
    return found == guard.state.page_instances.value.end() ? nullptr : found->second;
}

void clear_page_stack(NyApp& app)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    guard.state.page_stack.value.clear();
}

std::size_t get_page_stack_size(NyApp& app)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    return guard.state.page_stack.value.size();
}

std::vector<std::shared_ptr<PageInstance>> get_page_stack_pages(NyApp& app)
{
    auto guard = app.lock_state();
    std::lock_guard pages_lock(guard.state.page_instances.mutex);
    std::lock_guard stack_lock(guard.state.page_stack.mutex);
    std::vector<std::shared_ptr<PageInstance>> pages;
    for (auto const& id : guard.state.page_stack.value)
        if (auto found = guard.state.page_instances.value.find(id); found != guard.state.page_instances.value.end())
            pages.push_back(found->second);
    return pages;
}

std::expected<std::shared_ptr<PageInstance>, NyAppError> current_page(NyApp& app)
{
    auto guard = app.lock_state();
    std::string id;
    {
        std::lock_guard lock(guard.state.page_stack.mutex);
        if (guard.state.page_stack.value.empty())
            return std::unexpected(NyAppError::web_view("No current page"));
        id = guard.state.page_stack.value.back();
    }
    std::lock_guard lock(guard.state.page_instances.mutex);
    auto found = guard.state.page_instances.value.find(id);
    if (found == guard.state.page_instances.value.end())
        return std::unexpected(NyAppError::web_view("Current page instance not found: " + id));
    return found->second;
}

std::optional<std::string> dialog_owner(NyApp& app)
{
    auto page = current_page(app);
    if (!page)
        return std::nullopt;
    return (*page)->webtag();
}

std::optional<std::string> peek_current_page_path(NyApp& app)
{
    auto page = current_page(app);
    if (!page)
        return std::nullopt;
    return (*page)->path();
}

// Creation.

std::shared_ptr<Page> get_or_create_page(std::shared_ptr<NyApp> const& app, std::string const& url)
{
    auto route = resolve_entry_route(*app, url);
    if (auto page = find_reusable(*app, route.path)) {
        page->set_query(query_object(route.query));
        return page;
    }
    return mint_and_start(app, route, true);
}

std::shared_ptr<Page> create_page_for_entry(std::shared_ptr<NyApp> const& app, std::string const& url)
{
    auto route = resolve_entry_route(*app, url);
    std::shared_ptr<Page> reuse;
    {
        auto guard = app->lock_state();
        auto& state = guard.state;
        std::set<std::string> stacked;
        {
            std::lock_guard lock(state.page_stack.mutex);
            stacked.insert(state.page_stack.value.begin(), state.page_stack.value.end());
        }
        std::lock_guard pages_lock(state.page_instances.mutex);
        {
            std::lock_guard pinned_lock(state.pinned_page_paths.mutex);
            if (auto pinned = state.pinned_page_paths.value.find(route.path); pinned != state.pinned_page_paths.value.end())
                if (auto found = state.page_instances.value.find(pinned->second); found != state.page_instances.value.end())
                    reuse = as_page(found->second);
        }
        if (!reuse)
            for (auto const& [id, instance] : state.page_instances.value) {
                if (instance->path() != route.path || instance->is_isolated() || stacked.contains(id))
                    continue;
                auto page = as_page(instance);
                if (page && (!reuse || page->last_active() > reuse->last_active()))
                    reuse = page;
            }
    }
    if (reuse) {
        reuse->set_query(query_object(route.query));
        return reuse;
    }
    return mint_and_start(app, route, false);
}

// Navigation.

namespace {

// The app drops the logic state of a page that left the stack a little later, unless the
// page comes back first; without a manager the page is only marked as left.
void schedule_reset(std::shared_ptr<NyApp> const& app, std::shared_ptr<PageInstance> const& page)
{
    if (auto manager = registry_manager())
        manager->schedule_page_reset(app, page);
    else
        page->set_reset_mark(PageResetMark::Pending);
}

void sync_host_ui(std::shared_ptr<NyApp> const& app)
{
    if (auto manager = registry_manager())
        manager->sync_host_ui(app);
}

// What a relaunch removes, in order: the stacked pages bottom to top, then the other pages
// that are not isolated, by id, except those pinned to a path that is not a tab page.
std::vector<std::shared_ptr<Page>> relaunch_removals(NyApp& app)
{
    auto guard = app.lock_state();
    auto& state = guard.state;
    std::lock_guard pages_lock(state.page_instances.mutex);
    auto const& pages = state.page_instances.value;
    std::vector<std::string> stacked;
    {
        std::lock_guard lock(state.page_stack.mutex);
        stacked.assign(state.page_stack.value.begin(), state.page_stack.value.end());
    }
    std::set<std::string> pinned;
    {
        std::lock_guard lock(state.pinned_page_paths.mutex);
        for (auto const& [path, id] : state.pinned_page_paths.value)
            pinned.insert(id);
    }
    std::vector<std::shared_ptr<Page>> out;
    for (auto const& id : stacked)
        if (auto found = pages.find(id); found != pages.end())
            if (auto page = as_page(found->second); page && std::ranges::find(out, page) == out.end())
                out.push_back(std::move(page));
    std::set<std::string> const on_stack(stacked.begin(), stacked.end());
    for (auto const& [id, instance] : pages) { // ordered by id
        if (instance->is_isolated() || on_stack.contains(id))
            continue;
        bool const tab = is_tab_page_of(state.tab_bar, instance->path());
        if (pinned.contains(id) && !tab)
            continue;
        if (auto page = as_page(instance))
            out.push_back(std::move(page));
    }
    return out;
}

NyAppError navigation_entry_error(std::string_view reason, std::string const& path, std::string message)
{
    json::Value data = json::Value::object();
    data["bizCode"] = 1002;
    data["detail"] = message;
    data["reason"] = reason;
    data["operation"] = "navigateTo";
    data["target"] = path;
    return NyAppError::script_runtime_host("E_INVALID_ARG", std::move(message), std::move(data));
}

NyAppError duplicate_route_error(std::string const& path)
{
    return navigation_entry_error("duplicate_route", path,
        "navigateTo target '" + path + "' is already on the page stack; use ny.switchTab or ny.navigateBack to return to it.");
}

}

std::expected<void, NyAppError> refuse_route_on_stack(NyApp& app, std::string const& url)
{
    auto resolved = resolve_route(app, url);
    if (!resolved)
        return {};
    auto const path = resolved->internal_path();
    for (auto const& page : get_page_stack_pages(app))
        if (page->path() == path)
            return std::unexpected(duplicate_route_error(path));
    return {};
}

std::expected<void, NyAppError> validate_navigation_entry(NyApp& app, std::string const& url, bool check_stack)
{
    auto resolved = resolve_route(app, url);
    if (!resolved || !check_stack)
        return {};
    auto const path = resolved->internal_path();
    auto guard = app.lock_state();
    auto& state = guard.state;
    std::optional<std::string> pinned;
    {
        std::lock_guard lock(state.pinned_page_paths.mutex);
        if (auto found = state.pinned_page_paths.value.find(path); found != state.pinned_page_paths.value.end())
            pinned = found->second;
    }
    std::lock_guard lock(state.page_stack.mutex);
    auto const& stack = state.page_stack.value;
    if (pinned && std::ranges::find(stack, *pinned) != stack.end())
        return std::unexpected(duplicate_route_error(path));
    if (stack.size() >= CAPACITY)
        return std::unexpected(navigation_entry_error("stack_full", path,
            "navigateTo cannot open '" + path + "': the page stack is full (capacity: " + std::to_string(CAPACITY)
                + ")."));
    return {};
}

std::size_t remove_pages(std::shared_ptr<NyApp> const& app, std::vector<std::string> const& ids)
{
    cancel_view_calls_for_page_instances(ids, "PageInstance removed while waiting for view response");
    std::vector<std::shared_ptr<PageInstance>> removed;
    {
        auto guard = app->lock_state();
        auto& state = guard.state;
        {
            std::lock_guard lock(state.page_stack.mutex);
            std::erase_if(state.page_stack.value, [&](auto const& id) { return std::ranges::find(ids, id) != ids.end(); });
        }
        std::lock_guard pages_lock(state.page_instances.mutex);
        for (auto const& id : ids) {
            auto found = state.page_instances.value.find(id);
            if (found == state.page_instances.value.end())
                continue;
            removed.push_back(found->second);
            state.page_instances.value.erase(found);
            {
                std::lock_guard lock(state.page_dispose_timers.mutex);
                state.page_dispose_timers.value.erase(id); // dropping the sender fires it
            }
            {
                std::lock_guard lock(state.page_runtime_records.mutex);
                state.page_runtime_records.value.erase(id);
            }
            std::lock_guard lock(state.pinned_page_paths.mutex);
            std::erase_if(state.pinned_page_paths.value, [&](auto const& entry) { return entry.second == id; });
        }
    }
    // The worker is asked outside the app's locks; it only queues the request.
    if (auto pool = pool_of(*app))
        for (auto const& page : removed)
            if (auto ended = pool->terminate_page_svc(app, page->path(), page->instance_id()); !ended)
                log::new_log_message(log::LogTag::Native, "Failed to request page termination: " + ended.error().to_string())
                    .with_level(log::LogLevel::Warn)
                    .with_appid(app->appid())
                    .with_path(page->path());
    return removed.size();
}

void apply_stack_navigation_chrome(NyApp& app, Page& page)
{
    auto const n = get_page_stack_size(app);
    bool const tab = is_tab_page(app, page.path());
    bool const initial = page.path() == app.config_snapshot().get_initial_route();
    page.set_navigation_buttons(n >= 2, !tab && n <= 1 && !initial);
}

std::expected<std::shared_ptr<Page>, NyAppError> navigate_to_url(std::shared_ptr<NyApp> const& app, Page& from,
    std::string const& url, NavigationKind kind, LoadDue load_due)
{
    if (kind == NavigationKind::NavigateBack)
        return std::unexpected(NyAppError::unsupported_operation("should use navigate_back"));
    bool const check_stack = kind == NavigationKind::NavigateTo;
    VELMORA_TRY_VOID(validate_navigation_entry(*app, url, check_stack));
    auto const route = resolve_entry_route(*app, url);

    // A relaunch takes its target once the pages it removes are gone (a target picked before
    // would be among them); every other kind picks it now.
    std::shared_ptr<Page> target;
    std::string target_path = route.path;
    if (kind != NavigationKind::ReLaunch) {
        target = kind == NavigationKind::RedirectTo && route.path == from.path() ? get_or_create_page(app, url)
                                                                                  : create_page_for_entry(app, url);
        target_path = target->path();
        auto target_url = append_page_query(target_path, query_value(target->state_snapshot().query));
        if (!target_url)
            return std::unexpected(NyAppError::invalid_parameter(std::move(target_url).error()));
        VELMORA_TRY_VOID(validate_navigation_entry(*app, *target_url, check_stack));
        // The page is about to be shown: it must not count as idle to the budget pass that
        // ends its new web view's set-up, which may run before it is on the stack.
        target->mark_active(std::chrono::steady_clock::now());
        target->ensure_live_webview();
    }
    bool const target_is_tab = is_tab_page(*app, target_path);

    std::vector<std::shared_ptr<webview::WebView>> released;
    switch (kind) {
    case NavigationKind::NavigateTo:
        if (is_stacked(*app, target->instance_id()))
            return std::unexpected(NyAppError::invalid_parameter("navigateTo target '" + target->path()
                + "' is already on the page stack; use ny.switchTab or ny.navigateBack to return to it."));
        break;
    case NavigationKind::RedirectTo:
        (void)pop_from_page_stack(*app);
        break;
    case NavigationKind::SwitchTab:
        for (auto const& page : get_page_stack_pages(*app))
            if (!is_tab_page(*app, page->path())) {
                leave(*page);
                schedule_reset(app, page);
            }
        clear_page_stack(*app);
        break;
    case NavigationKind::ReLaunch: {
        auto const removals = relaunch_removals(*app);
        std::vector<std::string> ids;
        for (auto const& page : removals) {
            if (has_open_entry(page->state_snapshot(), page->reset_mark()))
                page->leave();
            // A set-up still running for the page must not attach its web view afterwards.
            page->mark_document_departing();
            if (auto view = page->webview())
                released.push_back(std::move(view));
            page->detach_webview();
            ids.push_back(page->instance_id());
        }
        remove_pages(app, ids);
        target = get_or_create_page(app, url);
        clear_page_stack(*app);
        break;
    }
    case NavigationKind::NavigateBack:
        break;
    }
    {
        auto guard = app->lock_state();
        auto& tab_bar = guard.state.tab_bar;
        if (tab_bar && tab_bar->has_item_count_in_range()) {
            tab_bar->route_visible = kind == NavigationKind::ReLaunch ? target_is_tab : kind == NavigationKind::SwitchTab;
            auto const index = kind == NavigationKind::SwitchTab || (kind == NavigationKind::ReLaunch && target_is_tab)
                ? tab_bar->find_index_by_path(target->path())
                : std::nullopt;
            if (index && *index < tab_bar->items.size())
                tab_bar->selected_index = static_cast<std::int32_t>(*index);
            else if (!target_is_tab)
                tab_bar->selected_index = -1;
        }
    }
    auto pushed = push_to_page_stack(*app, *target);
    for (auto const& view : released)
        webview::destroy_webview_if_matches(view->tag(), view);
    VELMORA_TRY_VOID(pushed);
    // A new target whose first set-up failed was withdrawn from the app; if that happened
    // before the push, the stack must not keep its id on top.
    if (!NyApps::get_page_by_instance_id_str(*app, target->instance_id())) {
        {
            auto guard = app->lock_state();
            std::lock_guard lock(guard.state.page_stack.mutex);
            std::erase(guard.state.page_stack.value, target->instance_id());
        }
        // The failed set-up withdraws the page first and publishes its outcome just after, from
        // its own thread: wait briefly for it so the caller hears the set-up's own failure.
        auto setup = target->wait_setup(std::chrono::seconds(5));
        return std::unexpected(NyAppError::web_view(setup && !setup->ready ? setup->message : "WebView not ready"));
    }
    apply_stack_navigation_chrome(*app, *target);
    sync_host_ui(app);
    switch (kind) {
    case NavigationKind::RedirectTo:
        if (from.instance_id() != target->instance_id()) {
            leave(from);
            schedule_reset(app, from.shared());
        }
        break;
    case NavigationKind::NavigateTo:
        from.cover();
        break;
    case NavigationKind::SwitchTab:
        if (is_tab_page(*app, from.path()))
            from.cover();
        break;
    default:
        break;
    }
    // Brought forward (after the page it replaces was covered, which may be itself): the
    // window's show of it counts again.
    target->uncover();
    if (load_due)
        target->hold_load(std::move(load_due));
    // A tab page keeps its entry across switches: onLoad only on its first visit.
    if (kind != NavigationKind::SwitchTab || target->state_snapshot().load_state == 0)
        dispatch(app, *target, PageLifecycleEvent::OnLoad);
    static constexpr platform::AnimationType animations[] = { platform::AnimationType::None,
        platform::AnimationType::Forward, platform::AnimationType::Backward, platform::AnimationType::None,
        platform::AnimationType::None };
    if (auto shown = show_page(*app, *target, animations[static_cast<std::size_t>(kind)]); !shown) {
        target->release_load_hold();
        return std::unexpected(shown.error());
    }
    target->mark_active(std::chrono::steady_clock::now());
    sync_host_ui(app);
    return target;
}

std::expected<void, NyAppError> navigate_back(std::shared_ptr<NyApp> const& app, std::uint32_t delta)
{
    auto n = get_page_stack_size(*app);
    if (n < 2 || delta == 0)
        return {};
    auto m = std::min<std::size_t>(delta, n - 1);
    for (std::size_t i = 0; i < m; ++i)
        if (auto popped = pop_from_page_stack(*app)) {
            if (auto page = as_page(popped))
                page->set_leave_guard(false);
            leave(*popped);
            schedule_reset(app, popped);
        }
    auto current = current_page(*app);
    if (!current)
        return std::unexpected(NyAppError::unsupported_operation("PageInstance stack is empty after pop"));
    auto page = as_page(*current);
    if (!page)
        return {};
    page->ensure_live_webview();
    {
        auto guard = app->lock_state();
        auto& tab_bar = guard.state.tab_bar;
        if (tab_bar && tab_bar->has_item_count_in_range()) {
            auto const index = tab_bar->find_index_by_path(page->path());
            tab_bar->route_visible = index.has_value();
            if (index && *index < tab_bar->items.size())
                tab_bar->selected_index = static_cast<std::int32_t>(*index);
        }
    }
    apply_stack_navigation_chrome(*app, *page);
    page->uncover();
    VELMORA_TRY_VOID(show_page(*app, *page, platform::AnimationType::Backward));
    dispatch(app, *page, PageLifecycleEvent::OnShow);
    page->mark_active(std::chrono::steady_clock::now());
    sync_host_ui(app);
    return {};
}

// The manager's page services.

namespace {

class PageHostServices final : public PageServices {
public:
    std::expected<OpenedPage, NyAppError> get_or_create_page(
        std::shared_ptr<NyApp> const& app, std::string const& path, std::string const& query) override
    {
        std::string url = path.empty() ? app->config_snapshot().get_initial_route() : path;
        if (url.empty())
            return std::unexpected(NyAppError::invalid_parameter("page target path must not be empty"));
        if (!query.empty())
            url += (url.find('?') == std::string::npos ? "?" : "&") + query;
        auto before = find_reusable(*app, resolve_entry_route(*app, url).path);
        auto page = pages::get_or_create_page(app, url);
        // The page an open shows becomes the first page of an empty stack, and is loaded.
        if (get_page_stack_size(*app) == 0 && push_to_page_stack(*app, *page)) {
            apply_stack_navigation_chrome(*app, *page);
            page->uncover();
            page->dispatch_lifecycle_event(PageLifecycleEvent::OnLoad);
        }
        return OpenedPage { page->instance_id(), page->webtag(), before == nullptr, page };
    }

    std::optional<std::string> setup_failure(NyApp&, OpenedPage const& opened, std::chrono::milliseconds bound) override
    {
        auto page = std::dynamic_pointer_cast<Page>(opened.instance);
        if (!opened.created || !page)
            return std::nullopt;
        auto const setup = page->wait_setup(bound);
        if (!setup || setup->ready)
            return std::nullopt;
        return setup->message;
    }

    std::expected<void, NyAppError> dispose_page_instance(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, PageCloseReason reason) override
    {
        // Only the idle-dispose timer reclaims a page; a page reclaimed while hidden gets no
        // second onHide.
        return pages::dispose_page_instance(app, instance_id, reason, reason != PageCloseReason::Reclaimed);
    }

    std::optional<std::string> peek_current_page_path(NyApp const& app) const override
    {
        return pages::peek_current_page_path(const_cast<NyApp&>(app));
    }

    std::expected<void, NyAppError> appservice_notify(
        std::shared_ptr<NyApp> const& app, AppServiceEvent event, std::optional<std::string> args) override
    {
        if (event == AppServiceEvent::OnShow) {
            app->set_foreground(true);
            recover_terminated_renderers(app);
        } else if (event == AppServiceEvent::OnHide) {
            app->set_foreground(false);
        }
        if (!app->logic_enabled() || app->session().status() == NyAppSessionStatus::Restarting)
            return {};
        auto pool = pool_of(*app);
        if (!pool)
            return {};
        return pool->notify_app_event(app, event, std::move(args));
    }

    std::expected<std::shared_ptr<PageInstance>, NyAppError> build_headless_page(
        std::shared_ptr<NyApp> const& app, std::string const& path) override
    {
        return std::static_pointer_cast<PageInstance>(Page::create(app, path, false));
    }

    std::expected<void, NyAppError> notify_page_instance(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, PageInstanceNotification notification) override
    {
        using Kind = PageInstanceNotification::Kind;
        using State = PageInstanceLifecycle;
        auto instance = NyApps::get_page_by_instance_id_str(*app, instance_id);
        if (!instance)
            return std::unexpected(NyAppError::resource_not_found("page instance id: " + instance_id));
        static constexpr std::string_view names[] = { "mounted", "visible", "hidden", "disposed", "resized" };
        auto const name = std::string(names[static_cast<std::size_t>(notification.kind)]);
        // An instance the host never registered gets a record of the host's at its first
        // report.
        auto page_path = instance->path();
        auto page_name = page_name_for_resolved_path(*app, page_path);
        PageRuntimeRecord seen;
        {
            auto guard = app->lock_state();
            std::lock_guard lock(guard.state.page_runtime_records.mutex);
            auto& records = guard.state.page_runtime_records.value;
            auto [found, inserted] = records.try_emplace(instance_id);
            auto& record = found->second;
            if (inserted) {
                record.page_path = std::move(page_path);
                record.page_name = std::move(page_name);
            }
            if (record.state == State::Disposed)
                return std::unexpected(NyAppError::unsupported_operation(notification.kind == Kind::Disposed
                        ? std::string("page instance already disposed")
                        : "cannot notify " + name + " after disposed"));
            if (record.state == State::Created && (notification.kind == Kind::Visible || notification.kind == Kind::Hidden))
                return std::unexpected(NyAppError::unsupported_operation(name + " before mounted is not allowed"));
            switch (notification.kind) {
            case Kind::Mounted:
                if (record.state == State::Created)
                    record.state = State::Mounted;
                break;
            case Kind::Visible:
                record.state = State::Visible;
                break;
            case Kind::Hidden:
                record.state = State::Hidden;
                break;
            case Kind::Disposed:
                record.state = State::Disposed;
                break;
            case Kind::Resized:
                break;
            }
            seen = record;
        }
        static constexpr std::string_view events[] = { "Mounted", "Visible", "Hidden", "Disposed", "Resized" };
        static constexpr std::string_view presentations[] = { "Window", "Panel", "Overlay" };
        std::string owner = seen.owner.kind == PageRecordOwner::Kind::Host ? std::string("Host")
            : seen.owner.kind == PageRecordOwner::Kind::Page              ? "Page(" + seen.owner.name + ")"
                                                                          : "Scene(" + seen.owner.name + ")";
        log::new_log_message(log::LogTag::Native,
            "notify_page_instance id=" + instance_id + " owner=" + owner
                + " surface=" + std::string(presentations[static_cast<std::size_t>(seen.presentation)])
                + " path=" + seen.page_path + " query=" + seen.query + " definition=" + seen.page_name.value_or("")
                + " event=" + std::string(events[static_cast<std::size_t>(notification.kind)]))
            .with_level(log::LogLevel::Info)
            .with_appid(app->appid())
            .with_path(instance->path());
        switch (notification.kind) {
        case Kind::Mounted:
            NyApps::cancel_page_instance_dispose_timer(*app, instance_id);
            break;
        case Kind::Visible:
            NyApps::cancel_page_instance_dispose_timer(*app, instance_id);
            dispatch(app, *instance, PageLifecycleEvent::OnShow);
            instance->mark_active(std::chrono::steady_clock::now());
            break;
        case Kind::Hidden:
            dispatch(app, *instance, PageLifecycleEvent::OnHide);
            if (notification.reason == PageCloseReason::AppClosed)
                return pages::dispose_page_instance(app, instance_id, PageCloseReason::AppClosed, true);
            // A page opened with a dispose delay goes once it stayed hidden that long.
            if (seen.idle_dispose_delay) {
                if (auto manager = registry_manager())
                    return manager->schedule_page_instance_dispose_timer(app, instance_id, *seen.idle_dispose_delay);
            } else {
                NyApps::cancel_page_instance_dispose_timer(*app, instance_id);
            }
            break;
        case Kind::Disposed:
            NyApps::cancel_page_instance_dispose_timer(*app, instance_id);
            return pages::dispose_page_instance(app, instance_id, notification.reason, true);
        case Kind::Resized:
            break;
        }
        return {};
    }

    void cancel_all_page_bridge_work(NyApp& app) override
    {
        for (auto const& page : live_pages(app))
            page->cancel_bridge_work("Page unloaded");
    }

    std::move_only_function<void()> detach_page_views(NyApp& app) override
    {
        auto pages = live_pages(app);
        std::vector<std::string> ids;
        for (auto const& page : pages)
            ids.push_back(page->instance_id());
        cancel_view_calls_for_page_instances(ids, "PageInstance removed while waiting for view response");
        std::vector<std::shared_ptr<webview::WebView>> views;
        for (auto const& page : pages)
            if (auto live = as_page(page)) {
                if (auto view = live->webview())
                    views.push_back(std::move(view));
                live->detach_webview();
            }
        return [views = std::move(views)] {
            for (auto const& view : views)
                webview::destroy_webview_if_matches(view->tag(), view);
        };
    }

};

}

std::shared_ptr<PageServices> make_page_services()
{
    return std::make_shared<PageHostServices>();
}

}
