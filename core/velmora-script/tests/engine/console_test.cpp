/*
 * Runs small scripts through the fixture's context and checks the log records that the script
 * console writes. Two helpers carry most cases: one subscribes to the log manager, evaluates the
 * source and drains what arrived, and the other reduces that to a single message. The console
 * trace set on the context persists between evaluations and decides the tag and app id of later
 * records. The rejection test does these steps by hand because it must also run the event loop
 * before draining.
 */
#include "script_fixture.h"

namespace velmora::script::testing {
namespace {

class ConsoleTest : public ScriptTest {
protected:
    // The console records written while the source runs.
    std::vector<log::LogMessage> records_of(std::string_view source)
    {
        // Subscribe before evaluating, so that records written while the script runs reach this
        // receiver.
        auto receiver = log_manager().subscribe();
        auto result = m_context->evaluate(source);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. A failing script marks the test failed, and the records drained so far are still
        // returned.
        EXPECT_TRUE(result) << (result ? "" : result.error().text());
        return drain(receiver);
    }
    std::string message_of(std::string_view source)
    {
        auto records = records_of(source);
        // Any count other than one becomes text such as "<0 records>", so a comparison in the
        // caller fails and prints how many records there were.
        if (records.size() == 1)
            return records[0].message;
        return std::string("<").append(std::to_string(records.size())).append(" records>");
    }
};

TEST_F(ConsoleTest, AppLogicRecordsCarryTheAppAndTheLogicTag)
{
    m_context->set_console_trace("com.example.app", "appservice");
    struct Case {
        std::string_view method;
        log::LogLevel level;
    };
    Case const cases[] = {
        { "log", log::LogLevel::Info },
        { "info", log::LogLevel::Info },
        { "warn", log::LogLevel::Warn },
        { "error", log::LogLevel::Error },
        { "debug", log::LogLevel::Debug },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method);
        auto records = records_of("console." + std::string(c.method) + "('hello')");
        // The size is asserted before indexing; a failure leaves the whole test, so later methods
        // are not tried.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].message, "hello");
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_EQ(records[0].tag, log::LogTag::NYLogic);
        EXPECT_EQ(records[0].appid, "com.example.app");
        EXPECT_EQ(records[0].target, std::nullopt);
    }
}

TEST_F(ConsoleTest, OtherScopesAndNoTraceWriteAsNative)
{
    auto untraced = records_of("console.log('x')");
    ASSERT_EQ(untraced.size(), 1u);
    EXPECT_EQ(untraced[0].tag, log::LogTag::Native);
    EXPECT_EQ(untraced[0].appid, std::nullopt);

    // The scope picks the tag while the app id is kept regardless: "plugin" records are tagged
    // Native yet still carry "app".
    m_context->set_console_trace("app", "plugin");
    auto scoped = records_of("console.log('x')");
    ASSERT_EQ(scoped.size(), 1u);
    EXPECT_EQ(scoped[0].tag, log::LogTag::Native);
    EXPECT_EQ(scoped[0].appid, "app");

    // The appservice trace is set first so that clearing has something to undo; were it still
    // active, the tag would be NYLogic.
    m_context->set_console_trace("app", "appservice");
    m_context->clear_console_trace();
    EXPECT_EQ(records_of("console.log('x')")[0].tag, log::LogTag::Native);
}

TEST_F(ConsoleTest, FormatsArgumentsLikeABrowserConsole)
{
    struct Case {
        std::string_view args;
        std::string_view text;
    };
    // Strings print bare at the top level and quoted inside containers. Placeholders convert their
    // argument, so %d turns 42.9 into 42; %c swallows its argument and prints nothing; a %s with
    // no argument left stays literal; spare arguments follow after a space. Nesting stops after
    // three levels, which is why the object under c prints as [Object].
    Case const cases[] = {
        { "'a', 'b', 1", "a b 1" },
        { "{ a: 1, 'b-c': 'x', n: null, u: undefined }", R"({a: 1, "b-c": "x", n: null, u: undefined})" },
        { "[1, 'two', [3]]", R"([1, "two", [3]])" },
        { "'%s is %d years and %i, %f', 'Bob', 42.9, '7', '1.5'", "Bob is 42 years and 7, 1.5" },
        { "'%o and %O', { k: [1] }, 'str'", R"({k: [1]} and "str")" },
        { "'%c styled', 'color: red'", " styled" },
        { "'100%% sure %s'", "100% sure %s" },
        { "'%s', { a: 1 }, 'extra'", "{a: 1} extra" },
        { "(() => { const o = { name: 'o' }; o.self = o; return o })()", R"({name: "o", self: [Circular]})" },
        { "function named() {}, () => {}", "[Function: named] [Function (anonymous)]" },
        { "-0, 10n, Symbol('s'), true", "-0 10n Symbol(s) true" },
        { "new Map([[1, 'a']]), new Set([2])", R"(Map(1) {1 => "a"} Set(1) {2})" },
        { "{ a: { b: { c: { d: 1 } } } }", "{a: {b: {c: [Object]}}}" },
        { "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args);
        // The empty case runs console.log(), which must still write one record with an empty
        // message; writing none would yield "<0 records>".
        EXPECT_EQ(message_of("console.log(" + std::string(c.args) + ")"), c.text);
    }
}

TEST_F(ConsoleTest, ErrorsShowNameMessageAndStack)
{
    auto const text = message_of("function thrower() { return new RangeError('too far') } console.error(thrower())");
    // rfind with position 0 can match only at the start of the text, so this is a prefix test that
    // ignores the stack lines after it.
    EXPECT_EQ(text.rfind("RangeError: too far\n", 0), 0u) << text;
    // The function name is not part of the error message, so finding it shows that the stack was
    // printed.
    EXPECT_NE(text.find("thrower"), std::string::npos) << text;
}

TEST_F(ConsoleTest, TraceAndAssert)
{
    auto const trace = message_of("function where() { console.trace('here', 1) } where()");
    EXPECT_EQ(trace.rfind("Trace: here 1\n", 0), 0u) << trace;
    EXPECT_NE(trace.find("where"), std::string::npos) << trace;

    EXPECT_EQ(records_of("console.assert(true, 'fine')").size(), 0u);
    // The condition is dropped from the output and the remaining arguments go through the usual
    // formatting, so %s becomes "broken" behind the prefix.
    auto failed = records_of("console.assert(1 > 2, 'math is %s', 'broken')");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message, "Assertion failed: math is broken");
    EXPECT_EQ(failed[0].level, log::LogLevel::Error);
}

TEST_F(ConsoleTest, UnhandledRejectionIsReported)
{
    auto receiver = log_manager().subscribe();
    // Creating a rejected promise throws nothing, so the evaluation itself succeeds. The receiver
    // stays subscribed while the loop runs, and draining afterwards catches a report made at
    // either stage.
    ASSERT_TRUE(m_context->evaluate("Promise.reject(new Error('nobody listens'))"));
    m_runtime->loop().run_until_idle();
    auto records = drain(receiver);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message.rfind("Uncaught (in promise) Error: nobody listens", 0), 0u) << records[0].message;
}

}
}
