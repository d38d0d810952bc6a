/*
 * Finds what a native member needs from the call it serves: context, host services, app and
 * platform. The lookups build on each other, from call to app to platform, and the first failure
 * is returned as an error. Pointers and handles that come back as a success are not null.
 */
#include "calling_app.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>

namespace velmora::logic {

std::expected<script::Context*, script::ScriptError> calling_context(script::CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    return call.context;
}

std::expected<HostServices const*, script::ScriptError> host_services(script::Context& context)
{
    auto const* info = logic_app(context);
    if (!info)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    // Points into the context's own record, so it must not be kept longer than that record lives.
    return &info->host_services;
}

std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> calling_app(script::CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    auto app = current_app(*call.context);
    // A failed lookup skips this test and is returned below with its own error; just a successful
    // but null handle is replaced.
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
    auto app = VELMORA_TRY(calling_app(call));
    return app_platform(*app);
}

std::expected<PendingPromise, script::ScriptError> pending_promise(JSContextRef ctx)
{
    auto created = VELMORA_TRY(script::Deferred::create(ctx));
    // The settler is shared, so several callbacks can hold it at once.
    return PendingPromise { created.first, std::make_shared<script::Deferred>(std::move(created.second)) };
}

}
