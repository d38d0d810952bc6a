/*
 * Connects native work to script promises. Deferred gives native code a promise to settle later,
 * from another thread if need be; ContextPoster sends tasks to the runtime's thread; await_value
 * and evaluate_async call native code back when a promise settles. Engine values stay in the
 * context's tables, deferreds and awaits, while handles and reactions carry only an id. Whoever
 * extracts the entry for an id owns the outcome, so a promise or wait is settled at most once, and
 * an id whose entry is gone is ignored.
 */
#include "runtime_impl.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace velmora::script {

// Holds no engine values, only the key to them, so the last reference may go on another thread
// without touching the engine.
struct Deferred::State {
    std::weak_ptr<Context> context; // locked only on the runtime's thread
    std::shared_ptr<EventLoop> loop;
    std::uint64_t id = 0;
    // Claimed with exchange(true) by the settling methods and the destructor: the first caller
    // gets false and goes on, later ones return, even when they race on different threads.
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
    // Taken out of the table before settling, so nothing that runs meanwhile can find it again;
    // the local entry keeps both functions protected during the call.
    auto entry = context->impl().deferreds.extract(state.id);
    if (entry.empty())
        return;
    settle(context->impl().ctx, entry.mapped().resolve.object(), entry.mapped().reject.object());
}

// On the runtime's thread the promise is settled before this returns, elsewhere in a later loop
// task. Callers therefore pass only native data in `settle` and make engine values inside it,
// where the context is at hand.
void settle_anywhere(std::shared_ptr<Deferred::State> const& state, Settle settle)
{
    if (state->loop->is_owner_thread()) {
        settle_here(*state, std::move(settle));
        return;
    }
    state->loop->post([state, settle = std::move(settle)]() mutable { settle_here(*state, std::move(settle)); });
}

// Calls one of the promise's two functions as a script run of its own. An exception from the call
// is dropped, as there is nobody to hand it to.
void call_settler(JSContextRef ctx, JSObjectRef function, JSValueRef value)
{
    ScriptRun run(Runtime::Impl::current());
    JSValueRef exception = nullptr;
    run.enter([&](JSValueRef* thrown) { return JSObjectCallAsFunction(ctx, function, nullptr, 1, &value, thrown); },
        &exception);
}

}

Deferred::Deferred(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

// Leaves the source without state, so its destructor and its settling methods do nothing.
Deferred::Deferred(Deferred&&) noexcept = default;

Deferred& Deferred::operator=(Deferred&& other) noexcept
{
    if (this != &other) {
        // The old state moves into a local whose destructor rejects its promise if it is still
        // pending. Simply overwriting m_state would leave that promise pending for good.
        Deferred dropped(std::move(*this));
        m_state = std::move(other.m_state);
    }
    return *this;
}

// A promise whose native side goes away unsettled is rejected, so script awaiting it is not left
// hanging. Moved-from and already settled handles do nothing.
Deferred::~Deferred()
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_anywhere(m_state, [](JSContextRef ctx, JSObjectRef, JSObjectRef reject) {
        call_settler(ctx, reject, make_error(ctx, ScriptError::error("native operation was dropped before it settled")));
    });
}

// Returns the promise for script together with the handle that settles it. Must be called on the
// runtime's thread; a context that is shutting down gets an error instead of a promise that could
// not be settled.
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
    // A missing promise without an exception still has to yield an error, so undefined stands in
    // for the exception.
    if (exception || !promise)
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));

    auto& impl = context->impl();
    auto state = std::make_shared<State>();
    state->context = context->weak_from_this();
    state->loop = impl.runtime->loop;
    state->id = impl.next_deferred++;
    // Protected here because native code may hold the handle long after the script's stack has let
    // go of these functions.
    impl.deferreds.emplace(state->id, Context::Impl::DeferredEntry { Protected(ctx, resolve), Protected(ctx, reject) });
    return std::pair(promise, Deferred(std::move(state)));
}

// For the runtime's thread only: the value is a raw engine reference that the collector knows
// nothing about once posted, so it is used at once and not sent through the loop. The same goes
// for reject_value.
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

// May be called from another thread: the JSON is plain native data that moves with the task and
// becomes an engine value on the runtime's thread.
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

// Callable from another thread like resolve_json; the script's error object is made only once the
// context is at hand.
void Deferred::reject(ScriptError error)
{
    if (!m_state || m_state->settled.exchange(true))
        return;
    settle_anywhere(m_state, [error = std::move(error)](JSContextRef ctx, JSObjectRef, JSObjectRef reject) {
        call_settler(ctx, reject, make_error(ctx, error));
    });
}

struct ContextPoster::State {
    std::weak_ptr<Context> context; // locked only on the runtime's thread
    std::shared_ptr<EventLoop> loop;
};

