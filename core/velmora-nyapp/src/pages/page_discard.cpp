// Giving page web views up: disposal of one instance, eviction of the least recently active
// unstacked instance of an app that holds too many, the machine-wide budget of web views for
// hidden tab pages of background apps, and the reload of pages whose renderer ended.

#include <velmora/nyapp/pages/page_host.h>

#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/webview/webview.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

namespace velmora::nyapp::pages {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t BASE_EVICTION_LIMIT = 10;
constexpr auto IDLE_THRESHOLD = 600s;

void page_log(log::LogLevel level, NyApp const& app, std::string const& path, std::string text)
{
    log::new_log_message(log::LogTag::Native, std::move(text)).with_level(level).with_appid(app.appid()).with_path(path);
}

std::shared_ptr<LogicWorkerPool> pool_of(NyApp const& app)
{
    return std::dynamic_pointer_cast<LogicWorkerPool>(app.workers());
}

std::set<std::string> stacked_ids(NyApp& app)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    return { guard.state.page_stack.value.begin(), guard.state.page_stack.value.end() };
}

bool is_tabbar_page(NyApp& app, std::string const& path)
{
    auto guard = app.lock_state();
    return guard.state.tab_bar && guard.state.tab_bar->has_item_count_in_range() && guard.state.tab_bar->is_tabbar_page(path);
}

std::optional<std::uint64_t> physical_memory_bytes()
{
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

}

std::string_view close_reason_text(std::optional<PageCloseReason> reason)
{
    if (!reason)
        return "unknown";
    static constexpr std::string_view names[] = { "user", "programmatic", "owner_closed", "app_closed", "reclaimed" };
    return names[static_cast<std::size_t>(*reason)];
}

std::expected<void, NyAppError> dispose_page_instance(std::shared_ptr<NyApp> const& app, std::string const& instance_id,
    std::optional<PageCloseReason> reason, bool send_hide)
{
    NyApps::cancel_page_instance_dispose_timer(*app, instance_id);
    NyApps::cancel_page_reset(*app, instance_id);
    close_page_surfaces(app, instance_id,
        reason == PageCloseReason::AppClosed ? std::string_view("app_closed") : std::string_view("owner_closed"),
        close_reason_text(reason));
    auto instance = NyApps::get_page_by_instance_id_str(*app, instance_id);
    if (!instance)
        return std::unexpected(NyAppError::resource_not_found("page instance id: " + instance_id));
    auto const path = instance->path();
    auto page = std::dynamic_pointer_cast<Page>(instance);
    if (page) {
        if (send_hide)
            page->dispatch_lifecycle_event(PageLifecycleEvent::OnHide);
        page->dispatch_lifecycle_event(PageLifecycleEvent::OnUnload);
    }
    std::shared_ptr<webview::WebView> view;
    if (page) {
        page->mark_document_departing();
        view = page->webview();
        page->detach_webview();
    } else {
        instance->cancel_bridge_work("Page unloaded");
    }
    cancel_view_calls_for_page_instances({ instance_id }, "PageInstance disposed while waiting for view response");
    {
        auto guard = app->lock_state();
        auto& state = guard.state;
        {
            std::lock_guard lock(state.page_instances.mutex);
            state.page_instances.value.erase(instance_id);
        }
        {
            std::lock_guard lock(state.page_runtime_records.mutex);
            state.page_runtime_records.value.erase(instance_id);
        }
        {
            std::lock_guard lock(state.page_stack.mutex);
            std::erase(state.page_stack.value, instance_id);
        }
        std::lock_guard lock(state.pinned_page_paths.mutex);
        std::erase_if(state.pinned_page_paths.value, [&](auto const& entry) { return entry.second == instance_id; });
    }
    forget_page_chrome_layout(*app, instance_id);
    if (view)
        webview::destroy_webview_if_matches(view->tag(), view);
    if (auto pool = pool_of(*app))
        if (auto ended = pool->terminate_page_svc(app, path, instance_id); !ended)
            page_log(log::LogLevel::Warn, *app, path,
                "Failed to terminate page service while disposing instance " + instance_id + ": " + ended.error().to_string());
    page_log(log::LogLevel::Info, *app, path,
        "Disposed page instance " + instance_id + " reason=" + std::string(close_reason_text(reason)));
    return {};
}

