#include <velmora/nyapp/workers/page_work.h>

#include "worker_log.h"

#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/workers/value_conversion.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace velmora::nyapp {

namespace {

thread_local DocumentCallbackWork const* t_document_work = nullptr;

JSObjectRef as_object(JSContextRef ctx, JSValueRef value)
{
    return value && JSValueIsObject(ctx, value) ? JSValueToObject(ctx, value, nullptr) : nullptr;
}

JSContextRef ctx_of(ContextTask const& task) { return script::global_context(*task.context()); }

void report_lifecycle_failure(PageTaskTarget& page, std::string_view name, script::ScriptError const& error)
{
    if (page.document_is_departing()) {
        worker_log::write(log::LogLevel::Debug, fmt::format("PageInstance event '{}' cancelled after unload", name),
            page.app_id(), page.page_path());
        return;
    }
    worker_log::write(log::LogLevel::Error,
        fmt::format("PageInstance event '{}' failed: {}{}", name, eval_error_from_runtime_error(error).to_string(),
            script_error_place(error)),
        page.app_id(), page.page_path());
}

// The caller's callback of a call whose answer is awaited. The wait is attached inside the call's
// entry, and the call can still fail after that: a run stopped while its entry drains the
// microtasks the call queued. The wait and that failure then share the callback, and only the
// first of them calls it (the wait may have settled before the stop, or never will).
class AnswerWait {
public:
    explicit AnswerWait(script::Settled done)
        : m_done(std::move(done))
    {
    }

    void attach(JSContextRef ctx, JSValueRef answer)
    {
        m_shared = std::make_shared<script::Settled>(std::move(m_done));
        script::await_value(ctx, answer,
            [shared = m_shared](JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result) {
                first(*shared, ctx, std::move(result));
            });
    }

    // The call's own outcome, unless the wait answered already.
    void settle(JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result)
    {
        first(m_shared ? *m_shared : m_done, ctx, std::move(result));
    }

private:
    static void first(script::Settled& done, JSContextRef ctx, std::expected<JSValueRef, script::ScriptError> result)
    {
        if (auto once = std::exchange(done, nullptr))
            once(ctx, std::move(result));
    }

    script::Settled m_done;
    std::shared_ptr<script::Settled> m_shared;
};

// One step of the lifecycle drain: delivers the next deliverable event and continues once its
// handler has settled, or ends the task when the queue is empty.
void drain_next(std::shared_ptr<ContextTask> const& task, std::weak_ptr<PageTaskTarget> const& weak_page)
{
    while (task->running()) {
        auto page = weak_page.lock();
        if (!page)
            return;
        auto& queue = page->lifecycle();
        if (page->terminated()) {
            // Terminated: only the first queued onUnload is still delivered.
            auto unload = std::find_if(queue.entries.begin(), queue.entries.end(),
                [](auto const& entry) { return entry.first == PageLifecycleEvent::OnUnload; });
            std::deque<PageLifecycleEntry> kept;
            if (unload != queue.entries.end())
                kept.push_back(std::move(*unload));
            queue.entries = std::move(kept);
        }
        if (queue.entries.empty()) {
            queue.draining = false;
            // A terminated page waited only for this drain: its script side goes now, so that a
            // retired page service does not keep its page object for the context's lifetime.
            if (page->terminated())
                page->release_js();
            task->finish();
            return;
        }
        auto [event, payload] = std::move(queue.entries.front());
        queue.entries.pop_front();
        auto const ctx = ctx_of(*task);
        std::string const name(as_str(event));

        if (event == PageLifecycleEvent::OnUnload) {
            if (auto object = page->page_object(ctx)) {
                if (auto* target = as_object(ctx, *object)) {
                    auto abort = script::get_property(ctx, target, "_abortLifetime");
                    if (abort && script::is_callable(ctx, *abort))
                        (void)script::call_function(ctx, *abort, *object, {});
                }
            }
        }
        JSValueRef const handler = page->handler(ctx, name);
        if (!handler)
            continue;
        auto object = page->page_object(ctx);
        if (!object) {
            report_lifecycle_failure(*page, name, object.error());
            continue;
        }
        JSValueRef const argument = payload ? script::parse_json(ctx, *payload) : nullptr;
        std::span<JSValueRef const> const args(&argument, argument ? 1 : 0);
        call_and_await(ctx, handler, *object, args,
            [weak_task = std::weak_ptr<ContextTask>(task), weak_page, name](JSContextRef, auto result) {
                auto task = weak_task.lock();
                if (!task || !task->running())
                    return;
                if (!result) {
                    if (auto page = weak_page.lock())
                        report_lifecycle_failure(*page, name, result.error());
                }
                drain_next(task, weak_page);
            });
        return;
    }
}

}

