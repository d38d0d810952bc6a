#pragma once

// The app runtime context: the record that binds a logic context to its mini-app. It is a
// service of the script context, and every native function that runs in the context reaches
// its app through it. It also keeps the per-context tables of the app's logic: the page
// services, the plugins whose logic was loaded, the app service object, and page services that
// were removed but still owe lifecycle work.
//
// The record lives on the worker thread and is only touched there, so nothing here locks.
// Callers copy what they need out of the tables before they call into script code.

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/error.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {

class NyApp;
class NyAppSvc;

// The logic side of one page instance, as the worker and the runtime context see it. The page
// layer implements it.
class PageService {
public:
    virtual ~PageService() = default;
    virtual std::string const& instance_id() const = 0;
    // Releases the page's script state: handlers, lifecycle queue, channels, page object.
    virtual void release_js() = 0;
    // Whether the page object no longer holds its script object.
    virtual bool script_released() const = 0;
};

using PageServiceMap = std::map<std::string, std::shared_ptr<PageService>>;

class NyAppRuntimeCtx final : public script::ContextService {
public:
    NyAppRuntimeCtx(std::string app_id, std::weak_ptr<NyApp> app);

    // Builds the record for `app` and registers it in the context, replacing an earlier one.
    // When the context is already shutting down the record is deactivated and discarded (null).
    static std::shared_ptr<NyAppRuntimeCtx> install(script::Context& context, std::shared_ptr<NyApp> const& app);

    std::string const& app_id() const { return m_app_id; }
    std::weak_ptr<NyApp> const& app() const { return m_app; }
    bool active() const { return m_active; }

    // Shared with whoever needs the tables beyond one call.
    std::shared_ptr<PageServiceMap> const& page_services() const { return m_page_services; }
    std::shared_ptr<std::set<std::string>> const& loaded_plugins() const { return m_loaded_plugins; }

    std::shared_ptr<NyAppSvc> app_service() const { return m_app_service; }
    void set_app_service(std::shared_ptr<NyAppSvc> service) { m_app_service = std::move(service); }

    std::vector<std::shared_ptr<PageService>> const& retired() const { return m_retired; }

    // Ends the record once: releases every page service (live ones first, then retired), drops
    // the app service and forgets the loaded plugins. Later calls do nothing.
    void deactivate();

    void on_context_shutdown(script::Context&) override { deactivate(); }

private:
    friend void retire_page_svc(script::Context& context, std::shared_ptr<PageService> service);

    std::string m_app_id;
    std::weak_ptr<NyApp> m_app;
    std::shared_ptr<PageServiceMap> m_page_services = std::make_shared<PageServiceMap>();
    std::shared_ptr<std::set<std::string>> m_loaded_plugins = std::make_shared<std::set<std::string>>();
    std::shared_ptr<NyAppSvc> m_app_service;
    std::vector<std::shared_ptr<PageService>> m_retired;
    bool m_active = true;
};

// The active runtime context of the script context. Fails with E_INTERNAL "NyApp runtime
// context not set in JSContext" or "NyApp runtime context is inactive for {app id}".
std::expected<std::shared_ptr<NyAppRuntimeCtx>, script::ScriptError> with_nyapp_ctx(script::Context& context);

// The current-app lookup that native logic APIs use: the runtime context's app, alive and with
// its session running. Beyond the runtime-context failures: E_INTERNAL "NyApp has been dropped",
// E_ABORT "NyApp session has been terminated".
std::expected<std::shared_ptr<NyApp>, script::ScriptError> current_nyapp(script::Context& context);

// Plugin marking: true when the name was not marked before.
std::expected<bool, script::ScriptError> mark_plugin_loaded(script::Context& context, std::string const& plugin);
std::expected<void, script::ScriptError> unmark_plugin_loaded(script::Context& context, std::string const& plugin);

// Keeps a removed page service alive until its owed lifecycle work is done; retired services
// whose script state was released since are forgotten now. Without a runtime context the
// service is simply dropped.
void retire_page_svc(script::Context& context, std::shared_ptr<PageService> service);

}