void evict_inactive_pages_if_needed(std::shared_ptr<NyApp> const& app)
{
    std::shared_ptr<PageInstance> picked;
    {
        auto guard = app->lock_state();
        auto& state = guard.state;
        std::size_t const limit = BASE_EVICTION_LIMIT + (state.tab_bar && state.tab_bar->has_item_count_in_range() ? state.tab_bar->items.size() : 0);
        std::lock_guard pages_lock(state.page_instances.mutex);
        auto const& pages = state.page_instances.value;
        auto count = std::ranges::count_if(pages, [](auto const& entry) { return !entry.second->is_isolated(); });
        if (static_cast<std::size_t>(count) <= limit)
            return;
        std::set<std::string> protected_ids;
        {
            std::lock_guard lock(state.page_stack.mutex);
            protected_ids.insert(state.page_stack.value.begin(), state.page_stack.value.end());
        }
        {
            std::lock_guard lock(state.pinned_page_paths.mutex);
            for (auto const& [path, id] : state.pinned_page_paths.value)
                protected_ids.insert(id);
        }
        std::optional<Clock::time_point> earliest;
        for (auto const& [id, page] : pages) {
            if (page->is_isolated() || protected_ids.contains(id))
                continue;
            auto active = page->last_active();
            if (!active)
                continue;
            if (!earliest || *active < *earliest) {
                earliest = active;
                picked = page;
            }
        }
        if (!picked)
            return;
        state.page_instances.value.erase(picked->instance_id());
        {
            std::lock_guard lock(state.page_dispose_timers.mutex);
            state.page_dispose_timers.value.erase(picked->instance_id()); // dropping the sender fires it
        }
        std::lock_guard lock(state.page_runtime_records.mutex);
        state.page_runtime_records.value.erase(picked->instance_id());
    }
    auto const path = picked->path();
    picked->cancel_bridge_work("Page unloaded");
    if (auto pool = pool_of(*app))
        if (auto ended = pool->terminate_page_svc(app, path, picked->instance_id()); !ended)
            page_log(log::LogLevel::Warn, *app, path, "Failed to request page termination: " + ended.error().to_string());
    cancel_view_calls_for_page_instances({ picked->instance_id() }, "PageInstance evicted while waiting for view response");
    if (auto page = std::dynamic_pointer_cast<Page>(picked)) {
        auto view = page->webview();
        page->detach_webview();
        if (view)
            webview::destroy_webview_if_matches(view->tag(), view);
    }
    page_log(log::LogLevel::Info, *app, path, "Evicted inactive page: " + path);
}

std::uint32_t page_webview_budget(std::optional<std::uint64_t> physical_memory_bytes)
{
    if (!physical_memory_bytes)
        return 8;
    std::uint64_t const gib = *physical_memory_bytes >> 30;
    if (*physical_memory_bytes < (std::uint64_t(5) << 30))
        return 4;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(gib, 16));
}

std::uint32_t current_page_webview_budget()
{
    // The machine's memory counts only once the platform is installed; before, the fixed
    // budget holds.
    return page_webview_budget(runtime_registry::get_platform() ? physical_memory_bytes() : std::nullopt);
}

void enforce_page_webview_budget()
{
    auto manager = registry_manager();
    if (!manager)
        return;
    // One pass at a time: passes that overlapped (several set-ups ending together) would each
    // count the same live web views and discard more than the budget asks.
    static std::mutex pass_mutex;
    std::lock_guard pass(pass_mutex);
    // A simulated phone keeps every page's web view, as a phone's own host would.
    if (simulated_host().host_class == HostClass::Mobile)
        return;
    auto const budget = current_page_webview_budget();
    auto const now = Clock::now();
    struct Candidate {
        std::shared_ptr<NyApp> app;
        std::shared_ptr<Page> page;
        Clock::time_point active;
    };
    std::size_t live = 0;
    std::vector<Candidate> candidates;
    for (auto const& app : manager->live_apps()) {
        auto const stacked = stacked_ids(*app);
        auto const hidden = app->hidden_since();
        bool const foreground = app->in_foreground();
        for (auto const& instance : live_pages(*app)) {
            auto page = std::dynamic_pointer_cast<Page>(instance);
            if (!page || !page->has_live_webview())
                continue;
            ++live;
            if (foreground || page->is_isolated() || stacked.contains(page->instance_id()) || page->document_is_departing()
                || page->state_snapshot().last_exit_event == PageLifecycleEvent::OnUnload
                || !is_tabbar_page(*app, page->path()))
                continue;
            auto active = page->last_active().value_or(now);
            if (hidden && *hidden > active)
                active = *hidden;
            candidates.push_back({ app, std::move(page), active });
        }
    }
    std::ranges::stable_sort(candidates, {}, &Candidate::active);
    auto idle = static_cast<std::size_t>(
        std::ranges::count_if(candidates, [&](Candidate const& c) { return now - c.active >= IDLE_THRESHOLD; }));
    std::size_t const over = live > budget ? live - budget : 0;
    std::size_t const discards = std::min(std::max(over, idle), candidates.size());
    for (std::size_t i = 0; i < discards; ++i) {
        auto const& [app, page, active] = candidates[i];
        if (page->is_isolated() || page->webview_setup_in_progress() || app->in_foreground()
            || stacked_ids(*app).contains(page->instance_id()))
            continue;
        page->discard_webview();
        page_log(log::LogLevel::Debug, *app, page->path(), "discarded hidden-main tab WebView");
    }
}

void recover_terminated_renderers(std::shared_ptr<NyApp> const& app)
{
    auto const status = app->session().status();
    if (!app->in_foreground() || (status != NyAppSessionStatus::Opening && status != NyAppSessionStatus::Opened))
        return;
    for (auto const& instance : live_pages(*app))
        if (auto page = std::dynamic_pointer_cast<Page>(instance); page && page->state_snapshot().renderer_terminated)
            (void)page->recover_renderer();
}

}
