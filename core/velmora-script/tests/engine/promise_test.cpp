/*
 * Checks where native code and script promises meet: a Deferred settles a promise that script
 * waits on, await_value passes a promise's outcome to a native callback, and evaluate_async does
 * that for a whole script. The Deferred tests install work(), call it from script to fill the
 * slot, then settle or drop the Deferred and turn the runtime's loop. Outcomes are kept in script
 * globals or native vectors, which are read once the loop has turned.
 */
#include "script_fixture.h"

#include <thread>

namespace velmora::script::testing {
namespace {

using PromiseTest = ScriptTest;

// Defines `work()`, which returns a pending promise and hands its settler to the test.
void define_work(JSContextRef ctx, std::optional<Deferred>& slot)
{
    // The function keeps a reference to the slot, so the slot must outlive every call of work().
    ASSERT_TRUE(define_function(ctx, global(ctx), "work", 0, [&slot](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto made = Deferred::create(call.ctx);
        if (!made)
            return std::unexpected(made.error());
        // Script gets the promise and the slot its settler. A second call would destroy the
        // Deferred already there, and dropping an unsettled one rejects its promise, so each test
        // calls work() once.
        slot.emplace(std::move(made->second));
        return made->first;
    }));
}

TEST_F(PromiseTest, DeferredSettledFromAnotherThreadResolvesOnTheOwningThread)
{
    std::optional<Deferred> deferred;
    define_work(ctx(), deferred);
    ASSERT_TRUE(m_context->evaluate("globalThis.result = null; work().then(v => result = v)"));
    ASSERT_TRUE(deferred);
    std::thread worker([d = std::move(*deferred)]() mutable { d.resolve_json(json::Value::parse(R"({"ok": [1, 2]})")); });
    worker.join();
    // The optional still holds the moved-from Deferred; destroying it must not reject the promise
    // the worker has settled.
    deferred.reset();
    EXPECT_EQ(eval("result"), json::Value(nullptr)); // nothing runs until the loop turns
    ASSERT_TRUE(run_until_true("result !== null"));
    EXPECT_EQ(eval("result"), json::Value::parse(R"({"ok": [1, 2]})"));
}

TEST_F(PromiseTest, DeferredRejectsWithTheScriptErrorAndSettlesOnce)
{
    std::optional<Deferred> deferred;
    define_work(ctx(), deferred);
    ASSERT_TRUE(m_context->evaluate("globalThis.outcome = null; work().then(v => outcome = ['ok', v], e => outcome = [e.code, e.message])"));
    deferred->reject(ScriptError::with_code("E_ABORT", "User cancelled"));
    // The first settlement wins. Were this one to count, the outcome would be ["ok", 1].
    deferred->resolve_json(1);
    ASSERT_TRUE(run_until_true("outcome !== null"));
    EXPECT_EQ(eval("outcome"), json::Value::parse(R"(["E_ABORT", "User cancelled"])"));
}

TEST_F(PromiseTest, DroppedDeferredRejectsSoScriptsNeverWaitForever)
{
    std::optional<Deferred> deferred;
    define_work(ctx(), deferred);
    ASSERT_TRUE(m_context->evaluate("globalThis.outcome = null; work().catch(e => outcome = e.message)"));
    // Destroying the unsettled Deferred is what rejects the promise; nothing else here settles it.
    deferred.reset();
    ASSERT_TRUE(run_until_true("outcome !== null"));
    EXPECT_EQ(eval("outcome"), "native operation was dropped before it settled");
}

TEST_F(PromiseTest, DeferredAfterShutdownSettlesNothing)
{
    std::optional<Deferred> deferred;
    define_work(ctx(), deferred);
    ASSERT_TRUE(m_context->evaluate("work()"));
    m_context->shutdown();
    deferred->resolve_json(1); // must not touch the closed context
    deferred.reset();
    // Turns the loop so that anything the late settlement had queued would run now, against the
    // closed context.
    m_runtime->loop().run_until_idle();
    // After shutdown no new promise can be made either, and create reports that as an error.
    EXPECT_FALSE(Deferred::create(ctx()));
}

TEST_F(PromiseTest, AwaitValueSeesFulfilmentRejectionAndPlainValues)
{
    std::vector<std::string> seen;
    auto record = [&](JSContextRef ctx, std::expected<JSValueRef, ScriptError> outcome) {
        // The value is dumped as JSON, so a string keeps its quotes: 'plain' is recorded as ok
        // "plain", while 7 is recorded as ok 7.
        if (outcome)
            seen.push_back("ok " + to_json(ctx, *outcome)->dump());
        else
            seen.push_back("error " + outcome.error().text());
    };
    auto resolved = script::evaluate(ctx(), "Promise.resolve(7)");
    auto rejected = script::evaluate(ctx(), "Promise.reject(new RangeError('late'))");
    auto plain = script::evaluate(ctx(), "'plain'");
    ASSERT_TRUE(resolved && rejected && plain);
    await_value(ctx(), *resolved, record);
    await_value(ctx(), *rejected, record);
    await_value(ctx(), *plain, record);
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return seen.size() == 3; }, 5s));
    EXPECT_EQ(seen, (std::vector<std::string> { "ok 7", "error RangeError: late", "ok \"plain\"" }));
}

