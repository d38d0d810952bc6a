/*
 * Turns reports of the user interface into app events for the handlers of a script context.
 * subscribe_ui_event registers the handler and then starts a monitor for the event if none runs;
 * reports reach publish, which passes them to the app event service instead of calling handlers
 * itself. The monitors belong to a service of the context, used by subscribing, unsubscribing and
 * shutdown alike. A set callback_id means that a monitor runs, and stopping it clears the id, so
 * it is not stopped twice.
 */
#include "app_event_listener.h"
#include "call/calling_app.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/script/engine/context.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velmora::logic::device {

namespace {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

// A default-built entry is an idle monitor. `source` is set whenever `callback_id` is, so code
// that has found an id may follow the pointer.
struct Monitor {
    UiEventSource const* source = nullptr;
    std::optional<std::uint64_t> callback_id;
    std::string app_id;
    // Weak, so that a monitor does not keep the platform alive.
    std::weak_ptr<platform::Platform> platform;
};

// The running monitors of one context, by event. A context that ends with handlers still
// registered takes its monitors with it: nothing could hear their events any more, and the
// user interface would keep watching for nobody.
struct UiEventMonitors final : script::ContextService {
    std::map<std::string, Monitor, std::less<>> monitors;

    void on_context_shutdown(script::Context&) override
    {
        for (auto& [event, monitor] : monitors) {
            auto const id = std::exchange(monitor.callback_id, std::nullopt);
            if (!id)
                continue;
            if (auto runtime = monitor.platform.lock())
                (runtime->ui().*monitor.source->remove)(*id);
            // Done even when the platform has gone, because the callback's registration is held
            // apart from it.
            messaging::remove_callback(*id);
            VELMORA_LOG_INFO(monitor.source->log_target, "{} callback cleared appid={} callback_id={}", event,
                monitor.app_id, *id);
        }
    }
};

void publish(UiEventSource const& source, std::string const& app_id, messaging::CallbackResult const& result)
{
    auto const* success = result.if_success();
    // A failure code says nothing about what changed.
    if (!success)
        return;
    if (source.records_each_report)
        VELMORA_LOG_INFO(source.log_target, "{} native callback received: {}", source.event, success->text);
    // Stays empty when the report cannot be parsed; the event is still published, only without a
    // payload.
    std::optional<json::Value> payload;
    auto parsed = velmora::json::parse_lenient<json::Value>(success->text);
    if (!parsed.is_discarded())
        payload = source.payload(parsed);
    auto manager = nyapp::registry_manager();
    // A missing manager, a missing logic service and a refused publish all end in the one warning;
    // the payload is moved only if the last test is reached.
    if (!manager || !manager->services().logic
        || !manager->services().logic->publish_app_event(app_id, std::string(source.event), std::move(payload)))
        VELMORA_LOG_WARN(source.log_target, "{} publish_app_event failed appid={}", source.event, app_id);
}

// `monitor` is filled in only after the steps that can fail, so a failure leaves it idle and the
// next subscription tries again.
Result<void> start_monitor(script::CallArgs const& call, UiEventSource const& source, Monitor& monitor)
{
    auto const app = VELMORA_TRY(calling_app(call));
    auto const runtime = VELMORA_TRY(app_platform(*app));
    auto const app_id = app->appid();
    // The handler is registered before the monitor is added, since adding needs its id and reports
    // may follow at once. It keeps `source` by reference, so the source must outlive the
    // registration.
    auto const id = messaging::register_callback_handler(
        [&source, app_id](messaging::CallbackResult result) { publish(source, app_id, result); });
    (runtime->ui().*source.add)(id);
    VELMORA_LOG_INFO(source.log_target, "{} callback registered appid={} callback_id={}", source.event, app_id, id);
    monitor.source = &source;
    monitor.callback_id = id;
    monitor.app_id = app_id;
    monitor.platform = runtime;
    return {};
}

}

Result<JSValueRef> subscribe_ui_event(script::CallArgs const& call, UiEventSource const& source)
{
    if (!script::is_callable(call.ctx, call.arg(0))) {
        auto error = ScriptError::type_error("Not JS Function");
        error.code = "E_NOT_FUNCTION";
        return std::unexpected(std::move(error));
    }
    auto& context = *call.context;
    auto const event = std::string(source.event);
    // The handler comes before the monitor, so that an early report already finds it.
    auto token = VELMORA_TRY(nyapp::register_app_handler(context, event, call.arg(0)));
    auto monitors = context.ensure_service<UiEventMonitors>([] { return std::make_shared<UiEventMonitors>(); });
    // With two handlers, the first starts the monitor and the second finds its id and adds only
    // itself; the first unsubscribe leaves one handler and the monitor stays, the second leaves
    // none and stops it.
    if (monitors && !monitors->monitors[event].callback_id) {
        if (auto started = start_monitor(call, source, monitors->monitors[event]); !started) {
            // Takes the handler back, so a failed subscription leaves none behind.
            nyapp::unregister_app_handler_token(context, event, token);
            return std::unexpected(std::move(started).error());
        }
    }
    auto done = std::make_shared<bool>(false);
    // Script may hold the unsubscribe function for long; a weak reference keeps it from prolonging
    // the life of the monitors.
    std::weak_ptr<UiEventMonitors> weak_monitors = monitors;
    return script::make_function(call.ctx, "unsubscribe", 0,
        [done, token, event, weak_monitors, &source](script::CallArgs const& inner) -> Result<JSValueRef> {
            if (*done || !inner.context)
                return JSValueMakeUndefined(inner.ctx);
            // Other handlers still listen: the monitor stays.
            if (nyapp::unregister_app_handler_token(*inner.context, event, token) > 0) {
                *done = true;
                return JSValueMakeUndefined(inner.ctx);
            }
            auto monitors = weak_monitors.lock();
            auto found = monitors ? monitors->monitors.find(event) : decltype(monitors->monitors)::iterator {};
            // The null test must come first, because the iterator is only a placeholder when the
            // service has gone. No id means that the monitor was already stopped.
            if (!monitors || found == monitors->monitors.end() || !found->second.callback_id) {
                *done = true;
                return JSValueMakeUndefined(inner.ctx);
            }
            // On failure `done` stays false and the id stays set, so a later call is not turned
            // away at the top and the context's shutdown can still stop the monitor.
            auto runtime = calling_platform(inner);
            if (!runtime) {
                VELMORA_LOG_WARN(source.log_target, "{} callback cleanup failed: {}", event, runtime.error().message);
                return JSValueMakeUndefined(inner.ctx);
            }
            auto& monitor = found->second;
            auto const id = *monitor.callback_id;
            ((*runtime)->ui().*source.remove)(id);
            messaging::remove_callback(id);
            VELMORA_LOG_INFO(source.log_target, "{} callback cleared appid={} callback_id={}", event, monitor.app_id, id);
            // The idle entry stays in the map, and a later subscription starts a new monitor in
            // it.
            monitor.callback_id.reset();
            *done = true;
            return JSValueMakeUndefined(inner.ctx);
        });
}

}