DocumentCallbackWork const* current_document_callback_work() { return t_document_work; }

DocumentCallbackScope::DocumentCallbackScope(DocumentCallbackWork const& work)
    : m_previous(std::exchange(t_document_work, &work))
{
}

DocumentCallbackScope::~DocumentCallbackScope() { t_document_work = m_previous; }

void WorkCancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    auto observers = std::move(m_observers);
    m_observers.clear();
    for (auto& observer : observers)
        observer();
}

void WorkCancellation::on_cancel(std::move_only_function<void()> observer)
{
    if (!m_cancelled)
        m_observers.push_back(std::move(observer));
}

BridgeError rpc_error_from_runtime_error(script::ScriptError const& error)
{
    if (error.code)
        return { *error.code, error.message, error.data };
    // A thrown value that does not read as an error (a string, undefined, an object with
    // neither name nor message) is shown in the script runtime's own form; an error object
    // shows as script shows it.
    auto const& thrown = error.thrown;
    bool const unreadable = error.kind == script::ErrorKind::Thrown && thrown
        && (thrown->type != script::ThrownValue::Type::Object || (!thrown->name && !thrown->message));
    if (unreadable)
        return { std::string(BRIDGE_INTERNAL_ERROR), NyAppError(NyAppError::Kind::ScriptRuntime, error.text()).to_string(),
            nullptr };
    // The page's own stack ends in its bridge runtime, which tells the author nothing: the
    // data carries where in the logic the error was thrown and the logic's stack, and the log
    // says where. The message stays the author's own: a page shows it to the person as it is.
    std::shared_ptr<json::Value const> data;
    if (error.kind == script::ErrorKind::Thrown && !error.stack.empty()) {
        json::Value carried { { "stack", error.stack } };
        if (auto place = script_error_place(error); !place.empty()) {
            carried["place"] = place.substr(std::string_view(" at ").size());
            worker_log::write(log::LogLevel::Info, fmt::format("Handler failed: {}{}", error.text(), place));
        }
        data = std::make_shared<json::Value const>(std::move(carried));
    }
    return { std::string(BRIDGE_INTERNAL_ERROR), error.text(), std::move(data) };
}

// NB: the engine reports every promise still rejected without a handler at its microtask
// checkpoint, which comes when the outermost engine call returns, or, in a run that may be
// stopped, inside the call's own entry once the call answered. The wait attaches to the answer
// inside that entry, before the checkpoint; the hold keeps the engine's own checkpoint away
// until the wait is attached where the run leaves the microtasks to the engine.
void call_and_await(JSContextRef ctx, JSValueRef function, JSValueRef this_value, std::span<JSValueRef const> args,
    script::Settled done)
{
    AnswerWait wait(std::move(done));
    std::optional<script::EngineHold> hold(std::in_place, ctx);
    auto result = script::call_function_answered(ctx, function, this_value, args,
        [&](JSValueRef answer) { wait.attach(ctx, answer); });
    if (!result) {
        hold.reset();
        wait.settle(ctx, std::unexpected(std::move(result.error())));
    }
}