TEST_F(PromiseTest, ShutdownDropsWaitingCallbacksUncalled)
{
    auto witness = std::make_shared<int>(0);
    bool called = false;
    // The executor never settles this promise, so only the shutdown can release the callback.
    auto pending = script::evaluate(ctx(), "new Promise(() => {})");
    ASSERT_TRUE(pending);
    await_value(ctx(), *pending, [&called, witness](JSContextRef, std::expected<JSValueRef, ScriptError>) { called = true; });
    // One reference is the test's own and one belongs to the waiting callback; the count falls to
    // 1 when shutdown destroys that callback.
    EXPECT_EQ(witness.use_count(), 2);
    m_context->shutdown();
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_FALSE(called);
}

TEST_F(PromiseTest, EvaluateAsyncSettlesPromisesAndReportsRejections)
{
    std::vector<std::string> seen;
    auto record = [&](std::expected<json::Value, ScriptError> outcome) {
        seen.push_back(outcome ? "ok " + outcome->dump() : "error " + outcome.error().text());
    };
    m_context->evaluate_async("1 + 1", "", record);
    // Started second but held back by a 5 ms timer, so it reports last: the outcomes arrive from
    // calls one, three, four and two.
    m_context->evaluate_async("(async () => { await new Promise(r => setTimeout(r, 5)); return { v: 'late' } })()", "", record);
    m_context->evaluate_async("(async () => { throw new TypeError('nope') })()", "", record);
    // A return outside a function does not parse; the callback must still be called, with the
    // syntax error.
    m_context->evaluate_async("return 5;", "", record);
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return seen.size() == 4; }, 5s));
    EXPECT_EQ(seen[0], "ok 2");
    EXPECT_EQ(seen[1], "error TypeError: nope"); // settles before the one waiting on a timer
    // Searching backwards from position 0 matches only at the start, so this tests the prefix and
    // leaves the engine's wording open.
    EXPECT_EQ(seen[2].rfind("error SyntaxError", 0), 0u) << seen[2];
    EXPECT_EQ(seen[3], R"(ok {"v":"late"})");
}

// The engine runs its microtask queue when the outermost call from native code returns: after
// each evaluation, each timer callback and each settlement from native code. Nothing else has
// to drain it.
TEST_F(PromiseTest, MicrotasksRunWhenTheOutermostEngineCallReturns)
{
    // The join is computed while the script is still running, before either microtask, so it sees
    // only "sync". The next evaluation finds both, in the order they were queued.
    EXPECT_EQ(eval("globalThis.order = []; queueMicrotask(() => order.push('micro')); "
                   "Promise.resolve().then(() => order.push('then')); order.push('sync'); order.join()"),
        "sync");
    EXPECT_EQ(eval("order.join()"), "sync,micro,then");
    // The bad argument must throw at the call itself, or the catch would not see it.
    EXPECT_EQ(eval("try { queueMicrotask(1) } catch (e) { e.name }"), "TypeError");
}

}
}
