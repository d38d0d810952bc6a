/*
 * Collects the event handlers of a script's app object and calls them when app-level events
 * arrive. `install_app_service` defines the script class and runs the bootstrap script;
 * constructing the class gathers the handlers into a `NyAppSvc` and stores it in the context's
 * `NyAppRuntimeCtx`. `deliver_app_service_event` reads it back from there for each event, so an
 * event that arrives before the construction is logged and dropped. Each delivery is a context
 * task that ends when the handler returns, or when the promise it returned settles.
 */
#include <velmora/nyapp/workers/app_service.h>

#include "nyapp_scripts.h"
#include "worker_log.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp {

namespace {

// Native side of the script object. It shares the service with the runtime context record, so the
// service lives until both have let go of it.
class AppSvcInstance final : public script::NativeObject {
public:
    explicit AppSvcInstance(std::shared_ptr<NyAppSvc> service)
        : service(std::move(service))
    {
    }
    std::shared_ptr<NyAppSvc> service;
};

script::ScriptError internal(std::string message) { return script::ScriptError::with_code("E_INTERNAL", std::move(message)); }

// The handler names: one JSON array of strings, or the reader's complaint.
std::expected<std::vector<std::string>, script::ScriptError> parse_handler_names(std::string const& text)
{
    nlohmann::json parsed;
    try {
        parsed = velmora::json::parse_lenient_or_throw<nlohmann::json>(text);
    } catch (nlohmann::json::exception const& e) {
        return std::unexpected(internal(e.what()));
    }
    // Valid JSON of another shape is refused as well: `{"a":1}` parses but is no array.
    if (!parsed.is_array())
        return std::unexpected(internal("invalid type: expected a sequence of strings"));
    std::vector<std::string> names;
    for (auto const& item : parsed) {
        // One bad item fails the whole list; `["a", 1]` gives an error, not a list holding just
        // "a".
        if (!item.is_string())
            return std::unexpected(internal("invalid type: expected a string"));
        names.push_back(item.get<std::string>());
    }
    return names;
}

// Puts the app object's property `name` into the map when it names an event and is a function.
void consider(JSContextRef ctx, NyAppSvc& service, JSObjectRef app, std::string const& name)
{
    // Names that match no event are skipped without an error, which lets the caller pass every
    // property of the app through here.
    auto event = app_service_event_from_name(name);
    if (!event)
        return;
    auto value = script::get_property(ctx, app, name);
    if (value && script::is_callable(ctx, *value))
        service.set_handler(ctx, *event, *value);
}

// Takes the app object and, optionally, a JSON text listing handler names. The runtime context
// must already be installed and active, or the construction fails and the collected handlers are
// discarded.
std::expected<std::unique_ptr<script::NativeObject>, script::ScriptError> construct(script::CallArgs const& call)
{
    JSContextRef ctx = call.ctx;
    JSValueRef app_value = call.arg(0);
    if (!JSValueIsObject(ctx, app_value))
        return std::unexpected(script::ScriptError::type_error("NyAppSvc requires an app instance object"));
    JSObjectRef app = JSValueToObject(ctx, app_value, nullptr);
    auto service = std::make_shared<NyAppSvc>(ctx, app);

    if (call.args.size() > 1 && !JSValueIsUndefined(ctx, call.arg(1)) && !JSValueIsNull(ctx, call.arg(1))) {
        auto text = VELMORA_TRY(script::to_string(ctx, call.arg(1)));
        auto names = VELMORA_TRY(parse_handler_names(text));
        for (auto const& name : names)
            consider(ctx, *service, app, name);
    }
    // This pass sees enumerable properties only. Methods written in a class body are not
    // enumerable, so they are found just through the explicit list above.
    JSPropertyNameArrayRef keys = JSObjectCopyPropertyNames(ctx, app);
    for (std::size_t i = 0, n = JSPropertyNameArrayGetCount(keys); i < n; ++i) {
        auto name = script::string_from_js(JSPropertyNameArrayGetNameAtIndex(keys, i));
        // The underscore rule applies to this scan alone; a name given in the explicit list is
        // considered whatever it starts with.
        if (!name.starts_with('_'))
            consider(ctx, *service, app, name);
    }
    // The copied name array belongs to this function, so a return added inside the loop above
    // would leak it.
    JSPropertyNameArrayRelease(keys);

    if (!call.context)
        return std::unexpected(internal("NyApp runtime context not set in JSContext"));
    auto record = VELMORA_TRY(with_nyapp_ctx(*call.context));
    record->set_app_service(service);
    return std::make_unique<AppSvcInstance>(std::move(service));
}

// Sets the launch-completed signal when destroyed: when the delivery ends, and also when the
// task is aborted with its context, so nothing waits for a launch that will never complete.
struct LaunchCompletion {
    std::shared_ptr<NyApp> app;
    ~LaunchCompletion()
    {
        if (app)
            app->logic_ready().send(true);
    }
};

struct Delivery {
    std::shared_ptr<LaunchCompletion> launch;
};

}

