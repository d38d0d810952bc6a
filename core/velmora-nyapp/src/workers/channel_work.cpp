/*
 * Runs the open, data and close handlers of a channel as context tasks, one at a time in the order
 * their turns were created. A runner moves its `ChannelOp` and script values into state held by
 * the task, waits for the turn, calls the handler through `call_with_cancellation`, then releases
 * the turn, which starts the next in the queue. Callbacks hold weak pointers to that state, so
 * once the task ends they do nothing. `run_channel_close_on_departure` stands apart: it has no
 * turn and no cancellation and calls its handler at once.
 */
#include <velmora/nyapp/workers/channel_work.h>

#include "worker_log.h"

#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/script/engine/context.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::nyapp {

namespace {

BridgeError canceled() { return { std::string(BRIDGE_CANCELED), {}, nullptr }; }

// Only for a running task: finishing or aborting resets the task's context, which is dereferenced
// here. The callbacks below therefore check `running()` first.
JSContextRef ctx_of(ContextTask const& task) { return script::global_context(*task.context()); }

// Calls a channel handler unless the channel's work is cancelled, and stops waiting for it when
// the work is cancelled while it runs. `done` gets the outcome once.
void call_with_cancellation(ContextTask& task, std::shared_ptr<WorkCancellation> const& cancellation, JSValueRef handler,
    JSValueRef this_value, std::span<JSValueRef const> args, std::move_only_function<void(ChannelResult)> done)
{
    if (cancellation && cancellation->cancelled()) {
        done(std::unexpected(canceled()));
        return;
    }
    auto pending = std::make_shared<std::move_only_function<void(ChannelResult)>>(std::move(done));
    // Cancellation and the handler's result both end here, and the first one wins. If the work is
    // cancelled while a promise is pending, `done` gets BRIDGE_CANCELED at once, and the promise's
    // later result finds `*pending` empty and is dropped.
    auto settle = [weak = std::weak_ptr(pending)](ChannelResult result) {
        auto pending = weak.lock();
        if (!pending || !*pending)
            return;
        // Emptied before the call, because `done` may finish the task or lead back into `settle`,
        // which must then find nothing left to call.
        auto done = std::exchange(*pending, nullptr);
        done(std::move(result));
    };
    // `settle` holds only a weak pointer, so after this function returns the task is what keeps
    // `done` alive. Without this line the result of an asynchronous handler would be lost. When
    // the task ends first, `done` is destroyed without being called.
    task.hold(pending);
    if (cancellation)
        cancellation->on_cancel([settle] { settle(std::unexpected(canceled())); });
    auto const ctx = ctx_of(task);
    call_and_await(ctx, handler, this_value ? this_value : JSValueMakeUndefined(ctx), args, [settle](JSContextRef, auto result) {
        if (result)
            settle({});
        else
            settle(std::unexpected(rpc_error_from_runtime_error(result.error())));
    });
}

// {code, reason}, the argument of a close handler.
JSValueRef close_event(JSContextRef ctx, std::string const& code, std::string const& reason)
{
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    (void)script::set_property(ctx, object, "code", script::make_string(ctx, code));
    (void)script::set_property(ctx, object, "reason", script::make_string(ctx, reason));
    return object;
}

// The open's answer: reaches the acknowledgement exactly once, as BRIDGE_CANCELED when the open
// task goes without one.
class OpenReply {
public:
    explicit OpenReply(std::move_only_function<void(ChannelResult const&)> acknowledge)
        : m_acknowledge(std::move(acknowledge))
    {
    }
    ~OpenReply() { send(std::unexpected(canceled())); }
    void send(ChannelResult const& result)
    {
        // Taking the callback out first makes a second `send`, including the one from the
        // destructor, do nothing.
        if (auto acknowledge = std::exchange(m_acknowledge, nullptr))
            acknowledge(result);
    }

private:
    std::move_only_function<void(ChannelResult const&)> m_acknowledge;
};

// An open may wait in the queue long after its caller has returned, so its script values are held
// as `Protected` to keep them from being collected meanwhile.
struct OpenState {
    ChannelOp op;
    script::Protected handler;
    script::Protected page_object;
    script::Protected channel_object;
    script::Protected params;
};

}

// A turn dropped without an explicit release, for example when its task is aborted, still leaves
// the queue, so the ones behind it are not stuck.
ChannelTurns::Turn::~Turn() { release(); }

// `ready` may be called before this returns: with false if the queue is gone or cancelled, with
// true if the turn is already at the front. Otherwise it is stored until the turns ahead are
// released.
void ChannelTurns::Turn::wait(std::move_only_function<void(bool)> ready)
{
    auto owner = m_owner.lock();
    if (!owner || owner->m_cancellation->cancelled()) {
        ready(false);
        return;
    }
    m_ready = std::move(ready);
    owner->advance();
}

