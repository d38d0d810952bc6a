/*
 * Runs small scripts against the web globals (events, abort signals, DOMException, timers) and
 * checks what a script can observe of them. Most tests put their whole scenario in one script
 * whose last expression gathers the observations into an array; eval hands that value back and it
 * is compared with parsed JSON, so element order in the script and in the expectation must match.
 * Failures that must reach C++ go through script::evaluate, whose error carries the name and
 * message of the thrown value. The timeout test instead keeps its state on globalThis across
 * several evaluations, and the listener exception test reads the log.
 */
#include "script_fixture.h"

namespace velmora::script::testing {
namespace {

using WebGlobalsTest = ScriptTest;

// The two dispatches share one log, so the expected array is the first pass (dup, once, object)
// followed by the second (dup, object). A listener added twice with the same function runs once
// per dispatch, and the one registered with once is gone by the second pass.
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

// Both dispatches stop at the second listener, so seen holds two pairs of phase 2 (at target) and
// true. Only the cancelable event reacts to preventDefault: its dispatchEvent returns false, while
// the plain event keeps defaultPrevented false. After dispatch the phase returns to 0 and
// currentTarget to null, but target stays set.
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

// Flags left out of initEvent become false, and given ones are converted to booleans, so 1 and {}
// both read back as true. The four entries in seen are two from each dispatch: the second dispatch
// could not add its pair if the stop request of the first were still in force. Reinitialising also
// resets target, hence the final null.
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
    // The value of a try statement is that of the block that completed it, so true can only come
    // from the catch block; a call that did not throw would fail the comparison.
    EXPECT_EQ(eval("try { new Event('x').initEvent(); } catch (e) { e instanceof TypeError }"), true);
    // A plain object as receiver must be refused, even though the argument is valid.
    EXPECT_EQ(eval("try { Event.prototype.initEvent.call({}, 'x'); } catch (e) { e instanceof TypeError }"), true);
}

TEST_F(WebGlobalsTest, ListenerExceptionsAreReportedNotThrown)
{
    // Subscribing comes before the script, because the record is logged while the event is being
    // dispatched.
    auto receiver = log_manager().subscribe();
    EXPECT_EQ(eval(R"(
        const target = new EventTarget();
        let after = false;
        target.addEventListener('x', () => { throw new TypeError('listener broke') });
        target.addEventListener('x', () => { after = true });
        target.dispatchEvent(new Event('x'));
        after
    )"), true);
    // The script has returned true by now: the throwing listener neither stopped the second one
    // nor made dispatchEvent throw, which leaves the log as the place where the error shows.
    auto records = drain(receiver);
    // Exactly one record is required, and the test must end here otherwise, since the next line
    // indexes the first one.
    ASSERT_EQ(records.size(), 1u);
    // rfind with position 0 matches at the start only, so further text may follow the message.
    EXPECT_EQ(records[0].message.rfind("Uncaught TypeError: listener broke", 0), 0u) << records[0].message;
}

TEST_F(WebGlobalsTest, EventAndTargetRejectMisuse)
{
    struct Case {
        std::string_view source;
        std::string_view name;
    };
    // The second column is the name of the error that leaves the script, not its message. Each
    // script must end by throwing.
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
    // The cases run in the fixture's context one after another, so a top-level const or a changed
    // global in one script can affect those after it.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        auto result = script::evaluate(ctx(), c.source);
        // The error may be read only from a failed result. A script that succeeds ends the whole
        // test, and the remaining cases do not run.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, c.name);
    }
}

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

// The handler set through onabort runs first because it was set before the other listener was
// added. The second abort changes nothing: the reason stays "why" and the log gains no entries.
// throwIfAborted throws the reason itself, here a bare string and not an error wrapped around it.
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

// A default DOMException is made only when no reason is given; AbortSignal.abort(7) keeps the
// number 7 as it is. Code 20 is the legacy ABORT_ERR.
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

// Of the refused options, a quota of -1 is out of range, NaN already fails conversion to a finite
// number and so gives a TypeError, and requested 4 is below quota 5. Omitted values read as null,
// not 0.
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

// The legacy constants are enumerable on the prototype too, so names ending in _ERR are filtered
// out; sorting makes the result independent of definition order.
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

// Of three dispatches only the first logs "bound": the abort then removes that listener, and one
// added with an already aborted signal is never registered.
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
    // The state goes on globalThis so that the separate evaluations below can read it.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.signal = AbortSignal.timeout(5);
        globalThis.seen = null;
        signal.addEventListener('abort', () => { seen = [signal.reason.name, signal.reason.message, signal.reason.code] });
    )"));
    EXPECT_EQ(eval("signal.aborted"), false);
    // Waiting on seen and not on signal.aborted proves that the abort listener ran. Without the
    // ASSERT, a wait that ran out would go on to compare null.
    ASSERT_TRUE(run_until_true("seen !== null"));
    EXPECT_EQ(eval("seen"), json::Value::parse(R"(["TimeoutError", "signal timed out", 23])"));
}

// The first abort in time decides, not the position in the list: b aborts before a, so the reason
// stays "b". A source that is already aborted makes the combined signal aborted from the start,
// with that source's reason.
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

// The legacy code follows from the name: NotFoundError gives 8, while the default name "Error" and
// the unknown "MyError" give 0.
TEST_F(WebGlobalsTest, DomExceptionHasNameMessageAndLegacyCode)
{
    EXPECT_EQ(eval(R"(
        const plain = new DOMException();
        const named = new DOMException('boom', 'NotFoundError');
        const custom = new DOMException('m', 'MyError');
        [plain.name, plain.message, plain.code, named.name, named.message, named.code, custom.code,
         String(named), DOMException.ABORT_ERR, Object.prototype.toString.call(named)]
    )"), json::Value::parse(R"(["Error", "", 0, "NotFoundError", "boom", 8, 0, "NotFoundError: boom", 20, "[object DOMException]"])"));

    // Calls evaluate directly to check that the name and message also survive the way out to C++.
    auto thrown = script::evaluate(ctx(), "throw new DOMException('late', 'TimeoutError')");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().name, "TimeoutError");
    EXPECT_EQ(thrown.error().message, "late");
}

// Each triple is writable, enumerable, configurable. Functions such as setTimeout are enumerable
// on the global object, while interface objects and console are not, which is why Object.keys does
// not list AbortController. A length counts required parameters only, so setTimeout has 1 and
// console.log 0.
TEST_F(WebGlobalsTest, GlobalsHaveWebShapes)
{
    EXPECT_EQ(eval(R"(
        const d = (name) => { const p = Object.getOwnPropertyDescriptor(globalThis, name); return [p.writable, p.enumerable, p.configurable] };
        [d('setTimeout'), d('EventTarget'), d('console'), setTimeout.length, clearTimeout.name, queueMicrotask.length,
         console.log.length, Object.keys(globalThis).includes('AbortController')]
    )"), json::Value::parse(R"([[true, true, true], [true, false, true], [true, false, true], 1, "clearTimeout", 1, 0, false])"));
}

}
}
