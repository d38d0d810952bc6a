#include "logic_worker.h"
#include "nyapp_scripts.h"

#include "worker_log.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/app_service.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/workers/logic_extension_install.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/nyapp/workers/network_guard.h>
#include <velmora/nyapp/workers/value_conversion.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/page_definition.h>
#include <velmora/platform/error.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/engine/one_entry.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

constexpr char const* CAPTURE_TIMERS = "globalThis.__nyCaptureTimers(); delete globalThis.__nyCaptureTimers;";
constexpr char const* MARK_LOGIC_UNAVAILABLE = "globalThis.__nyLogicUnavailable(); delete globalThis.__nyLogicUnavailable;";
// Every app registers itself first thing: its registration's script paths (the copy of the
// app object, the engine's own iteration code) are compiled once by the warm-up, not by each
// worker's first app. The native registration refuses it for want of an app; nothing stays.
constexpr char const* WARM_REGISTRATION = "try { __registerApp({ globalData: {}, onLaunch() {} }); } catch {}";
constexpr char const* WAIT_FOR_DEV_MOCKS = "globalThis.__nyWaitForDevMocks?.()";
// How often a closing worker's script is asked again to stop while the worker has not ended.
constexpr auto STOP_REQUEST_INTERVAL = std::chrono::milliseconds(10);

NyAppError to_nyapp_error(script::ScriptError const& error)
{
    if (error.kind == script::ErrorKind::Native && error.code) {
        std::optional<json::Value> data;
        if (error.data)
            data = *error.data;
        return NyAppError::script_runtime_host(*error.code, error.message, std::move(data));
    }
    return NyAppError::from(ScriptError { ScriptError::Other { error.text() } });
}

// The logic script of an app, or that it has none.
struct NoLogicEntry { };
using LogicSource = std::expected<std::variant<NoLogicEntry, std::pair<std::string, std::string>>, script::ScriptError>;

// Reads a script of the package: it opens beneath the package's folder, so that no link in a
// package placed there by hand leads the worker to run a file from outside.
std::expected<std::string, script::ScriptError> read_package_script(fs::path const& root, std::string const& relative)
{
    auto text = base::read_file_beneath(root, relative);
    if (!text)
        return std::unexpected(script::ScriptError::with_code(base::leaves_root(text.error()) ? "E_PERMISSION_DENIED" : "E_IO",
            fmt::format("failed to read {}: {}", (root / relative).string(), base::describe_beneath_error(text.error()))));
    return std::move(*text);
}

LogicSource logic_source(NyApp& app)
{
    std::optional<std::string> entry;
    {
        auto config = app.config();
        entry = config.config.logic_entry();
    }
    if (!entry)
        return NoLogicEntry {};
    if (fs::path(*entry).extension() != ".js")
        return std::unexpected(
            script::ScriptError::with_code("E_NOT_SUPPORTED", "nyapp logic entry must be a .js file: " + *entry));
    std::string relative = *entry;
    while (relative.starts_with('/'))
        relative.erase(0, 1);
    if (auto root = app.synced_dev_root()) {
        auto text = VELMORA_TRY(read_package_script(*root, relative));
        return std::pair { *entry, std::move(text) };
    }
    if (app.is_builtin_bundle()) {
        std::string dir = app.appid();
        while (dir.ends_with('/'))
            dir.pop_back();
        auto asset = dir + "/" + relative;
        auto bytes = app.read_asset(asset);
        if (!bytes && bytes.error().kind() != platform::PlatformError::Kind::AssetNotFound)
            return std::unexpected(script::ScriptError::with_code(
                "E_IO", fmt::format("failed to read builtin nyapp logic: {} ({})", asset, bytes.error().to_string())));
        if (!bytes)
            return std::unexpected(script::ScriptError::with_code(
                "E_NOT_FOUND", fmt::format("builtin nyapp logic not found: {} ({})", asset, bytes.error().to_string())));
        return std::pair { *entry, std::move(*bytes) };
    }
    auto text = VELMORA_TRY(read_package_script(app.nyapp_dir(), relative));
    return std::pair { *entry, std::move(text) };
}

// Whether the app still has the page instance.
bool has_page_instance(NyApp& app, std::string const& instance_id)
{
    auto guard = app.lock_state();
    std::lock_guard pages(guard.state.page_instances.mutex);
    return guard.state.page_instances.value.contains(instance_id);
}

