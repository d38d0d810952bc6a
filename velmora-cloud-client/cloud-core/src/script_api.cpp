#include <velmora/cloud/script_api.h>

#include "background.h"

#include <velmora/base/try.h>
#include <velmora/cloud/functions.h>
#include <velmora/cloud/script_members.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>

#include <velmora/logic/call/namespaces.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/logic_extension_install.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
    auto poster = script::ContextPoster::create(call.ctx);
    VELMORA_TRY_VOID(poster);
    auto job = std::make_shared<Job>(Job { std::move(created.second), std::move(*poster), std::move(callback) });
    run_in_background([job = std::move(job), work = std::move(work), on_value = std::move(on_value)]() mutable {
        auto outcome = work(job);
        auto const poster = job->poster;
        poster.post([job = std::move(job), outcome = std::move(outcome), on_value = std::move(on_value)](JSContextRef ctx) mutable {
            if (!outcome) {
                job->deferred.reject(std::move(outcome).error());
                return;
            }
            on_value(ctx, job->deferred, std::move(*outcome));
        });
    });
    return created.first;
}

// The calls a context has running. The context's end ends them, and with them their requests,
// so no call outlives the script that would have heard its answer; a call made once the end has
// begun never starts.
class CallTasks final : public script::ContextService {
public:
    // The source that ends one call with the context; null once the context is ending.
    std::shared_ptr<AbortSource> enter()
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return nullptr;
        std::erase_if(m_calls, [](auto const& call) { return call.expired(); });
        auto call = std::make_shared<AbortSource>();
        m_calls.push_back(call);
        return call;
    }
    void on_context_shutdown(script::Context&) override
    {
        std::vector<std::weak_ptr<AbortSource>> calls;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            calls.swap(m_calls);
        }
        for (auto const& weak : calls)
            if (auto call = weak.lock())
                call->abort();
    }

private:
    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<std::weak_ptr<AbortSource>> m_calls;
};

// The source of a new call of the context, which the script's own signal also ends; null when
// the context is ending.
std::shared_ptr<AbortSource> enter_call(JSContextRef ctx, AbortHandle const& user)
{
    auto* context = script::context_of(ctx);
    auto tasks = context ? context->ensure_service<CallTasks>([] { return std::make_shared<CallTasks>(); }) : nullptr;
    auto call = tasks ? tasks->enter() : nullptr;
    if (call && user)
        user->link(call);
    // The process's exit ends the call too, before it waits for the call's thread.
    if (call)
        abort_at_exit(call);
    return call;
}

// The promise of a call that never starts: it stays pending, as the context ends.
JsResult<JSValueRef> pending_promise(JSContextRef ctx)
{
    auto created = VELMORA_TRY(script::Deferred::create(ctx));
    return created.first;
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
    functions::UploadFileResolver resolve_upload;
};

JsResult<void> attach_identity_methods(JSContextRef ctx, JSObjectRef object, std::shared_ptr<Api> const& api, std::string tenant_id);

JsResult<JSObjectRef> identity_object(
    JSContextRef ctx, std::shared_ptr<Api> const& api, CloudAppContext const& app, StoredTenant const& tenant, bool with_methods)
{
    auto object = identity_value(ctx, api->state.snapshot_identity(app, tenant, true));
    if (!object)
        return object;
    if (with_methods)
        VELMORA_TRY_VOID(attach_identity_methods(ctx, *object, api, tenant.id));
    return object;
}

struct TenantOutcome {
    CloudAppContext app;
    StoredTenant tenant;
};

// One identity call of the script API: `step` runs off the script's thread with the app's
// context and names the identity it signed in, added or switched to, which the promise resolves
// with (and its own methods when `with_methods`).
using TenantStep = std::move_only_function<Result<StoredTenant>(CloudAppContext const&, std::shared_ptr<Job> const&)>;

JsResult<JSValueRef> identity_call(script::CallArgs const& call, std::shared_ptr<Api> const& api,
    std::shared_ptr<script::Protected> callback, bool with_methods, TenantStep step)
{
    return run_async<TenantOutcome>(
        call, std::move(callback),
        [api, step = std::move(step)](std::shared_ptr<Job> const& job) mutable -> Result<TenantOutcome> {
            auto app = VELMORA_TRY(api->app_context());
            auto tenant = VELMORA_TRY(step(app, job));
            return TenantOutcome { std::move(app), std::move(tenant) };
        },
        [api, with_methods](JSContextRef ctx, script::Deferred& deferred, TenantOutcome outcome) {
            auto object = identity_object(ctx, api, outcome.app, outcome.tenant, with_methods);
            if (object)
                deferred.resolve(*object);
            else
                deferred.reject(object.error());
        });
}

