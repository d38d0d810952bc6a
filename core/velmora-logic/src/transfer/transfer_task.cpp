/*
 * Carries messages from a transfer's worker to the script through one shared TaskIterator, whose
 * mutex guards the queue, the waiting reader and the end flags. A message goes straight to a
 * reader already waiting, and otherwise into the queue for a later `next`. The result promise is
 * settled apart from the iterator, so a script can await the result without reading events.
 * deliver and settle_result expect the caller to hold the lock, while iterator_next and
 * iterator_return take it themselves.
 */
#include "transfer_task.h"
#include "call/calling_app.h"


#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>

#include <cmath>
#include <limits>

namespace velmora::logic::transfer_api {

using script::ScriptError;

namespace {

json::Value step(json::Value value)
{
    json::Value out = json::Value::object();
    out["done"] = false;
    out["value"] = std::move(value);
    return out;
}

json::Value done_step()
{
    json::Value out = json::Value::object();
    out["done"] = true;
    return out;
}

// The final message is still a step with `done` false, or a rejection; `done` true comes only at
// the `next` after it.
void settle_step(script::Deferred& waiter, TaskIterator& state, IteratorMessage message)
{
    if (message.final)
        state.final_delivered = true;
    if (message.failure)
        waiter.reject(std::move(*message.failure));
    else
        waiter.resolve_json(step(std::move(message.event)));
}

}

json::Value simple_event(std::string_view kind)
{
    json::Value event = json::Value::object();
    event["kind"] = kind;
    return event;
}

void deliver(TaskIterator& state, IteratorMessage message, bool droppable)
{
    if (message.final)
        state.ended = true;
    if (state.closed)
        return;
    if (state.waiting) {
        auto waiter = std::exchange(state.waiting, nullptr);
        settle_step(*waiter, state, std::move(message));
        return;
    }
    // Only droppable messages meet the limit: with 64 queued a progress event is lost, but a final
    // event is still queued.
    if (droppable && state.queue.size() >= 64)
        return;
    state.queue.push_back(std::move(message));
}

void settle_result(TaskIterator& state, std::variant<json::Value, ScriptError> outcome)
{
    // Taking the promise out of the state makes a second call a no-op, so the first outcome
    // stands.
    auto result = std::exchange(state.result, nullptr);
    if (!result)
        return;
    if (auto* value = std::get_if<json::Value>(&outcome))
        result->resolve_json(std::move(*value));
    else
        result->reject(std::get<ScriptError>(std::move(outcome)));
}

std::expected<JSValueRef, ScriptError> iterator_next(JSContextRef ctx, TaskIterator& state, std::optional<ScriptError> refusal)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    std::lock_guard lock(state.mutex);
    if (refusal) {
        pending.settler->reject(std::move(*refusal));
        return pending.promise;
    }
    // The queue is drained before the end is looked at: a task that ended with three events queued
    // hands out all three, then `done`.
    if (!state.queue.empty()) {
        auto message = std::move(state.queue.front());
        state.queue.pop_front();
        settle_step(*pending.settler, state, std::move(message));
        return pending.promise;
    }
    if (state.final_delivered || state.closed || state.ended) {
        pending.settler->resolve_json(done_step());
        return pending.promise;
    }
    if (state.waiting) {
        // One reader at a time: a second `next` while one waits has no receiver to wait on.
        pending.settler->reject(i18n::js_internal_error(state.missing_receiver));
        return pending.promise;
    }
    state.waiting = pending.settler;
    return pending.promise;
}

std::expected<JSValueRef, ScriptError> iterator_return(JSContextRef ctx, TaskIterator& state)
{
    std::shared_ptr<script::Deferred> waiting;
    {
        std::lock_guard lock(state.mutex);
        state.closed = true;
        state.queue.clear();
        waiting = std::exchange(state.waiting, nullptr);
    }
    // The reader left waiting is settled after the lock is released. Closing ends only the
    // iterator; the transfer itself is not told to stop here.
    if (waiting)
        waiting->resolve_json(done_step());
    return settled_promise(ctx, done_step());
}

std::expected<JSValueRef, ScriptError> settled_promise(JSContextRef ctx, std::optional<json::Value> value,
    std::optional<ScriptError> error)
{
    auto pending = VELMORA_TRY(pending_promise(ctx));
    if (error)
        pending.settler->reject(std::move(*error));
    else if (value)
        pending.settler->resolve_json(std::move(*value));
    else
        pending.settler->resolve_undefined();
    return pending.promise;
}

std::optional<std::int64_t> timeout_millis(JSContextRef ctx, JSValueRef value)
{
    if (!JSValueIsNumber(ctx, value))
        return std::nullopt;
    double const ms = JSValueToNumber(ctx, value, nullptr);
    if (!std::isfinite(ms) || ms <= 0)
        return std::nullopt;
    // 1500.5 becomes 1501. A double from 9.2e18 up is clamped, since casting one beyond the 64-bit
    // range is undefined.
    auto const rounded = std::round(ms);
    return rounded >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(rounded);
}

}