void lower_logic_counter(NyApp& app)
{
    app.logic_contexts().send_if_modified([](std::uint64_t& count) {
        if (count == 0)
            return false;
        --count;
        return true;
    });
}

}

struct StartReport {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::expected<void, std::string>> result;

    void set(std::expected<void, std::string> outcome)
    {
        {
            std::lock_guard lock(mutex);
            result = std::move(outcome);
        }
        ready.notify_all();
    }
};

// The service task of one worker: the app-context slot and the handling of every message.
struct LogicWorker::ServiceTask {
    using Done = std::move_only_function<void()>;

    LogicWorker& worker;
    script::Runtime& runtime;
    std::shared_ptr<script::Context> slot;
    // A bare context (the engine's global object and the runtime's globals, the costliest part
    // of an app's context, and the same for every app) made while the worker had nothing to do,
    // for the next app it serves: made after the warm-up and again when an app has left the
    // worker. Nothing ever runs in it before it is handed to an app.
    std::shared_ptr<script::Context> spare;
    bool creating = false; // an app's context is being made (its message is not done)

    ServiceTask(LogicWorker& worker, script::Runtime& runtime)
        : worker(worker)
        , runtime(runtime)
    {
    }

    std::size_t index() const { return worker.m_config.index; }
    PageWork* page_work() const { return worker.m_config.page_work.get(); }

    std::string prefix() const { return fmt::format("[Worker {}] ", index()); }
    void log(log::LogLevel level, std::string text, NyApp const& app, std::optional<std::string_view> path = std::nullopt)
    {
        worker_log::write(level, prefix() + text, app.appid(), path);
    }

    // Whether the slot's context serves this very app instance.
    bool serves(std::shared_ptr<NyApp> const& app) const
    {
        if (!slot)
            return false;
        // Asked for every message: when the message carries the very object the context was made
        // for (the usual case), it is alive through the message and its session is the context's,
        // so neither the object's shared count nor the session ids need touching.
        if (auto record = slot->service<NyAppRuntimeCtx>(); record && record->active()) {
            auto const& held = record->app();
            if (!held.owner_before(app) && !app.owner_before(held))
                return !app->session().is_cancelled();
        }
        auto current = current_nyapp(*slot);
        return current && same_app_instance(**current, *app);
    }

    // Runs on the loop once the caller's stack has unwound.
    void later(Done job) { worker.m_loop->post(std::move(job)); }

    // Ends a logic context in order: its tasks, its trace context, its runtime context, then the
    // context itself (timers and pending promise work go with it).
    static void shutdown_app_context(std::shared_ptr<script::Context> const& context)
    {
        if (!context)
            return;
        shutdown_context_tasks(*context);
        context->clear_console_trace();
        if (auto record = context->service<NyAppRuntimeCtx>())
            record->deactivate();
        context->shutdown();
    }

    void stop()
    {
        auto context = std::move(slot);
        shutdown_app_context(context);
        if (auto unused = std::move(spare))
            unused->shutdown();
    }

    // Makes the spare context, when the worker serves no app and makes none.
    void prepare_spare()
    {
        if (!worker.m_config.contexts_ahead || spare || slot || creating)
            return;
        if (auto made = runtime.create_context({ .name = fmt::format("worker-{}:spare", index()) }))
            spare = std::move(*made);
    }

    // A new context for an app: the spare, readied for it, or one made now.
    std::expected<std::shared_ptr<script::Context>, script::ScriptError> new_context(std::string name)
    {
        if (auto context = std::move(spare); context && !context->is_shutting_down()) {
            context->restart_as(std::move(name));
            return context;
        }
        return runtime.create_context({ .name = std::move(name) });
    }

    // The app's logic took more memory than a worker allows: its context goes, as on
    // termination, so that the memory can be collected; the worker stays the app's.
    void heap_limit_reached(std::size_t used)
    {
        if (!slot)
            return;
        auto context = std::move(slot);
        constexpr std::size_t MIB = 1024 * 1024;
        auto line = fmt::format("{}Logic exceeded its heap limit of {} MB ({} MB in use); stopping the app's logic",
            prefix(), worker.m_config.heap_limit / MIB, used / MIB);
        auto record = context->service<NyAppRuntimeCtx>();
        if (auto app = record ? record->app().lock() : nullptr)
            log(log::LogLevel::Error, line.substr(prefix().size()), *app);
        else
            worker_log::error(std::move(line));
        shutdown_app_context(context);
    }

