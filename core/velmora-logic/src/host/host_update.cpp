// The Control app's hold on the host application's own update: the signed check, the apply
// that hands back a task object, and the claim that keeps the host's automatic update aside.
//
// The update service answers on its own threads. Script values are only made on the worker:
// a check's outcome travels as plain data through an inner promise whose settlement the worker
// awaits, and the progress stream keeps only the newest event, as the script reads at its own
// pace while the update goes on.

#include "call/calling_app.h"
#include "host_members.h"

#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/task_object.h>

#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/service/host_app_update.h>
#include <velmora/update/host_app.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <variant>

namespace velmora::logic::host {

namespace {

using authorization::LogicRoute;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::string_view RUNTIME_VERSION = "0.30.0";
constexpr std::string_view LOG_TARGET = "velmora_logic::app::update";

// Maps an update error to the script error a call rejects with. Four kinds carry only the bare
// message under their own code. Io and Runtime leave the switch and share the internal error,
// which uses to_string() instead of message().
ScriptError script_error_from_update(update::UpdateError const& error)
{
    using Kind = update::UpdateError::Kind;
    switch (error.kind()) {
    case Kind::InvalidParameter:
        return i18n::js_invalid_parameter_error(error.message());
    case Kind::UnsupportedOperation:
        return i18n::host_error_from_business_code_with_detail(i18n::CODE_FEATURE_NOT_SUPPORTED, error.message());
    case Kind::RuntimeUpgradeRequired:
        return i18n::host_error_from_business_code_with_detail(6002, error.message());
    case Kind::ResourceNotFound:
        return i18n::js_resource_not_found_error(error.message());
    case Kind::Io:
    case Kind::Runtime:
        break;
    }
    return i18n::js_internal_error(error.to_string());
}

// ---- the check

// Filled on the service's thread, read on the worker once the inner promise settles.
struct CheckOutcome {
    // Guards the fields below. conclude_check holds it on the service's thread, and the worker
    // takes it twice in a row: once to copy the error and once inside check_result.
    std::mutex mutex;
    std::optional<ScriptError> error;
    // Set only for an offer the script may apply. When both this and error stay empty, the check
    // ended without an update.
    std::optional<update::UpdatePackageInfo> package;
    bool direct = true;
};

// Holds a checked package until the first authorised apply takes it.
struct ApplySlot {
    // Makes taking the package one step, so of two apply calls from the same offer only one finds
    // it.
    std::mutex mutex;
    std::optional<update::UpdatePackageInfo> package;
};

// What the service's answer means for the script: an offer it may apply, nothing, or an error.
void conclude_check(CheckOutcome& outcome, service::HostAppUpdateService const& service,
    std::expected<std::optional<update::UpdatePackageInfo>, update::UpdateError> answer)
{
    std::lock_guard lock(outcome.mutex);
    if (!answer) {
        outcome.error = script_error_from_update(answer.error());
        return;
    }
    // A successful answer without a package leaves the outcome untouched, which check_result shows
    // as hasUpdate false.
    if (!*answer)
        return;
    auto package = std::move(**answer);
    bool const self_update = service.self_update_supported();
    // A package the service finds unusable turns into an error, so the script's promise rejects.
    // The runtime check below ends differently: it logs a warning and the script sees no update at
    // all.
    if (auto usable = service.validate_host_update_package(package, self_update); !usable) {
        outcome.error = script_error_from_update(usable.error());
        return;
    }
    if (auto compatible = package.ensure_runtime_compatible(RUNTIME_VERSION, "host app"); !compatible) {
        VELMORA_LOG_WARN(LOG_TARGET, "Host app update is hidden from JS because runtime is incompatible: {}",
            compatible.error().to_string());
        return;
    }
    // Chooses the "channel" shown to the script: "direct" when the host can update itself, "store"
    // otherwise.
    outcome.direct = service.self_update_supported();
    // Stored last, after both checks have passed, because the presence of a package is what
    // check_result takes as an offer.
    outcome.package = std::move(package);
}

// ---- the progress stream and the result of an apply

json::Value script_event(update::AppUpdateEvent const& event)
{
    // Turns the event into the JSON the script reads. An event type without a branch becomes null.
    // CandidateAvailable has none, and UpdateRelay::relay drops it before it gets here.
    return std::visit(
        [](auto const& value) -> json::Value {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, update::AppUpdateEvent::DownloadProgress>) {
                json::Value out = { { "state", "downloading" }, { "downloadedBytes", value.received } };
                // Without a known percentage the key is left out, not set to null. 500 bytes at 25
                // percent give downloadedBytes 500 and progress 25; 500 bytes with no percentage
                // give only the state and downloadedBytes.
                if (value.percent)
                    out["progress"] = *value.percent;
                return out;
            } else if constexpr (std::is_same_v<T, update::AppUpdateEvent::DownloadStarted>) {
                return { { "state", "downloading" } };
            } else if constexpr (std::is_same_v<T, update::AppUpdateEvent::Downloaded>) {
                return { { "state", "downloaded" } };
            } else if constexpr (std::is_same_v<T, update::AppUpdateEvent::InstallRequested>) {
                return { { "state", "installRequested" } };
            } else if constexpr (std::is_same_v<T, update::AppUpdateEvent::StoreOpened>) {
                return { { "state", "storeOpened" } };
            } else if constexpr (std::is_same_v<T, update::AppUpdateEvent::Failed>) {
                return { { "state", "failed" }, { "stage", value.stage }, { "error", value.message } };
            } else {
                return nullptr;
            }
        },
        event.value);
}

// Builds the object an iterator's next() promises. A value gives done false plus the value, and
// nullopt gives done true with no value key, so step(std::nullopt) is the end of the stream.
json::Value step(std::optional<json::Value> value)
{
    json::Value out = { { "done", !value } };
    if (value)
        out["value"] = std::move(*value);
    return out;
}

// The state the relay writes and the stream's `next` and `return` read; any thread.
class UpdateStream {
public:
    explicit UpdateStream(std::shared_ptr<script::Deferred> result)
        : m_result(std::move(result))
    {
    }

