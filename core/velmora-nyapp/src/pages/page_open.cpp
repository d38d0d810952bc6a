// The page instance of an opened session, with the session's activation on the way.

#include <velmora/nyapp/pages/page_host.h>

#include <velmora/base/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/workers/worker_pool.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace velmora::nyapp::pages {

namespace {

void app_log(log::LogLevel level, NyApp const& app, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app.appid());
}

// The target with its query: an empty target is the app's first page.
std::expected<std::string, NyAppError> target_url(NyApp const& app, std::string const& target,
    std::optional<std::string> const& query)
{
    std::string path(base::trim(target));
    if (path.empty())
        path = app.config_snapshot().get_initial_route();
    if (path.empty())
        return std::unexpected(NyAppError::invalid_parameter("page target path must not be empty"));
    std::string_view extra = query ? std::string_view(*query) : std::string_view();
    while (extra.starts_with('?'))
        extra.remove_prefix(1);
    if (!extra.empty())
        path += (path.find('?') == std::string::npos ? "?" : "&") + std::string(extra);
    return path;
}

// A page of the manifest, or a plugin the app declares.
std::expected<void, NyAppError> ensure_route_exists(NyApp const& app, ResolvedRoute const& route)
{
    auto const config = app.config_snapshot();
    if (auto const* page = std::get_if<RouteTarget::Page>(&route.target.value)) {
        std::string_view path = page->path;
        while (path.starts_with('/'))
            path.remove_prefix(1);
        if (path.empty() || !find_page_path(config, path))
            return std::unexpected(NyAppError::resource_not_found(page->path));
        return {};
    }
    auto const& plugin = std::get<RouteTarget::Plugin>(route.target.value);
    if (!config.plugins.contains(plugin.plugin_id))
        return std::unexpected(NyAppError::resource_not_found(fmt::format("plugin/{}/{}", plugin.plugin_id, plugin.path)));
    return {};
}

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}

std::expected<CreatedPageInstance, NyAppError> create_page_instance(std::shared_ptr<NyApp> const& app,
    PageOwner const& owner, std::string const& target, std::optional<std::string> const& query)
{
    auto url = target_url(*app, target, query);
    if (!url)
        return std::unexpected(url.error());
    auto route = resolve_route(*app, *url);
    if (!route)
        return std::unexpected(route.error());
    if (auto exists = ensure_route_exists(*app, *route); !exists)
        return std::unexpected(exists.error());
    std::string const path = route->internal_path();
    std::string const route_query = route->query.value_or("");

    auto services = make_page_services();
    auto manager = registry_manager();
    if (!manager)
        return std::unexpected(NyAppError::runtime("the mini-app runtime has not started"));
    if (app->logic_enabled()) {
        auto pool = std::dynamic_pointer_cast<LogicWorkerPool>(app->workers());
        auto ensured = pool ? pool->create_app_svc(app)
                            : std::expected<void, NyAppError>(std::unexpected(NyAppError::runtime("no logic workers")));
        if (!ensured)
            app_log(log::LogLevel::Warn, *app,
                "Failed to ensure app service while creating page instance: " + ensured.error().to_string());
    }

    if (owner.page_instance_id)
        return std::unexpected(NyAppError::unsupported_operation("pages owned by another page are not supported"));
    if (app->session().is_cancelled())
        return std::unexpected(NyAppError::unsupported_operation("failed to open page instance for current session"));

    // Activation: this app becomes the shown one.
    auto const stack = manager->app_stack();
    auto const shown = stack.empty() ? std::string() : stack.back();
    auto const status = app->session().status();
    bool const aside = app->lock_state().state.startup_options.region == NyAppOpenRegion::Aside;
    if (!aside) {
        if (!shown.empty() && shown != app->appid())
            if (auto other = manager->live(shown))
                (void)services->appservice_notify(
                    other, AppServiceEvent::OnHide, R"({"source":"nyapp","reason":"switch_away"})");
        manager->remove_from_stack(app->appid());
        manager->push_nyapp_stack(app->appid());
    }
    if (status == NyAppSessionStatus::Opened) {
        if (services->peek_current_page_path(*app) != path) {
            auto page = get_or_create_page(app, route->query ? path + "?" + route_query : path);
            if (page && push_to_page_stack(*app, *page)) {
                apply_stack_navigation_chrome(*app, *page);
                page->dispatch_lifecycle_event(PageLifecycleEvent::OnLoad);
            }
        }
    } else {
        auto first = services->get_or_create_page(app, path, route_query);
        if (!first)
            return std::unexpected(first.error());
        // The page services load the first page of an empty stack themselves.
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
    app->session().set_status(NyAppSessionStatus::Opened);
    manager->cancel_delayed_destroy(app->appid());

    json::Value show;
    if (status == NyAppSessionStatus::Opened) {
        show = app->lock_state().state.startup_options.launch_options_value();
        if (show.is_object()) {
            show["source"] = "nyapp";
            show["reason"] = "switch_back";
        }
    } else {
        show = { { "source", "nyapp" }, { "reason", "open" } };
    }
    (void)services->appservice_notify(app, AppServiceEvent::OnShow, json::write_compact(show));
    NyApps::consume_app_link_scene(*app);
    manager->sync_host_ui(app);

    auto page = NyApps::get_page(*app, path);
    if (!page) {
        auto opened = services->get_or_create_page(app, path, route_query);
        if (!opened)
            return std::unexpected(opened.error());
        page = NyApps::get_page_by_instance_id_str(*app, opened->instance_id);
        if (!page)
            return std::unexpected(NyAppError::runtime("the page instance went away while it was being opened"));
    }
    NyApps::cancel_page_instance_dispose_timer(*app, page->instance_id());
    return CreatedPageInstance { page->instance_id(), app->appid(), page->path(), route->query };
}

}