    void handle(ServiceMessage message, Done done)
    {
        std::visit([&](auto& variant) { on(std::move(variant), std::move(done)); }, message.value);
    }

    // A fresh engine compiles the runtime's own scripts the first time one of its contexts runs
    // them, which costs an app's first context on this worker several times what later ones
    // pay. A throwaway context built the way an app's is, while the worker has nothing else to
    // do, pays that once before any app asks; the engine keeps what it compiled.
    void warm_up()
    {
        auto made = runtime.create_context({ .name = fmt::format("worker-{}:warm-up", index()) });
        if (!made)
            return;
        auto& context = **made;
        (void)install_app_service(context);
        if (auto* pages = page_work()) {
            (void)pages->install_page_runtime(context);
            (void)pages->install_plugin_runtime(context);
        }
        event_bus_registry(context);
        (void)script::install_standard_modules(context);
        if (page_work())
            (void)context.evaluate_builtin(CAPTURE_TIMERS);
        (void)context.evaluate_builtin(js::seal_runtime_namespace);
        (void)context.evaluate_builtin(WARM_REGISTRATION);
        shutdown_app_context(*made);
        prepare_spare();
        worker_log::debug(prefix() + "Warmed up");
    }

    // CreateAppSvc ---------------------------------------------------------------------------

    struct Creation {
        std::shared_ptr<NyApp> app;
        std::shared_ptr<script::Context> context;
        Done done;
        bool settled = false;
    };

    void on(service_message::CreateAppSvc message, Done done)
    {
        auto creation = std::make_shared<Creation>();
        creation->app = std::move(message.app);
        creation->done = std::move(done);
        creating = true;
        auto app = creation->app;
        // 1. Permissions, while the session lives.
        auto loop = worker.m_loop;
        app->session().while_alive<bool>(
            [app](std::move_only_function<void(bool)> ready) {
                auto shared = std::make_shared<std::move_only_function<void(bool)>>(std::move(ready));
                app->wait_permissions_ready([shared] { (*shared)(true); });
            },
            [this, loop, creation](std::optional<bool> ready) {
                loop->post([this, creation, ready] {
                    if (!ready || creation->app->session().is_cancelled())
                        return finish(*creation);
                    build_context(creation);
                });
            });
    }

    void finish(Creation& creation)
    {
        creation.context.reset();
        if (auto done = std::move(creation.done)) {
            creating = false;
            done();
        }
    }

    void abandon(Creation& creation, std::string line)
    {
        log(log::LogLevel::Error, std::move(line), *creation.app);
        finish(creation);
    }

    void build_context(std::shared_ptr<Creation> const& creation)
    {
        auto& app = creation->app;
        // 2. The context.
        auto made = new_context(fmt::format("worker-{}:{}", index(), app->appid()));
        if (!made)
            return abandon(*creation, "Failed to create JS context: " + made.error().text());
        creation->context = *made;
        auto& context = *creation->context;
        // 3. The runtime context.
        NyAppRuntimeCtx::install(context, app);
        // 4. The app bootstrap.
        if (auto installed = install_app_service(context); !installed)
            return abandon(*creation, "Failed to initialize App runtime: " + installed.error().text());
        // 5, 6. The page runtime and the plugin runtime.
        if (auto* pages = page_work()) {
            if (auto installed = pages->install_page_runtime(context); !installed)
                return abandon(*creation, "Failed to initialize PageInstance runtime: " + installed.error().text());
            if (auto installed = pages->install_plugin_runtime(context); !installed)
                return abandon(*creation, "Failed to initialize Plugin runtime: " + installed.error().text());
        }
        // 7. The event bus.
        event_bus_registry(context);
        // 8. The console trace context.
        context.set_console_trace(app->appid(), "appservice");
        // 9. The network guard of this thread is now the app's.
        set_thread_network_guard(std::make_shared<NyAppCtx>(app));
        install_context_network_guard(context);
        // 10. The standard modules.
        if (auto installed = script::install_standard_modules(context); !installed)
            return abandon(*creation, "Failed to initialize the script runtime modules: " + installed.error().text());
        // 11. The page runtime takes the real timer functions before app code can replace them.
        if (page_work()) {
            if (auto captured = context.evaluate_builtin(CAPTURE_TIMERS); !captured)
                return abandon(*creation, "Failed to capture timers for setData: " + captured.error().text());
        }
        // 12. The empty `ny` namespace that the extensions fill.
        JSContextRef ctx = script::global_context(context);
        (void)script::set_property(ctx, JSContextGetGlobalObject(ctx), "ny", JSObjectMake(ctx, nullptr, nullptr));
        // 13. The runtime's reserved namespace.
        if (auto sealed = context.evaluate_builtin(js::seal_runtime_namespace); !sealed)
            return abandon(*creation, "Failed to seal the script runtime namespace: " + sealed.error().text());
        // 14. The logic extensions.
        init_extensions(*creation);
        // 15.
        log(log::LogLevel::Info, "Created JS context", *app);
        // 16. The logic source.
        auto source = logic_source(*app);
        if (app->session().is_cancelled()) {
            shutdown_app_context(creation->context);
            return finish(*creation);
        }
        // 17.
        if (!source) {
            log(log::LogLevel::Error, "Failed to load logic source: " + source.error().text(), *app);
            // Its pages still show their documents, with empty data and no methods to call.
            if (page_work())
                (void)context.evaluate_builtin(MARK_LOGIC_UNAVAILABLE);
            return keep(*creation);
        }
        if (std::holds_alternative<NoLogicEntry>(*source)) {
            log(log::LogLevel::Info, "Logic disabled; skipping JS bootstrap", *app);
            return keep(*creation);
        }
        wait_for_dev_mocks(creation, std::get<1>(std::move(*source)));
    }

