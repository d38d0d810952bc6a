/*
 * Runs scripts against the native task operations: building a task object from an iterator, a
 * result promise and a list of method names, and tying an abort signal to a task's `cancel`. SetUp
 * installs the two native globals and then a script prelude with a fake operation and a signal
 * that counts its listeners. The tests chain these: `operation()` gives the parts, `makeTask`
 * joins them, `bindSignal` watches the signal. The global `cancels` is shared by the scripts of
 * one test, so a later expectation includes the cancellations of earlier scripts. Work that
 * finishes in promise reactions is waited for with `run_until_true`.
 */
#include "logic_fixture.h"

#include <velmora/logic/call/task_object.h>

namespace velmora::logic::testing {
namespace {

// Scripts build tasks through two test globals that call the native operations the way a
// script API does: `makeTask(iterator, result, methods)` and `bindSignal(signal, task)`.
class TaskObjects : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        JSObjectRef global = JSContextGetGlobalObject(ctx());
        ASSERT_TRUE(script::define_function(ctx(), global, "makeTask", 3, [](script::CallArgs const& call) -> std::expected<JSValueRef, script::ScriptError> {
            auto names = script::to_json(call.ctx, call.arg(2));
            if (!names)
                return std::unexpected(names.error());
            // The views passed to `create_task` point into these strings, so `owned` has to stay
            // alive, and unchanged, until that call has returned.
            std::vector<std::string> owned = names->get<std::vector<std::string>>();
            std::vector<std::string_view> methods(owned.begin(), owned.end());
            auto task = task_object::create_task(
                call.ctx, JSValueToObject(call.ctx, call.arg(0), nullptr), call.arg(1), methods);
            if (!task)
                return std::unexpected(task.error());
            return *task;
        }));
        ASSERT_TRUE(script::define_function(ctx(), global, "bindSignal", 2, [](script::CallArgs const& call) -> std::expected<JSValueRef, script::ScriptError> {
            // Validation runs first and its error ends the call, so a value of the wrong shape
            // never reaches `bind_abort_signal` and no listener is added for it.
            if (auto valid = task_object::validate_abort_signal(call.ctx, call.arg(0)); !valid)
                return std::unexpected(valid.error());
            if (auto bound = task_object::bind_abort_signal(call.ctx, call.arg(0), JSValueToObject(call.ctx, call.arg(1), nullptr)); !bound)
                return std::unexpected(bound.error());
            return JSValueMakeUndefined(call.ctx);
        }));
        // A download-like operation: three progress events, a result the test settles, and a
        // signal whose listeners are counted.
        ASSERT_TRUE(m_context->evaluate(R"(
            globalThis.cancels = 0;
            globalThis.operation = () => {
                let settle;
                const result = new Promise((resolve, reject) => settle = { resolve, reject });
                let n = 0;
                const iterator = {
                    next: async () => n < 3 ? { value: ++n, done: false } : { value: undefined, done: true },
                    return: async () => ({ value: undefined, done: true }),
                    pause() {}, resume() {},
                    cancel() { cancels++; return Promise.reject(new Error("already finished")); },
                };
                return { iterator, result, settle };
            };
            globalThis.CountingSignal = class extends EventTarget {
                constructor(aborted) { super(); this.aborted = aborted; this.listeners = 0; }
                addEventListener(type, fn, options) { this.listeners++; this.options = options; super.addEventListener(type, fn, options); }
                removeEventListener(type, fn) { this.listeners--; super.removeEventListener(type, fn); }
            };
        )"));
    }
};

// The expected key lists check order as well as presence: `result` first, then the methods as they
// were listed, then `progress`. The iterator keeps just `next` and `return`, so the three control
// methods were moved, not copied. `progress` exposes one symbol key and no string keys, so a
// script can loop over it but finds no `next` to call. An empty method list still gives a task
// with `result` and `progress`.
TEST_F(TaskObjects, ControlMethodsMoveFromTheIteratorOntoTheTaskInOrder)
{
    EXPECT_EQ(eval(R"(
        const op = operation();
        const task = makeTask(op.iterator, op.result, ["pause", "resume", "cancel"]);
        const update = makeTask(operation().iterator, Promise.resolve(1), []);
        [Object.keys(task), Object.keys(op.iterator), task.result === op.result,
         Object.getOwnPropertySymbols(task.progress).length === 1 && Object.keys(task.progress).length === 0,
         Object.keys(update)]
    )"),
        json::Value::parse(R"([["result", "pause", "resume", "cancel", "progress"], ["next", "return"], true, true,
            ["result", "progress"]])"));
    // The fake iterator has no `stop`, so naming it makes the creation fail with a TypeError
    // instead of giving a task that lacks the method.
    EXPECT_EQ(eval(R"(try { makeTask(operation().iterator, null, ["stop"]); "built" } catch (e) { e.name })"), "TypeError");
}

// The three loops run one after another in a single async function. Each `operation()` has its own
// counter, so the first loop pushes 1, 2, 3 and the second, over another task, 10, 20, 30, which
// shows that the one-reader rule is kept per task. The third loop returns to the first task, whose
// progress has already ended, and must throw rather than finish quietly with no values.
TEST_F(TaskObjects, ProgressHasOneReaderEvenAfterTheFirstLoopEnds)
{
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.seen = [];
        globalThis.second = null;
        const task = makeTask(operation().iterator, Promise.resolve(), ["cancel"]);
        const other = makeTask(operation().iterator, Promise.resolve(), ["cancel"]);
        (async () => {
            for await (const p of task.progress) seen.push(p);
            for await (const p of other.progress) seen.push(p * 10);
            try { for await (const p of task.progress) seen.push(p); } catch (e) { second = [e.code, e.message, "data" in e]; }
        })();
    )"));
    // `second` is set in the last step of the async function, so once it is non-null `seen` is
    // complete and can be compared.
    ASSERT_TRUE(run_until_true("second !== null"));
    EXPECT_EQ(eval("seen"), json::Value::parse("[1, 2, 3, 10, 20, 30]"));
    EXPECT_EQ(eval("second"), json::Value::parse(R"(["E_INVALID_STATE",
        "Task progress has one consumer; create a single observer and share its state", false])"));
}

