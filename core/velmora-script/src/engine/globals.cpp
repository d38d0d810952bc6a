/*
 * Builds the global scope of a new script context and runs its timers. install_globals first
 * captures the engine intrinsics, then defines the timer functions, the web loader and the buffer
 * budget, and last runs the bootstrap script, whose reporters it keeps in the context's Impl. A
 * timer lives in impl.timers under its script-visible id; schedule hands the loop a callback that
 * leads to fire, which looks the id up again and schedules a repeating entry anew. Errors from
 * timer callbacks go through Impl::report to the script reporter, or to the log when that is
 * missing or fails.
 */
#include "embedded_script.h"
#include "script_sources.h"
#include "runtime_impl.h"
#include "streams_support.h"

#include <velmora/base/try.h>
#include <velmora/log/log_builder.h>

#include <cmath>
#include <limits>

namespace velmora::script {

// Shared between the context's table and a firing in progress, so erasing it from the table does
// not free a callback that is still running. set_timer fills either callback or source, and fire
// picks by whether source is set.
struct TimerEntry {
    Protected callback;         // a function, or
    std::optional<std::string> source; // script text, as the web allows for a string handler
    std::vector<Protected> args;
    bool repeat = false;
    std::chrono::milliseconds interval { 0 };
    // The loop's own id for the pending wait, distinct from the id scripts see. It changes at each
    // rescheduling, so cancelling has to read it from the entry.
    EventLoop::TimerId loop_timer = 0;
};

namespace {

// Only casts, without checking: the value must already be known to be an object.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

// The web's `long` conversion: NaN and infinities are 0, others wrap modulo 2^32.
std::int32_t to_web_long(JSContextRef ctx, JSValueRef value)
{
    // With no exception slot a conversion that throws gives NaN, which the next check turns into
    // 0.
    double const number = JSValueToNumber(ctx, value, nullptr);
    if (!std::isfinite(number))
        return 0;
    // The remainder keeps the sign of the number, so negatives are moved up by 2^32 before the
    // cast: -1 becomes 4294967295 and reads back as -1, while 4294967297 becomes 1.
    double const wrapped = std::fmod(std::trunc(number), 4294967296.0);
    auto const bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
    return static_cast<std::int32_t>(bits);
}

// Declared ahead because fire and schedule call each other.
void schedule(Context& context, std::uint32_t id, TimerEntry& entry, std::chrono::milliseconds delay);

void fire(std::weak_ptr<Context> const& weak, std::uint32_t id)
{
    // The loop's callback holds the context weakly, so a pending timer does not keep a dropped
    // context alive; one that fires too late does nothing.
    auto context = weak.lock();
    if (!context || context->is_shutting_down())
        return;
    auto& impl = context->impl();
    auto found = impl.timers.find(id);
    if (found == impl.timers.end())
        return;
    auto entry = found->second; // keeps the callback and its arguments alive while it runs
    // A one-shot timer leaves the table before its callback runs, so clearing its own id from
    // inside the callback finds nothing, and the id is free again.
    if (!entry->repeat)
        impl.timers.erase(found);

    JSContextRef ctx = impl.ctx;
    ScriptRun run(impl.runtime.get());
    JSValueRef exception = nullptr;
    // An error the callback throws is reported before the microtasks it queued run.
    run.enter(
        [&](JSValueRef* thrown) -> JSValueRef {
            if (entry->source) {
                JsString script(*entry->source);
                JSEvaluateScript(ctx, script.get(), nullptr, nullptr, 1, thrown);
            } else {
                // Raw references for the call only; the Protected values in the entry keep the
                // arguments from the collector meanwhile.
                std::vector<JSValueRef> args;
                args.reserve(entry->args.size());
                for (auto const& arg : entry->args)
                    args.push_back(arg.get());
                JSObjectCallAsFunction(ctx, entry->callback.object(), nullptr, args.size(), args.data(), thrown);
            }
            // Emptying the slot marks the error as handled, so it is not also handed on as the
            // outcome of the run.
            if (*thrown)
                impl.report(ctx, std::exchange(*thrown, nullptr));
            return nullptr;
        },
        &exception);

    if (entry->repeat && !context->is_shutting_down()) {
        // The callback may have cleared its own interval, and the id may even have gone to a new
        // timer since. Comparing the entry pointer as well as the id keeps a cleared interval from
        // coming back. The next wait starts after the callback has finished, so a slow callback
        // pushes later firings back.
        auto again = impl.timers.find(id);
        if (again != impl.timers.end() && again->second == entry)
            schedule(*context, id, *entry, entry->interval);
    }
}

void schedule(Context& context, std::uint32_t id, TimerEntry& entry, std::chrono::milliseconds delay)
{
    // Captures the id rather than the entry: fire must find the entry in the table, so removing it
    // there is enough to stop the callback.
    entry.loop_timer = context.loop().add_timer(delay, [weak = context.weak_from_this(), id] { fire(weak, id); });
}

// Backs both setTimeout and setInterval. Everything that can run script, the conversions of the
// handler and of the delay, happens before the entry is registered, so a handler that fails to
// convert leaves no timer behind.
std::expected<JSValueRef, ScriptError> set_timer(CallArgs const& call, bool repeat)
{
    // 0 is not an id the loop below hands out, and clear_timer ignores it, so a script may pass it
    // back without effect.
    if (!call.context || call.context->is_shutting_down())
        return JSValueMakeNumber(call.ctx, 0);
    auto& impl = call.context->impl();
    auto entry = std::make_shared<TimerEntry>();
    JSValueRef handler = call.arg(0);
    if (is_callable(call.ctx, handler)) {
        entry->callback = Protected(call.ctx, handler);
    } else {
        // Converted once, at the call; each firing then evaluates the same text.
        auto source = VELMORA_TRY(to_string(call.ctx, handler));
        entry->source = std::move(source);
    }
    // Negative delays become 0. Because of the wrap this also holds for very large ones:
    // 3000000000 converts to -1294967296 and so fires without delay.
    auto const delay = std::chrono::milliseconds(std::max<std::int32_t>(0, to_web_long(call.ctx, call.arg(1))));
    for (std::size_t i = 2; i < call.args.size(); ++i)
        entry->args.emplace_back(call.ctx, call.args[i]);
    entry->repeat = repeat;
    entry->interval = delay;

    // Ids start at 1 and stay within the positive int32 range, skipping ids still in use.
    std::uint32_t id;
    // The counter moves on even when the id it gave is taken, so the search ends at the first free
    // one. After 2147483647 it goes back to 1. Staying positive in int32 lets an id pass through
    // to_web_long in clear_timer unchanged.
    do {
        id = impl.next_timer_id;
        impl.next_timer_id = impl.next_timer_id >= 0x7FFFFFFF ? 1 : impl.next_timer_id + 1;
    } while (impl.timers.contains(id));
    // Registered before it is scheduled, since fire drops an id it cannot find in the table.
    impl.timers.emplace(id, entry);
    schedule(*call.context, id, *entry, delay);
    return JSValueMakeNumber(call.ctx, id);
}

std::expected<JSValueRef, ScriptError> clear_timer(CallArgs const& call)
{
    if (!call.context)
        return JSValueMakeUndefined(call.ctx);
    auto& impl = call.context->impl();
    auto const id = to_web_long(call.ctx, call.arg(0));
    if (id > 0) {
        if (auto found = impl.timers.find(static_cast<std::uint32_t>(id)); found != impl.timers.end()) {
            // The loop's id is read from the entry, so the cancel comes before the erase. For an
            // interval cleared from within its own callback, the erase is what stops fire from
            // scheduling it again.
            call.context->loop().cancel_timer(found->second->loop_timer);
            impl.timers.erase(found);
        }
    }
    return JSValueMakeUndefined(call.ctx);
}

// The host's "log" function: takes a numeric level and a value, which is converted to text here. A
// failed conversion goes back to the caller as an error, and nothing is logged.
std::expected<JSValueRef, ScriptError> console_sink(CallArgs const& call)
{
    if (!call.context)
        return JSValueMakeUndefined(call.ctx);
    int const level = static_cast<int>(JSValueToNumber(call.ctx, call.arg(0), nullptr));
    auto text = VELMORA_TRY(to_string(call.ctx, call.arg(1)));
    write_console_record(call.context->impl(), level, std::move(text));
    return JSValueMakeUndefined(call.ctx);
}

// Keeps the built-ins native code calls later, such as the `then` with which promises.cpp chains
// its waits. It has to run before other scripts of the context, so that a script replacing
// Promise.prototype.then does not change what native code calls.
std::expected<void, ScriptError> capture_intrinsics(Context::Impl& impl)
{
    JSContextRef ctx = impl.ctx;
    // The global object names itself "global" in its Symbol.toStringTag, as the runtime's
    // global objects always have ("[object global]").
    auto values = VELMORA_TRY(evaluate(ctx,
        "Object.defineProperty(globalThis, Symbol.toStringTag, { value: 'global', writable: true, configurable: true });"
        "[Promise, Promise.resolve, Promise.prototype.then, JSON.stringify, Object.defineProperty, Function.prototype,"
        " new WeakMap(), WeakMap.prototype.get, WeakMap.prototype.set, eval]"));
    // The indexes below follow the order of the array literal above; an entry added or moved there
    // must be moved here too.
    auto at = [&](unsigned index) { return JSObjectGetPropertyAtIndex(ctx, as_object(values), index, nullptr); };
    impl.promise_constructor = Protected(ctx, at(0));
    impl.promise_resolve = Protected(ctx, at(1));
    impl.promise_then = Protected(ctx, at(2));
    impl.json_stringify = Protected(ctx, at(3));
    impl.define_property = Protected(ctx, at(4));
    impl.function_prototype = Protected(ctx, at(5));
    // A fresh WeakMap made for this context, not a built-in; the two methods captured next are
    // meant to be called on it.
    impl.hidden_values = Protected(ctx, at(6));
    impl.weak_map_get = Protected(ctx, at(7));
    impl.weak_map_set = Protected(ctx, at(8));
    impl.eval_function = Protected(ctx, at(9));
    return {};
}

// Array buffers are admitted against the runtime's memory limit before they are made (see
// buffer_budget.js); a runtime without a limit keeps the engine's constructors.
std::expected<void, ScriptError> install_buffer_budget(Context::Impl& impl)
{
    if (!impl.runtime || impl.runtime->heap_limit == 0)
        return {};
    JSContextRef ctx = impl.ctx;
    auto factory = VELMORA_TRY(evaluate_embedded(ctx, js::buffer_budget, "velmora:buffer-budget"));
    // Asks whether a buffer of the given size may be made. Without a current runtime the answer is
    // yes.
    JSValueRef admit = make_function(ctx, "admit", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto* runtime = Runtime::Impl::current();
        double const bytes = JSValueToNumber(call.ctx, call.arg(0), nullptr);
        return JSValueMakeBoolean(call.ctx, !runtime || runtime->admit_buffer(call.ctx, bytes));
    });
    // Records a buffer with its maximum and the size it was admitted with, so the part it may
    // still grow into counts against the limit. Anything that is not an object is ignored.
    JSValueRef reserve = make_function(ctx, "reserve", 3, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto* runtime = Runtime::Impl::current();
        if (runtime && JSValueIsObject(call.ctx, call.arg(0)))
            runtime->reserve_buffer(call.ctx, const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(call.arg(0))),
                JSValueToNumber(call.ctx, call.arg(1), nullptr), JSValueToNumber(call.ctx, call.arg(2), nullptr));
        return JSValueMakeUndefined(call.ctx);
    });
    JSValueRef const arguments[] = { admit, reserve };
    auto installed = call_function(ctx, factory, nullptr, std::span<JSValueRef const>(arguments));
    VELMORA_TRY_VOID(installed);
    return {};
}

}

