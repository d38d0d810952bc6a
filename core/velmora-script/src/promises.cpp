/*
 * Connects native work to script promises in both directions. A Deferred lets native code settle a
 * promise it handed to script, while await_value and evaluate_async call native code back when a
 * script value settles. Both keep their engine functions or callbacks in maps on the context,
 * keyed by id, and take an entry out before using it, so each is used at most once. Engine values
 * are touched on the runtime's thread; results from other threads travel there through the event
 * loop.
 */
#include "runtime_impl.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace velmora::script {

struct Deferred::State {
    std::weak_ptr<Context> context; // locked only on the runtime's thread
    std::shared_ptr<EventLoop> loop;
    std::uint64_t id = 0;
    // Whichever call first exchanges this to true settles the promise; later calls, from any
    // thread, return without effect.
    std::atomic<bool> settled { false };
};

namespace {

using Settle = std::move_only_function<void(JSContextRef, JSObjectRef resolve, JSObjectRef reject)>;

// Runs on the runtime's thread: takes the promise's entry and settles it, unless the context
// has shut down (its entries are gone then).
void settle_here(Deferred::State& state, Settle settle)
{
    auto context = state.context.lock();
    if (!context || context->is_shutting_down())
        return;
    // Extracting first means script run by the settler can't find the entry again, while the node
    // keeps both functions protected during the call.
    auto entry = context->impl().deferreds.extract(state.id);
    if (entry.empty())
        return;
    settle(context->impl().ctx, entry.mapped().resolve.object(), entry.mapped().reject.object());
}

// Settles before returning on the owner thread and posts otherwise; the task shares the state, so
// the Deferred may be gone by then.
void settle_anywhere(std::shared_ptr<Deferred::State> const& state, Settle settle)
{
    if (state->loop->is_owner_thread()) {
        settle_here(*state, std::move(settle));
        return;
    }
    state->loop->post([state, settle = std::move(settle)]() mutable { settle_here(*state, std::move(settle)); });
}

void call_settler(JSContextRef ctx, JSObjectRef function, JSValueRef value)
{
    ScriptRun run(Runtime::Impl::current());
    JSObjectCallAsFunction(ctx, function, nullptr, 1, &value, nullptr);
}

}

Deferred::Deferred(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Deferred::Deferred(Deferred&&) noexcept = default;

Deferred& Deferred::operator=(Deferred&& other) noexcept
{
    if (this != &other) {
        // The old promise is rejected when dropped leaves this block, by which time m_state
        // already holds the new one.
        Deferred dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

Deferred::~Deferred()
{
    // A moved-from Deferred has no state, so only the last holder of an unsettled promise rejects
    // it.
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_anywhere(m_state, [](JSContextRef ctx, JSObjectRef, JSObjectRef reject) {
        call_settler(ctx, reject, make_error(ctx, ScriptError::error("native operation was dropped before it settled")));
    });
}

std::expected<std::pair<JSObjectRef, Deferred>, ScriptError> Deferred::create(JSContextRef ctx)
{
    auto* context = context_of(ctx);
    if (!context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    if (context->is_shutting_down())
        return std::unexpected(ScriptError::context_closed());
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    JSValueRef exception = nullptr;
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, &exception);
    if (exception || !promise)
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));

    auto& impl = context->impl();
    auto state = std::make_shared<State>();
    // Weak, so a pending native operation doesn't keep its context alive.
    state->context = context->weak_from_this();
    state->loop = impl.runtime->loop;
    state->id = impl.next_deferred++;
    impl.deferreds.emplace(state->id, Context::Impl::DeferredEntry { Protected(ctx, resolve), Protected(ctx, reject) });
    return std::pair(promise, Deferred(std::move(state)));
}

// Call on the runtime's thread: the value is a bare engine reference and is settled directly,
// never posted.
void Deferred::resolve(JSValueRef value)
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_here(*m_state, [value](JSContextRef ctx, JSObjectRef resolve, JSObjectRef) { call_settler(ctx, resolve, value); });
}