JsResult<void> attach_identity_methods(JSContextRef ctx, JSObjectRef object, std::shared_ptr<Api> const& api, std::string tenant_id)
{
    auto activate = script::define_function(ctx, object, "activate", 0, [api, tenant_id](script::CallArgs const& call) {
        return identity_call(call, api, nullptr, true, [api, tenant_id](CloudAppContext const& app, std::shared_ptr<Job> const&) {
            return api->state.activate_identity(app, tenant_id);
        });
    });
    VELMORA_TRY_VOID(activate);
    auto logout = script::define_function(ctx, object, "logout", 0, [api, tenant_id](script::CallArgs const& call) {
        return run_async<bool>(
            call, nullptr,
            [api, tenant_id](std::shared_ptr<Job> const&) -> Result<bool> {
                auto app = VELMORA_TRY(api->app_context());
                VELMORA_TRY_VOID(api->state.logout_identity(app, tenant_id));
                return true;
            },
            [](JSContextRef ctx, script::Deferred& deferred, bool) { deferred.resolve(JSValueMakeUndefined(ctx)); });
    });
    VELMORA_TRY_VOID(logout);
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
    auto constructor = VELMORA_TRY(script::get_property(ctx, global, "AbortSignal"));
    bool const is_signal = JSValueIsObject(ctx, constructor)
        && JSValueIsInstanceOfConstructor(ctx, signal, JSValueToObject(ctx, constructor, nullptr), nullptr);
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
    auto add = VELMORA_TRY(script::get_property(ctx, object, "addEventListener"));
    auto listener = script::make_function(ctx, "", 0, [source](script::CallArgs const& call) -> JsResult<JSValueRef> {
        source->abort();
        return JSValueMakeUndefined(call.ctx);
    });
    JSValueRef args[] = { script::make_string(ctx, "abort"), listener };
    VELMORA_TRY_VOID(script::call_function(ctx, add, object, args));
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
        auto status = VELMORA_TRY(script::get_given_property(call.ctx, object, "onAuthStatus"));
        if (status) {
            if (!script::is_callable(call.ctx, *status))
                return std::unexpected(ScriptError { .name = "TypeError",
                    .message = "Failed to convert field 'on_auth_status': value is not a function",
                    .code = "E_INVALID_ARG" });
            callback = std::make_shared<script::Protected>(call.ctx, *status);
        }
        auto signal = VELMORA_TRY(script::get_given_property(call.ctx, object, "signal"));
        if (signal) {
            auto handle = VELMORA_TRY(abort_handle_from(call.ctx, *signal));
            abort = std::move(handle);
        }
    }
    // The sign-in ends with its context and with the process: a back-off of half a minute
    // never holds either's end.
    auto ended = enter_call(call.ctx, abort);
    if (!ended)
        return pending_promise(call.ctx);
    return identity_call(call, api, std::move(callback), false,
        [api, abort = AbortHandle(std::move(ended))](CloudAppContext const& app, std::shared_ptr<Job> const& job) {
            return api->state.login(app, LoginOptions { abort, make_reporter(job) });
        });
}

JsResult<JSValueRef> add(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    bool const options_given = !JSValueIsUndefined(call.ctx, call.arg(0)) && !JSValueIsNull(call.ctx, call.arg(0));
    return identity_call(call, api, nullptr, false, [api, options_given](CloudAppContext const& app, std::shared_ptr<Job> const&) {
        return api->state.add_identity(app, options_given);
    });
}

