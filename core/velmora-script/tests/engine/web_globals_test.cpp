/*
 * Runs short JavaScript snippets inside an embedded script engine and checks that the event, abort
 * and DOMException globals behave as web code expects. A snippet's last expression becomes its
 * result, which C++ compares with a literal or with parsed JSON, so a single comparison covers a
 * whole scenario. Where a script must fail, the error comes back as a value whose name and message
 * are checked. The classes install on first use, so the later tests depend on what has touched a
 * context before: some build fresh contexts, and reads before and after the first use are kept in
 * a set order.
 */
#include "script_fixture.h"

#include <velmora/script/engine/modules.h>

#include <chrono>
#include <thread>

namespace velmora::script::testing {
namespace {

using WebGlobalsTest = ScriptTest;

// The first dispatch logs dup, once:ping and object:true; the second logs dup and object:true,
// because the once listener is gone by then. Adding the same function twice leaves one
// registration, so dup appears once per dispatch. The handleEvent object shows that currentTarget
// is the target while a listener runs, and the removed listener leaves no entry.
TEST_F(WebGlobalsTest, EventTargetDispatchesInOrderWithOnceCaptureAndRemoval)
{
    EXPECT_EQ(eval(R"(
        const target = new EventTarget();
        const log = [];
        const twice = () => log.push('dup');
        target.addEventListener('ping', twice);
        target.addEventListener('ping', twice); // same listener once
        target.addEventListener('ping', (e) => log.push('once:' + e.type), { once: true });
        target.addEventListener('ping', { handleEvent(e) { log.push('object:' + (e.currentTarget === target)) } });
        const removed = () => log.push('removed');
        target.addEventListener('ping', removed);
        target.removeEventListener('ping', removed);
        target.dispatchEvent(new Event('ping'));
        target.dispatchEvent(new Event('ping'));
        log
    )"), json::Value::parse(R"(["dup", "once:ping", "object:true", "dup", "object:true"])"));
}

// Both dispatches run the first listener, which pushes phase 2 (at target) and true, giving four
// entries in seen. preventDefault takes effect just on the cancelable event: dispatchEvent then
// returns false and defaultPrevented is true, while plain stays false. After dispatch the phase is
// back to 0 and currentTarget is null, but target is kept. isTrusted is false because a script
// made the event.
TEST_F(WebGlobalsTest, EventStateFollowsDispatch)
{
    EXPECT_EQ(eval(R"(
        const target = new EventTarget();
        const seen = [];
        target.addEventListener('x', (e) => { e.preventDefault(); seen.push(e.eventPhase, e.target === target); });
        target.addEventListener('x', (e) => { e.stopImmediatePropagation(); });
        target.addEventListener('x', () => seen.push('not reached'));
        const cancelable = new Event('x', { cancelable: true });
        const notCancelled = target.dispatchEvent(cancelable);
        const plain = new Event('x');
        target.dispatchEvent(plain);
        [seen, notCancelled, cancelable.defaultPrevented, plain.defaultPrevented, cancelable.eventPhase,
         cancelable.currentTarget, cancelable.target === target, cancelable.isTrusted]
    )"), json::Value::parse(R"([[2, true, 2, true], false, true, false, 0, null, true, false])"));
}

// With a type alone, initEvent sets bubbles and cancelable to false and drops the cancelled and
// stopped state; 1 and {} are converted to true. The call made inside a listener is ignored, so
// seen gets third and true, not inside and false. Target normally survives a dispatch, so the null
// in cleared shows that initEvent reset it. The method's length is 1 because type is its one
// required argument.
TEST_F(WebGlobalsTest, InitEventReinitialisesAnEventOutsideDispatch)
{
    EXPECT_EQ(eval(R"(
        const event = new Event('first', { bubbles: true, cancelable: true });
        event.preventDefault();
        event.stopPropagation();
        event.initEvent('second');
        const reset = [event.type, event.bubbles, event.cancelable, event.defaultPrevented, event.cancelBubble];
        event.initEvent('third', 1, {});
        const set = [event.type, event.bubbles, event.cancelable];

        // During dispatch it changes nothing; after it, stopped propagation is forgotten.
        const target = new EventTarget();
        const seen = [];
        target.addEventListener('third', (e) => { e.initEvent('inside', false, false); seen.push(e.type, e.bubbles); });
        target.addEventListener('third', (e) => e.stopImmediatePropagation());
        target.addEventListener('third', () => seen.push('stopped'));
        target.dispatchEvent(event);
        event.initEvent('third', true, true);
        const cleared = event.target;
        target.dispatchEvent(event);
        [reset, set, seen, Event.prototype.initEvent.length, cleared]
    )"), json::Value::parse(R"([["second", false, false, false, false], ["third", true, true],
        ["third", true, "third", true], 1, null])"));
    // The value of a try statement is that of the block that finished it, so true appears just
    // when the call throws a TypeError. A call that did not throw would give undefined and fail
    // the comparison.
    EXPECT_EQ(eval("try { new Event('x').initEvent(); } catch (e) { e instanceof TypeError }"), true);
    // The type argument is valid here; it is the receiver, a plain object that is not an Event,
    // that must be refused.
    EXPECT_EQ(eval("try { Event.prototype.initEvent.call({}, 'x'); } catch (e) { e instanceof TypeError }"), true);
}

TEST_F(WebGlobalsTest, ListenerExceptionsAreReportedNotThrown)
{
    // Subscribe before dispatching, so that the record logged during the dispatch reaches this
    // receiver.
    auto receiver = log_manager().subscribe();
    // The true result proves two things: dispatchEvent returned normally although a listener
    // threw, and the listener after the throwing one still ran.
    EXPECT_EQ(eval(R"(
        const target = new EventTarget();
        let after = false;
        target.addEventListener('x', () => { throw new TypeError('listener broke') });
        target.addEventListener('x', () => { after = true });
        target.dispatchEvent(new Event('x'));
        after
    )"), true);
    auto records = drain(receiver);
    // This has to be an ASSERT, since the next line reads records[0]. The exact count also means
    // that one exception gives one record.
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 can match just at the start, so this is a prefix test; whatever
    // follows the message in the record is left open.
    EXPECT_EQ(records[0].message.rfind("Uncaught TypeError: listener broke", 0), 0u) << records[0].message;
}

TEST_F(WebGlobalsTest, EventAndTargetRejectMisuse)
{
    struct Case {
        std::string_view source;
        std::string_view name;
    };
    // The name column holds the name property of the error that leaves the script. For the
    // timeouts, -1 and NaN are refused as numbers outside the accepted range, which WebIDL reports
    // as a TypeError and not as a RangeError.
    Case const cases[] = {
        { "new Event()", "TypeError" },
        { "new Event('x', 5)", "TypeError" },
        { "new EventTarget().dispatchEvent({ type: 'x' })", "TypeError" },
        { "new EventTarget().addEventListener('x', 5)", "TypeError" },
        { "new EventTarget().addEventListener('x', () => {}, { signal: {} })", "TypeError" },
        { "EventTarget.prototype.addEventListener.call({}, 'x', () => {})", "TypeError" },
        { "const t = new EventTarget(); const e = new Event('x'); t.addEventListener('x', () => t.dispatchEvent(e)); "
          "let inner; t.addEventListener('x', () => {}); globalThis.reportError = 0; "
          "try { t.dispatchEvent(e) } finally {} ; throw new DOMException('m', 'InvalidStateError')", "InvalidStateError" },
        { "new AbortSignal()", "TypeError" },
        { "AbortSignal.timeout(-1)", "TypeError" },
        { "AbortSignal.timeout(NaN)", "TypeError" },
    };
    for (auto const& c : cases) {
        // Puts the script's source into a failure message, since all cases share the same
        // assertions below.
        SCOPED_TRACE(c.source);
        auto result = script::evaluate(ctx(), c.source);
        // The error may be read just when evaluation failed. A script that succeeds ends the whole
        // test here, so the cases after it do not run.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, c.name);
    }
}

// A detail that is not given reads as null, not undefined. The string form shows that CustomEvent
// has its own tag, though its instances are also Events.
TEST_F(WebGlobalsTest, CustomEventCarriesDetail)
{
    EXPECT_EQ(eval(R"(
        const target = new EventTarget();
        let got;
        target.addEventListener('data', (e) => { got = e.detail });
        target.dispatchEvent(new CustomEvent('data', { detail: { n: 1 } }));
        [got, new CustomEvent('x').detail, new CustomEvent('x') instanceof Event, String(new CustomEvent('x'))]
    )"), json::Value::parse(R"([{"n": 1}, null, true, "[object CustomEvent]"])"));
}

// The second abort has no effect: the reason stays why and both handlers log once. onabort was set
// before the other listener was added, so it runs first. throwIfAborted throws the reason itself,
// here a plain string, without wrapping it in an Error.
TEST_F(WebGlobalsTest, AbortControllerAbortsOnceWithReasonAndNotifiesListeners)
{
    EXPECT_EQ(eval(R"(
        const controller = new AbortController();
        const signal = controller.signal;
        const log = [];
        signal.onabort = (e) => log.push('onabort:' + e.type);
        signal.addEventListener('abort', () => log.push('listener:' + signal.reason));
        const before = signal.aborted;
        controller.abort('why');
        controller.abort('again');
        let thrown;
        try { signal.throwIfAborted() } catch (e) { thrown = e }
        [before, signal.aborted, signal.reason, thrown, log, controller.signal === signal]
    )"), json::Value::parse(R"([false, true, "why", "why", ["onabort:abort", "listener:why"], true])"));
}

// Without an argument, both controller.abort() and AbortSignal.abort() create an AbortError
// DOMException, whose legacy code is 20. A given reason is kept as it is, so 7 stays the number 7.
// The message is compared in full, so rewording it in the implementation means changing it here
// too.
TEST_F(WebGlobalsTest, AbortWithoutReasonUsesAbortErrorDomException)
{
    EXPECT_EQ(eval(R"(
        const controller = new AbortController();
        controller.abort();
        const reason = controller.signal.reason;
        const pre = AbortSignal.abort().reason;
        [reason instanceof DOMException, reason instanceof Error, reason.name, reason.code, reason.message,
         pre.name, AbortSignal.abort(7).reason, AbortSignal.abort().aborted]
    )"), json::Value::parse(R"([true, true, "AbortError", 20, "signal is aborted without reason", "AbortError", 7, true])"));
}

// quota and requested read as null when they are not given. The refused options fail for different
// reasons: -1 is negative (RangeError), NaN is not a finite number (TypeError), and requested 4 is
// below quota 5 (RangeError). The accepted pair, 10 and 12, has requested above quota.
TEST_F(WebGlobalsTest, QuotaExceededErrorIsADomExceptionWithQuotaAndRequested)
{
    EXPECT_EQ(eval(R"(
        const plain = new QuotaExceededError("full");
        const sized = new QuotaExceededError("full", { quota: 10, requested: 12 });
        const refused = [{ quota: -1 }, { requested: NaN }, { quota: 5, requested: 4 }].map((options) => {
            try { new QuotaExceededError("", options); return "accepted"; } catch (e) { return e.constructor.name; }
        });
        [plain instanceof DOMException, plain.name, plain.code, plain.message, plain.quota, plain.requested,
         sized.quota, sized.requested, refused]
    )"), json::Value::parse(R"([true, "QuotaExceededError", 22, "full", null, null, 10, 12, ["RangeError", "TypeError", "RangeError"]])"));
}

// The prototype also carries enumerable legacy constants such as ABORT_ERR; the filter drops them
// by their _ERR ending, leaving the attributes. Sorting makes the result independent of the order
// in which they were defined.
TEST_F(WebGlobalsTest, DomExceptionAttributesAreEnumerableAndBrandChecked)
{
    // WebIDL attributes are enumerable; reading them from the prototype fails the brand check.
    EXPECT_EQ(eval(R"(
        const keys = Object.keys(DOMException.prototype).filter((key) => !key.endsWith("_ERR"));
        let thrown = "none";
        try { DOMException.prototype.name; } catch (e) { thrown = e.constructor.name; }
        [keys.sort(), thrown]
    )"), json::Value::parse(R"([["code", "message", "name"], "TypeError"])"));
}

// Three dispatches give one bound entry. The abort before the second removes the listener, and
// adding a listener with a signal that is already aborted does nothing, so never is not logged.
// Setting onabort to null takes the handler off, and it then reads back as null.
TEST_F(WebGlobalsTest, SignalOptionRemovesListenerOnAbortAndOnabortCanBeCleared)
{
    EXPECT_EQ(eval(R"(
        const target = new EventTarget();
        const controller = new AbortController();
        const log = [];
        target.addEventListener('x', () => log.push('bound'), { signal: controller.signal });
        target.dispatchEvent(new Event('x'));
        controller.abort();
        target.dispatchEvent(new Event('x'));
        target.addEventListener('x', () => log.push('never'), { signal: controller.signal });
        target.dispatchEvent(new Event('x'));
        const other = new AbortController();
        other.signal.onabort = () => log.push('cleared handler ran');
        other.signal.onabort = null;
        other.abort();
        [log, other.signal.onabort]
    )"), json::Value::parse(R"([["bound"], null])"));
}

TEST_F(WebGlobalsTest, TimeoutSignalAbortsWithTimeoutError)
{
    // The signal and the result are kept on globalThis because the later evaluations must find
    // them after the timer has fired.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.signal = AbortSignal.timeout(5);
        globalThis.seen = null;
        signal.addEventListener('abort', () => { seen = [signal.reason.name, signal.reason.message, signal.reason.code] });
    )"));
    EXPECT_EQ(eval("signal.aborted"), false);
    // seen stays null until the abort listener has run, so the wait ends on the event itself and
    // not after a guessed delay.
    ASSERT_TRUE(run_until_true("seen !== null"));
    EXPECT_EQ(eval("seen"), json::Value::parse(R"(["TimeoutError", "signal timed out", 23])"));
}

// b aborts first, so the combined signal takes its reason; the later abort of a changes nothing. A
// source that is already aborted makes the combined signal start out aborted with that source's
// reason, here x.
TEST_F(WebGlobalsTest, AnySignalFollowsTheFirstSourceToAbort)
{
    EXPECT_EQ(eval(R"(
        const a = new AbortController(), b = new AbortController();
        const any = AbortSignal.any([a.signal, b.signal]);
        const before = any.aborted;
        b.abort('b');
        a.abort('a');
        [before, any.aborted, any.reason, AbortSignal.any([AbortSignal.abort('x')]).reason]
    )"), json::Value::parse(R"([false, true, "b", "x"])"));
}

// The legacy code is looked up from the name: NotFoundError gives 8, while an unlisted name such
// as MyError gives 0. With no arguments the name is Error, the message is empty and the code is 0.
TEST_F(WebGlobalsTest, DomExceptionHasNameMessageAndLegacyCode)
{
    EXPECT_EQ(eval(R"(
        const plain = new DOMException();
        const named = new DOMException('boom', 'NotFoundError');
        const custom = new DOMException('m', 'MyError');
        [plain.name, plain.message, plain.code, named.name, named.message, named.code, custom.code,
         String(named), DOMException.ABORT_ERR, Object.prototype.toString.call(named)]
    )"), json::Value::parse(R"(["Error", "", 0, "NotFoundError", "boom", 8, 0, "NotFoundError: boom", 20, "[object DOMException]"])"));

    // A DOMException that escapes the script must reach C++ with its own name and message, so that
    // native callers can tell a timeout from other failures.
    auto thrown = script::evaluate(ctx(), "throw new DOMException('late', 'TimeoutError')");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().name, "TimeoutError");
    EXPECT_EQ(thrown.error().message, "late");
}

TEST_F(WebGlobalsTest, GlobalsHaveWebShapes)
{
    // The triples are writable, enumerable and configurable. Functions such as setTimeout are
    // enumerable on the global, while classes and console are not, which is why Object.keys leaves
    // AbortController out. The typeof comes first so that EventTarget's descriptor is read after
    // installation.
    EXPECT_EQ(eval(R"(
        typeof EventTarget; // the event classes come in on first use
        const d = (name) => { const p = Object.getOwnPropertyDescriptor(globalThis, name); return [p.writable, p.enumerable, p.configurable] };
        [d('setTimeout'), d('EventTarget'), d('console'), setTimeout.length, clearTimeout.name, queueMicrotask.length,
         console.log.length, Object.keys(globalThis).includes('AbortController')]
    )"), json::Value::parse(R"([[true, true, true], [true, false, true], [true, false, true], 1, "clearTimeout", 1, 0, false])"));
}

// The event classes install on first use; until then their globals hold their place, names and
// enumerability (console is the engine's own global, in the engine's place), and once in they are what a context that made them at once would have.
TEST_F(WebGlobalsTest, EventClassesInstallOnFirstUseInTheirPlace)
{
    // Own property names come back in creation order, so this slice of twelve shows position as
    // well as presence. The arrow function keeps names and at local, which lets the same text be
    // evaluated twice in one context.
    constexpr char const* NAMES = R"(
        (() => { const names = Object.getOwnPropertyNames(globalThis); const at = names.indexOf('setTimeout');
                 return names.slice(at, at + 12).join(); })()
    )";
    std::string const expected = "setTimeout,clearTimeout,clearInterval,setInterval,Event,CustomEvent,EventTarget,"
                                 "AbortSignal,AbortController,DOMException,QuotaExceededError,queueMicrotask";
    EXPECT_EQ(eval(NAMES), json::Value(expected));
    // untouched must be computed before the typeof reads, which are the first use. It checks just
    // presence, enumerability and configurability; writable, value, name and length are checked in
    // shapes, once the classes are in. The lengths are 1 for Event and CustomEvent, which require
    // a type, and 0 for the others.
    EXPECT_EQ(eval(R"(
        const web = ['Event', 'CustomEvent', 'EventTarget', 'AbortSignal', 'AbortController', 'DOMException', 'QuotaExceededError'];
        const untouched = web.map((n) => [n in globalThis, Object.getOwnPropertyDescriptor(globalThis, n).enumerable,
                                          Object.getOwnPropertyDescriptor(globalThis, n).configurable]);
        const types = web.map((n) => typeof globalThis[n]);
        const shapes = web.map((n) => { const p = Object.getOwnPropertyDescriptor(globalThis, n);
                                        return [p.writable, p.enumerable, p.configurable, p.value.name, p.value.length]; });
        const controller = new AbortController();
        [untouched.every(([has, enumerable, configurable]) => has && !enumerable && configurable), types.every((t) => t === 'function'),
         shapes.map(String).join(';'),
         controller.signal instanceof AbortSignal && controller.signal instanceof EventTarget,
         new DOMException('m') instanceof Error, new QuotaExceededError('q') instanceof DOMException,
         new CustomEvent('c') instanceof Event, Object.prototype.toString.call(new Event('e')),
         Object.keys(globalThis).includes('Event'), Object.keys(globalThis).includes('queueMicrotask')]
    )"), json::Value::parse(R"([true, true,
        "true,false,true,Event,1;true,false,true,CustomEvent,1;true,false,true,EventTarget,0;true,false,true,AbortSignal,0;true,false,true,AbortController,0;true,false,true,DOMException,0;true,false,true,QuotaExceededError,0",
        true, true, true, true, "[object Event]", false, true])"));
    // Installing must replace the globals where they stand. Deleting and adding them again would
    // move them to the end of the list and change this slice.
    EXPECT_EQ(eval(NAMES), json::Value(expected));
}

// What a script does to an event class's global before its first use stays done, and the
// classes behave as made at creation whatever intrinsics app code replaced meanwhile.
TEST_F(WebGlobalsTest, EventClassesFirstUsedAfterAppChanges)
{
    struct Case {
        char const* script;
        char const* expected;
    };
    // In turn the scripts overwrite a class's global, delete one, redefine one as
    // non-configurable, freeze the global object, and replace intrinsics with functions that
    // throw. In the first three, the related classes must still work without that global: with
    // DOMException deleted, an aborted signal still has an AbortError reason. The last script
    // makes its first use while the intrinsics throw, and restores them in finally before it calls
    // Object.keys.
    Case const cases[] = {
        { "Event = 1; [Event, typeof EventTarget, new AbortController().signal instanceof EventTarget]", R"([1, "function", true])" },
        { "delete globalThis.DOMException; ['DOMException' in globalThis, new QuotaExceededError('q').code, AbortSignal.abort().reason.name]",
            R"([false, 22, "AbortError"])" },
        { "Object.defineProperty(globalThis, 'EventTarget', { value: 'app', configurable: false });"
          "[EventTarget, new AbortController().signal.aborted, Object.getPrototypeOf(AbortSignal.prototype).constructor.name]",
            R"(["app", false, "EventTarget"])" },
        { "Object.freeze(globalThis); [typeof Event, new Event('x').type, Object.isFrozen(globalThis)]", R"(["function", "x", true])" },
        { R"(
            const saved = [Reflect.apply, Reflect.ownKeys, Object.assign, Object.create, Object.freeze, Object.getOwnPropertyDescriptor];
            Reflect.apply = Reflect.ownKeys = Object.assign = Object.create = Object.freeze = Object.getOwnPropertyDescriptor = () => { throw new Error('app'); };
            const seen = [];
            try {
                const target = new EventTarget();
                target.addEventListener('x', (e) => seen.push(e.type));
                target.dispatchEvent(new Event('x'));
                seen.push(new DOMException('m', 'AbortError').code, DOMException.INDEX_SIZE_ERR);
            } finally {
                [Reflect.apply, Reflect.ownKeys, Object.assign, Object.create, Object.freeze, Object.getOwnPropertyDescriptor] = saved;
            }
            seen.push(Object.keys(DOMException.prototype).includes('code'));
            seen
        )",
            R"(["x", 20, 1, true])" },
    };
    for (auto const& c : cases) {
        // A first use happens once per context, and these scripts damage the global object, so
        // each case gets a context of its own.
        auto context = m_runtime->create_context({ .name = "case" });
        ASSERT_TRUE(context);
        JSContextRef ctx = global_context(**context);
        // dump() turns the script into a quoted string literal that eval can take. eval returns
        // the value of the script's last expression, and the surrounding function keeps its const
        // names local. JSON.stringify brings the result back as text, which is parsed before
        // comparing, so spacing in the expected text does not matter.
        auto outcome = evaluate(ctx, std::string("JSON.stringify((() => {") + "return eval(" + json::Value(c.script).dump() + ");})())");
        ASSERT_TRUE(outcome) << c.script << ": " << outcome.error().text();
        EXPECT_EQ(json::Value::parse(to_string(ctx, *outcome).value()), json::Value::parse(c.expected)) << c.script;
    }
}

// The runtime's own scripts get the class a context made, whatever app code did to its global.
TEST_F(WebGlobalsTest, RuntimeGlobalAnswersTheRuntimesOwnClass)
{
    // Three kinds of interference, all made before the classes are first used: an assigned
    // replacement, a fixed non-configurable value and a deletion.
    eval("globalThis.AppController = class { constructor() { this.signal = 'app'; } }; AbortController = AppController;"
         "Object.defineProperty(globalThis, 'DOMException', { value: 'fixed', configurable: false }); delete globalThis.Event;");
    // test is the source of a JavaScript function that receives the class the runtime got and
    // returns whether it is the right one. A failed ASSERT in here leaves just this lambda, so the
    // remaining checks still run.
    auto check = [&](char const* name, char const* test) {
        auto value = runtime_global(*m_context, name);
        ASSERT_TRUE(value) << name << ": " << value.error().text();
        auto function = evaluate(ctx(), test);
        ASSERT_TRUE(function);
        JSValueRef argument = *value;
        auto outcome = call_function(ctx(), *function, nullptr, std::span<JSValueRef const>(&argument, 1));
        ASSERT_TRUE(outcome) << name << ": " << outcome.error().text();
        EXPECT_TRUE(JSValueToBoolean(ctx(), *outcome)) << name;
    };
    // Besides differing from the app's class, the result must belong to the same family as the
    // context's other classes: its signal is an instance of the global AbortSignal. The next two
    // checks use subclasses in the same way.
    check("AbortController", "(C) => C !== AppController && new C().signal instanceof AbortSignal");
    check("DOMException", "(C) => typeof C === 'function' && new QuotaExceededError('q') instanceof C");
    check("Event", "(C) => typeof C === 'function' && !('Event' in globalThis) && new CustomEvent('x') instanceof C");
    // A name that is not found gives a successful result holding undefined, not an error.
    check("fetch", "(value) => value === undefined");
    // The lookups above must not put the runtime's classes back into the globals: the app still
    // sees its own values.
    EXPECT_EQ(eval("[AbortController === AppController, DOMException]"), json::Value::parse(R"([true, "fixed"])"));
}

// Event times count from the context's creation, not from the classes' first use; a context
// made ahead of its script counts them from the moment it was readied for that script.
TEST_F(WebGlobalsTest, EventTimesCountFromTheContextsCreation)
{
    // The fixture's context already exists, and Event is first used after this sleep. Counting
    // from first use would give a stamp near 0; counting from creation gives about 60, and the
    // limit of 50 leaves room for rounding.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(eval("new Event('x').timeStamp >= 50"), json::Value(true));

    auto ahead = m_runtime->create_context({ .name = "ahead" });
    ASSERT_TRUE(ahead);
    // This wait falls between creation and restart_as, so it must not show up in the stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Taken just before restart_as, so that since, measured after the stamp was made, is an upper
    // bound for it. Had the origin stayed at creation, the stamp would be about 60 ms larger and
    // exceed that bound.
    auto const readied = std::chrono::steady_clock::now();
    (*ahead)->restart_as("readied");
    EXPECT_EQ((*ahead)->name(), "readied");
    ASSERT_TRUE((*ahead)->evaluate("globalThis.stamp = new Event('x').timeStamp"));
    auto const since = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - readied).count();
    // The stamp is read from the global object of the ahead context, because the fixture's eval
    // runs in a different one.
    auto stamp = get_property(global_context(**ahead), JSContextGetGlobalObject(global_context(**ahead)), "stamp");
    ASSERT_TRUE(stamp);
    // Date.now() counts whole milliseconds.
    EXPECT_LE(JSValueToNumber(global_context(**ahead), *stamp, nullptr), since + 1);
    (*ahead)->shutdown();
}

}
}