    void init_extensions(Creation& creation)
    {
        auto registered = logic_extensions();
        if (registered.empty())
            return;
        // The Home app and every privileged session (the Control app, control surfaces) run
        // only what the framework and the host registered at start-up: nothing registered
        // later may reach them.
        bool const trusted_only = creation.app->is_home() || creation.app->session_class() != NyAppSessionClass::Standard;
        std::vector<std::shared_ptr<LogicExtension>> collected;
        for (auto const& entry : registered) {
            if (trusted_only && !entry.framework)
                continue;
            collected.push_back(entry.extension);
        }
        log(log::LogLevel::Info, fmt::format("Initializing {} user-registered extensions", collected.size()), *creation.app);
        // The extensions make thousands of engine calls between them (every `ny` function and
        // object); made inside one entry into the engine, the engine's lock is taken once and
        // the watch for termination started once, rather than per call.
        script::within_one_entry(script::global_context(*creation.context), [&] {
            for (std::size_t i = 0; i < collected.size(); ++i) {
                auto* installable = dynamic_cast<InstallableLogicExtension*>(collected[i].get());
                if (!installable)
                    continue;
                if (auto installed = installable->init(*creation.context, creation.app); !installed)
                    log(log::LogLevel::Error,
                        fmt::format("Failed to initialize user extension #{}: {}", i, installed.error().text()), *creation.app);
            }
        });
    }

    void wait_for_dev_mocks(std::shared_ptr<Creation> const& creation, std::pair<std::string, std::string> source)
    {
        auto loop = worker.m_loop;
        auto shared_source = std::make_shared<std::pair<std::string, std::string>>(std::move(source));
        // The session's shutdown ends the wait early. The session keeps this callback until it
        // fires, so it holds the creation (and through it the app and its context) only weakly,
        // and the creation is used on the worker's thread alone.
        std::weak_ptr<Creation> weak_creation = creation;
        creation->app->session().subscribe_shutdown().when([](bool const& fired) { return fired; },
            [loop, weak_creation, this](std::optional<bool> fired) {
                if (!fired)
                    return;
                loop->post([this, weak_creation] {
                    auto creation = weak_creation.lock();
                    if (!creation || creation->settled)
                        return;
                    creation->settled = true;
                    shutdown_app_context(creation->context);
                    finish(*creation);
                });
            });
        creation->context->evaluate_async(WAIT_FOR_DEV_MOCKS, "velmora://dev-mocks.js",
            [this, creation, shared_source](std::expected<json::Value, script::ScriptError> outcome) {
                if (creation->settled)
                    return;
                creation->settled = true;
                if (creation->app->session().is_cancelled()) {
                    shutdown_app_context(creation->context);
                    return finish(*creation);
                }
                if (!outcome) {
                    log(log::LogLevel::Error, "Logic was not started: " + outcome.error().text(), *creation->app);
                    shutdown_app_context(creation->context);
                    return finish(*creation);
                }
                run_logic(*creation, *shared_source);
            });
    }