ContextPoster::ContextPoster(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

// Needs the runtime's thread, as it looks the context up; the poster it returns can then be used
// from elsewhere.
std::expected<ContextPoster, ScriptError> ContextPoster::create(JSContextRef ctx)
{
    auto* context = context_of(ctx);
    if (!context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    if (context->is_shutting_down())
        return std::unexpected(ScriptError::context_closed());
    auto state = std::make_shared<State>();
    state->context = context->weak_from_this();
    state->loop = context->impl().runtime->loop;
    return ContextPoster(std::move(state));
}

// Returns what the loop's post returns. True means the task was queued, not that it will run: a
// context that shuts down before its turn drops it silently.
bool ContextPoster::post(Task task) const
{
    return m_state->loop->post([state = m_state, task = std::move(task)]() mutable {
        auto context = state->context.lock();
        if (!context || context->is_shutting_down())
            return;
        // The task runs inside a script run, like a timer's callback, so that engine calls it
        // makes are part of one entry.
        ScriptRun run(Runtime::Impl::current());
        JSValueRef exception = nullptr;
        run.enter(
            [&](JSValueRef*) -> JSValueRef {
                task(context->impl().ctx);
                return nullptr;
            },
            &exception);
    });
}

namespace {

// The reactions of a wait: callable engine objects of one class whose private word is the wait's
// id and whether they take the fulfilment or the rejection. They hold no native state, so they
// cost two small engine objects per wait and nothing to release; the callback itself lives in
// the context (and goes at its shutdown) rather than in engine objects that are freed whenever
// the collector runs.
JSValueRef react(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc, JSValueRef const argv[], JSValueRef*)
{
    // The lowest bit tells the two reactions apart and the rest is the wait's id: 11 is the
    // fulfilment of wait 5, 10 its rejection.
    auto const word = reinterpret_cast<std::uintptr_t>(JSObjectGetPrivate(function));
    bool const fulfilled = word & 1;
    auto const id = static_cast<std::uint64_t>(word >> 1);
    JSValueRef const value = argc > 0 ? argv[0] : JSValueMakeUndefined(ctx);
    auto* context = context_of(ctx);
    if (!context)
        return JSValueMakeUndefined(ctx);
    // The first reaction to arrive takes the callback; a second one, or one that comes after the
    // table was emptied, finds nothing and returns. The callback is out of the table before it
    // runs, so it may start new waits.
    auto entry = context->impl().awaits.extract(id);
    if (entry.empty())
        return JSValueMakeUndefined(ctx);
    try {
        if (fulfilled)
            entry.mapped()(ctx, value);
        else
            entry.mapped()(ctx, std::unexpected(error_from_exception(ctx, value)));
    } catch (...) {
        // Nothing may unwind through the engine; a failing callback has no one to report to.
    }
    return JSValueMakeUndefined(ctx);
}

JSClassRef reaction_class()
{
    // Engine classes are not tied to a context or a thread; this one lives as long as the process.
    static JSClassRef const cls = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "Function";
        definition.attributes = kJSClassAttributeNoAutomaticPrototype;
        // Makes the instances callable; `then` ignores arguments that are not callable.
        definition.callAsFunction = react;
        return JSClassCreate(&definition);
    }();
    return cls;
}

JSObjectRef make_reaction(JSContextRef ctx, std::uint64_t id, bool fulfilled)
{
    // The shift gives up the top bit of the id to make room for the flag; react undoes it.
    auto const word = static_cast<std::uintptr_t>(id << 1) | (fulfilled ? 1u : 0u);
    return JSObjectMake(ctx, reaction_class(), reinterpret_cast<void*>(word));
}

// Chains the reactions of a new wait to `promise`, a promise of the engine's own constructor;
// `resolve_first` passes any other value through Promise.resolve first, as `await` does.
void chain(JSContextRef ctx, JSValueRef value, Settled done, bool resolve_first)
{
    auto* context = context_of(ctx);
    // In this case `done` is dropped without being called, so callers must not rely on it for
    // their cleanup.
    if (!context || context->is_shutting_down())
        return;
    auto& impl = context->impl();
    auto const id = impl.next_await++;
    // Stored before any engine call below, because both the reactions and `fail` find the callback
    // only through this table.
    impl.awaits.emplace(id, std::move(done));

    // Takes the entry out like a reaction does, so a failure reported here cannot be followed by a
    // second call of `done`.
    auto fail = [&](ScriptError error) {
        auto entry = impl.awaits.extract(id);
        if (!entry.empty())
            entry.mapped()(ctx, std::unexpected(std::move(error)));
    };
    JSValueRef promise = value;
    if (resolve_first) {
        JSValueRef resolve_args[] = { value };
        // Promise.resolve needs the constructor as its `this`. It returns a promise of that
        // constructor unchanged and wraps other values, so the captured `then` has a real promise
        // to work on.
        auto resolved = call_function(ctx, impl.promise_resolve.get(), impl.promise_constructor.get(), resolve_args);
        if (!resolved)
            return fail(resolved.error());
        promise = *resolved;
    }
    // One of the two fires when the promise settles; the other is left to the collector.
    JSValueRef then_args[] = { make_reaction(ctx, id, true), make_reaction(ctx, id, false) };
    if (auto chained = call_function(ctx, impl.promise_then.get(), promise, then_args); !chained)
        return fail(chained.error());
}

}

// Accepts values that are not promises too; those are delivered as a fulfilment through the
// microtask queue.
void await_value(JSContextRef ctx, JSValueRef value, Settled done) { chain(ctx, value, std::move(done), true); }

// When `done` is called depends on the script: before this returns for an evaluation error or a
// plain value, later for a promise. Callers must cope with both.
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
