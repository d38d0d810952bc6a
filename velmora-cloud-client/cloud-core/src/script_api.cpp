#include <velmora/cloud/script_api.h>

#include <velmora/logic/namespaces.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/logic_extension_install.h>
#include <velmora/script/engine.h>

#include <future>
#include <thread>

namespace velmora::cloud {

namespace {

using script::ScriptError;
template<typename T>
using JsResult = std::expected<T, ScriptError>;

// What a running operation owns of the script side. Values of the engine (the status callback)
// must be released on the context's thread, so the last reference always goes to a task posted
// there.
struct Job {
    script::Deferred deferred;
    script::ContextPoster poster;
    std::shared_ptr<script::Protected> callback;
};

using Finish = std::move_only_function<void(JSContextRef, script::Deferred&)>;

// Runs `work` on a thread of its own; its outcome is handed to `finish` on the context's thread.
template<typename T>
JsResult<JSValueRef> run_async(script::CallArgs const& call, std::shared_ptr<script::Protected> callback,
    std::move_only_function<Result<T>(std::shared_ptr<Job> const&)> work,
    std::move_only_function<void(JSContextRef, script::Deferred&, T)> on_value)
{
    auto created = script::Deferred::create(call.ctx);
    if (!created)
        return std::unexpected(created.error());
    auto poster = script::ContextPoster::create(call.ctx);
    if (!poster)
        return std::unexpected(poster.error());
    auto job = std::make_shared<Job>(Job { std::move(created->second), std::move(*poster), std::move(callback) });
    std::thread([job = std::move(job), work = std::move(work), on_value = std::move(on_value)]() mutable {
        auto outcome = work(job);
        auto const poster = job->poster;
        poster.post([job = std::move(job), outcome = std::move(outcome), on_value = std::move(on_value)](JSContextRef ctx) mutable {
            if (!outcome) {
                job->deferred.reject(std::move(outcome).error());
                return;
            }
            on_value(ctx, job->deferred, std::move(*outcome));
        });
    }).detach();
    return created->first;
}

JsResult<JSObjectRef> identity_value(JSContextRef ctx, IdentitySnapshot const& snapshot)
{
    auto value = script::from_json(ctx, snapshot.to_json());
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(ScriptError::with_code("E_INTERNAL", "identity is not an object"));
    return JSValueToObject(ctx, value, nullptr);
}

struct Api {
    CloudState state;
    AppContextSource app_context;
    AppContextSource host_context;
};

JsResult<void> attach_identity_methods(JSContextRef ctx, JSObjectRef object, std::shared_ptr<Api> const& api, std::string tenant_id);

JsResult<JSObjectRef> identity_object(
    JSContextRef ctx, std::shared_ptr<Api> const& api, CloudAppContext const& app, StoredTenant const& tenant, bool with_methods)
{
    auto object = identity_value(ctx, api->state.snapshot_identity(app, tenant, true));
    if (!object)
        return object;
    if (with_methods)
        if (auto attached = attach_identity_methods(ctx, *object, api, tenant.id); !attached)
            return std::unexpected(attached.error());
    return object;
}

struct TenantOutcome {
    CloudAppContext app;
    StoredTenant tenant;
};

JsResult<void> attach_identity_methods(JSContextRef ctx, JSObjectRef object, std::shared_ptr<Api> const& api, std::string tenant_id)
{
    auto activate = script::define_function(ctx, object, "activate", 0, [api, tenant_id](script::CallArgs const& call) {
        return run_async<TenantOutcome>(
            call, nullptr,
            [api, tenant_id](std::shared_ptr<Job> const&) -> Result<TenantOutcome> {
                auto app = api->app_context();
                if (!app)
                    return std::unexpected(app.error());
                auto tenant = api->state.activate_identity(*app, tenant_id);
                if (!tenant)
                    return std::unexpected(tenant.error());
                return TenantOutcome { std::move(*app), std::move(*tenant) };
            },
            [api](JSContextRef ctx, script::Deferred& deferred, TenantOutcome outcome) {
                auto object = identity_object(ctx, api, outcome.app, outcome.tenant, true);
                if (object)
                    deferred.resolve(*object);
                else
                    deferred.reject(object.error());
            });
    });
    if (!activate)
        return std::unexpected(activate.error());
    auto logout = script::define_function(ctx, object, "logout", 0, [api, tenant_id](script::CallArgs const& call) {
        return run_async<bool>(
            call, nullptr,
            [api, tenant_id](std::shared_ptr<Job> const&) -> Result<bool> {
                auto app = api->app_context();
                if (!app)
                    return std::unexpected(app.error());
                if (auto done = api->state.logout_identity(*app, tenant_id); !done)
                    return std::unexpected(done.error());
                return true;
            },
            [](JSContextRef ctx, script::Deferred& deferred, bool) { deferred.resolve(JSValueMakeUndefined(ctx)); });
    });
    if (!logout)
        return std::unexpected(logout.error());
    return {};
}

// Calls the script's status callback on the context's thread and waits for it; a callback that
// throws fails the step that reported.
StatusReporter make_reporter(std::shared_ptr<Job> const& job)
{
    if (!job->callback)
        return {};
    std::weak_ptr<Job> weak = job;
    return [weak](std::string_view phase, std::uint64_t attempt) -> Result<void> {
        auto job = weak.lock();
        if (!job)
            return {};
        auto answered = std::make_shared<std::promise<std::optional<ScriptError>>>();
        auto future = answered->get_future();
        json::Value event = json::Value::object();
        event["phase"] = std::string(phase);
        event["attempt"] = attempt;
        bool const posted = job->poster.post([job, answered, event = std::move(event)](JSContextRef ctx) {
            auto value = script::from_json(ctx, event);
            JSValueRef args[] = { value };
            auto called = script::call_function(ctx, job->callback->get(), JSValueMakeUndefined(ctx), args);
            answered->set_value(called ? std::nullopt : std::optional<ScriptError>(called.error()));
        });
        if (!posted)
            return {};
        // A context too busy to run the callback for this long does not hold the sign-in up.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {};
        try {
            if (auto thrown = future.get())
                return std::unexpected(std::move(*thrown));
        } catch (std::future_error const&) {
            // The context went away before the callback ran: nobody is left to tell.
        }
        return {};
    };
}

JsResult<AbortHandle> abort_handle_from(JSContextRef ctx, JSValueRef signal)
{
    auto global = JSContextGetGlobalObject(ctx);
    auto constructor = script::get_property(ctx, global, "AbortSignal");
    if (!constructor)
        return std::unexpected(constructor.error());
    bool const is_signal = JSValueIsObject(ctx, *constructor)
        && JSValueIsInstanceOfConstructor(ctx, signal, JSValueToObject(ctx, *constructor, nullptr), nullptr);
    if (!is_signal)
        return std::unexpected(ScriptError { .name = "TypeError",
            .message = "Failed to convert field 'signal': value is not an AbortSignal",
            .code = "E_INVALID_ARG" });
    auto object = JSValueToObject(ctx, signal, nullptr);
    auto source = std::make_shared<AbortSource>();
    auto aborted = script::get_property(ctx, object, "aborted");
    if (aborted && JSValueToBoolean(ctx, *aborted)) {
        source->abort();
        return AbortHandle(source);
    }
    auto add = script::get_property(ctx, object, "addEventListener");
    if (!add)
        return std::unexpected(add.error());
    auto listener = script::make_function(ctx, "", 0, [source](script::CallArgs const& call) -> JsResult<JSValueRef> {
        source->abort();
        return JSValueMakeUndefined(call.ctx);
    });
    JSValueRef args[] = { script::make_string(ctx, "abort"), listener };
    if (auto added = script::call_function(ctx, *add, object, args); !added)
        return std::unexpected(added.error());
    return AbortHandle(source);
}

JsResult<JSValueRef> login(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    auto const options = call.arg(0);
    std::shared_ptr<script::Protected> callback;
    AbortHandle abort;
    if (!JSValueIsUndefined(call.ctx, options)) {
        if (!JSValueIsObject(call.ctx, options))
            return std::unexpected(ScriptError { .name = "TypeError", .message = "Not JS Object", .code = "E_TYPE" });
        auto object = JSValueToObject(call.ctx, options, nullptr);
        auto status = script::get_given_property(call.ctx, object, "onAuthStatus");
        if (!status)
            return std::unexpected(status.error());
        if (*status) {
            if (!script::is_callable(call.ctx, **status))
                return std::unexpected(ScriptError { .name = "TypeError",
                    .message = "Failed to convert field 'on_auth_status': value is not a function",
                    .code = "E_INVALID_ARG" });
            callback = std::make_shared<script::Protected>(call.ctx, **status);
        }
        auto signal = script::get_given_property(call.ctx, object, "signal");
        if (!signal)
            return std::unexpected(signal.error());
        if (*signal) {
            auto handle = abort_handle_from(call.ctx, **signal);
            if (!handle)
                return std::unexpected(handle.error());
            abort = std::move(*handle);
        }
    }
    return run_async<TenantOutcome>(
        call, std::move(callback),
        [api, abort](std::shared_ptr<Job> const& job) -> Result<TenantOutcome> {
            auto app = api->app_context();
            if (!app)
                return std::unexpected(app.error());
            auto tenant = api->state.login(*app, LoginOptions { abort, make_reporter(job) });
            if (!tenant)
                return std::unexpected(tenant.error());
            return TenantOutcome { std::move(*app), std::move(*tenant) };
        },
        [api](JSContextRef ctx, script::Deferred& deferred, TenantOutcome outcome) {
            auto object = identity_object(ctx, api, outcome.app, outcome.tenant, false);
            if (object)
                deferred.resolve(*object);
            else
                deferred.reject(object.error());
        });
}

JsResult<JSValueRef> add(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    bool const options_given = !JSValueIsUndefined(call.ctx, call.arg(0)) && !JSValueIsNull(call.ctx, call.arg(0));
    return run_async<TenantOutcome>(
        call, nullptr,
        [api, options_given](std::shared_ptr<Job> const&) -> Result<TenantOutcome> {
            auto app = api->app_context();
            if (!app)
                return std::unexpected(app.error());
            auto tenant = api->state.add_identity(*app, options_given);
            if (!tenant)
                return std::unexpected(tenant.error());
            return TenantOutcome { std::move(*app), std::move(*tenant) };
        },
        [api](JSContextRef ctx, script::Deferred& deferred, TenantOutcome outcome) {
            auto object = identity_object(ctx, api, outcome.app, outcome.tenant, false);
            if (object)
                deferred.resolve(*object);
            else
                deferred.reject(object.error());
        });
}

JsResult<JSValueRef> list(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    return run_async<std::vector<IdentitySnapshot>>(
        call, nullptr,
        [api](std::shared_ptr<Job> const&) -> Result<std::vector<IdentitySnapshot>> {
            auto app = api->app_context();
            if (!app)
                return std::unexpected(app.error());
            return api->state.list_identities(*app);
        },
        [api](JSContextRef ctx, script::Deferred& deferred, std::vector<IdentitySnapshot> snapshots) {
            script::ArrayBuilder array(ctx);
            for (auto const& snapshot : snapshots) {
                auto object = identity_value(ctx, snapshot);
                if (!object)
                    return deferred.reject(object.error());
                array.push(*object);
                if (auto attached = attach_identity_methods(ctx, *object, api, snapshot.tenant_id); !attached)
                    return deferred.reject(attached.error());
            }
            deferred.resolve(array.array());
        });
}

}

std::expected<void, script::ScriptError> install_cloud_api(
    script::Context& context, CloudState const& state, AppContextSource app_context, AppContextSource host_context)
{
    auto ctx = script::global_context(context);
    auto api = std::make_shared<Api>(Api { state, std::move(app_context), std::move(host_context) });
    auto auth = logic::ny_namespace(ctx, "auth");
    if (!auth)
        return std::unexpected(auth.error());
    if (auto defined = script::define_function(ctx, *auth, "login", 1, [api](script::CallArgs const& call) { return login(call, api); });
        !defined)
        return std::unexpected(defined.error());
    if (auto defined = script::define_function(ctx, *auth, "add", 1, [api](script::CallArgs const& call) { return add(call, api); });
        !defined)
        return std::unexpected(defined.error());
    if (auto defined = script::define_function(ctx, *auth, "list", 0, [api](script::CallArgs const& call) { return list(call, api); });
        !defined)
        return std::unexpected(defined.error());
    auto device = logic::ny_namespace(ctx, "device");
    if (!device)
        return std::unexpected(device.error());
    auto fingerprint = script::define_function(ctx, *device, "getFingerprint", 0, [api](script::CallArgs const& call) -> JsResult<JSValueRef> {
        auto app = api->host_context();
        if (!app)
            return std::unexpected(app.error());
        auto text = app->host->fingerprint();
        if (!text)
            return std::unexpected(text.error());
        return script::make_string(call.ctx, *text);
    });
    if (!fingerprint)
        return std::unexpected(fingerprint.error());
    return {};
}

std::shared_ptr<nyapp::LogicExtension> make_cloud_logic_extension(CloudState state, AppContextFactory make)
{
    return std::make_shared<nyapp::FunctionLogicExtension>("CloudLogicExtension",
        [state, make](script::Context& context, std::shared_ptr<nyapp::NyApp> const& app) -> std::expected<void, script::ScriptError> {
            if (!app)
                return {};
            auto const app_id = app->app_id();
            auto const session_id = app->session().id();
            bool const home = app->is_home();
            // A context that outlives an identity switch must not act for the new identity.
            auto scope = std::make_shared<IdentityScope>(state.identity_scope());
            if (auto ctx = make(app_id, session_id))
                state.prefetch_discovery_for_ctx(*ctx);
            auto checked = [make, app_id, session_id, home, scope]() -> Result<CloudAppContext> {
                auto ctx = make(app_id, session_id);
                if (!ctx)
                    return ctx;
                if (!home)
                    if (auto current = scope->check(); !current)
                        return std::unexpected(current.error());
                return ctx;
            };
            return install_cloud_api(context, state, std::move(checked), [make, app_id, session_id] { return make(app_id, session_id); });
        });
}

}