void Context::Impl::report(JSContextRef context_ref, JSValueRef exception)
{
    auto error = error_from_exception(context_ref, exception);
    // A termination is not an error of the script, so it gets a warning in the log and is not
    // passed to the script's reporter.
    if (error.kind == ErrorKind::Terminated) {
        write_console_record(*this, static_cast<int>(log::LogLevel::Warn), "Script terminated");
        return;
    }
    // Empty until install_globals has run the bootstrap; errors before that go straight to the
    // log.
    if (report_exception) {
        JSValueRef failure = nullptr;
        JSObjectCallAsFunction(context_ref, report_exception.object(), nullptr, 1, &exception, &failure);
        // A reporter that throws falls through to the plain log line, so the original error is
        // still recorded.
        if (!failure)
            return;
    }
    write_console_record(*this, static_cast<int>(log::LogLevel::Error), "Uncaught " + error.text());
}

void Context::Impl::cancel_timers()
{
    // Works on a moved-out map, so the context's table is empty before the loop is touched. The
    // clear is needed because a moved-from map is not guaranteed to be empty.
    auto pending = std::move(timers);
    timers.clear();
    for (auto& [id, entry] : pending)
        runtime->loop->cancel_timer(entry->loop_timer);
}

void write_console_record(Context::Impl const& context, int level, std::string message)
{
    // A level the logger does not know is written as Info.
    auto const log_level = log::log_level_from_int(level).value_or(log::LogLevel::Info);
    // A mini-app's logic writes under its own tag, with the app as the record's app id; other
    // contexts (no trace context, or another scope) write as native code.
    bool const app_logic = context.trace_scope && *context.trace_scope == "appservice";
    auto const tag = app_logic ? log::LogTag::NYLogic : log::LogTag::Native;
    std::optional<std::string_view> appid;
    if (context.trace_namespace)
        appid = *context.trace_namespace;
    log::new_log_message(tag, std::move(message)).with_level(log_level).with_appid(appid);
}

