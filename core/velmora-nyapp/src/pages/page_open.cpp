// The page instance of an opened session, with the session's activation on the way, and the
// isolated pages that surfaces owned by another page show.

#include <velmora/nyapp/pages/page_host.h>

#include "pages/page_open.h"

#include <velmora/app_context/update_policy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/store_services.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/nyapp/workers/worker_pool.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace velmora::nyapp::pages {

namespace {

void app_log(log::LogLevel level, NyApp const& app, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app.appid());
}

std::string query_text(PageQueryInput const& input)
{
    if (auto const* text = std::get_if<std::string>(&input.value)) {
        std::string_view rest = *text;
        while (rest.starts_with('?'))
            rest.remove_prefix(1);
        return std::string(rest);
    }
    std::string out;
    for (auto const& [key, value] : std::get<std::map<std::string, std::string>>(input.value)) {
        if (!out.empty())
            out.push_back('&');
        out += base::percent_encode(key) + "=" + base::percent_encode(value);
    }
    return out;
}

std::string strip_leading_slashes(std::string_view path)
{
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return std::string(path);
}

std::string with_query(std::string path, std::string const& query)
{
    if (!query.empty())
        path += (path.find('?') == std::string::npos ? "?" : "&") + query;
    return path;
}

bool is_stacked(NyApp& app, std::string const& id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    return std::ranges::find(guard.state.page_stack.value, id) != guard.state.page_stack.value.end();
}

// The first page of an activation goes on top of the stack (unless it is there already,
// as when the open itself stacked it); a full stack leaves it off.
void push_and_load(NyApp& app, Page& page)
{
    if (is_stacked(app, page.instance_id()))
        return;
    if (push_to_page_stack(app, page))
        apply_stack_navigation_chrome(app, page);
    page.uncover();
    page.dispatch_lifecycle_event(PageLifecycleEvent::OnLoad);
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::mutex& host_source_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<SimulatedHost()>& host_source()
{
    static std::function<SimulatedHost()> source;
    return source;
}

// The first activation of a session: its first page, the tab pages ahead, the launch event.
void activate_first_time(std::shared_ptr<NyApps> const& manager, std::shared_ptr<NyApp> const& app,
    std::string const& path, std::optional<std::string> const& route_query)
{
    auto first = get_or_create_page(app, with_query(path, route_query.value_or("")));
    std::optional<TabBar> tab_bar;
    {
        auto guard = app->lock_state();
        auto& bar = guard.state.tab_bar;
        if (bar && bar->is_tabbar_page(path) && bar->has_item_count_in_range()) {
            bar->route_visible = true;
            if (auto index = bar->find_index_by_path(path))
                bar->selected_index = static_cast<std::int32_t>(*index);
        }
        tab_bar = bar;
    }
    push_and_load(*app, *first);
    if (tab_bar)
        for (auto const& tab : tab_pages_to_precreate(*tab_bar, simulated_host()))
            if (strip_leading_slashes(tab) != strip_leading_slashes(path))
                (void)get_or_create_page(app, tab);

    app->session().set_status(NyAppSessionStatus::Opening);
    if (auto launched = manager->ensure_app_launch_dispatched(app); !launched)
        app_log(log::LogLevel::Error, *app, "Failed to trigger onLaunch service: " + launched.error().to_string());
    app->session().set_status(NyAppSessionStatus::Opened);
    if (auto record = metadata::get(app->appid(), app->channel()); record && *record) {
        auto updated = **record;
        updated.last_open_at = now_seconds();
        (void)metadata::upsert(updated);
    }
}

// The home app (not served from a development bundle) checks for an update of itself the
// first time this instance creates a page, and starts the periodic poll when configured.
void start_home_update_checks(NyApp& app, HomeUpdateChecks const& checks)
{
    if (!app.is_home() || !app.is_ota_managed() || app.update_check_started().exchange(true))
        return;
    if (checks.schedule_check)
        checks.schedule_check(app.appid(), app.channel());
    if (auto interval = checks.check_interval ? checks.check_interval() : std::nullopt; interval && checks.start_poll)
        checks.start_poll(*interval);
}

}