// May be called from any place in the queue, and repeated calls do nothing. With A running in [A,
// B, C], releasing B leaves [A, C] and starts nothing, since A's callback was already taken;
// releasing A then starts C.
void ChannelTurns::Turn::release()
{
    if (m_released)
        return;
    m_released = true;
    m_ready = nullptr;
    if (auto owner = m_owner.lock()) {
        std::erase(owner->m_queue, this);
        owner->advance();
    }
}

std::shared_ptr<ChannelTurns> ChannelTurns::create(std::shared_ptr<WorkCancellation> cancellation)
{
    auto turns = std::shared_ptr<ChannelTurns>(new ChannelTurns(std::move(cancellation)));
    // The listener holds the queue weakly, so a long-lived cancellation does not keep it alive. A
    // turn that is already running has no `m_ready` left and is passed over here; its handler call
    // is ended by `call_with_cancellation`.
    turns->m_cancellation->on_cancel([weak = std::weak_ptr(turns)] {
        auto turns = weak.lock();
        if (!turns)
            return;
        // Iterates over a copy, because `ready(false)` usually leads to `release`, which erases
        // from `m_queue`.
        auto waiting = turns->m_queue;
        for (auto* turn : waiting)
            if (auto ready = std::exchange(turn->m_ready, nullptr))
                ready(false);
    });
    return turns;
}

// The place in the queue is fixed here, not in `wait`. If A and B are created in that order and B
// waits first, B stays put until A has waited, run and been released. The queue keeps plain
// pointers, which `release` removes.
std::shared_ptr<ChannelTurns::Turn> ChannelTurns::next()
{
    auto turn = std::shared_ptr<Turn>(new Turn(weak_from_this()));
    m_queue.push_back(turn.get());
    return turn;
}

void ChannelTurns::advance()
{
    if (m_queue.empty() || m_cancellation->cancelled())
        return;
    // The front turn stays in the queue while its handler runs. Since its callback is taken out
    // here, further calls to `advance` find null and neither start it twice nor let the next one
    // overtake.
    if (auto ready = std::exchange(m_queue.front()->m_ready, nullptr))
        ready(true);
}

void run_channel_open(std::shared_ptr<script::Context> const& context, ChannelOp op, script::Protected open_handler,
    script::Protected page_object, script::Protected channel_object, script::Protected params,
    std::move_only_function<void(ChannelResult const&)> acknowledge)
{
    // If the task is refused, the last reference to the reply goes when this function returns, and
    // its destructor acknowledges with BRIDGE_CANCELED.
    auto reply = std::make_shared<OpenReply>(std::move(acknowledge));
    auto state = std::make_shared<OpenState>(OpenState { std::move(op), std::move(open_handler), std::move(page_object),
        std::move(channel_object), std::move(params) });
    spawn_context_task(context, [state, reply](std::shared_ptr<ContextTask> const& task) mutable {
        // The closure gives up its references here, so after `run_channel_open` returns the task
        // alone owns state and reply, and ending the task frees both.
        auto weak_state = task->hold(std::move(state));
        auto weak_reply = task->hold(std::move(reply));
        std::weak_ptr<ContextTask> weak_task = task;
        auto finish = [weak_task, weak_state, weak_reply](ChannelResult result) {
            auto task = weak_task.lock();
            auto state = weak_state.lock();
            if (!task || !task->running() || !state)
                return;
            // A failed or cancelled open takes its channel out of the table before the reply is
            // sent and the turn released. `release` can start the next operation right away, and
            // that one must not find the failed channel.
            if (!result)
                state->op.table->remove_channel_if_token(state->op.key, state->op.token);
            if (auto reply = weak_reply.lock())
                reply->send(result);
            state->op.turn->release();
            task->finish();
        };
        auto live = weak_state.lock();
        live->op.turn->wait([weak_task, weak_state, finish](bool ready) mutable {
            auto task = weak_task.lock();
            auto state = weak_state.lock();
            if (!task || !task->running() || !state)
                return;
            // Cancelled while still queued: the open handler is not called, but the channel is
            // removed and the caller gets its answer.
            if (!ready) {
                finish(std::unexpected(canceled()));
                return;
            }
            // The scope ends with this callback, so it covers the handler's synchronous part and
            // not what an asynchronous handler does later.
            DocumentCallbackScope scope(state->op.document);
            auto const ctx = ctx_of(*task);
            JSValueRef const params = state->params ? state->params.get() : JSObjectMake(ctx, nullptr, nullptr);
            JSValueRef const arguments[] = { params, state->channel_object.get() };
            call_with_cancellation(*task, state->op.cancellation, state->handler.get(), state->page_object.get(),
                arguments, std::move(finish));
        });
    });
}