void Deferred::reject_value(JSValueRef value)
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_here(*m_state, [value](JSContextRef ctx, JSObjectRef, JSObjectRef reject) { call_settler(ctx, reject, value); });
}

// Usable from any thread, because the JSON becomes an engine value inside the callback, on the
// runtime's thread.
void Deferred::resolve_json(json::Value value)
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_anywhere(m_state, [value = std::move(value)](JSContextRef ctx, JSObjectRef resolve, JSObjectRef) {
        call_settler(ctx, resolve, from_json(ctx, value));
    });
}

void Deferred::resolve_undefined()
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_anywhere(m_state, [](JSContextRef ctx, JSObjectRef resolve, JSObjectRef) {
        call_settler(ctx, resolve, JSValueMakeUndefined(ctx));
    });
}

void Deferred::reject(ScriptError error)
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_anywhere(m_state, [error = std::move(error)](JSContextRef ctx, JSObjectRef, JSObjectRef reject) {
        call_settler(ctx, reject, make_error(ctx, error));
    });
}

// Calls done at most once, and drops it uncalled if the context is unknown or shuts down first.
void await_value(JSContextRef ctx, JSValueRef value, Settled done)
{
    auto* context = context_of(ctx);
    if (!context || context->is_shutting_down())
        return;
    auto& impl = context->impl();
    auto const id = impl.next_await++;
    // Stored before any promise call, so both the reactions and fail can find it.
    impl.awaits.emplace(id, std::move(done));

    // The reactions find their callback by id, so the callback lives in the context (and goes
    // at its shutdown) rather than in engine objects that are freed whenever the collector runs.
    auto reaction = [weak = context->weak_from_this(), id](bool fulfilled) {
        return [weak, id, fulfilled](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            auto context = weak.lock();
            if (!context)
                return JSValueMakeUndefined(call.ctx);
            auto entry = context->impl().awaits.extract(id);
            if (entry.empty())
                return JSValueMakeUndefined(call.ctx);
            if (fulfilled)
                entry.mapped()(call.ctx, call.arg(0));
            else
                entry.mapped()(call.ctx, std::unexpected(error_from_exception(call.ctx, call.arg(0))));
            return JSValueMakeUndefined(call.ctx);
        };
    };
    JSObjectRef on_fulfilled = make_function(ctx, "", 1, reaction(true));
    JSObjectRef on_rejected = make_function(ctx, "", 1, reaction(false));

    // Reports a failed setup through done itself; if a reaction already took the entry, nothing
    // more happens.
    auto fail = [&](ScriptError error) {
        auto entry = impl.awaits.extract(id);
        if (!entry.empty())
            entry.mapped()(ctx, std::unexpected(std::move(error)));
    };
    JSValueRef resolve_args[] = { value };
    // Promise.resolve also accepts plain values: 5 becomes a promise fulfilled with 5, so done
    // receives 5.
    auto promise = call_function(ctx, impl.promise_resolve.get(), impl.promise_constructor.get(), resolve_args);
    if (!promise)
        return fail(promise.error());
    JSValueRef then_args[] = { on_fulfilled, on_rejected };
    if (auto chained = call_function(ctx, impl.promise_then.get(), *promise, then_args); !chained)
        return fail(chained.error());
}

// May call done before returning: source "1 + 1" passes 2 at once, as does a failed evaluation
// with its error. A promise result is handed to await_value instead.
void evaluate_async(JSContextRef ctx, std::string_view source, std::string_view url, Settled done)
{
    auto result = evaluate(ctx, source, url);
    if (!result)
        return done(ctx, std::unexpected(std::move(result).error()));
    if (!is_promise(ctx, *result))
        return done(ctx, *result);
    await_value(ctx, *result, std::move(done));
}

}
