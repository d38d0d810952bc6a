#include "runtime_wiring.h"

#include <velmora/base/try.h>
#include <velmora/host/observe.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/platform_text.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/logic/ny/services.h>
#include <velmora/logic/surface/surface.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/store_services.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/runtime/runtime_bootstrap.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/workers/plugin_logic.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/service/storage.h>
#include <velmora/surface/display_language.h>
#include <velmora/surface/host_hooks.h>
#include <velmora/surface/shell_surfaces.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace velmora::bootstrap {

namespace {

// The runtime start hands the manager its logic services before the pool exists: the pool
// starts in the middle of the runtime start, so the manager reaches it through this forwarder.
class PoolForwarder final : public nyapp::LogicWorkerServices {
public:
    void set(std::shared_ptr<nyapp::LogicWorkerPool> pool)
    {
        std::lock_guard lock(m_mutex);
        m_pool = std::move(pool);
    }

    std::expected<void, nyapp::NyAppError> create_app_svc(std::shared_ptr<nyapp::NyApp> const& app) override
    {
        auto pool = get();
        if (!pool)
            return not_started();
        return pool->create_app_svc(app);
    }
    std::expected<std::shared_ptr<nyapp::WorkerTermination>, nyapp::NyAppError> terminate_app_svc(
        std::shared_ptr<nyapp::NyApp> const& app) override
    {
        auto pool = get();
        if (!pool)
            return not_started();
        return pool->terminate_app_svc(app);
    }
    bool publish_app_event(
        std::string const& app_id, std::string const& event_name, std::optional<json::Value> payload) override
    {
        auto pool = get();
        return pool && pool->publish_app_event(app_id, event_name, std::move(payload));
    }
    std::expected<void, nyapp::NyAppError> create_page_svc_with_ack(std::shared_ptr<nyapp::NyApp> const& app,
        std::string path, std::optional<std::string> instance_id,
        base::OneShotSender<nyapp::CreatePageResult> ack) override
    {
        auto pool = get();
        if (!pool)
            return not_started();
        return pool->create_page_svc_with_ack(app, std::move(path), std::move(instance_id), std::move(ack));
    }
    std::expected<void, nyapp::NyAppError> terminate_page_svc(
        std::shared_ptr<nyapp::NyApp> const& app, std::string path, std::optional<std::string> instance_id) override
    {
        auto pool = get();
        if (!pool)
            return not_started();
        return pool->terminate_page_svc(app, std::move(path), std::move(instance_id));
    }
    std::expected<void, nyapp::NyAppError> begin_cold_restart(std::shared_ptr<nyapp::NyApp> const& app) override
    {
        auto pool = get();
        if (!pool)
            return not_started();
        return pool->begin_cold_restart(app);
    }

private:
    std::shared_ptr<nyapp::LogicWorkerPool> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_pool;
    }
    static std::unexpected<nyapp::NyAppError> not_started()
    {
        return std::unexpected(nyapp::NyAppError::runtime("the logic workers have not started"));
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<nyapp::LogicWorkerPool> m_pool;
};

// App events for the host shell, through the same forwarder; an event before the workers
// start, or to an app without live logic, is dropped as the bus's contract allows.
class PoolEvents final : public nyapp::AppEventBus {
public:
    explicit PoolEvents(std::shared_ptr<PoolForwarder> pool)
        : m_pool(std::move(pool))
    {
    }
    void publish_app_event(
        std::string const& app_id, std::string const& event_name, std::optional<json::Value> payload) override
    {
        (void)m_pool->publish_app_event(app_id, event_name, std::move(payload));
    }

private:
    std::shared_ptr<PoolForwarder> m_pool;
};

// The framework's logic layer: the `ny` script API, the platform's localised texts and the
// script surface API's side of the surface hooks.
class FrameworkLogic final : public logic::LogicServices {
public:
    std::shared_ptr<nyapp::LogicExtension> framework_extension() override
    {
        return std::make_shared<logic::NyLogicRuntime>();
    }
    platform::i18n::Localizer platform_localizer() override { return logic::platform_localizer(); }
    logic::SurfaceHooks surface_hooks() override
    {
        return {
            .notify_surface_closed = logic::surface_api::notify_surface_closed,
            .notify_active_main_changed =
                [](std::optional<std::string> const& previous, std::optional<std::string> const& current) {
                    (void)logic::surface_api::notify_active_main_changed(previous, current);
                },
            .notify_surface_visibility = logic::surface_api::notify_surface_visibility,
            .notify_surface_context_changed = logic::surface_api::notify_surface_context_changed,
            .surface_context_json = logic::surface_api::surface_context_json,
        };
    }
};

// What a page view gets when its bridge becomes ready: its app's surface context under a new
// view-context revision (when there is one), and the display language in force.
std::vector<std::string> view_scripts(std::string const& app_id)
{
    std::vector<std::string> scripts;
    auto const revision = nyapp::advance_view_context_revision();
    if (auto context = nyapp::surface_context_json(app_id))
        scripts.push_back(surface::view_surface_context_script_for(*context, revision));
    auto const state = surface::display_language_service()->display_language_state();
    scripts.push_back(surface::view_display_language_script(state.revision, state.language));
    return scripts;
}

// Every logic context can require the plugins its app declares: they come from the plugin
// store under the data directory, installed through the store when missing.
std::expected<void, script::ScriptError> install_plugin_runtime(script::Context& context)
{
    auto dir = app::data_dir();
    if (!dir)
        return {};
    auto store = nyapp::installed_store_services();
    return nyapp::install_plugin_runtime(context,
        nyapp::PluginLogicOptions { .data_dir = *dir, .installer = store ? store->plugin_installer() : nullptr });
}

}

ProductionRuntime make_production_runtime(
    std::shared_ptr<nyapp::SurfaceServices> surfaces, std::shared_ptr<nyapp::StoreServices> store)
{
    auto pool = std::make_shared<PoolForwarder>();
    nyapp::RuntimeWiring wiring;
    wiring.start_logic_executor
        = [pool](std::size_t workers) -> std::expected<std::shared_ptr<nyapp::NyAppWorkers>, nyapp::NyAppError> {
        nyapp::WorkerPoolOptions options;
        options.workers = workers;
        options.page_work = nyapp::make_page_work({
            .resolve_page = nyapp::pages::resolve_page_link,
            .view_scripts = &view_scripts,
            .install_plugin_runtime = &install_plugin_runtime,
        });
        auto started = VELMORA_TRY(nyapp::LogicWorkerPool::init(std::move(options)));
        pool->set(started);
        return std::shared_ptr<nyapp::NyAppWorkers>(started);
    };
    wiring.logic = pool;
    wiring.pages = nyapp::pages::make_page_services();
    wiring.surfaces = std::move(surfaces);
    wiring.store = std::move(store);
    wiring.trim_cache_dir = &service::storage::trim_cache_dir;
    wiring.host_hooks = surface::surface_host_hooks();
    wiring.host_hooks.temp_quota_allows = &service::storage::temp_quota_allows;

    ProductionRuntime runtime;
    runtime.runtime = std::make_shared<nyapp::NyAppRuntime>(std::move(wiring));
    runtime.logic = std::make_shared<FrameworkLogic>();
    runtime.running_app = [](std::string const& app_id) -> std::shared_ptr<nyapp::PackageHost const> {
        auto manager = nyapp::runtime_registry::get_nyapps_manager();
        return manager ? manager->live(app_id) : nullptr;
    };
    runtime.app_events = std::make_shared<PoolEvents>(pool);
    return runtime;
}

}