    void run_logic(Creation& creation, std::pair<std::string, std::string> const& source)
    {
        auto evaluated = creation.context->evaluate(source.second, source.first);
        if (!evaluated) {
            // The script is evaluated under its file's name, so its stack names the file and line.
            auto const place = script_error_place(evaluated.error());
            log(log::LogLevel::Error, "eval logic JS failed: " + to_nyapp_error(evaluated.error()).to_string() + place,
                *creation.app);
            // A script that does not parse (or throws before it registered its pages) leaves
            // pages without definitions: they show their documents as without any logic,
            // rather than a blank window that no Restart brings back while the author mends it.
            if (page_work())
                (void)creation.context->evaluate_builtin(MARK_LOGIC_UNAVAILABLE);
        } else {
            log(log::LogLevel::Info, "Successfully loaded logic JS", *creation.app);
        }
        keep(creation);
    }

    void keep(Creation& creation)
    {
        // A context that replaces another ends the earlier one: left running, its timers and
        // tasks would keep executing the old logic beside the new.
        auto previous = std::exchange(slot, creation.context);
        if (previous && previous != slot)
            shutdown_app_context(previous);
        finish(creation);
    }

    // TerminateAppSvc ------------------------------------------------------------------------

    void on(service_message::TerminateAppSvc message, Done done)
    {
        if (message.start)
            message.start->mark_started();
        if (slot) {
            auto context = std::move(slot);
            shutdown_app_context(context);
            log(log::LogLevel::Info, "Removed NyApp context ", *message.app);
        }
        set_thread_network_guard(std::make_shared<DenyAllNetworkAccessGuard>());
        lower_logic_counter(*message.app);
        message.ack.send(TerminateAck {});
        done();
        // The next app this worker serves gets its context sooner.
        later([this] { prepare_spare(); });
    }

    // Page messages ------------------------------------------------------------------------

    std::shared_ptr<PageService> page_service(std::optional<std::string> const& instance_id) const
    {
        if (!slot || !instance_id)
            return nullptr;
        auto record = with_nyapp_ctx(*slot);
        if (!record)
            return nullptr;
        auto const& map = *(*record)->page_services();
        auto found = map.find(*instance_id);
        return found == map.end() ? nullptr : found->second;
    }

    void on(service_message::CreatePage message, Done done)
    {
        auto& app = *message.app;
        auto path = std::string_view(message.path);
        if (!slot) {
            log(log::LogLevel::Error, "create_in_ctx: JS context not available", app, path);
            message.ack.send(std::unexpected(std::string("JS context not available")));
            return done();
        }
        if (!serves(message.app)) {
            log(log::LogLevel::Info, "Ignored CreatePage for different NyApp instance", app, path);
            message.ack.send({});
            return done();
        }
        log(log::LogLevel::Debug,
            fmt::format("Creating page svc (instance {})",
                message.instance_id ? nlohmann::json(*message.instance_id).dump() : std::string("None")),
            app, path);
        if (message.instance_id && !has_page_instance(app, *message.instance_id)) {
            log(log::LogLevel::Info, "Skipped CreatePage for disposed instance " + *message.instance_id, app, path);
            message.ack.send(std::unexpected(std::string("page instance disposed")));
            return done();
        }
        auto* pages = page_work();
        if (!pages) {
            message.ack.send(std::unexpected(std::string("page runtime is not available")));
            return done();
        }
        auto shared = std::make_shared<service_message::CreatePage>(std::move(message));
        auto shared_done = std::make_shared<Done>(std::move(done));
        auto definition = page::definition::resolve_page_path(*shared->app, shared->path).value_or(std::string());
        pages->create_page_service(slot, shared->path, definition, shared->instance_id,
            [this, shared, shared_done](std::expected<void, script::ScriptError> created) {
                auto& app = *shared->app;
                if (created) {
                    shared->ack.send({});
                } else {
                    auto text = to_nyapp_error(created.error()).to_string();
                    if (!shared->instance_id || has_page_instance(app, *shared->instance_id))
                        log(log::LogLevel::Error, "create_in_ctx failed: " + text, app, shared->path);
                    else
                        log(log::LogLevel::Info, "Dropped CreatePage for instance disposed mid-create: " + text, app,
                            shared->path);
                    shared->ack.send(std::unexpected(text));
                }
                (*shared_done)();
            });
    }