NyAppSvc::NyAppSvc(JSContextRef ctx, JSObjectRef app_instance)
    : m_app_instance(ctx, app_instance)
{
}

// Null means that the app has no handler for the event, which a delivery treats as nothing to do.
// The returned reference is kept alive by the map entry, so the service has to outlive its use.
JSValueRef NyAppSvc::handler(AppServiceEvent event) const
{
    auto found = m_handlers.find(event);
    return found == m_handlers.end() ? nullptr : found->second->get();
}

void NyAppSvc::set_handler(JSContextRef ctx, AppServiceEvent event, JSValueRef function)
{
    // A later handler for the same event replaces the earlier one, so a name found both in the
    // list and in the scan still leaves one entry. `Protected` keeps the function from being
    // collected while it is stored.
    m_handlers[event] = std::make_shared<script::Protected>(ctx, function);
}

std::expected<void, script::ScriptError> install_app_service(script::Context& context)
{
    JSContextRef ctx = script::global_context(context);
    auto defined = script::define_class(ctx, { .name = "NyAppSvc", .length = 1, .construct = construct });
    // The class has to exist before the bootstrap script runs; if defining it fails, the script is
    // not evaluated.
    VELMORA_TRY_VOID(defined);
    return context.evaluate_builtin(js::app_bootstrap, "velmora://app-bootstrap.js");
}

// The operation runs inside `spawn_context_task`, so the handler's synchronous part is over when
// this returns. With a null context, or one whose task registry is closed, the operation is never
// run and nothing is logged.
void deliver_app_service_event(std::size_t worker, std::string app_id, std::shared_ptr<script::Context> const& context,
    AppServiceEvent event, std::optional<std::string> args, std::shared_ptr<NyApp> launched_app)
{
    auto launch = event == AppServiceEvent::OnLaunch && launched_app
        ? std::make_shared<LaunchCompletion>(LaunchCompletion { std::move(launched_app) })
        : nullptr;
    spawn_context_task(context, [worker, app_id = std::move(app_id), event, args = std::move(args),
                                    launch](std::shared_ptr<ContextTask> const& task) mutable {
        task->hold(launch);
        auto const name = to_string(event);
        auto& script_context = *task->context();
        auto record = with_nyapp_ctx(script_context);
        std::shared_ptr<NyAppSvc> service;
        if (!record)
            return worker_log::info(
                fmt::format("[Worker {}] Dropping app service event '{}': {}", worker, name, record.error().message), app_id),
                task->finish();
        service = (*record)->app_service();
        if (!service)
            return worker_log::info(fmt::format("[Worker {}] Dropping app service event '{}': {}", worker, name,
                                        "NyAppSvc not loaded in NyApp runtime context"),
                       app_id),
                task->finish();
        // The local `service` pointer keeps this function alive during the call, even if the
        // handler causes the record to be deactivated and to drop its own reference.
        JSValueRef handler = service->handler(event);
        if (!handler)
            return task->finish();

        JSContextRef ctx = script::global_context(script_context);
        // The parsed argument stays on the stack, where the collector sees it.
        JSValueRef parsed = nullptr;
        if (args)
            parsed = script::parse_json(ctx, *args);
        // The handler gets one argument or none: without `args`, or when `parse_json` yields null,
        // the span has length 0 and the null is not passed on.
        std::span<JSValueRef const> const call_args(&parsed, parsed ? 1 : 0);
        auto failed = [worker, name, app_id](script::ScriptError const& error) {
            worker_log::error(fmt::format("[Worker {}] App service event '{}' failed, Error: {}", worker, name, error.text()),
                app_id);
        };
        auto result = script::call_function(ctx, handler, service->app_instance(), call_args);
        if (!result) {
            failed(result.error());
            return task->finish();
        }
        // A plain return value is ignored and the task ends here; a promise keeps it running until
        // it settles.
        if (!script::is_promise(ctx, *result))
            return task->finish();
        // The callback refers to the task weakly, so a promise that never settles does not keep
        // the task and its context alive.
        std::weak_ptr<ContextTask> weak = task;
        script::await_value(ctx, *result,
            [weak, failed](JSContextRef, std::expected<JSValueRef, script::ScriptError> settled) {
                auto task = weak.lock();
                // A task aborted with its context has already released what it held, so a late
                // settlement is ignored and not logged as a failure.
                if (!task || !task->running())
                    return;
                if (!settled)
                    failed(settled.error());
                task->finish();
            });
    });
}

}
