#include "workers/page_runtime_script_fixture.h"

#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/workers/value_conversion.h>

#include <optional>

namespace velmora::nyapp::testing {
namespace {

class ValueConversionTest : public LogicScriptTest {
protected:
    // The evaluation's JSON text, or the error in its debug form prefixed with "error: ".
    std::string evaluate(std::string_view snippet)
    {
        std::optional<std::string> outcome;
        eval_logic_script_inner(*m_context, snippet, [&](std::expected<std::string, NyAppError> result) {
            outcome = result ? *result : "error: " + result.error().debug_string();
        });
        EXPECT_TRUE(m_runtime->loop().run_for([&] { return outcome.has_value(); }, 5s));
        return outcome.value_or("no reply");
    }
};

TEST_F(ValueConversionTest, SnippetsEvaluateToJsonTextOrNyAppErrors)
{
    struct Case {
        std::string_view snippet, result;
    };
    Case const cases[] = {
        { "1 + 1", "2.0" },
        { "0.1", "0.1" },
        { "1e300", "1e300" },
        { "'say \"hi\"'", R"("say \"hi\"")" },
        { "true", "true" },
        { "undefined", "null" },
        { "null", "null" },
        { "Symbol('s')", "null" },
        { "(() => 1)", "null" },
        { "({a: [1, 2.5], b: 'x'})", R"({"a":[1,2.5],"b":"x"})" },
        { "Promise.resolve(7)", "7.0" },
        // Statements are retried as the body of an async function.
        { "return 5;", "5.0" },
        { "  const x = 2; return x * 3", "6.0" },
        { "await Promise.resolve(3)", "null" },
        { "1/0", "error: Runtime(\"eval returned invalid number\")" },
        { "throw 'boom'", "error: ScriptRuntime(\"boom\")" },
        { "Promise.reject(new RangeError('r'))", "error: ScriptRuntime(\"RangeError: r\")" },
        { "throw {message: 'm'}", "error: ScriptRuntime(\"Error: m\")" },
        { "throw {name: 'TypeError', message: 'x', code: 'E_INVALID_ARG', data: {a: 1}}",
            R"(error: ScriptRuntimeHost { code: "E_INVALID_ARG", message: "TypeError: x", data: Some({"a":1}) })" },
        { "throw {message: 'm', code: 42, data: null}", R"(error: ScriptRuntimeHost { code: "42", message: "Error: m", data: None })" },
        { "throw {message: 'm', code: undefined}", R"(error: ScriptRuntimeHost { code: "undefined", message: "Error: m", data: None })" },
        { "throw {code: 'E_X'}", "error: ScriptRuntime(\"JavaScript threw a value\")" },
        { "const o = {}; o.o = o; return o;", "error: ScriptRuntime(\"TypeError: JSON.stringify cannot serialize cyclic structures.\")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(evaluate(c.snippet), c.result);
    }
}

TEST_F(ValueConversionTest, SnippetsRunInAFreshFunctionScopeAtTheTopLevel)
{
    // Each snippet sees what a new top-level program would give it: the global `this`, no
    // `arguments`, the global `undefined`, and declarations that end with its evaluation.
    struct Case {
        std::string_view snippet, result;
    };
    Case const cases[] = {
        { "this === globalThis", "true" },
        { "typeof arguments", R"("undefined")" },
        { "typeof undefined", R"("undefined")" },
        { "[undefined === void 0, (() => undefined)()]", "[true,null]" },
        { "var own = 1; function fn() { return 2; } let lexical = 3; own + fn() + lexical", "6.0" },
        { "[typeof own, typeof fn, typeof lexical]", R"(["undefined","undefined","undefined"])" },
        // The same declarations again: nothing of the first evaluation is left to collide with.
        { "let lexical = 4; lexical", "4.0" },
        { "let lexical = 5; lexical", "5.0" },
        { "var kept = 1; globalThis.kept = kept + 1; kept", "1.0" },
        { "kept", "2.0" },
        { "eval('1 + 2')", "3.0" },
        { "new.target", "error: " },
        { "arguments", "error: ScriptRuntime(\"ReferenceError: Can't find variable: arguments\")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.snippet);
        auto const result = evaluate(c.snippet);
        if (c.result == "error: ")
            EXPECT_TRUE(result.starts_with("error: ScriptRuntime(\"SyntaxError: ")) << result;
        else
            EXPECT_EQ(result, c.result);
    }
}

TEST_F(ValueConversionTest, StringAnswersAreEscapedAsTheJsonWriterEscapesThem)
{
    // Long ASCII runs around each character JSON treats specially, so that both the plain
    // stretches and the characters between them are read; a lone surrogate reads as U+FFFD.
    std::string const run = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct Case {
        std::string snippet, text;
    };
    Case const cases[] = {
        { "'" + run + "'", run },
        { "'" + run + "\\u00e9" + run + "'", run + "\u00e9" + run },
        { "'" + run + "\\ud83d\\ude00'", run + "\U0001F600" },
        { "'" + run + "\\ud83d" + run + "'", run + "\uFFFD" + run },
        { "'\\ude00" + run + "'", "\uFFFD" + run },
        { "'" + run + "\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\\u0000" + run + "'",
            run + "\"\\\b\f\n\r\t\x01\x1f\x7f" + std::string(1, '\0') + run },
        { "'\\u2028x'", "\u2028x" },
        { "''", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(evaluate(c.snippet), json::Value(c.text).dump());
    }
}

TEST_F(ValueConversionTest, SnippetsThatAreNotUtf8AreRefusedByTheJsonWriter)
{
    auto const result = evaluate("'\xff'");
    EXPECT_TRUE(result.starts_with("error: Bridge(\"JSON Processing Error: [json.exception.type_error.316]")) << result;
}

TEST_F(ValueConversionTest, SyntaxErrorsThatDoNotLookLikeStatementsAreNotRetried)
{
    auto const result = evaluate("(1 + ");
    EXPECT_TRUE(result.starts_with("error: ScriptRuntime(\"SyntaxError: ")) << result;
    // Retried once: the second failure is the one reported.
    auto const retried = evaluate("return (;");
    EXPECT_TRUE(retried.starts_with("error: ScriptRuntime(\"SyntaxError: ")) << retried;
}

TEST_F(ValueConversionTest, EvaluationTasksAnswerUnlessAborted)
{
    std::vector<std::string> answers;
    for (std::string snippet : { "return 1;", "await new Promise((r) => setTimeout(() => { globalThis.__fired = true; r(); }, 5)); return 2;" }) {
        spawn_context_task(m_context, [&answers, snippet](std::shared_ptr<ContextTask> const& task) {
            evaluate_for_task(task, snippet, [&answers](auto result) { answers.push_back(result.value_or("error")); });
        });
    }
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return !answers.empty(); }, 5s));
    shutdown_context_tasks(*m_context);
    // The aborted evaluation still completes in the engine, but nobody is answered any more.
    ASSERT_TRUE(run_until_true("globalThis.__fired === true"));
    EXPECT_EQ(answers, std::vector<std::string> { "1.0" });
}

TEST_F(ValueConversionTest, JsonTextBecomesScriptValues)
{
    struct Case {
        std::string_view text;
        json::Value value;
    };
    Case const cases[] = {
        { "5", json::Value(5) },
        { R"({"a":[true,null,"x"]})", json::Value::parse(R"({"a":[true,null,"x"]})") },
        { "\"t\"", json::Value("t") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const value = json_text_to_js_value(ctx(), c.text);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(script::to_json(ctx(), value).value(), c.value);
    }
    EXPECT_EQ(json_text_to_js_value(ctx(), "{not json"), nullptr);
}

TEST_F(ValueConversionTest, ValuesForTheViewFailWhenTheyHaveNoFaithfulJsonForm)
{
    struct Case {
        std::string_view expression, result;
    };
    Case const cases[] = {
        { "undefined", "null" },
        { "null", "null" },
        { "false", "false" },
        { "42", "42.0" },
        { "-0", "-0.0" },
        { "1e15", "1000000000000000.0" },
        { "1e16", "1e16" },
        { "1e-6", "1e-6" },
        { "0.00001", "0.00001" },
        { "1.5e300", "1.5e300" },
        { R"('a"b\\c\né')", R"("a\"b\\c\né")" },
        { "[1, 2]", "[1,2]" },
        { "({ a: 3 })", R"({"a":3})" },
        { "NaN", "error: Invalid number" },
        { "Infinity", "error: Invalid number" },
        { "-Infinity", "error: Invalid number" },
        { "Symbol('s')", "error: Unsupported JS return type" },
        { "10n", "error: Unsupported JS return type" },
        { "(() => 1)", "error: JSON.stringify did not return a string" },
        { "({ toJSON() { return undefined; } })", "error: JSON.stringify did not return a string" },
        { "(() => { const o = {}; o.o = o; return o; })()", "error: TypeError: JSON.stringify cannot serialize cyclic structures." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expression);
        auto value = script::evaluate(ctx(), c.expression);
        ASSERT_TRUE(value) << value.error().text();
        auto text = js_value_to_json_str(ctx(), *value);
        EXPECT_EQ(text ? *text : "error: " + text.error(), c.result);
    }
}

TEST(ErrorConversion, HostErrorsKeepCodeMessageAndDataBothWays)
{
    auto coded = script::ScriptError::with_code("E_NOT_FOUND", "gone");
    coded.data = std::make_shared<json::Value const>(json::Value::parse(R"({"big":18446744073709551615,"bizCode":1003,"list":[1.5,"x",null]})"));
    auto const host = to_host_script_error(coded);
    auto const* fields = std::get_if<ScriptError::Host>(&host.value);
    ASSERT_NE(fields, nullptr);
    EXPECT_EQ(fields->code, "E_NOT_FOUND");
    EXPECT_EQ(fields->message, "gone");
    ASSERT_TRUE(fields->data);
    EXPECT_EQ(error_data_to_json(*fields->data), *coded.data);
    EXPECT_EQ(NyAppError::from(host).to_string(), "E_NOT_FOUND: gone");

    auto const back = to_script_error(host);
    EXPECT_EQ(back.code, coded.code);
    EXPECT_EQ(back.message, coded.message);
    ASSERT_TRUE(back.data);
    EXPECT_EQ(*back.data, *coded.data);

    struct Case {
        script::ScriptError error;
        std::string display;
    };
    auto thrown = script::ScriptError::type_error("bad");
    thrown.kind = script::ErrorKind::Thrown;
    thrown.code = "E_FROM_SCRIPT";
    Case const cases[] = {
        { script::ScriptError::error("plain"), "JavaScriptCore Error: Error: plain" },
        { thrown, "JavaScriptCore Error: TypeError: bad" },
        { script::ScriptError::context_closed(), "JavaScriptCore Error: Error: script context is closed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(nyapp_error_from_script_runtime_error(c.error).to_string(), c.display);
    }
    EXPECT_EQ(to_script_error(ScriptError { ScriptError::Other { "it failed" } }).text(), "Error: it failed");
}

TEST(ErrorConversion, IntegersInTheSignedRangeAreSigned)
{
    struct Case {
        char const* json;
        ErrorData data;
    };
    Case const cases[] = {
        { "0", { std::int64_t { 0 } } },
        { "1003", { std::int64_t { 1003 } } },
        { "-3", { std::int64_t { -3 } } },
        { "9223372036854775807", { std::int64_t { 9223372036854775807 } } },
        { "9223372036854775808", { std::uint64_t { 9223372036854775808ull } } },
        { "1.5", { 1.5 } },
        { R"({"n":[7]})", { ErrorData::Map { { "n", { ErrorData::List { { std::int64_t { 7 } } } } } } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(error_data_from_json(json::Value::parse(c.json)), c.data);
    }
}

}
}