void call_outermost_and_await(JSContextRef ctx, JSValueRef function, JSValueRef this_value, std::span<JSValueRef const> args,
    script::Settled done)
{
    AnswerWait wait(std::move(done));
    // Until the wait is attached, as in `call_and_await`; an answer given at once waits for
    // the checkpoint, so that it comes after the handler's own microtasks.
    std::optional<script::EngineHold> hold(std::in_place, ctx);
    // The call was the outermost entry into the engine, so once the hold ends the engine has
    // run every microtask the handler queued. A value that `await` would not adopt (a primitive, or
    // an object without a callable "then") settles one microtask later with itself, after
    // nothing that is still queued: giving it at once is the same answer in the same order,
    // without a promise, two reactions and two more entries into the engine. Such a value has
    // its "then" read once, as `await` reads it; a throwing getter rejects, as it does there.
    // A thenable is waited for inside the call's entry, before a checkpoint there (see above).
    bool awaited = false;
    std::optional<script::ScriptError> unreadable;
    auto result = script::call_function_answered(ctx, function, this_value, args, [&](JSValueRef answer) {
        if (!JSValueIsObject(ctx, answer))
            return;
        auto then = script::get_property(ctx, JSValueToObject(ctx, answer, nullptr), "then");
        if (!then) {
            unreadable = std::move(then.error());
            return;
        }
        if (script::is_callable(ctx, *then)) {
            awaited = true;
            wait.attach(ctx, answer);
        }
    });
    if (!result || unreadable) {
        hold.reset();
        wait.settle(ctx, std::unexpected(result ? std::move(*unreadable) : std::move(result.error())));
        return;
    }
    if (awaited)
        return;
    // The value stays reachable from the caller's stack across the checkpoint.
    JSValueRef const value = *result;
    hold.reset();
    wait.settle(ctx, value);
}

script::ScriptError page_service_released() { return script::ScriptError::with_code("E_INTERNAL", "page service was released"); }

void enqueue_lifecycle_event(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageTaskTarget> const& page,
    PageLifecycleEvent event, std::optional<std::string> payload)
{
    if (page->terminated() || page->released())
        return;
    auto& queue = page->lifecycle();
    queue.entries.emplace_back(event, std::move(payload));
    if (queue.draining)
        return;
    queue.draining = true;
    auto spawned = spawn_context_task(context, [page](std::shared_ptr<ContextTask> const& task) {
        auto weak_page = task->hold(page);
        drain_next(task, weak_page);
    });
    if (!spawned)
        queue.draining = false;
}

void run_native_call(std::shared_ptr<script::Context> const& context, std::shared_ptr<PageTaskTarget> const& page,
    std::string method, std::optional<std::string> payload)
{
    spawn_context_task(context, [page, method = std::move(method), payload = std::move(payload)](std::shared_ptr<ContextTask> const& task) {
        // Native calls log with the page instance id in the page path's place.
        auto fail = [app_id = page->app_id(), instance = page->instance_id(), method](std::string const& text) {
            worker_log::write(log::LogLevel::Error, fmt::format("PageInstance service call '{}' failed: {}", method, text), app_id, instance);
        };
        task->hold(page);
        auto const ctx = ctx_of(*task);
        JSValueRef const handler = page->handler(ctx, method);
        if (!handler) {
            fail(fmt::format("No service: {}", method));
            task->finish();
            return;
        }
        auto object = page->page_object(ctx);
        if (!object) {
            fail(object.error().text());
            task->finish();
            return;
        }
        JSValueRef const argument = payload ? script::parse_json(ctx, *payload) : nullptr;
        std::span<JSValueRef const> const args(&argument, argument ? 1 : 0);
        call_and_await(ctx, handler, *object, args, [weak_task = std::weak_ptr<ContextTask>(task), fail](JSContextRef, auto result) {
            auto task = weak_task.lock();
            if (!task || !task->running())
                return;
            if (!result)
                fail(result.error().text());
            task->finish();
        });
    });
}

