/*
 * Keeps a record in a script context that ties the context to its NyApp and holds the page
 * services, app service and loaded-plugin set used there. `install` has to succeed before the
 * lookups can, and `deactivate` ends the record's use: from then on `with_nyapp_ctx`, and the
 * helpers built on it, return an error. The record refers to the app weakly, so `current_nyapp`
 * checks separately that the app still exists and that its session is not cancelled.
 */
#include <velmora/nyapp/workers/app_runtime_context.h>

#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>

namespace velmora::nyapp {

namespace {

script::ScriptError internal(std::string message) { return script::ScriptError::with_code("E_INTERNAL", std::move(message)); }

}

NyAppRuntimeCtx::NyAppRuntimeCtx(std::string app_id, std::weak_ptr<NyApp> app)
    : m_app_id(std::move(app_id))
    , m_app(std::move(app))
{
}

std::shared_ptr<NyAppRuntimeCtx> NyAppRuntimeCtx::install(script::Context& context, std::shared_ptr<NyApp> const& app)
{
    auto record = std::make_shared<NyAppRuntimeCtx>(app->appid(), app);
    // The caller gets either a registered record or null; a refused record is deactivated before
    // it is dropped.
    if (context.is_shutting_down() || !context.set_service<NyAppRuntimeCtx>(record)) {
        record->deactivate();
        return nullptr;
    }
    return record;
}

void NyAppRuntimeCtx::deactivate()
{
    if (!m_active)
        return;
    m_active = false;
    // The map is emptied before any `release_js` runs, so a call that comes back to it finds no
    // services and cannot disturb the loop.
    PageServiceMap live;
    live.swap(*m_page_services);
    for (auto const& [id, service] : live)
        service->release_js();
    auto retired = std::move(m_retired);
    m_retired.clear();
    for (auto const& service : retired)
        service->release_js();
    m_app_service.reset();
    m_loaded_plugins->clear();
}

std::expected<std::shared_ptr<NyAppRuntimeCtx>, script::ScriptError> with_nyapp_ctx(script::Context& context)
{
    auto record = context.service<NyAppRuntimeCtx>();
    if (!record)
        return std::unexpected(internal("NyApp runtime context not set in JSContext"));
    if (!record->active())
        return std::unexpected(internal("NyApp runtime context is inactive for " + record->app_id()));
    return record;
}

std::expected<std::shared_ptr<NyApp>, script::ScriptError> current_nyapp(script::Context& context)
{
    auto record = VELMORA_TRY(with_nyapp_ctx(context));
    auto app = record->app().lock();
    if (!app)
        return std::unexpected(internal("NyApp has been dropped"));
    if (app->session().is_cancelled())
        return std::unexpected(script::ScriptError::with_code("E_ABORT", "NyApp session has been terminated"));
    return app;
}

std::expected<bool, script::ScriptError> mark_plugin_loaded(script::Context& context, std::string const& plugin)
{
    auto record = VELMORA_TRY(with_nyapp_ctx(context));
    // True on the first mark, false while the plugin is still marked; after `unmark_plugin_loaded`
    // the next mark returns true again.
    return record->loaded_plugins()->insert(plugin).second;
}

std::expected<void, script::ScriptError> unmark_plugin_loaded(script::Context& context, std::string const& plugin)
{
    auto record = VELMORA_TRY(with_nyapp_ctx(context));
    record->loaded_plugins()->erase(plugin);
    return {};
}

void retire_page_svc(script::Context& context, std::shared_ptr<PageService> service)
{
    auto record = context.service<NyAppRuntimeCtx>();
    if (!record || !service)
        return;
    // Pruning on each call keeps services whose script side is already released from piling up;
    // the others stay owned here until a later call or `deactivate` drops them.
    std::erase_if(record->m_retired, [](auto const& retired) { return retired->script_released(); });
    record->m_retired.push_back(std::move(service));
}

}