JsResult<JSValueRef> list(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    return run_async<std::vector<IdentitySnapshot>>(
        call, nullptr,
        [api](std::shared_ptr<Job> const&) -> Result<std::vector<IdentitySnapshot>> {
            auto app = VELMORA_TRY(api->app_context());
            return api->state.list_identities(app);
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


ScriptError invalid_option(std::string message) { return cloud_error("E_INVALID_ARG", std::move(message)); }

JsResult<JSValueRef> rejected(JSContextRef ctx, ScriptError error)
{
    auto created = VELMORA_TRY(script::Deferred::create(ctx));
    created.second.reject(std::move(error));
    return created.first;
}

struct CallOptions {
    functions::EntryOptions entry;
    AbortHandle abort;
    JSValueRef on_progress = nullptr;
};

// The options of a cloud call; every refusal names the option it refused.
JsResult<CallOptions> call_options(JSContextRef ctx, JSValueRef value, bool progress_allowed)
{
    CallOptions options;
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return options;
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(invalid_option("Cloud call options must be an object."));
    auto object = JSValueToObject(ctx, value, nullptr);
    auto read = [&](std::string_view key) -> JsResult<std::optional<JSValueRef>> {
        auto member = VELMORA_TRY(script::get_property(ctx, object, key));
        if (JSValueIsUndefined(ctx, member))
            return std::nullopt;
        return member;
    };
    auto deadline = VELMORA_TRY(read("deadlineMs"));
    if (deadline) {
        if (!JSValueIsNumber(ctx, *deadline))
            return std::unexpected(invalid_option("`deadlineMs` must be a whole number of milliseconds."));
        double const ms = JSValueToNumber(ctx, *deadline, nullptr);
        if (!std::isfinite(ms) || std::floor(ms) != ms || ms < 1 || ms > 300000)
            return std::unexpected(invalid_option("`deadlineMs` must be a whole number from 1 to 300000 (five minutes)."));
        options.entry.deadline = std::chrono::milliseconds(static_cast<std::int64_t>(ms));
    }
    auto signal = VELMORA_TRY(read("signal"));
    if (signal) {
        auto handle = abort_handle_from(ctx, *signal);
        if (!handle)
            return std::unexpected(invalid_option("`signal` must be an AbortSignal."));
        options.abort = std::move(*handle);
    }
    auto progress = VELMORA_TRY(read("onProgress"));
    if (progress) {
        if (!progress_allowed)
            return std::unexpected(invalid_option("`onProgress` applies to `upload` only."));
        if (!script::is_callable(ctx, *progress))
            return std::unexpected(invalid_option("`onProgress` must be a function."));
        options.on_progress = *progress;
    }
    return options;
}

// The JSON text sent for a payload: numbers always with a fraction, objects as the engine's
// JSON.stringify writes them.
JsResult<std::string> json_bytes_from_js_value(JSContextRef ctx, JSValueRef value)
{
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::string("null");
    if (JSValueIsBoolean(ctx, value))
        return std::string(JSValueToBoolean(ctx, value) ? "true" : "false");
    if (JSValueIsNumber(ctx, value)) {
        double const number = JSValueToNumber(ctx, value, nullptr);
        if (!std::isfinite(number))
            return std::unexpected(invalid_option("Cloud payload contains a non-finite number."));
        return json::format_float(number);
    }
    auto not_serializable = [] { return invalid_option("Cloud payload must be JSON-serializable."); };
    if (JSValueIsString(ctx, value)) {
        auto text = script::to_string(ctx, value);
        if (!text)
            return std::unexpected(not_serializable());
        return json::write_compact(json::Value(*text));
    }
    if (!JSValueIsObject(ctx, value))
        return std::unexpected(not_serializable());
    auto text = script::json_stringify(ctx, value);
    if (!text || !*text)
        return std::unexpected(not_serializable());
    return std::move(**text);
}

// "de_CH.UTF-8" as "de-CH"; the language the host runs in.
std::string display_language()
{
    for (auto const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        auto const* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string tag(value);
        tag = tag.substr(0, tag.find_first_of(".@"));
        if (tag == "C" || tag == "POSIX")
            break;
        std::ranges::replace(tag, '_', '-');
        return tag;
    }
    return "en";
}

JsResult<JSValueRef> invoke(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    if (call.args.empty())
        return std::unexpected(ScriptError { .name = "TypeError", .message = "ny.cloud.invoke needs a function name", .code = "E_INVALID_ARG" });
    auto name = script::to_string(call.ctx, call.args[0]);
    VELMORA_TRY_VOID(name);
    auto scope = std::make_shared<IdentityScope>(api->state.identity_scope());
    auto not_run = [](ScriptError error) { return functions::with_entry_outcome(std::move(error), functions::CallOutcome::NotRun); };
    auto options = call_options(call.ctx, call.arg(2), false);
    if (!options)
        return rejected(call.ctx, not_run(options.error()));
    auto trimmed = functions::normalize_function_name(*name);
    if (!trimmed)
        return rejected(call.ctx, not_run(invalid_option("Cloud function name cannot be empty.")));
    auto payload = json_bytes_from_js_value(call.ctx, call.arg(1));
    if (!payload)
        return rejected(call.ctx, not_run(payload.error()));
    options->entry.language = display_language();
    auto ended = enter_call(call.ctx, options->abort);
    if (!ended)
        return pending_promise(call.ctx);
    return run_async<json::Value>(
        call, nullptr,
        [api, scope, ended, options = std::move(*options), name = std::move(*trimmed), payload = std::move(*payload)](
            std::shared_ptr<Job> const&) -> Result<json::Value> {
            auto const& user = options.abort;
            if (is_aborted(user))
                return std::unexpected(functions::cancelled_error(functions::CallOutcome::NotRun));
            auto const dispatched = options.entry.dispatched;
            auto result = scope->run<json::Value>(
                [&](AbortHandle const& abort) -> Result<json::Value> {
                    auto entry = options.entry;
                    entry.abort = abort;
                    auto app = api->app_context();
                    auto value = app ? functions::invoke_for_ctx(api->state, *app, name, payload, entry)
                                     : Result<json::Value>(std::unexpected(app.error()));
                    // The script's signal wins over whatever the step it interrupted reported.
                    if (!value && is_aborted(user))
                        return std::unexpected(functions::cancelled_error(
                            dispatched->load() ? functions::CallOutcome::Unknown : functions::CallOutcome::NotRun));
                    if (!value)
                        return std::unexpected(functions::with_entry_outcome(std::move(value).error(), functions::CallOutcome::NotRun));
                    return value;
                },
                ended);
            if (!result)
                return std::unexpected(functions::with_entry_outcome(std::move(result).error(), functions::CallOutcome::Unknown));
            return result;
        },
        [](JSContextRef ctx, script::Deferred& deferred, json::Value value) { deferred.resolve(script::from_json(ctx, value)); });
}


// Delivers progress to the script one callback at a time, each after the promise of the one
// before settled; a callback that throws is logged and the next one still runs. The call's
// outcome is handed on only once every callback queued before it has finished.
constexpr std::string_view PROGRESS_RELAY = R"((function (callback, warn) {
    let chain = Promise.resolve();
    return {
        push(event) { chain = chain.then(() => callback(event)).catch((error) => warn(String(error))); },
        after(value, failed) { return chain.then(() => { if (failed) throw value; return value; }); },
    };
}))";