    void on(service_message::TerminatePage message, Done done)
    {
        if (!slot)
            return done();
        auto& app = *message.app;
        if (!serves(message.app)) {
            log(log::LogLevel::Info, "Ignored TerminatePage for different NyApp instance", app, message.path);
            return done();
        }
        auto service = page_service(message.instance_id);
        if (!service)
            return done();
        if (auto record = with_nyapp_ctx(*slot))
            (*record)->page_services()->erase(*message.instance_id);
        auto context = slot;
        auto finish_removal = [this, context, service, app = message.app, path = message.path,
                                  done = std::move(done)]() mutable {
            remove_app_bus_scope(*context, AppBusScope::page_instance(service->instance_id()));
            log(log::LogLevel::Info, "Removed page", *app, path);
            done();
        };
        if (auto* pages = page_work())
            return pages->terminate_page_service(context, service, std::move(finish_removal));
        service->release_js();
        finish_removal();
    }

    void on(service_message::AppServiceEventMsg message, Done done)
    {
        if (!serves(message.app)) {
            // The launch never reaches this instance's logic: nothing may wait for it.
            if (message.event == AppServiceEvent::OnLaunch)
                message.app->logic_ready().send(true);
            return done();
        }
        auto launched = message.event == AppServiceEvent::OnLaunch ? message.app : nullptr;
        deliver_app_service_event(index(), message.app->appid(), slot, message.event, std::move(message.args),
            std::move(launched));
        done();
    }

    void on(service_message::PageSource message, Done done)
    {
        if (!slot)
            return done();
        auto& app = *message.app;
        auto service = page_service(message.instance_id);
        auto* pages = page_work();
        if (auto* bridge = std::get_if<PageSvcSource::Bridge>(&message.source.value)) {
            if (!service || !pages) {
                log(log::LogLevel::Info, "Dropping bridge message: page service not loaded", app, message.path);
                return done();
            }
            auto app_ref = message.app;
            auto path = message.path;
            auto instance = service->instance_id();
            auto shared_done = std::make_shared<Done>(std::move(done));
            return pages->handle_bridge_source(slot, service, std::move(bridge->command),
                [this, app_ref, path, instance, shared_done](std::expected<void, NyAppError> handled) {
                    if (!handled) {
                        auto* pages = page_work();
                        if (pages && !pages->page_departed(*app_ref, instance))
                            log(log::LogLevel::Error, "Handle bridge message error: " + handled.error().to_string(),
                                *app_ref, path);
                        else
                            log(log::LogLevel::Debug,
                                "Dropping bridge response for departed page: " + handled.error().to_string(), *app_ref, path);
                    }
                    (*shared_done)();
                });
        }
        auto& native = std::get<PageSvcSource::Native>(message.source.value);
        if (!service || !pages) {
            log(log::LogLevel::Info, "Dropping native call: page service not loaded", app, message.path);
            return done();
        }
        pages->handle_native_source(slot, service, std::move(native.method), std::move(native.payload));
        done();
    }

    void on(service_message::PageEvent message, Done done)
    {
        if (!slot)
            return done();
        auto& app = *message.app;
        auto service = page_service(message.instance_id);
        auto* pages = page_work();
        if (!service || !pages) {
            log(log::LogLevel::Info, "Dropping page event: page service not loaded", app, message.path);
            return done();
        }
        log(log::LogLevel::Debug,
            fmt::format("page event '{}' \u2192 instance {}", as_str(message.event), service->instance_id()), app,
            message.path);
        pages->enqueue_lifecycle_event(slot, service, message.event, std::move(message.args));
        done();
    }

    void on(service_message::AppBus message, Done done)
    {
        if (serves(message.app))
            dispatch_app_bus_event(index(), message.app->appid(), slot, std::move(message.event));
        done();
    }