std::expected<PageQueryInput, NyAppError> PageQueryInput::from_json_object(std::string_view json_text)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json_text);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::unexpected(NyAppError::invalid_parameter("page query must be a JSON object"));
    std::map<std::string, std::string> pairs;
    for (auto const& [key, value] : parsed.items())
        pairs[key] = value.is_string() ? value.get<std::string>() : value.dump();
    // Built in place from the pairs: a moved-from temporary of the query's variant is what
    // GCC's release build misreads as destroyed uninitialised.
    return std::expected<PageQueryInput, NyAppError>(std::in_place, std::move(pairs));
}

bool plugin_page_map_contains(
    std::map<std::string, std::string> const& pages, std::string_view candidate, std::string_view route_path)
{
    auto const wanted = strip_leading_slashes(candidate);
    auto const route = strip_leading_slashes(route_path);
    for (auto const& [key, value] : pages)
        if (strip_leading_slashes(key) == wanted || strip_leading_slashes(value) == wanted || key == route || value == route)
            return true;
    return false;
}

std::expected<void, NyAppError> ensure_resolved_route_exists(NyApp const& app, ResolvedRoute const& route)
{
    auto const config = app.config_snapshot();
    if (auto const* page = std::get_if<RouteTarget::Page>(&route.target.value)) {
        auto const path = strip_leading_slashes(page->path);
        if (path.empty() || !declares_page(config, path))
            return std::unexpected(NyAppError::resource_not_found(page->path));
        return {};
    }
    auto const& plugin = std::get<RouteTarget::Plugin>(route.target.value);
    auto const refused = [&] {
        return std::unexpected(NyAppError::resource_not_found(fmt::format("plugin/{}/{}", plugin.plugin_id, plugin.path)));
    };
    auto const declared = config.plugins.find(plugin.plugin_id);
    if (declared == config.plugins.end())
        return refused();
    // The page as the caller named it (a configured page name or a path inside the plugin).
    auto const requested = split_path_query(route.requested).first;
    auto named = plugin_paths::parse_plugin_url(requested);
    if (!named)
        named = plugin_paths::parse_plugin_page_path(requested);
    auto const candidate = named ? named->second : plugin.path;
    auto pages = declared->second.pages;
    if (pages.empty()) {
        // A plugin whose manifest lists no pages (or cannot be read) serves any page.
        auto listed = plugin_paths::load_plugin_manifest_pages(app.app_data_dir(), plugin.plugin_id, declared->second.version);
        if (!listed)
            return {};
        pages = std::move(*listed);
    }
    if (!plugin_page_map_contains(pages, candidate, plugin.path))
        return refused();
    return {};
}

std::expected<void, NyAppError> ensure_page_exists(NyApp const& app, std::string_view url)
{
    auto route = VELMORA_TRY(resolve_route(app, url));
    return ensure_resolved_route_exists(app, route);
}

std::optional<std::string> page_name_for_resolved_path(NyApp const& app, std::string_view path)
{
    // As for the route check, an entry's own query is not part of the page it names.
    auto const key = strip_leading_slashes(path);
    for (auto const& entry : app.config_snapshot().pages)
        if (!entry.name.empty() && strip_leading_slashes(split_path_query(entry.path).first) == key)
            return entry.name;
    return std::nullopt;
}

std::expected<std::string, NyAppError> build_page_target_url(
    NyApp const& app, PageTarget const& target, std::optional<PageQueryInput> const& query)
{
    std::string path(base::trim(target.text));
    if (target.kind == PageTarget::Kind::Name) {
        auto found = find_page_path_by_name(app.config_snapshot(), path);
        if (!found)
            return std::unexpected(NyAppError::resource_not_found("page name: " + path));
        path = *found;
    } else if (path.empty()) {
        path = app.config_snapshot().get_initial_route();
    }
    if (path.empty())
        return std::unexpected(NyAppError::invalid_parameter("page target path must not be empty"));
    return with_query(std::move(path), query ? query_text(*query) : std::string());
}

void install_simulated_host_source(std::function<SimulatedHost()> source)
{
    std::lock_guard lock(host_source_mutex());
    host_source() = std::move(source);
}