// A signal is judged by its shape, not its class: `CountingSignal` is a plain EventTarget with a
// boolean `aborted` and both listener methods, and it passes. The refused objects each miss one
// part: no `removeEventListener`, a string for `aborted`, a number for `addEventListener`.
// `undefined` stands for no signal and binds without error.
TEST_F(TaskObjects, OnlyAbortSignalShapesAreAccepted)
{
    struct Case {
        std::string_view signal;
        bool valid;
    };
    for (auto const& c : { Case { "undefined", true }, Case { "new AbortController().signal", true },
             Case { "new CountingSignal(false)", true },
             Case { "({ aborted: true, addEventListener() {} })", false },
             Case { R"(({ aborted: "yes", addEventListener() {}, removeEventListener() {} }))", false },
             Case { "({ aborted: false, addEventListener: 1, removeEventListener() {} })", false },
             Case { "42", false } }) {
        SCOPED_TRACE(c.signal);
        auto outcome = eval(fmt::format(R"(
            try {{ const op = operation(); bindSignal({}, makeTask(op.iterator, op.result, ["cancel"])); "ok" }}
            catch (e) {{ [e.code, e.message, "data" in e] }})", c.signal));
        EXPECT_EQ(outcome, c.valid ? json::Value("ok") : json::Value::parse(R"(["E_INVALID_ARG", "signal must be an AbortSignal", false])"));
    }
}

// The fake `cancel` returns a rejected promise, yet the binding succeeds, so that rejection must
// not surface as its error. In the second script `failing` throws before anything is counted and
// `quiet` adds one, which takes `cancels` from the 1 left by the first script to 2.
TEST_F(TaskObjects, AnAlreadyAbortedSignalCancelsDuringTheBindingAndRegistersNothing)
{
    EXPECT_EQ(eval(R"(
        const op = operation();
        const signal = new CountingSignal(true);
        bindSignal(signal, makeTask(op.iterator, op.result, ["cancel"]));
        [cancels, signal.listeners]
    )"),
        json::Value::parse("[1, 0]"));
    // A cancellation that throws at once is the binding's failure; one that answers without a
    // promise has still cancelled.
    EXPECT_EQ(eval(R"(
        const failing = { next() {}, return() {}, cancel() { throw new RangeError("cannot cancel now"); } };
        let outcome;
        try { bindSignal(AbortSignal.abort(), makeTask(failing, Promise.resolve(), ["cancel"])); outcome = "bound"; }
        catch (e) { outcome = [e.name, e.message]; }
        const quiet = { next() {}, return() {}, cancel() { cancels++; } };
        bindSignal(AbortSignal.abort(), makeTask(quiet, Promise.resolve(), ["cancel"]));
        [outcome, cancels]
    )"),
        json::Value::parse(R"([["RangeError", "cannot cancel now"], 2])"));
}

// `aborted` is set by hand because `CountingSignal` does not change it when an event is
// dispatched. The second abort event must leave `cancels` at 1. The second operation is never
// aborted: its result is resolved, and that alone has to take the listener off.
TEST_F(TaskObjects, ALaterAbortCancelsOnceAndTheListenerGoesWhenTheResultSettles)
{
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.first = operation();
        globalThis.firstSignal = new CountingSignal(false);
        bindSignal(firstSignal, makeTask(first.iterator, first.result, ["cancel"]));
        globalThis.afterBind = [firstSignal.listeners, firstSignal.options.once];
        firstSignal.aborted = true;
        firstSignal.dispatchEvent(new Event("abort"));
        firstSignal.dispatchEvent(new Event("abort"));
        globalThis.afterAborts = cancels;

        globalThis.second = operation();
        globalThis.secondSignal = new CountingSignal(false);
        bindSignal(secondSignal, makeTask(second.iterator, second.result, ["cancel"]));
        second.settle.resolve("done");
    )"));
    EXPECT_EQ(eval("[afterBind, afterAborts]"), json::Value::parse("[[1, true], 1]"));
    // The listener is removed in a reaction to the settled result, which runs after the script
    // above has returned, so the count is polled instead of read at once.
    ASSERT_TRUE(run_until_true("secondSignal.listeners === 0"));
    // An abort that comes after the result has settled must cancel nothing: `cancels` stays at the
    // 1 from the first operation.
    EXPECT_EQ(eval(R"(secondSignal.dispatchEvent(new Event("abort")); cancels)"), 1);
}

}
}