JsResult<JSValueRef> upload(script::CallArgs const& call, std::shared_ptr<Api> const& api)
{
    if (call.args.empty())
        return std::unexpected(ScriptError { .name = "TypeError", .message = "ny.cloud.upload needs a file path", .code = "E_INVALID_ARG" });
    auto path = script::to_string(call.ctx, call.args[0]);
    VELMORA_TRY_VOID(path);
    auto scope = std::make_shared<IdentityScope>(api->state.identity_scope());
    auto not_run = [](ScriptError error) { return functions::with_entry_outcome(std::move(error), functions::CallOutcome::NotRun); };
    auto options = call_options(call.ctx, call.arg(2), true);
    if (!options)
        return rejected(call.ctx, not_run(options.error()));
    auto payload = json_bytes_from_js_value(call.ctx, call.arg(1));
    if (!payload)
        return rejected(call.ctx, not_run(payload.error()));
    options->entry.language = display_language();
    std::shared_ptr<script::Protected> relay;
    if (options->on_progress) {
        auto factory = VELMORA_TRY(script::evaluate(call.ctx, PROGRESS_RELAY));
        auto warn = script::make_function(call.ctx, "warn", 1, [](script::CallArgs const& inner) -> JsResult<JSValueRef> {
            auto text = script::to_string(inner.ctx, inner.arg(0));
            VELMORA_LOG_WARN("velmora_cloud_client::orbane", "[velmora-cloud] upload onProgress threw: {}", text.value_or("?"));
            return JSValueMakeUndefined(inner.ctx);
        });
        JSValueRef args[] = { options->on_progress, warn };
        auto made = VELMORA_TRY(script::call_function(call.ctx, factory, JSValueMakeUndefined(call.ctx), args));
        relay = std::make_shared<script::Protected>(call.ctx, made);
    }
    options->on_progress = nullptr;
    auto ended = enter_call(call.ctx, options->abort);
    if (!ended)
        return pending_promise(call.ctx);
    auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
    auto poster = script::ContextPoster::create(call.ctx);
    VELMORA_TRY_VOID(poster);
    auto job = std::make_shared<Job>(Job { std::move(created.second), std::move(*poster), relay });
    if (relay) {
        std::weak_ptr<Job> weak = job;
        options->entry.progress = [weak](functions::UploadProgress step) {
            auto job = weak.lock();
            if (!job)
                return;
            auto const poster = job->poster;
            poster.post([job = std::move(job), step](JSContextRef ctx) {
                json::Value event { { "uploadedBytes", step.uploaded }, { "totalBytes", step.total ? json::Value(*step.total) : json::Value() } };
                auto push = script::get_property(ctx, JSValueToObject(ctx, job->callback->get(), nullptr), "push");
                if (!push)
                    return;
                JSValueRef args[] = { script::from_json(ctx, event) };
                (void)script::call_function(ctx, *push, job->callback->get(), args);
            });
        };
    }
    run_in_background([api, scope, job, ended, options = std::move(*options), path = std::move(*path), payload = std::move(*payload)]() mutable {
        auto const& user = options.abort;
        auto const dispatched = options.entry.dispatched;
        Result<json::Value> outcome = is_aborted(user) ? Result<json::Value>(std::unexpected(functions::cancelled_error(functions::CallOutcome::NotRun)))
                                                       : scope->run<json::Value>(
                                                           [&](AbortHandle const& abort) -> Result<json::Value> {
                                                               auto entry = options.entry;
                                                               entry.abort = abort;
                                                               auto app = api->app_context();
                                                               auto value = app ? functions::upload_for_ctx(api->state, *app, api->resolve_upload, path, payload, entry)
                                                                                : Result<json::Value>(std::unexpected(app.error()));
                                                               if (!value && is_aborted(user))
                                                                   return std::unexpected(functions::cancelled_error(
                                                                       dispatched->load() ? functions::CallOutcome::Unknown : functions::CallOutcome::NotRun));
                                                               if (!value)
                                                                   return std::unexpected(functions::with_entry_outcome(std::move(value).error(), functions::CallOutcome::NotRun));
                                                               return value;
                                                           },
                                                           ended);
        if (!outcome)
            outcome = std::unexpected(functions::with_entry_outcome(std::move(outcome).error(), functions::CallOutcome::Unknown));
        // No progress is reported after this point.
        options.entry.progress = nullptr;
        auto const poster = job->poster;
        poster.post([job = std::move(job), outcome = std::move(outcome)](JSContextRef ctx) mutable {
            if (!job->callback) {
                if (outcome)
                    job->deferred.resolve(script::from_json(ctx, *outcome));
                else
                    job->deferred.reject(std::move(outcome).error());
                return;
            }
            auto relay = JSValueToObject(ctx, job->callback->get(), nullptr);
            auto after = script::get_property(ctx, relay, "after");
            if (!after)
                return job->deferred.reject(after.error());
            JSValueRef args[] = { outcome ? script::from_json(ctx, *outcome) : script::make_error(ctx, outcome.error()),
                JSValueMakeBoolean(ctx, !outcome) };
            auto settled = script::call_function(ctx, *after, relay, args);
            if (!settled)
                return job->deferred.reject(settled.error());
            job->deferred.resolve(*settled);
        });
    });
    return created.first;
}

}