    // The newest event replaces an unread one; a waiting `next` takes it at once.
    void publish(json::Value event, bool terminal)
    {
        // Moved out under the lock and resolved after it is released, so m_mutex is not held while
        // the promise settles. close, complete and finish follow the same pattern.
        std::shared_ptr<script::Deferred> waiting;
        {
            std::lock_guard lock(m_mutex);
            // After the script called `return`, events are dropped, though the update itself keeps
            // running and complete still settles the result.
            if (m_finished)
                return;
            if (m_waiting) {
                waiting = std::exchange(m_waiting, nullptr);
                // The terminal event goes straight to the waiting `next` here, so the `next` after
                // it must answer done.
                m_done = m_done || terminal;
            } else {
                // Nobody is waiting, so the event is parked. If progress 10, 20 and 30 arrive
                // before the script asks again, it reads only 30.
                m_latest = std::move(event);
                m_latest_terminal = terminal;
                return;
            }
        }
        waiting->resolve_json(step(std::move(event)));
    }

    // The event source is gone: a waiting `next` ends, an unread event is still handed out.
    void close()
    {
        std::shared_ptr<script::Deferred> waiting;
        {
            std::lock_guard lock(m_mutex);
            // Kept apart from m_done because an unread event may still be parked. next looks at
            // m_latest before this flag, so the script gets that last event first and done
            // afterwards.
            m_source_gone = true;
            // A waiting `next` implies that nothing is parked: next waits only when m_latest is
            // empty, and publish parks only when nobody waits. Ending it here therefore loses no
            // event.
            if (m_waiting) {
                waiting = std::exchange(m_waiting, nullptr);
                m_done = true;
            }
        }
        if (waiting)
            waiting->resolve_json(step(std::nullopt));
    }

    // Settles the result once: {state} or the failure.
    void complete(std::variant<std::string, ScriptError> outcome)
    {
        std::shared_ptr<script::Deferred> result;
        {
            std::lock_guard lock(m_mutex);
            // Emptying the member is what makes the result settle once; a later call finds null
            // and returns.
            result = std::exchange(m_result, nullptr);
        }
        if (!result)
            return;
        if (auto* state = std::get_if<std::string>(&outcome))
            result->resolve_json({ { "state", *state } });
        else
            result->reject(std::get<ScriptError>(std::move(outcome)));
    }

