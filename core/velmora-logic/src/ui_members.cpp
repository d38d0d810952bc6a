/*
 * Resolves what a script call acts on: the mini-app of its context, then that app's platform
 * runtime, with a missing one reported as a script error. calling_platform chains the two lookups,
 * so the app's error comes before the platform's.
 */
#include "ui_members.h"

#include <velmora/logic/logic_app.h>
#include <velmora/logic/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>

namespace velmora::logic::ui {

std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> calling_app(script::CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    auto app = current_app(*call.context);
    // A lookup that succeeds with an empty pointer becomes an error here, so callers may
    // dereference a successful result.
    if (app && !*app)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    return app;
}

std::expected<std::shared_ptr<platform::Platform>, script::ScriptError> app_platform(nyapp::NyApp const& app)
{
    auto runtime = app.runtime();
    if (!runtime)
        return std::unexpected(i18n::js_internal_error("platform runtime is not initialized"));
    return runtime;
}

std::expected<std::shared_ptr<platform::Platform>, script::ScriptError> calling_platform(script::CallArgs const& call)
{
    auto app = calling_app(call);
    if (!app)
        return std::unexpected(std::move(app).error());
    return app_platform(**app);
}

bool is_open(nyapp::NyApp& app) { return app.session().status() == nyapp::NyAppSessionStatus::Opened; }

std::expected<PendingPromise, script::ScriptError> pending_promise(JSContextRef ctx)
{
    auto created = script::Deferred::create(ctx);
    if (!created)
        return std::unexpected(created.error());
    // The settler is shared because callbacks keep copies of it after the call has returned its
    // promise.
    return PendingPromise { created->first, std::make_shared<script::Deferred>(std::move(created->second)) };
}

}
