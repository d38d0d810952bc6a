// The host's own members of `ny.host` and `ny.getAppInfo`. Each runs on the calling mini-app's
// worker; a call into the user interface that may block (launch at login) goes to the blocking
// pool and answers through a promise.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "host_members.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/service_env.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/error.h>
#include <velmora/surface/display_language.h>
#include <velmora/update/channel.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace velmora::logic::host {

namespace {

using authorization::LogicRoute;
using script::ScriptError;
// Short form for a step that either gives a value or the error to hand to script. VELMORA_TRY
// unwraps it and returns early with the error, so the code after it deals with the success case
// alone.
template<typename T>
using Result = std::expected<T, ScriptError>;

// Reported to mini-apps by getBaseInfo as sdkVersion, apart from the product version, which comes
// from the configuration.
constexpr std::string_view SDK_VERSION = "0.30.0";

// For members that need the permission check but not its result: the caller context that require
// yields is dropped. A member that goes on to use that context takes attention_caller instead.
Result<void> admit(script::CallArgs const& call, LogicRoute route)
{
    auto* context = VELMORA_TRY(calling_context(call));
    VELMORA_TRY(authorization::require(*context, route));
    return {};
}

// The lookup gives null for a context that has no app info bound to it. Turning that into
// E_INTERNAL here means a caller that gets a value may dereference it without a test of its own.
Result<LogicAppInfo const*> bound_info(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(calling_context(call));
    auto const* info = logic_app(*context);
    if (!info)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    return info;
}

// This does no permission check itself. The members below run admit first and ask for the services
// second, so a refused caller never reaches a host callback.
Result<HostServices const*> services(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(calling_context(call));
    return host_services(*context);
}

// Lets a member write its answer as a braced JSON literal and get back a script value; a failed
// conversion travels on as the member's error.
Result<JSValueRef> returned(JSContextRef ctx, json::Value const& value) { return script::from_json(ctx, value); }

// Two words cover the type: Dev gives "dev" and whatever else it holds gives "prod".
std::string_view env_word(app_context::AppEnv env) { return env == app_context::AppEnv::Dev ? "dev" : "prod"; }

// Shared by the getter and the toggle, so both give script the same shape. A production build
// serving prod with prod and dev available gets canToggle true, as the other environment is dev
// and both are found. With prod alone in the list it is false, and a dev build gets false whatever
// the list holds.
json::Value state_from_snapshot(app_context::ServiceEnvSnapshot const& snapshot)
{
    using app_context::AppEnv;
    auto has = [&](AppEnv env) { return std::ranges::find(snapshot.available, env) != snapshot.available.end(); };
    // The environment a switch would lead to, taken from the one in service now and not from the
    // one chosen for the next launch.
    AppEnv other = snapshot.service_env == AppEnv::Dev ? AppEnv::Prod : AppEnv::Dev;
    json::Value available = json::Value::array();
    // The words keep the order of the snapshot's list, and an empty list gives an empty array, not
    // null.
    for (auto env : snapshot.available)
        available.push_back(std::string(env_word(env)));
    return {
        { "buildEnv", env_word(snapshot.build_env) },
        { "serviceEnv", env_word(snapshot.service_env) },
        { "nextLaunchEnv", env_word(snapshot.next_launch_env) },
        { "available", std::move(available) },
        { "canToggle", snapshot.build_env == AppEnv::Prod && has(AppEnv::Prod) && has(other) },
    };
}

ScriptError service_env_error(app_context::ServiceEnvError const& error)
{
    using Kind = app_context::ServiceEnvError::Kind;
    // There is no default branch: Io leaves the switch and takes the internal error below. The
    // error's text goes to script in each case; what differs is the kind of error that script can
    // test for.
    switch (error.kind()) {
    case Kind::NotInitialized:
        return i18n::host_error_from_business_code_with_detail(i18n::CODE_SERVICE_UNAVAILABLE, error.text());
    case Kind::Invalid:
        return i18n::js_invalid_parameter_error(error.text());
    case Kind::Io:
        break;
    }
    return i18n::js_internal_error(error.text());
}

}