    Result<JSValueRef> next(JSContextRef ctx)
    {
        // The promise is made before the lock and before any state changes, so a failure here
        // leaves the stream as it was.
        auto pending = VELMORA_TRY(pending_promise(ctx));
        std::unique_lock lock(m_mutex);
        // The order of the branches matters: an ended stream answers first, then a second caller
        // is turned away, then a parked event goes out, and only then does a lost source end the
        // stream. Each branch unlocks before it settles its promise.
        if (m_done || m_finished) {
            lock.unlock();
            pending.settler->resolve_json(step(std::nullopt));
        } else if (m_waiting) {
            // Only one `next` can wait at a time. A second call made meanwhile rejects, and the
            // first one goes on waiting.
            lock.unlock();
            pending.settler->reject(i18n::plain_error(i18n::E_INTERNAL, "app update iterator receiver unexpectedly missing"));
        } else if (m_latest) {
            auto event = std::exchange(m_latest, std::nullopt);
            // If the parked event was the terminal one, the script gets it now and the following
            // `next` answers done.
            m_done = m_latest_terminal;
            lock.unlock();
            pending.settler->resolve_json(step(std::move(event)));
        } else if (m_source_gone) {
            m_done = true;
            lock.unlock();
            pending.settler->resolve_json(step(std::nullopt));
        } else {
            // The promise stays pending until publish, close or finish takes the settler out
            // again.
            m_waiting = pending.settler;
        }
        return pending.promise;
    }

    // Serves the iterator's `return`, which a script's for-await loop calls when it leaves early.
    // It ends the reading only: the relay keeps pumping, and the task's result still settles
    // through complete.
    Result<JSValueRef> finish(JSContextRef ctx)
    {
        auto pending = VELMORA_TRY(pending_promise(ctx));
        std::shared_ptr<script::Deferred> waiting;
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
            m_latest.reset();
            waiting = std::exchange(m_waiting, nullptr);
        }
        // A `next` still waiting is ended too, since publish ignores events from now on and would
        // never settle it.
        if (waiting)
            waiting->resolve_json(step(std::nullopt));
        pending.settler->resolve_json(step(std::nullopt));
        return pending.promise;
    }

private:
    // Guards the fields below, as the relay and the script's calls may come from different
    // threads.
    std::mutex m_mutex;
    // Settles the task's result promise; null once complete has used it.
    std::shared_ptr<script::Deferred> m_result;
    std::shared_ptr<script::Deferred> m_waiting;
    std::optional<json::Value> m_latest;
    // Meaningful only while m_latest holds an event.
    bool m_latest_terminal = false;
    bool m_source_gone = false;
    // The script has received its last event or the end; each later `next` answers done.
    bool m_done = false;
    // The script called `return`.
    bool m_finished = false;
};

// Reads the update's events in order and hands them to the stream and, for the last one, to
// the result. It lives until the event source ends or a terminal event arrives.
class UpdateRelay final : public std::enable_shared_from_this<UpdateRelay> {
public:
    UpdateRelay(update::AppUpdateApply apply, std::shared_ptr<UpdateStream> stream)
        : m_apply(std::move(apply))
        , m_stream(std::move(stream))
    {
    }