void run_view_request(std::shared_ptr<script::Context> const& context, ViewRequest request)
{
    spawn_context_task(context, [request = std::make_shared<ViewRequest>(std::move(request))](std::shared_ptr<ContextTask> const& task) {
        auto weak_request = task->hold(request);
        DocumentCallbackScope scope(request->document);
        request->handle([weak_task = std::weak_ptr<ContextTask>(task), weak_request](std::expected<std::string, BridgeError> result) {
            auto task = weak_task.lock();
            auto request = weak_request.lock();
            if (!task || !task->running() || !request)
                return;
            request->release_guard();
            if (auto sent = request->send(result); !sent) {
                bool const cancelled = !result && result.error().code == BRIDGE_CANCELED;
                if (!cancelled && !request->page_departed())
                    worker_log::write(log::LogLevel::Error, fmt::format("Bridge response failed: {}", sent.error()),
                        request->app_id, request->page_path);
                else
                    worker_log::write(log::LogLevel::Debug, fmt::format("Dropping bridge response for departed page: {}", sent.error()),
                        request->app_id, request->page_path);
            }
            task->finish();
        });
    });
}

void run_view_notification(std::shared_ptr<script::Context> const& context, ViewNotification notification)
{
    spawn_context_task(context, [state = std::make_shared<ViewNotification>(std::move(notification))](std::shared_ptr<ContextTask> const& task) {
        auto weak_state = task->hold(state);
        std::weak_ptr<ContextTask> weak_task = task;
        if (state->cancellation) {
            if (state->cancellation->cancelled()) {
                task->finish();
                return;
            }
            // A cancelled notification is abandoned silently, whatever its handler still does.
            state->cancellation->on_cancel([weak_task] {
                if (auto task = weak_task.lock())
                    task->finish();
            });
        }
        DocumentCallbackScope scope(state->document);
        auto const ctx = ctx_of(*task);
        JSValueRef const params = state->params.get();
        std::span<JSValueRef const> const args(&params, params ? 1 : 0);
        call_and_await(ctx, state->handler.get(), state->this_value.get(), args, [weak_task, weak_state](JSContextRef, auto result) {
            auto task = weak_task.lock();
            auto state = weak_state.lock();
            if (!task || !task->running() || !state)
                return;
            if (!result)
                worker_log::write(log::LogLevel::Error,
                    fmt::format("[{}] notify '{}' failed: {}", state->instance_id, state->topic, result.error().text()),
                    state->app_id, state->page_path);
            task->finish();
        });
    });
}

void run_pending_work_cancellation(std::shared_ptr<script::Context> const& context, DocumentCallbackWork document,
    script::Protected callback)
{
    struct State {
        DocumentCallbackWork document;
        script::Protected callback;
    };
    auto state = std::make_shared<State>(State { std::move(document), std::move(callback) });
    spawn_context_task(context, [state](std::shared_ptr<ContextTask> const& task) {
        task->hold(state);
        DocumentCallbackScope scope(state->document);
        auto const ctx = ctx_of(*task);
        JSValueRef const dropped = script::make_string(ctx, "dropped");
        call_and_await(ctx, state->callback.get(), JSValueMakeUndefined(ctx), std::span(&dropped, 1),
            [weak_task = std::weak_ptr<ContextTask>(task)](JSContextRef, auto) {
                if (auto task = weak_task.lock())
                    task->finish();
            });
    });
}

void run_async_iterator_close(std::shared_ptr<script::Context> const& context, script::Protected iterator,
    script::Protected return_function, std::chrono::milliseconds limit)
{
    struct State {
        script::Protected iterator;
        script::Protected return_function;
        script::EventLoop::TimerId timer = 0;
    };
    auto state = std::make_shared<State>(State { std::move(iterator), std::move(return_function), 0 });
    spawn_context_task(context, [state, limit](std::shared_ptr<ContextTask> const& task) {
        task->hold(state);
        std::weak_ptr<ContextTask> weak_task = task;
        auto& loop = task->context()->loop();
        // An iterator whose `return` never settles must not keep the task for ever.
        state->timer = loop.add_timer(limit, [weak_task] {
            if (auto task = weak_task.lock())
                task->finish();
        });
        auto const ctx = ctx_of(*task);
        call_and_await(ctx, state->return_function.get(), state->iterator.get(), {},
            [weak_task, weak_state = std::weak_ptr<State>(state), loop = &loop](JSContextRef, auto) {
                auto task = weak_task.lock();
                if (!task || !task->running())
                    return;
                if (auto state = weak_state.lock())
                    loop->cancel_timer(state->timer);
                task->finish();
            });
    });
}

}