    void on(service_message::EvalAppService message, Done done)
    {
        auto const& app_id = message.app->appid();
        if (!slot) {
            message.reply.send(std::unexpected(NyAppError::runtime("logic runtime is not ready for " + app_id)));
            return done();
        }
        if (!serves(message.app)) {
            message.reply.send(
                std::unexpected(NyAppError::runtime("logic runtime is bound to a different nyapp than " + app_id)));
            return done();
        }
        if (!worker.m_config.evaluator) {
            // The evaluation answers before this returns unless its value has to be awaited;
            // then the wait is pending promise work of the context, which the context's
            // shutdown drops together with the reply, so the requester sees the reply close
            // unanswered, as with an aborted task. The slot's context is never one whose
            // shutdown has begun: the shutdown takes it out of the slot first.
            eval_logic_script_inner(*slot, message.script,
                [reply = std::move(message.reply)](EvalReply answer) mutable { reply.send(std::move(answer)); });
            return done();
        }
        auto const& evaluator = worker.m_config.evaluator;
        spawn_context_task(slot,
            [evaluator, script = std::move(message.script), reply = std::make_shared<EvalReplySender>(
                                                               std::move(message.reply))](
                std::shared_ptr<ContextTask> const& task) mutable {
                // The reply belongs to the task: an abort closes it unanswered.
                auto weak_reply = task->hold(reply);
                reply.reset();
                std::weak_ptr<ContextTask> weak_task = task;
                evaluator(task, std::move(script), [weak_task, weak_reply](EvalReply answer) {
                    auto task = weak_task.lock();
                    if (!task || !task->running())
                        return;
                    if (auto reply = weak_reply.lock())
                        reply->send(std::move(answer));
                    task->finish();
                });
            });
        done();
    }
};

LogicWorker::LogicWorker(WorkerConfig config)
    : m_config(std::move(config))
{
}

LogicWorker::~LogicWorker()
{
    close();
    join();
}

std::expected<std::vector<std::unique_ptr<LogicWorker>>, std::string> LogicWorker::start_all(std::vector<WorkerConfig> configs)
{
    // Every thread starts before any is waited for: the engines come up side by side, and the
    // pool is ready after the slowest one rather than after all of them in a row.
    struct Starting {
        std::unique_ptr<LogicWorker> worker;
        std::shared_ptr<StartReport> report;
    };
    std::vector<Starting> starting;
    std::optional<std::string> failure;
    for (auto& config : configs) {
        Starting next { std::unique_ptr<LogicWorker>(new LogicWorker(std::move(config))), std::make_shared<StartReport>() };
        auto* raw = next.worker.get();
        next.worker->m_thread = base::Thread::spawn(
            { .name = fmt::format("worker-{}", raw->index()) }, [raw, report = next.report] { raw->run(report); });
        if (!next.worker->m_thread) {
            failure = fmt::format("worker {} could not be started", raw->index());
            break;
        }
        starting.push_back(std::move(next));
    }
    std::vector<std::unique_ptr<LogicWorker>> started;
    for (auto& [worker, report] : starting) {
        std::unique_lock lock(report->mutex);
        report->ready.wait(lock, [&] { return report->result.has_value(); });
        if (*report->result) {
            started.push_back(std::move(worker));
            continue;
        }
        // One worker that cannot serve costs the pool that worker only: the apps go to the
        // others.
        auto const why = report->result->error();
        lock.unlock();
        worker_log::error(fmt::format("Failed to spawn JS worker {}: {}", worker->index(), why));
        worker->m_thread->join();
        std::lock_guard state(worker->m_mutex);
        worker->m_closed = true;
    }
    if (!failure && started.empty() && !starting.empty())
        failure = "no worker could be started";
    // A failed start ends the workers that did start (their destructors close and join them).
    if (failure)
        return std::unexpected(*failure);
    return started;
}

void LogicWorker::run(std::shared_ptr<StartReport> report)
{
    auto runtime = script::Runtime::create({
        .heap_limit = m_config.heap_limit,
        .on_heap_limit =
            [this](std::size_t used) {
                if (m_task)
                    m_task->heap_limit_reached(used);
            },
    });
    if (!runtime) {
        report->set(std::unexpected(runtime.error().text()));
        return;
    }
    if (m_config.service_start)
        if (auto ready = m_config.service_start(index()); !ready) {
            report->set(std::unexpected(std::move(ready).error()));
            return;
        }
    m_loop = (*runtime)->shared_loop();
    // Requests often come one after another from a caller that waits for each answer: the next
    // one is then taken without waking the thread (the window only while they keep coming).
    m_loop->set_idle_spin(IDLE_SPIN);
    m_termination = (*runtime)->termination_handle();
    m_task = std::make_unique<ServiceTask>(*this, **runtime);
    report->set({});
    report.reset();
    if (m_config.warm_at_start)
        warm_up_ahead();

    (*runtime)->loop().run();
    m_loop_ended.store(true, std::memory_order_release);

    // The service task ends: whatever app context it holds is shut down.
    m_task->stop();
    std::deque<ServiceMessage> dropped = std::move(m_taken);
    m_taken.clear();
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        std::move(m_queue.begin(), m_queue.end(), std::back_inserter(dropped));
        m_queue.clear();
    }
    dropped.clear();
    m_task.reset();
    // The thread's guard holds nothing of an app past the worker's end.
    set_thread_network_guard(nullptr);
    runtime->reset();
}

