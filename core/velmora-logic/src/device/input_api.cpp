// The orientation a mini-app asks of the display and the key listeners of its logic. A desktop
// window does not turn: the orientation is kept for the app and told to its own handlers; key
// handlers are counted per session for whoever delivers key events.

#include "call/calling_app.h"
#include "device_members.h"

#include <velmora/base/try.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::logic::device {

namespace {

using nyapp::key_events::KeyEventKind;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::string_view ORIENTATION_EVENT = "DeviceOrientationChange";

ScriptError not_a_function()
{
    auto error = ScriptError::type_error("Not JS Function");
    error.code = "E_NOT_FUNCTION";
    return error;
}

Result<JSValueRef> callback_argument(script::CallArgs const& call)
{
    if (!script::is_callable(call.ctx, call.arg(0)))
        return std::unexpected(not_a_function());
    return call.arg(0);
}

json::Value orientation_payload(std::string_view word) { return json::Value { { "value", word } }; }

void publish(std::string const& app_id, std::string_view event, json::Value payload)
{
    auto manager = nyapp::registry_manager();
    if (manager && manager->services().logic)
        (void)manager->services().logic->publish_app_event(app_id, std::string(event), std::move(payload));
}

// An unsubscribe function that acts once; `after` runs with the number of handlers left.
JSObjectRef unsubscriber(script::CallArgs const& call, std::string event, std::uint64_t token,
    std::function<void(std::size_t)> after = {})
{
    auto done = std::make_shared<bool>(false);
    auto* context = call.context;
    std::weak_ptr<nyapp::AppBusHandlerMap> handlers;
    if (auto registry = nyapp::event_bus_registry(*context))
        handlers = registry->handlers;
    return script::make_function(call.ctx, "unsubscribe", 0,
        [done, handlers, event = std::move(event), token, after = std::move(after)](script::CallArgs const& inner) -> Result<JSValueRef> {
            if (*done)
                return JSValueMakeUndefined(inner.ctx);
            *done = true;
            // The registry goes with the context; then there is nothing left to remove.
            auto live = handlers.lock();
            auto const left = live ? nyapp::unregister_app_token(*live, event, token) : 0;
            if (after)
                after(left);
            return JSValueMakeUndefined(inner.ctx);
        });
}

script::NativeFunction key_listener(KeyEventKind kind)
{
    return [kind](script::CallArgs const& call) -> Result<JSValueRef> {
        auto callback = VELMORA_TRY(callback_argument(call));
        auto const event = std::string(nyapp::key_events::event_name(kind));
        auto token = VELMORA_TRY(nyapp::register_app_handler(*call.context, event, callback));
        auto app = calling_app(call);
        if (!app) {
            nyapp::unregister_app_handler_token(*call.context, event, token);
            return std::unexpected(std::move(app).error());
        }
        auto const app_id = (*app)->appid();
        auto const session = (*app)->session().id();
        nyapp::key_events::inc(app_id, session, kind);
        std::weak_ptr<nyapp::NyApp> weak = *app;
        return unsubscriber(call, event, token, [weak, app_id, session, kind](std::size_t left) {
            // A gone app keeps no counts.
            if (weak.lock())
                nyapp::key_events::set(app_id, session, kind, left);
        });
    };
}

}

script::NativeFunction set_device_orientation()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto const word = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
        if (word != "portrait" && word != "landscape")
            return std::unexpected(i18n::js_invalid_parameter_error(
                fmt::format("Invalid orientation value: {} (expected portrait or landscape)", word)));
        auto app = VELMORA_TRY(calling_app(call));
        {
            auto guard = app->lock_state();
            guard.state.orientation = nyapp::AppOrientation {
                .rotation = 0,
                .mode = word == "portrait" ? nyapp::PageOrientation::Portrait : nyapp::PageOrientation::Landscape,
            };
        }
        auto const& runtime = app->runtime();
        if (!runtime || !runtime->ui().update_orientation_ui(app->appid()))
            return std::unexpected(i18n::host_error_from_platform_error(platform::PlatformError::platform(
                fmt::format("Failed to update orientation UI for appId: {}", app->appid()))));
        publish(app->appid(), ORIENTATION_EVENT, orientation_payload(word));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction on_device_orientation_change()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto callback = VELMORA_TRY(callback_argument(call));
        auto app = VELMORA_TRY(calling_app(call));
        auto const page = nyapp::pages::peek_current_page_path(*app);
        auto const current = page ? nyapp::get_page_orientation(*app, *page) : nyapp::get_app_orientation(*app);
        if (current.mode == nyapp::PageOrientation::Auto)
            return std::unexpected(i18n::js_invalid_parameter_error("Current orientation unavailable"));
        auto const event = std::string(ORIENTATION_EVENT);
        auto token = VELMORA_TRY(nyapp::register_app_handler(*call.context, event, callback));
        JSValueRef first = script::from_json(call.ctx,
            orientation_payload(current.mode == nyapp::PageOrientation::Portrait ? "portrait" : "landscape"));
        // What the first call returns or throws does not undo the registration.
        (void)script::call_function(call.ctx, callback, JSValueMakeUndefined(call.ctx), std::span(&first, 1));
        return unsubscriber(call, event, token);
    };
}

script::NativeFunction on_key_down() { return key_listener(KeyEventKind::KeyDown); }
script::NativeFunction on_key_up() { return key_listener(KeyEventKind::KeyUp); }

}