// The promise is made on the calling thread, where the JS context may be used; the job gets no
// context and answers through the settler alone. A job must therefore capture plain values, never
// a JSValueRef. If the promise cannot be made, the error is returned at once and the job never
// runs.
std::expected<JSValueRef, ScriptError> on_blocking_pool(JSContextRef ctx, std::string_view what, BlockingJob job)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    // The name is copied into a string because the view may refer to text that is gone by the time
    // the task runs. The lambda is mutable because calling the move-only job needs it to be
    // non-const.
    base::host_executor()->spawn_blocking([job = std::move(job), settler = pending.settler, what = std::string(what)]() mutable {
        try {
            // The answer has two layers: the outer one tells failure from success, the inner one
            // tells a value from none. Hence the double dereference when a value is resolved, and
            // undefined when the inner layer is empty.
            auto answer = job();
            if (!answer)
                settler->reject(std::move(answer).error());
            else if (*answer)
                settler->resolve_json(std::move(**answer));
            else
                settler->resolve_undefined();
        } catch (std::exception const& failure) {
            // Without this the promise would stay pending when a job throws. An "autostart query"
            // job that throws with the reason "no bus" rejects with "autostart query task failed:
            // no bus".
            settler->reject(i18n::plain_error(i18n::E_INTERNAL, fmt::format("{} task failed: {}", what, failure.what())));
        }
    });
    return pending.promise;
}

// Used where script expects a promise, so that a refusal reaches its catch handler and is not
// thrown from the call. The return type has no room for an error: if even the promise cannot be
// made, script gets undefined.
JSValueRef rejected_promise(JSContextRef ctx, ScriptError error)
{
    auto made = pending_promise(ctx);
    if (!made)
        return JSValueMakeUndefined(ctx);
    made->settler->reject(std::move(error));
    return made->promise;
}

// The order matters: the route is checked before the host services are looked up, and the scope is
// derived from the checked caller context, so it belongs to the app that passed the check.
std::expected<AttentionCaller, ScriptError> attention_caller(script::CallArgs const& call, LogicRoute route)
{
    auto* context = VELMORA_TRY(calling_context(call));
    auto caller = VELMORA_TRY(authorization::require(*context, route));
    auto const* host = VELMORA_TRY(host_services(*context));
    // This has to come before the return statement, which moves the caller context away.
    auto scope = authorization::AttentionScope::of(caller);
    return AttentionCaller { std::move(caller), std::move(scope), host, logic_app(*context) };
}

// Like admit followed by services, but with a single lookup of the context for both steps.
std::expected<HostServices const*, ScriptError> admitted(script::CallArgs const& call, LogicRoute route)
{
    auto* context = VELMORA_TRY(calling_context(call));
    VELMORA_TRY_VOID(authorization::require(*context, route));
    return host_services(*context);
}

// Answers directly, not through a promise, from the configuration that the context's app info
// gives access to.
script::NativeFunction get_base_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto const* info = VELMORA_TRY(bound_info(call));
        // The accessor is optional and may itself return null; both cases end in the same
        // service-unavailable error.
        auto const* config = info->host_facts.app_config ? info->host_facts.app_config() : nullptr;
        if (!config)
            return std::unexpected(i18n::host_error_from_business_code_with_detail(
                i18n::CODE_SERVICE_UNAVAILABLE, "app config not available"));
        // The localised name is the installed configuration's; a configuration handed in by
        // other means has its plain name.
        std::optional<std::string> localised = config == app_context::app_config() ? app_context::product_name() : std::nullopt;
        // The localised name may be absent, in which case the configuration's plain product name
        // is used.
        return returned(call.ctx, {
            { "os", "linux" },
            { "productName", localised.value_or(config->product_name) },
            { "version", config->product_version },
            { "sdkVersion", SDK_VERSION },
        });
    };
}

script::NativeFunction get_app_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto app = VELMORA_TRY(calling_app(call));
        // Name and version are both read from this one snapshot, so they belong together even if
        // the app's configuration changes meanwhile.
        auto config = app->config_snapshot();
        return returned(call.ctx, {
            { "appId", app->appid() },
            { "name", config.app_name },
            { "version", config.version },
            { "channel", update::as_str(app->channel()) },
        });
    };
}