void LogicWorker::warm_up_ahead()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || std::exchange(m_warm_up_posted, true))
            return;
    }
    m_loop->post([this] { m_task->warm_up(); });
}

LogicWorker::Offer LogicWorker::try_send(ServiceMessage& message) { return offer(message, m_config.queue_capacity); }

LogicWorker::Offer LogicWorker::route(ServiceMessage& message)
{
    if (message.is_lifecycle())
        return offer(message, std::numeric_limits<std::size_t>::max());
    return offer(message, m_config.queue_capacity + m_config.overflow_capacity);
}

LogicWorker::Offer LogicWorker::offer(ServiceMessage& message, std::size_t limit)
{
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return Offer::Closed;
        if (m_queue.size() >= limit)
            return Offer::Full;
        m_queue.push_back(std::move(message));
        post = !std::exchange(m_pump_posted, true);
    }
    if (post)
        m_loop->post([this] { pump(); });
    return Offer::Queued;
}

void LogicWorker::pump()
{
    // Takes the queued messages one after another in this one task, as long as each finishes
    // before its handler returns and nothing else waits on the loop: a message never overtakes
    // a task or a due timer that an earlier one started, exactly as when each message had a
    // task of its own, but a burst of messages costs one wake-up, one task and one look at the
    // shared queue. A message that finishes later posts the next pump itself.
    for (std::size_t handled = 0;; ++handled) {
        if (m_busy || !m_task)
            return stop_pumping();
        if (m_taken.empty()) {
            {
                std::lock_guard lock(m_mutex);
                if (m_queue.empty()) {
                    // A send from now on posts the next pump.
                    m_pump_posted = false;
                    return;
                }
                m_taken.swap(m_queue);
            }
        }
        if (handled > 0) {
            if (handled == PUMP_BATCH || !m_loop->nothing_else_ready()) {
                // The pump stays posted: senders need not post another one.
                m_loop->post([this] { pump(); });
                return;
            }
            m_loop->next_step();
        }
        auto next = std::move(m_taken.front());
        m_taken.pop_front();
        m_busy = true;
        m_pumping = true;
        m_task->handle(std::move(next), [this] { message_done(); });
        m_pumping = false;
    }
}

void LogicWorker::stop_pumping()
{
    std::lock_guard lock(m_mutex);
    m_pump_posted = false;
}

void LogicWorker::message_done()
{
    m_busy = false;
    // Finished inside the pump: the pump goes on with the queue.
    if (m_pumping)
        return;
    bool post = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_taken.empty() || !m_queue.empty())
            post = !std::exchange(m_pump_posted, true);
    }
    // The next message runs in a task of its own, after whatever this one posted.
    if (post)
        m_loop->post([this] { pump(); });
}

void LogicWorker::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed && m_queue.empty() && !m_loop)
            return;
        // The queued messages stay for the worker's thread to drop: what they hold (an app and
        // through it script state) is released there, not on the caller's thread.
        m_closed = true;
    }
    if (m_loop)
        m_loop->quit();
}

void LogicWorker::join()
{
    if (m_thread && m_thread->joinable() && !m_thread->is_current())
        m_thread->join();
}

bool LogicWorker::is_current() const
{
    return m_thread && m_thread->is_current();
}

void LogicWorker::interrupt_script() const
{
    if (m_termination)
        m_termination->request();
}

void LogicWorker::join_stopping_scripts()
{
    if (!m_thread || !m_thread->joinable() || m_thread->is_current())
        return;
    while (!m_loop_ended.load(std::memory_order_acquire)) {
        interrupt_script();
        std::this_thread::sleep_for(STOP_REQUEST_INTERVAL);
    }
    m_thread->join();
}

}