    // Drains the events that are ready in a loop, then registers for the one after them. The
    // callback calls pump again, so one registration is outstanding at a time and events keep
    // their order.
    void pump()
    {
        for (;;) {
            // There are two levels of empty here. An empty result means nothing is ready yet,
            // while a ready but empty Next means the source has ended, which relay handles.
            auto ready = m_apply.try_next();
            if (!ready)
                break;
            if (!relay(std::move(*ready)))
                return;
        }
        // The callback's shared pointer is what keeps the relay alive between events, as
        // apply_update keeps none. When relay returns false no new callback is registered, and the
        // relay goes with the last one. shared_from_this needs the relay to be owned by a
        // shared_ptr.
        m_apply.next([self = shared_from_this()](update::AppUpdateApply::Next next) {
            if (self->relay(std::move(next)))
                self->pump();
        });
    }

private:
    // False once the relay has ended.
    bool relay(update::AppUpdateApply::Next next)
    {
        // The source ended without a terminal event. The result rejects as canceled before the
        // stream closes, so the task's promise cannot stay pending.
        if (!next) {
            m_stream->complete(i18n::plain_error(i18n::E_INTERNAL, "app update canceled"));
            m_stream->close();
            return false;
        }
        // Skipped without ending the relay; the script already knows the candidate from its check.
        if (std::holds_alternative<update::AppUpdateEvent::CandidateAvailable>(next->value))
            return true;
        bool const terminal = next->is_terminal();
        // The last event also decides the task's result: Failed rejects with its stage and
        // message, StoreOpened gives "storeOpened", and any other terminal event gives
        // "installRequested".
        if (terminal) {
            if (auto* failed = std::get_if<update::AppUpdateEvent::Failed>(&next->value))
                m_stream->complete(i18n::plain_error(
                    i18n::E_INTERNAL, fmt::format("app update failed at {}: {}", failed->stage, failed->message)));
            else if (std::holds_alternative<update::AppUpdateEvent::StoreOpened>(next->value))
                m_stream->complete(std::string("storeOpened"));
            else
                m_stream->complete(std::string("installRequested"));
        }
        // Publishing has to come before closing. Closed first, a waiting `next` would be told
        // done, and the terminal event would then be parked where no later `next` reads it.
        m_stream->publish(script_event(*next), terminal);
        if (terminal)
            m_stream->close();
        return !terminal;
    }

    update::AppUpdateApply m_apply;
    std::shared_ptr<UpdateStream> m_stream;
};

// Runs when the script calls `apply` on the offer made by check_result. It takes the package,
// starts the update and returns a task whose iterator and result promise are both fed by one
// UpdateStream.
Result<JSValueRef> apply_update(script::CallArgs const& call, std::shared_ptr<ApplySlot> const& slot)
{
    // A call that is not admitted returns here, so it neither claims the update flow nor uses up
    // the package.
    auto const* host = VELMORA_TRY(admitted(call, LogicRoute::HostCheckUpdateApply));
    // Asking to apply is already taking the flow over, whatever happens next.
    service::CUSTOM_HOST_UPDATE().exchange(true);
    // The offer is spent from here on. A failure further down does not put the package back, so
    // the next apply on the same offer reports "already applied" and the script has to check
    // again.
    std::optional<update::UpdatePackageInfo> package;
    {
        std::lock_guard lock(slot->mutex);
        package = std::exchange(slot->package, std::nullopt);
    }
    if (!package)
        return std::unexpected(i18n::host_error_from_business_code_with_detail(
            i18n::CODE_RESOURCE_NOT_FOUND, "app update already applied"));
    // The hook may be unset and may also answer with no service; both end in the same error.
    auto service = host->host_update ? host->host_update() : nullptr;
    if (!service)
        return std::unexpected(i18n::js_internal_error("runtime error: no host update service is installed"));
    auto apply = service->apply(nyapp::runtime_registry::get_platform(), *package);

    auto result = VELMORA_TRY(pending_promise(call.ctx));
    auto stream = std::make_shared<UpdateStream>(result.settler);
    // A plain object with `next` and `return`. Both functions hold the stream, so it stays alive
    // for the script even after the relay is gone.
    JSObjectRef iterator = JSObjectMake(call.ctx, nullptr, nullptr);
    VELMORA_TRY(script::define_function(call.ctx, iterator, "next", 0,
        [stream](script::CallArgs const& inner) { return stream->next(inner.ctx); }));
    VELMORA_TRY(script::define_function(call.ctx, iterator, "return", 0,
        [stream](script::CallArgs const& inner) { return stream->finish(inner.ctx); }));
    auto task = VELMORA_TRY(task_object::create_task(call.ctx, iterator, result.promise, {}));
    // Started last, once the task exists. pump may relay ready events before this call returns;
    // they are not lost, since the newest is parked in the stream until the script first calls
    // `next`.
    std::make_shared<UpdateRelay>(std::move(apply), stream)->pump();
    return task;
}