// The order matters: intrinsics first, the bootstrap last. Any failure stops the installation
// halfway, and create_context then shuts the context down instead of returning it.
std::expected<void, ScriptError> install_globals(Context& context)
{
    auto& impl = context.impl();
    JSContextRef ctx = impl.ctx;
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    if (auto captured = capture_intrinsics(impl); !captured)
        return captured;

    // Kept in a variable because the same function object is also given to the bootstrap's host
    // below.
    auto set_timeout = define_function(ctx, global, "setTimeout", 1, [](CallArgs const& call) { return set_timer(call, false); });
    VELMORA_TRY_VOID(set_timeout);
    // Both names share one function and one id table, so either clears timeouts and intervals
    // alike.
    for (auto const* name : { "clearTimeout", "clearInterval" }) {
        VELMORA_TRY_VOID(define_function(ctx, global, name, 0, clear_timer));
    }
    VELMORA_TRY_VOID(define_function(ctx, global, "setInterval", 1, [](CallArgs const& call) { return set_timer(call, true); }));

    // The event classes' globals, in their place after the timers; the classes install on first
    // use.
    if (auto loader = platform_detail::install_web_loader(context); !loader)
        return loader;

    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(define_function(ctx, host, "log", 2, console_sink));
    (void)set_property(ctx, host, "setTimeout", *set_timeout);

    // Goes in before the bootstrap is evaluated.
    if (auto budget = install_buffer_budget(impl); !budget)
        return budget;

    auto factory = VELMORA_TRY(evaluate_embedded(ctx, js::web_bootstrap, "velmora:web-bootstrap"));
    JSValueRef host_arg = host;
    auto reporters = VELMORA_TRY(call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&host_arg, 1)));
    auto report = get_property(ctx, as_object(reporters), "report");
    auto report_rejection = get_property(ctx, as_object(reporters), "reportRejection");
    auto shared = get_property(ctx, as_object(reporters), "shared");
    auto restart_clock = get_property(ctx, as_object(reporters), "restartClock");
    if (!report || !report_rejection || !shared || !restart_clock)
        return std::unexpected(ScriptError::error("web bootstrap returned no reporters"));
    // From here on Impl::report reaches the script's reporter, and web_shared lets
    // install_web_events run.
    impl.report_exception = Protected(ctx, *report);
    impl.web_shared = Protected(ctx, *shared);
    impl.restart_clock = Protected(ctx, *restart_clock);
    JSGlobalContextSetUnhandledRejectionCallback(impl.ctx, as_object(*report_rejection), nullptr);
    return {};
}

// Called when the event classes are first needed, and repeatable: once the registry holds an
// "events" object, later calls return at once. Without web_shared, before the bootstrap or once
// that value is gone, it answers that the context is closed.
std::expected<void, ScriptError> install_web_events(Context& context)
{
    auto& impl = context.impl();
    JSContextRef ctx = impl.ctx;
    if (!impl.web_shared)
        return std::unexpected(ScriptError::context_closed());
    auto registry = VELMORA_TRY(platform_detail::platform_registry(ctx));
    if (auto installed = get_property(ctx, registry, "events"); installed && JSValueIsObject(ctx, *installed))
        return {};
    auto factory = VELMORA_TRY(evaluate_embedded(ctx, js::web_events, "velmora:web-events"));
    JSValueRef shared = impl.web_shared.get();
    auto events = VELMORA_TRY(call_function(ctx, factory, nullptr, std::span<JSValueRef const>(&shared, 1)));
    // The events' internals that other modules reach through the platform registry.
    if (JSValueIsObject(ctx, events))
        (void)set_property(ctx, registry, "events", events);
    return {};
}

}
