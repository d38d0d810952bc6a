/*
 * Runs the script timer functions in the fixture's context while the test turns the native loop
 * that fires them. Where something must not happen, the loop runs on for 20 ms with a condition
 * that never holds, giving a stray callback time to show itself.
 */
#include "script_fixture.h"

namespace velmora::script::testing {
namespace {

using TimersTest = ScriptTest;

TEST_F(TimersTest, TimeoutsFireByDelayThenCallOrderWithTheirArguments)
{
    // The 20 ms timer is set first and must fire last, with 'x' and 'y' passed on to give
    // "late:xy". A missing delay counts as 0, and a string is run as code.
    ASSERT_TRUE(m_context->evaluate(R"JS(
        globalThis.log = [];
        setTimeout((a, b) => log.push('late:' + a + b), 20, 'x', 'y');
        setTimeout(() => log.push('first'), 0);
        setTimeout(() => log.push('second'));
        setTimeout("log.push('from text')", 1);
    )JS"));
    ASSERT_TRUE(run_until_true("log.length === 4"));
    EXPECT_EQ(eval("log"), json::Value::parse(R"(["first", "second", "from text", "late:xy"])"));
}

TEST_F(TimersTest, IdsArePositiveAndDistinctAndClearCancels)
{
    // Clearing an unknown id, or none, must do nothing; an exception there would keep the script
    // from reaching its final array.
    EXPECT_EQ(eval(R"(
        globalThis.fired = [];
        const a = setTimeout(() => fired.push('a'), 0);
        const b = setInterval(() => fired.push('b'), 0);
        const c = setTimeout(() => fired.push('c'), 0);
        clearTimeout(a);
        clearInterval(b);
        clearTimeout(12345);
        clearTimeout();
        [a > 0, b > 0, a !== b && b !== c, Number.isInteger(c)]
    )"), json::Value::parse("[true, true, true, true]"));
    ASSERT_TRUE(run_until_true("fired.length === 1"));
    m_runtime->loop().run_for([] { return false; }, 20ms);
    EXPECT_EQ(eval("fired"), json::Value::parse(R"(["c"])"));
}

TEST_F(TimersTest, IntervalsRepeatUntilClearedFromTheirOwnCallback)
{
    // The count is raised before it is compared, so the third tick clears the interval from inside
    // its own callback, which must not re-arm afterwards.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.ticks = 0;
        const id = setInterval(() => { if (++ticks === 3) clearInterval(id); }, 1);
    )"));
    ASSERT_TRUE(run_until_true("ticks === 3"));
    m_runtime->loop().run_for([] { return false; }, 20ms);
    EXPECT_EQ(eval("ticks"), 3);
}

TEST_F(TimersTest, ThrowingCallbackIsReportedAndLaterTimersStillRun)
{
    // Subscribed before the timers are set, so the error's record cannot be missed.
    auto receiver = log_manager().subscribe();
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.after = false;
        setTimeout(() => { throw new Error('timer failed') }, 0);
        setTimeout(() => { after = true }, 1);
    )"));
    ASSERT_TRUE(run_until_true("after"));
    auto records = drain(receiver);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].level, log::LogLevel::Error);
    EXPECT_EQ(records[0].message.rfind("Uncaught Error: timer failed", 0), 0u) << records[0].message;
}

TEST_F(TimersTest, ShutdownCancelsEveryPendingTimer)
{
    int hits = 0;
    ASSERT_TRUE(define_function(ctx(), JSContextGetGlobalObject(ctx()), "hit", 0,
        [&hits](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            ++hits;
            return JSValueMakeUndefined(call.ctx);
        }));
    // Both timers have no delay, but the loop has not turned yet, so neither has fired when the
    // shutdown comes.
    ASSERT_TRUE(m_context->evaluate("setTimeout(hit, 0); setInterval(hit, 0);"));
    m_context->shutdown();
    m_runtime->loop().run_for([] { return false; }, 20ms);
    EXPECT_EQ(hits, 0);
}

}
}