std::expected<void, script::ScriptError> install_cloud_api(script::Context& context, CloudState const& state,
    AppContextSource app_context, AppContextSource host_context, functions::UploadFileResolver resolve_upload)
{
    auto ctx = script::global_context(context);
    auto api = std::make_shared<Api>(Api { state, std::move(app_context), std::move(host_context), std::move(resolve_upload) });
    using logic::define_member;
    constexpr auto member = [](std::string_view path) consteval -> logic::NyExtensionMember const& {
        return logic::extension_member(SCRIPT_MEMBERS, path);
    };
    auto auth = VELMORA_TRY(logic::ny_namespace(ctx, "auth"));
    VELMORA_TRY_VOID(define_member(ctx, auth, member("ny.auth.login"), [api](script::CallArgs const& call) { return login(call, api); }));
    VELMORA_TRY_VOID(define_member(ctx, auth, member("ny.auth.add"), [api](script::CallArgs const& call) { return add(call, api); }));
    VELMORA_TRY_VOID(define_member(ctx, auth, member("ny.auth.list"), [api](script::CallArgs const& call) { return list(call, api); }));
    // `ny.cloud` is always a fresh object: members a script left there do not survive.
    auto ny = VELMORA_TRY(logic::ny_object(ctx));
    auto cloud = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(define_member(ctx, cloud, member("ny.cloud.invoke"), [api](script::CallArgs const& call) { return invoke(call, api); }));
    VELMORA_TRY_VOID(define_member(ctx, cloud, member("ny.cloud.upload"), [api](script::CallArgs const& call) { return upload(call, api); }));
    VELMORA_TRY_VOID(script::set_property(ctx, ny, "cloud", cloud));
    auto device = VELMORA_TRY(logic::ny_namespace(ctx, "device"));
    auto fingerprint = define_member(ctx, device, member("ny.device.getFingerprint"), [api](script::CallArgs const& call) -> JsResult<JSValueRef> {
        auto app = VELMORA_TRY(api->host_context());
        auto text = VELMORA_TRY(app.host->fingerprint());
        return script::make_string(call.ctx, text);
    });
    VELMORA_TRY_VOID(fingerprint);
    return {};
}