SimulatedHost simulated_host()
{
    std::function<SimulatedHost()> source;
    {
        std::lock_guard lock(host_source_mutex());
        source = host_source();
    }
    return source ? source() : SimulatedHost {};
}

std::vector<std::string> tab_pages_to_precreate(TabBar const& tab_bar, SimulatedHost host)
{
    std::vector<std::string> paths;
    if (host.host_class == HostClass::Mobile) {
        std::vector<TabBarItem const*> visible;
        for (auto const& item : tab_bar.items)
            if (item.shows_on(HostClass::Mobile))
                visible.push_back(&item);
        std::size_t const limit = host.pad ? 10 : 5;
        std::size_t const count = visible.size() > limit ? limit - 1 : visible.size();
        for (std::size_t i = 0; i < count; ++i)
            paths.push_back(visible[i]->page_path);
        return paths;
    }
    auto const selected = tab_bar.selected_index;
    if (selected >= 0 && static_cast<std::size_t>(selected) < tab_bar.items.size()
        && tab_bar.items[static_cast<std::size_t>(selected)].shows_on(HostClass::Desktop)) {
        paths.push_back(tab_bar.items[static_cast<std::size_t>(selected)].page_path);
        return paths;
    }
    for (auto const& item : tab_bar.items)
        if (item.shows_on(HostClass::Desktop)) {
            paths.push_back(item.page_path);
            break;
        }
    return paths;
}

HomeUpdateChecks HomeUpdateChecks::installed()
{
    return {
        .schedule_check = [](std::string const& app_id, update::Channel channel) { schedule_nyapp_update_check(app_id, channel); },
        .start_poll = [](std::chrono::nanoseconds interval) { start_home_update_poll(interval); },
        .check_interval = [] { return app_context::update::check_interval(); },
    };
}

PagePresentation presentation_from_code(std::uint8_t code)
{
    switch (code) {
    case 1:
        return PagePresentation::Panel;
    case 3:
        return PagePresentation::Overlay;
    default:
        return PagePresentation::Window;
    }
}

std::expected<CreatedPageInstance, NyAppError> create_page_instance(std::shared_ptr<NyApp> const& app,
    PageOwner const& owner, PageTarget const& target, std::optional<PageQueryInput> const& query,
    PagePresentation presentation, std::optional<std::chrono::nanoseconds> release_delay)
{
    return create_page_instance_with(registry_manager(), HomeUpdateChecks::installed(), app, owner, target, query,
        presentation, release_delay);
}