// Builds the script's answer from the plain outcome. It runs on the worker, where script values
// may be made, and takes the outcome's lock itself, so the caller must not hold it.
Result<JSValueRef> check_result(JSContextRef ctx, CheckOutcome& outcome)
{
    std::lock_guard lock(outcome.mutex);
    if (!outcome.package)
        return script::from_json(ctx, { { "hasUpdate", false } });
    auto const& package = *outcome.package;
    // Copied out before the package moves into the slot below, because `package` refers into
    // outcome.package. A size or release notes that are unknown show as null, so both keys are
    // present in every offer.
    json::Value shown = {
        { "version", package.version },
        { "size", package.package_size ? json::Value(*package.package_size) : json::Value(nullptr) },
        { "releaseNotes", package.release_notes ? json::Value(*package.release_notes) : json::Value(nullptr) },
        { "channel", outcome.direct ? "direct" : "store" },
    };
    // The script sees only the four fields above. The package itself stays in this slot, reachable
    // solely through the `apply` function that captures it.
    auto slot = std::make_shared<ApplySlot>();
    slot->package = std::move(outcome.package);
    JSObjectRef result = JSValueToObject(ctx, script::from_json(ctx, { { "hasUpdate", true } }), nullptr);
    JSObjectRef update = JSValueToObject(ctx, script::from_json(ctx, shown), nullptr);
    VELMORA_TRY(script::define_function(
        ctx, update, "apply", 0, [slot](script::CallArgs const& call) { return apply_update(call, slot); }));
    VELMORA_TRY_VOID(script::set_property(ctx, result, "update", update));
    return result;
}

}

script::NativeFunction check_update()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto host = admitted(call, LogicRoute::HostCheckUpdate);
        // Refusals from here on reach the script as a rejected promise, so a caller has one way to
        // handle them.
        if (!host)
            return rejected_promise(call.ctx, std::move(host).error());
        auto service = (*host)->host_update ? (*host)->host_update() : nullptr;
        if (!service || !(*host)->check_host_update)
            return rejected_promise(call.ctx, i18n::js_internal_error("runtime error: no host update service is installed"));

        // The script gets `outer`. `inner` carries no value: the service's callback settles it to
        // bring control back to the worker, where the answer for `outer` is built.
        auto outer = VELMORA_TRY(pending_promise(call.ctx));
        auto inner = VELMORA_TRY(pending_promise(call.ctx));
        auto outcome = std::make_shared<CheckOutcome>();
        // Attached before the check starts, so the continuation is in place however quickly the
        // service answers.
        script::await_value(call.ctx, inner.promise,
            [outcome, settler = outer.settler](JSContextRef ctx, std::expected<JSValueRef, ScriptError>) {
                // The error is copied and the lock released before check_result runs, because that
                // function locks the same mutex, which is not recursive.
                std::optional<ScriptError> error;
                {
                    std::lock_guard lock(outcome->mutex);
                    error = outcome->error;
                }
                if (error)
                    return settler->reject(std::move(*error));
                auto result = check_result(ctx, *outcome);
                if (!result)
                    return settler->reject(std::move(result).error());
                settler->resolve(*result);
            });
        (*host)->check_host_update(*service,
            [service, outcome, settler = inner.settler](
                std::expected<std::optional<update::UpdatePackageInfo>, update::UpdateError> answer) {
                // The outcome must be complete before inner settles, since settling is the
                // worker's signal to read it.
                conclude_check(*outcome, *service, std::move(answer));
                settler->resolve_undefined();
            });
        return outer.promise;
    };
}

// Lets the script claim the update flow without checking or applying. It needs the same admission
// as a check, and a refusal is returned directly, not as a rejected promise.
script::NativeFunction claim_custom_update()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY(admitted(call, LogicRoute::HostCheckUpdate));
        // The previous value is ignored, so claiming again changes nothing.
        service::CUSTOM_HOST_UPDATE().exchange(true);
        return JSValueMakeUndefined(call.ctx);
    };
}

}