// The language override is cleared before the quit is requested, since nothing after an accepted
// quit can be relied on to run. The language service is optional at both levels: the accessor may
// be unset and may return null.
script::NativeFunction exit()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(admit(call, LogicRoute::HostExit));
        auto const* host = VELMORA_TRY(services(call));
        // The stored preference, not a development session's override, is the language in
        // force when the process ends.
        if (host->display_language)
            if (auto service = host->display_language())
                service->clear_session_override();
        // A host without an exit callback and a callback that refuses give script the same error.
        // When the quit is accepted the call still returns, with undefined.
        if (!host->exit_app || !host->exit_app())
            return std::unexpected(i18n::host_error_from_platform_error(platform::PlatformError::platform("Failed to exit app")));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction get_service_env()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(admit(call, LogicRoute::HostGetServiceEnv));
        auto const* host = VELMORA_TRY(services(call));
        // The environment is read afresh on each call, so a toggle made earlier shows up in
        // nextLaunchEnv.
        return returned(call.ctx, state_from_snapshot(host->service_env().snapshot()));
    };
}

// Works in two steps: the choice for the next launch is changed first, then the application is
// asked to quit. If the first step fails, the call throws and no quit is requested.
script::NativeFunction toggle_service_env()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(admit(call, LogicRoute::HostToggleServiceEnv));
        auto const* host = VELMORA_TRY(services(call));
        auto toggled = host->service_env().toggle_next_launch_env();
        if (!toggled)
            return std::unexpected(service_env_error(toggled.error()));
        // Built from the snapshot that the toggle returned, so script sees the state this call
        // produced.
        json::Value result = { { "state", state_from_snapshot(*toggled) } };
        // The override is written: a refused quit is reported, not thrown.
        bool quit = host->exit_app && host->exit_app();
        // Script must look at this flag: a call that returns normally may still have left the
        // application running, with exitError giving the reason.
        result["exitRequested"] = quit;
        if (!quit)
            result["exitError"] = "Failed to exit app";
        return returned(call.ctx, result);
    };
}

script::NativeFunction autostart_is_enabled()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // A refused route becomes a rejected promise, in keeping with the promise that an admitted
        // call returns.
        if (auto admitted = admit(call, LogicRoute::HostAutostartIsEnabled); !admitted)
            return rejected_promise(call.ctx, std::move(admitted).error());
        auto const* host = VELMORA_TRY(services(call));
        // The callback is copied into the job, so the job does not need the host services pointer
        // once the worker has moved on.
        return on_blocking_pool(call.ctx, "autostart query", [query = host->autostart_is_enabled]() -> Result<std::optional<json::Value>> {
            // The query has three outcomes: 1 is on, 0 is off, and any other number means the
            // state cannot be told. A missing callback is given -1 and so joins the last group,
            // which rejects as not supported.
            auto answer = query ? query() : -1;
            if (answer == 0 || answer == 1)
                return json::Value(answer == 1);
            return std::unexpected(i18n::host_error_from_platform_error(
                platform::PlatformError::not_supported("autostart needs the desktop shell of the application, which this session lacks")));
        });
    };
}

script::NativeFunction autostart_set_enabled()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // A call with no argument throws straight away; the permission and type refusals below
        // arrive as rejected promises.
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        if (auto admitted = admit(call, LogicRoute::HostAutostartSetEnabled); !admitted)
            return rejected_promise(call.ctx, std::move(admitted).error());
        // The check is strict: 1 or "true" is refused, not read as true, so a slip in script
        // cannot register the application for launch at login.
        if (!JSValueIsBoolean(call.ctx, call.arg(0))) {
            auto error = ScriptError::type_error("Not JS Boolean");
            error.code = "E_TYPE";
            return rejected_promise(call.ctx, std::move(error));
        }
        // Converted to a plain bool here because the job on the pool must not touch the JS
        // context.
        bool enabled = JSValueToBoolean(call.ctx, call.arg(0));
        auto const* host = VELMORA_TRY(services(call));
        return on_blocking_pool(call.ctx, "autostart update",
            [change = host->autostart_set_enabled, enabled]() -> Result<std::optional<json::Value>> {
                // The empty answer makes the promise resolve undefined. A missing callback and one
                // that returns false share the error below.
                if (change && change(enabled))
                    return std::nullopt;
                return std::unexpected(i18n::host_error_from_platform_error(
                    platform::PlatformError::platform("Failed to update login item registration")));
            });
    };
}

}