void run_channel_data(std::shared_ptr<script::Context> const& context, ChannelOp op, script::Protected payload)
{
    struct State {
        ChannelOp op;
        script::Protected payload;
        script::Protected handler;
    };
    auto state = std::make_shared<State>(State { std::move(op), std::move(payload), {} });
    spawn_context_task(context, [state](std::shared_ptr<ContextTask> const& task) mutable {
        auto weak_state = task->hold(std::move(state));
        std::weak_ptr<ContextTask> weak_task = task;
        weak_state.lock()->op.turn->wait([weak_task, weak_state](bool ready) {
            auto task = weak_task.lock();
            auto state = weak_state.lock();
            if (!task || !task->running() || !state)
                return;
            auto end = [&] {
                state->op.turn->release();
                task->finish();
            };
            if (!ready) {
                end();
                return;
            }
            auto const ctx = ctx_of(*task);
            // Looked up when the turn comes, not when the message arrives, so a message queued
            // behind the open finds a handler that was registered while the open ran. Keeping it
            // in the state holds the function alive until its promise settles.
            state->handler = state->op.table->data_handler(ctx, state->op.key, state->op.token);
            // Without a handler the message is dropped without a log entry and the queue moves on.
            if (!state->handler) {
                end();
                return;
            }
            DocumentCallbackScope scope(state->op.document);
            JSValueRef const payload = state->payload.get();
            call_with_cancellation(*task, state->op.cancellation, state->handler.get(), nullptr, std::span(&payload, 1),
                [weak_task, weak_state](ChannelResult result) {
                    auto task = weak_task.lock();
                    auto state = weak_state.lock();
                    if (!task || !task->running() || !state)
                        return;
                    // Cancellation is an expected end and is not logged. Another failure is logged
                    // but leaves the channel in the table, and the next message still gets its
                    // turn.
                    if (!result && result.error().code != BRIDGE_CANCELED)
                        worker_log::write(log::LogLevel::Error,
                            fmt::format("channel '{}' data handler failed: {}", state->op.channel_id, result.error().code),
                            state->op.table->app_id(), state->op.table->page_path());
                    state->op.turn->release();
                    task->finish();
                });
        });
    });
}

void run_channel_close(std::shared_ptr<script::Context> const& context, ChannelOp op, std::string code, std::string reason)
{
    struct State {
        ChannelOp op;
        std::string code;
        std::string reason;
        script::Protected handler;
    };
    auto state = std::make_shared<State>(State { std::move(op), std::move(code), std::move(reason), {} });
    spawn_context_task(context, [state](std::shared_ptr<ContextTask> const& task) mutable {
        auto weak_state = task->hold(std::move(state));
        std::weak_ptr<ContextTask> weak_task = task;
        // Shared by each way a close can end: cancelled, no handler, handler succeeded or failed.
        // The channel leaves the table in all of them, before the next turn can start.
        auto end = [weak_task, weak_state] {
            auto task = weak_task.lock();
            auto state = weak_state.lock();
            if (!task || !task->running() || !state)
                return;
            state->op.table->remove_channel_if_token(state->op.key, state->op.token);
            state->op.turn->release();
            task->finish();
        };
        weak_state.lock()->op.turn->wait([weak_task, weak_state, end](bool ready) {
            auto task = weak_task.lock();
            auto state = weak_state.lock();
            if (!task || !task->running() || !state)
                return;
            auto const ctx = ctx_of(*task);
            if (ready)
                state->handler = state->op.table->take_close_handler(ctx, state->op.key, state->op.token);
            if (!ready || !state->handler) {
                end();
                return;
            }
            DocumentCallbackScope scope(state->op.document);
            JSValueRef const event = close_event(ctx, state->code, state->reason);
            // The handler's outcome is ignored, so one that throws or rejects closes the channel
            // like one that succeeds, and nothing is logged.
            call_with_cancellation(*task, state->op.cancellation, state->handler.get(), nullptr,
                std::span(&event, 1), [end](ChannelResult) { end(); });
        });
    });
}

void run_channel_close_on_departure(std::shared_ptr<script::Context> const& context, DocumentCallbackWork document,
    script::Protected close_handler, std::string code, std::string reason)
{
    struct State {
        DocumentCallbackWork document;
        script::Protected handler;
        std::string code;
        std::string reason;
    };
    auto state = std::make_shared<State>(State { std::move(document), std::move(close_handler), std::move(code), std::move(reason) });
    spawn_context_task(context, [state](std::shared_ptr<ContextTask> const& task) {
        // The protected handler and the strings stay with the task until the handler's result
        // arrives, which may be well after this function returns.
        task->hold(state);
        DocumentCallbackScope scope(state->document);
        auto const ctx = ctx_of(*task);
        JSValueRef const event = close_event(ctx, state->code, state->reason);
        call_and_await(ctx, state->handler.get(), JSValueMakeUndefined(ctx), std::span(&event, 1),
            [weak_task = std::weak_ptr<ContextTask>(task)](JSContextRef, auto) {
                // No `running()` check is needed here, because `finish` does nothing on a task
                // that has already ended.
                if (auto task = weak_task.lock())
                    task->finish();
            });
    });
}

}
