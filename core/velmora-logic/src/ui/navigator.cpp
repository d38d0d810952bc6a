// Opening and leaving other mini-apps from the logic: ny.navigateToApp and ny.navigateBackApp.
// The options are read at the call; the preparation (registry gate, installation or the exact
// version asked for, the target instance) and the open are the app navigation routes' own,
// called with the logic's caller context, so a page and the logic open an app the same way.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "ui_members.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/bridge/host_routes.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::logic::ui {

namespace {

using script::ScriptError;

// Runs a navigator route for the calling app and settles the promise with its outcome.
void call_navigator_route(std::shared_ptr<nyapp::NyApp> app, std::string_view method, std::optional<std::string> input,
    std::shared_ptr<script::Deferred> settler)
{
    auto context = nyapp::HostInvocationContext::for_logic_context(app);
    if (!context)
        return settler->reject(i18n::host_error_from_nyapp_error(context.error()));
    auto handler = nyapp::get_route_registry().get_host_for_caller(fmt::format("navigator.{}", method), context->caller);
    if (!handler)
        return settler->reject(i18n::js_service_unavailable_error(fmt::format("navigator.{} is not available", method)));
    // The call is never cancelled: the trigger lives as long as the call.
    auto [trigger, signal] = nyapp::make_cancel_signal();
    auto operation = std::make_shared<nyapp::HostOperation>(handler->call(std::move(*context), std::move(input), std::move(signal)));
    base::spawn_host_task([operation, settler, trigger = std::make_shared<nyapp::CancelTrigger>(std::move(trigger))] {
        (*operation)([settler, trigger](nyapp::HostCallResult result) {
            if (result)
                settler->resolve_undefined();
            else
                settler->reject(i18n::host_error_naming_reason(result.error()));
        });
    });
}

}

script::NativeFunction navigate_to_app()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto object = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
        auto app_id = VELMORA_TRY(args::required_string(call.ctx, object, "appId", "appid"));
        auto path = VELMORA_TRY(args::optional_string(call.ctx, object, "path", "path"));
        auto page = VELMORA_TRY(args::optional_string(call.ctx, object, "page", "page"));
        std::optional<json::Value> query;
        if (auto raw = VELMORA_TRY(script::get_property(call.ctx, object, "query"));
            !JSValueIsUndefined(call.ctx, raw) && !JSValueIsNull(call.ctx, raw)) {
            if (!JSValueIsObject(call.ctx, raw))
                return std::unexpected(args::conversion_error("query", "Not JS Object"));
            auto converted = script::to_json(call.ctx, raw);
            if (!converted)
                return std::unexpected(args::conversion_error("query", converted.error().message));
            query = std::move(*converted);
        }
        auto channel = VELMORA_TRY(args::optional_string(call.ctx, object, "channel", "channel"));
        auto target_version = VELMORA_TRY(args::optional_string(call.ctx, object, "targetVersion", "target_version"));

        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        // The route checks these too; they come first here, before the side-panel check.
        auto refuse = [&](std::string_view reason) {
            pending.settler->reject(i18n::js_invalid_parameter_error(reason));
            return pending.promise;
        };
        if (path)
            return refuse("path is not supported; pass the configured page name in page");
        if (page && base::trim(*page).empty())
            return refuse("page must be a non-empty configured page name");
        if (app_id.empty())
            return refuse("navigateToApp requires appId");
        if (app_id == (*app)->appid()) {
            pending.settler->resolve_undefined();
            return pending.promise;
        }
        // An app already shown in the side panel is not opened again as a main.
        if (nyapp::runtime_registry::open_region(app_id) == nyapp::NyAppOpenRegion::Aside) {
            pending.settler->reject(ScriptError::with_code("E_SURFACE_CONFLICT",
                fmt::format("nyapp '{}' is already open as an aside; close it before navigating to it as a main", app_id)));
            return pending.promise;
        }
        json::Value input = json::Value::object();
        input["appId"] = app_id;
        if (path)
            input["path"] = *path;
        if (page)
            input["page"] = *page;
        if (query)
            input["query"] = std::move(*query);
        if (channel)
            input["channel"] = *channel;
        if (target_version)
            input["targetVersion"] = *target_version;
        call_navigator_route(std::move(*app), "navigateToApp", json::write_compact(input), pending.settler);
        return pending.promise;
    };
}

script::NativeFunction navigate_back_app()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        call_navigator_route(std::move(*app), "navigateBackApp", std::nullopt, pending.settler);
        return pending.promise;
    };
}

}