functions::UploadFileResolver nyapp_upload_resolver(std::weak_ptr<nyapp::NyApp> weak)
{
    return [weak](std::string_view given) -> Result<std::filesystem::path> {
        namespace fs = std::filesystem;
        auto const outside = [] { return cloud_error("E_PERMISSION_DENIED", "Cloud upload filePath must stay inside the nyapp sandbox."); };
        auto const path = trim_unicode(given);
        if (path.empty())
            return std::unexpected(cloud_error("E_INVALID_ARG", "Cloud upload filePath cannot be empty."));
        auto app = weak.lock();
        if (!app)
            return std::unexpected(cloud_error("E_INVALID_STATE", "The nyapp has ended."));
        fs::path candidate;
        if (path.starts_with("ny://") || path.starts_with('/') || path.find(':') != std::string::npos) {
            auto resolved = app->resolve_accessible_path(path);
            if (!resolved) {
                auto const& error = resolved.error();
                auto const code = error.kind() == nyapp::NyAppError::Kind::ResourceNotFound ? "E_NOT_FOUND"
                    : error.kind() == nyapp::NyAppError::Kind::InvalidParameter             ? "E_INVALID_ARG"
                    : error.kind() == nyapp::NyAppError::Kind::UnsupportedOperation         ? "E_NOT_SUPPORTED"
                                                                                            : "E_PERMISSION_DENIED";
                return std::unexpected(cloud_error(code, error.text()));
            }
            candidate = *resolved;
        } else {
            fs::path const relative(path);
            for (auto const& part : relative)
                if (part != "." && (part == ".." || part.has_root_path() || part.empty()))
                    return std::unexpected(outside());
            candidate = app->user_data_dir() / relative;
        }
        std::error_code ec;
        auto canonical = fs::canonical(candidate, ec);
        if (ec)
            return std::unexpected(cloud_error("E_NOT_FOUND", fmt::format("Cloud upload file does not exist ({})", ec.message())));
        // Every path, the resolved absolute ones too, must end inside the app's own folders, so a
        // link or a granted path cannot send other files of the user.
        bool inside = false;
        for (auto const& root : { app->nyapp_dir(), app->user_data_dir(), app->user_cache_dir(), app->temp_dir() }) {
            auto base = fs::canonical(root, ec);
            if (ec)
                continue;
            auto [end, _] = std::mismatch(base.begin(), base.end(), canonical.begin(), canonical.end());
            inside = inside || end == base.end();
        }
        if (!inside)
            return std::unexpected(outside());
        auto status = fs::status(canonical, ec);
        if (ec)
            return std::unexpected(cloud_error("E_NOT_FOUND", fmt::format("Cloud upload file does not exist ({})", ec.message())));
        if (!fs::is_regular_file(status))
            return std::unexpected(cloud_error("E_INVALID_ARG", "Cloud upload filePath must refer to a file."));
        return canonical;
    };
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
                    VELMORA_TRY_VOID(scope->check());
                return ctx;
            };
            return install_cloud_api(context, state, std::move(checked), [make, app_id, session_id] { return make(app_id, session_id); },
                nyapp_upload_resolver(app));
        });
}

}