std::expected<CreatedPageInstance, NyAppError> create_page_instance_with(std::shared_ptr<NyApps> const& manager,
    HomeUpdateChecks const& home_checks, std::shared_ptr<NyApp> const& app, PageOwner const& owner,
    PageTarget const& target, std::optional<PageQueryInput> const& query, PagePresentation presentation,
    std::optional<std::chrono::nanoseconds> release_delay)
{
    // The route, checked before anything is created.
    auto url = VELMORA_TRY(build_page_target_url(*app, target, query));
    auto route = VELMORA_TRY(resolve_route(*app, url));
    VELMORA_TRY_VOID(ensure_resolved_route_exists(*app, route));
    std::string const path = route.internal_path();
    std::optional<std::string> const route_query = route.query;

    // The record of the request.
    PageRuntimeRecord record {
        .idle_dispose_delay = release_delay,
        .owner = owner.page_instance_id ? PageRecordOwner { PageRecordOwner::Kind::Page, *owner.page_instance_id }
            : owner.scene                ? PageRecordOwner { PageRecordOwner::Kind::Scene, *owner.scene }
                                         : PageRecordOwner {},
        .presentation = presentation,
        .page_path = path,
        .query = route_query.value_or(""),
        .page_name = page_name_for_resolved_path(*app, path),
    };

    // The app's logic service exists before any of its pages.
    if (app->logic_enabled()) {
        auto pool = std::dynamic_pointer_cast<LogicWorkerPool>(app->workers());
        auto ensured = pool ? pool->create_app_svc(app)
                            : std::expected<void, NyAppError>(std::unexpected(NyAppError::runtime("no logic workers")));
        if (!ensured)
            app_log(log::LogLevel::Warn, *app,
                "Failed to ensure app service while creating page instance: " + ensured.error().to_string());
    }

    std::shared_ptr<Page> page;
    if (owner.page_instance_id) {
        // A page another page owns lives in its surface only: never stacked, never pinned,
        // and the session is left as it is.
        // Its record is in place before its set-up can announce it mounted.
        page = Page::create(app, path, true);
        {
            auto guard = app->lock_state();
            {
                std::lock_guard lock(guard.state.page_instances.mutex);
                guard.state.page_instances.value[page->instance_id()] = page;
            }
            std::lock_guard lock(guard.state.page_runtime_records.mutex);
            guard.state.page_runtime_records.value.insert_or_assign(page->instance_id(), record);
        }
        page->spawn_strict_webview();
        if (route_query)
            page->set_query(query_object(route_query));
    } else {
        // Activation: this app becomes the shown one.
        if (app->session().is_cancelled())
            return std::unexpected(NyAppError::unsupported_operation("failed to open page instance for current session"));
        if (!manager)
            return std::unexpected(NyAppError::runtime("the mini-app runtime has not started"));
        auto services = make_page_services();
        auto const stack = manager->app_stack();
        auto const shown = stack.empty() ? std::string() : stack.back();
        auto const status = app->session().status();
        NyAppStartupOptions startup;
        {
            auto guard = app->lock_state();
            startup = guard.state.startup_options;
        }
        if (startup.region != NyAppOpenRegion::Aside) {
            if (!shown.empty() && shown != app->appid())
                if (auto other = manager->live(shown))
                    (void)services->appservice_notify(
                        other, AppServiceEvent::OnHide, R"({"source":"nyapp","reason":"switch_away"})");
            manager->remove_from_stack(app->appid());
            manager->push_nyapp_stack(app->appid());
        }
        if (status == NyAppSessionStatus::Opened) {
            if (services->peek_current_page_path(*app) != path) {
                auto next = get_or_create_page(app, with_query(path, route_query.value_or(startup.query)));
                if (push_to_page_stack(*app, *next))
                    apply_stack_navigation_chrome(*app, *next);
                next->uncover();
                next->dispatch_lifecycle_event(PageLifecycleEvent::OnLoad);
            }
        } else {
            activate_first_time(manager, app, path, route_query);
        }
        app->session().set_status(NyAppSessionStatus::Opened);
        manager->cancel_delayed_destroy(app->appid());

        json::Value show;
        if (status == NyAppSessionStatus::Opened) {
            show = startup.launch_options_value();
            if (show.is_object()) {
                show["source"] = "nyapp";
                show["reason"] = "switch_back";
            }
        } else {
            show = { { "source", "nyapp" }, { "reason", "open" } };
        }
        (void)services->appservice_notify(app, AppServiceEvent::OnShow, json::write_compact(show));
        NyApps::consume_app_link_scene(*app);

        start_home_update_checks(*app, home_checks);
        if (app->restart_pending().load())
            if (auto restarted = manager->restart(app); !restarted)
                app_log(log::LogLevel::Error, *app, "Deferred restart after open failed: " + restarted.error().to_string());
        manager->sync_host_ui(app);
        enforce_page_webview_budget();

        if (auto live = NyApps::get_page(*app, path))
            page = std::dynamic_pointer_cast<Page>(live);
        if (!page)
            page = get_or_create_page(app, with_query(path, route_query.value_or("")));
        // The page the app's window shows as it starts: a set-up the logic refuses says why there.
        if (startup.region == NyAppOpenRegion::Main && presentation == PagePresentation::Window)
            manager->tell_unregistered_first_page(app, *page);
    }

    // The page is kept from a pending idle disposal and its record (re)placed.
    NyApps::cancel_page_instance_dispose_timer(*app, page->instance_id());
    if (!page->is_isolated()) {
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        guard.state.page_runtime_records.value.insert_or_assign(page->instance_id(), std::move(record));
    }
    return CreatedPageInstance { page->instance_id(), app->appid(), page->path(), route_query };
}

}
