/*
 * Runs JavaScript snippets in a real logic context and compares the exact text that comes back:
 * JSON for a result, the debug form for an error. The first fixture starts an evaluation, drives
 * the runtime's loop until the callback has stored an answer, and returns it as a string. The
 * plain-call fixture builds on it and runs the same snippet by two routes, which must agree on the
 * answer and on the side effects the script can observe. The remaining tests turn JSON text into
 * script values and back, and carry errors between script, host and app forms. Cases within a test
 * share one context, so globals set by one snippet are visible to the next.
 */
#include "workers/page_runtime_script_fixture.h"

#include <velmora/nyapp/workers/context_tasks.h>
#include <velmora/nyapp/workers/value_conversion.h>

#include <optional>

namespace velmora::nyapp::testing {
namespace {

// Base for the tests that need a live context. The helper turns an answer delivered by callback
// into a return value, so a table of snippets can be checked with plain string comparisons.
class ValueConversionTest : public LogicScriptTest {
protected:
    // The evaluation's JSON text, or the error in its debug form prefixed with "error: ".
    std::string evaluate(std::string_view snippet)
    {
        // Stays empty until the callback runs, which keeps "not answered yet" apart from an answer
        // that is an empty string.
        std::optional<std::string> outcome;
        eval_logic_script_inner(*m_context, snippet, [&](std::expected<std::string, NyAppError> result) {
            outcome = result ? *result : "error: " + result.error().debug_string();
        });
        // The loop has to be driven here because a snippet may return a promise, whose answer
        // comes after the call above has returned. EXPECT is used since a fatal ASSERT cannot sit
        // in a function that returns a value; after a timeout the caller still gets "no reply" to
        // compare.
        EXPECT_TRUE(m_runtime->loop().run_for([&] { return outcome.has_value(); }, 5s));
        return outcome.value_or("no reply");
    }
};

TEST_F(ValueConversionTest, SnippetsEvaluateToJsonTextOrNyAppErrors)
{
    struct Case {
        std::string_view snippet, result;
    };
    // A number that is the whole result is written as a float, so 1 + 1 gives "2.0", while numbers
    // inside an object keep the form JSON.stringify gives them, as in [1,2.5]. The await case
    // gives null because the async function body has no return. For thrown objects, a missing name
    // reads as "Error", a `code` property selects the host form even when its value is undefined,
    // code 42 becomes the string "42", and null data becomes None. Without a message the object's
    // code is not reported at all.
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
        // Adds the snippet to a failure message, which would otherwise not tell which row of the
        // table failed.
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
    // The order of the rows matters, as they run in one context. The row with `var kept` returns
    // its own 1 but stores 1 + 1 = 2 on the global object, so the later `kept` reads 2, and the
    // three identical increments then give 3, 4 and 5. An answer reused for repeated text would
    // show up there as a second "3.0". The typeof row must follow the row that declares the three
    // names, or it would prove nothing.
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
        // The same text again and again runs again each time.
        { "globalThis.kept += 1", "3.0" },
        { "globalThis.kept += 1", "4.0" },
        { "globalThis.kept += 1", "5.0" },
        { "eval('1 + 2')", "3.0" },
        { "new.target", "error: " },
        { "arguments", "error: ScriptRuntime(\"ReferenceError: Can't find variable: arguments\")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.snippet);
        auto const result = evaluate(c.snippet);
        // A bare "error: " in the table is a marker, not an expected answer: the row has to fail
        // with a SyntaxError, and the engine's wording after that is left open.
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
        // `snippet` is JavaScript source, so its doubled backslashes reach the engine as escapes;
        // `text` is the UTF-8 string that the source should evaluate to.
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
        // The expected text comes from the JSON writer itself, so the test demands byte-for-byte
        // agreement with its choice of escapes instead of repeating that choice by hand.
        EXPECT_EQ(evaluate(c.snippet), json::Value(c.text).dump());
    }
}

// The functions the plain-call cases call, with `log` recording what the app can see: its
// reads, calls and microtasks in order. A lexical binding shadows a property of the global
// object, and one is never initialised.
constexpr char const* CALLED_LOGIC = R"JS(
globalThis.log = [];
globalThis.f = (x) => x + 1;
globalThis.args = function (...a) { log.push(arguments.length); return a; };
globalThis.sloppyThis = function () { return this === globalThis; };
globalThis.strictThis = function () { "use strict"; return this === undefined; };
globalThis.notFn = 17;
globalThis.obj = { a: 1 };
globalThis.nothing = undefined;
globalThis.thrower = (m) => { throw new TypeError(m); };
globalThis.throwsString = () => { throw "plain"; };
globalThis.throwsCoded = () => { throw { message: "m", code: "E_X", data: { a: 1 } }; };
globalThis.throwsSyntax = (t) => { log.push("syntax"); throw new SyntaxError(t); };
globalThis.resolves = (x) => Promise.resolve(x * 2);
globalThis.rejects = (x) => Promise.reject(new RangeError(String(x)));
globalThis.thenable = () => ({ then(r) { log.push("then"); r(5); } });
globalThis.nan = () => NaN;
globalThis.proto = (o) => [Object.getPrototypeOf(o) === Object.prototype, Object.keys(o), o.x ?? null];
globalThis.kinds = (...a) => a.map((v) => [typeof v, Object.is(v, -0), String(v), v]);
globalThis.shadowed = () => "global property";
Object.defineProperty(globalThis, "counted", { configurable: true, get() {
    log.push("get");
    Promise.resolve().then(() => log.push("microtask"));
    return (x) => { log.push("call"); return x; };
} });
Object.defineProperty(globalThis, "countedValue", { configurable: true, get() { log.push("get"); return 3; } });
Object.defineProperty(globalThis, "failingGetter", { configurable: true, get() {
    log.push("get");
    throw new Error("getter");
} });
globalThis.Klass = class {};
globalThis.proxied = new Proxy(() => "proxied", {});
for (let i = 0; i < 40; ++i)
    globalThis["g" + i] = (x) => x * i;
)JS";

// Checks that calling a function directly cannot be told apart from evaluating the same text.
// Googletest builds a new fixture for each test, so the globals below are set up afresh for every
// one.
class PlainCallTest : public ValueConversionTest {
protected:
    void SetUp() override
    {
        // Has to come first: the scripts below need the context that the base class provides.
        ValueConversionTest::SetUp();
        // A fatal failure in SetUp also keeps the test body from running, so no case goes on
        // without a context.
        ASSERT_TRUE(m_context);
        run(CALLED_LOGIC);
        // `shadowed` already exists as a property of the global object, and the lexical binding
        // must win. `lexicalOnly` has no such property, so a lookup that asked just the global
        // object would miss it.
        run("let shadowed = () => 'lexical'; const lexicalOnly = (x) => [x];");
        // The binding is made before the script throws, and never initialised.
        (void)script::evaluate(ctx(), "throw 0; let uninitialised = 1;");
    }

    // The answer and what the app logged, by the call when `direct`, else by evaluating the text.
    std::string outcome(std::string_view snippet, bool direct)
    {
        // Emptied before every run, so that the two routes start from the same log and their
        // records can be compared whole.
        run("log.length = 0");
        std::optional<std::string> answer;
        auto record = [&](std::expected<std::string, NyAppError> result) {
            answer = result ? *result : "error: " + result.error().debug_string();
        };
        if (direct)
            eval_logic_script_inner(*m_context, snippet, record);
        else
            eval_logic_script_as_text(*m_context, snippet, record);
        EXPECT_TRUE(m_runtime->loop().run_for([&] { return answer.has_value(); }, 5s));
        // The log is read after the answer has arrived, so it includes microtasks that ran before
        // then. JSON.stringify yields a string and dump() quotes it again, which is why the
        // expected texts hold escaped quotes: a log of [0] appears as "[0]" in quotes.
        return answer.value_or("no reply") + " log: " + eval("JSON.stringify(log)").dump();
    }

    // Runs the snippet twice, first as text and then directly, so a snippet that changes global
    // state other than `log` could differ between the runs for that reason alone. `answer_holds`
    // is searched in the answer and the log together; left empty it matches anything, and then
    // just the agreement of the two routes is tested.
    void expect_same(std::string_view snippet, bool plain, std::string_view answer_holds = {})
    {
        SCOPED_TRACE(snippet);
        // Checked on its own because the comparison below would also pass if a call were wrongly
        // classed as text, or the reverse: the answers are meant to be equal either way.
        EXPECT_EQ(is_plain_call(snippet), plain);
        auto const by_text = outcome(snippet, false);
        EXPECT_EQ(outcome(snippet, true), by_text);
        // Guards against both routes agreeing on the same wrong answer.
        EXPECT_NE(by_text.find(answer_holds), std::string::npos) << by_text;
    }
};

TEST_F(PlainCallTest, CallsAnswerAsTheEvaluationOfTheirText)
{
    struct Case {
        std::string_view snippet;
        // The verdict expected from is_plain_call, which looks at the text alone: a call to a
        // missing name or to something that is not a function still counts as plain.
        bool plain;
        std::string_view answer_holds;
    };
    // Plain calls here take up to eight arguments written as JSON; the same call with nine is not
    // plain. Numbers such as 01 and .5, single quotes, trailing commas and comments are valid in
    // JavaScript but not in JSON, so they go by text. A "__proto__" key, escaped or not, is
    // excluded because an object literal sets the prototype with it: proto then sees a foreign
    // prototype, no own keys, and x = 1 by inheritance. A duplicate key is fine, the last value
    // winning. Error texts must match too, including the call quoted in "In 'notFn(1)'".
    Case const cases[] = {
        { "f(17)", true, "18.0" },
        { " f ( 17 ) ", true, "18.0" },
        { "f(\n1\n)", true, "2.0" },
        { "args()", true, "[] log: \"[0]\"" },
        { R"(args(1, "a", null, true, false, [1, {"b": 2}], {"c": []}, 2))", true,
            R"([1,"a",null,true,false,[1,{"b":2}],{"c":[]},2])" },
        { "sloppyThis()", true, "true" },
        { "strictThis()", true, "true" },
        { "missing(1)", true, "ReferenceError: Can't find variable: missing" },
        { "notFn(1)", true, "TypeError: notFn is not a function. (In 'notFn(1)'" },
        { "obj()", true, "TypeError: obj is not a function" },
        { "nothing()", true, "TypeError: nothing is not a function" },
        { R"(thrower("t"))", true, "TypeError: t" },
        { "throwsString()", true, "ScriptRuntime(\"plain\")" },
        { "throwsCoded()", true, "E_X" },
        // A SyntaxError from a snippet with a semicolon, even one inside a string, runs it again
        // as statements.
        { R"(throwsSyntax("a;b"))", true, "syntax\\\",\\\"syntax" },
        { R"(throwsSyntax("a"))", true, "SyntaxError: a" },
        { "resolves(4)", true, "8.0" },
        { "rejects(1)", true, "RangeError: 1" },
        { "thenable()", true, "5.0" },
        { "nan()", true, "eval returned invalid number" },
        { "kinds(-0, 0, 1e400, -1e-400, 1.5e-7, 123456789012345678901234567890, 0.1)", true, "" },
        { R"(kinds("\u00e9\ud800\"\\\/\b\f\n\r\t", "é", ""))", true, "" },
        { R"(proto({"a": 1, "a": 2, "x": 3}))", true, "[true,[\"a\",\"x\"],3]" },
        { "shadowed()", true, "lexical" },
        { "lexicalOnly(2)", true, "[2]" },
        { "uninitialised()", true, "ReferenceError" },
        { "counted(1)", true, R"(get\",\"call\",\"microtask)" },
        { "countedValue(1)", true, "countedValue is not a function" },
        { "failingGetter()", true, "Error: getter" },
        { "Klass()", true, "Cannot call a class constructor" },
        { "proxied()", true, "proxied" },
        { "f(1, 2, 3, 4, 5, 6, 7, 8)", true, "2.0" },
        // Texts that only look like a plain call are evaluated as text.
        { "f(1, 2, 3, 4, 5, 6, 7, 8, 9)", false, "2.0" },
        { R"(proto({"__proto__": {"x": 1}}))", false, "[false,[],1]" },
        { R"(proto({"\u005f_proto__": {"x": 1}}))", false, "[false,[],1]" },
        { "kinds(\"\u2028\")", false, "" },
        { "f(1) + 1", false, "3.0" },
        { "f(1)(2)", false, "TypeError" },
        { "f(1);", false, "2.0" },
        { "f(1,)", false, "2.0" },
        { "f(01)", false, "2.0" },
        { "f(.5)", false, "1.5" },
        { "f('x')", false, "x1" },
        { "f(1)//c", false, "2.0" },
        { "f(1) /* c */", false, "2.0" },
        { "f(NaN)", false, "invalid number" },
        { "f(x)", false, "Can't find variable: x" },
        { "f(1", false, "SyntaxError" },
        { "f(-)", false, "SyntaxError" },
        { "f([1,])", false, "\"11\"" },
        { "new f(1)", false, "TypeError" },
        { R"(\u0066(1))", false, "2.0" },
        { R"(eval("1 + 1"))", false, "2.0" },
        { "undefined(1)", false, "TypeError" },
        { "typeof(1)", false, "number" },
        { "void(0)", false, "null" },
        { "this(1)", false, "TypeError" },
        { "arguments(1)", false, "Can't find variable: arguments" },
        { "$$eval(1)", false, "Can't find variable: $$eval" },
        { "f", false, "null" },
        { "", false, "null" },
    };
    for (auto const& c : cases)
        expect_same(c.snippet, c.plain, c.answer_holds);
}

// Every g function multiplies by its own index, so g7(2) must give 14, and a call that reached
// another name's function would show as a wrong product. The count of 40 has to match the loop in
// the setup script. The plain verdict stays true for the later names as well, since it does not
// depend on how many were called before.
TEST_F(PlainCallTest, CallsOfManyNamesAnswerAsTheirText)
{
    // More names than a context keeps a form for: the later ones are evaluated as text.
    for (int i = 0; i < 40; ++i)
        expect_same("g" + std::to_string(i) + "(2)", true, std::to_string(2 * i));
}

TEST_F(PlainCallTest, CallsWithAReplacedEvalAnswerAsTheirText)
{
    // Keeps the built-in function reachable while the global `eval` holds something else, both to
    // put it back and for the getter below to return it.
    run("globalThis.ownEval = eval");
    // The expression form calls what the global `eval` holds; reading it is seen once.
    struct Case {
        std::string_view replacement, answer_holds;
    };
    // A script that replaces `eval` can notice whether it is used, so a plain call has to honour
    // the replacement. In the first row the replacement receives the text "f(1)" and its 4 is the
    // answer, not the 2 that f would return. In the other rows the call fails even though f itself
    // is fine.
    Case const cases[] = {
        { "(s) => { log.push('replaced ' + s); return 4; }", "4.0 log: \"[\\\"replaced f(1)\\\"]\"" },
        { "5", "TypeError: eval is not a function. (In 'eval([undefined, undefined = void 0][0])', 'eval' is 5)" },
        { "undefined", "TypeError: eval is not a function" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.replacement);
        // The view is copied into a std::string first, since a string literal and a string_view
        // cannot be joined with +.
        run("globalThis.eval = " + std::string(c.replacement));
        expect_same("f(1)", true, c.answer_holds);
        run("globalThis.eval = ownEval");
    }
    // An accessor makes the mere reading of `eval` visible in the log, which a replaced value
    // cannot do.
    run("Object.defineProperty(globalThis, 'eval', "
        "{ configurable: true, get() { log.push('eval read'); return ownEval; } })");
    // The closing bracket right after the one entry makes this an exact count: a second read of
    // `eval` would add another "eval read" and the text would no longer match. The answer is still
    // 1 + 1 = 2.
    expect_same("f(1)", true, "2.0 log: \"[\\\"eval read\\\"]\"");
}

// The byte 0xFF can never occur in UTF-8. The failure is reported as a Bridge error rather than a
// ScriptRuntime one, which tells it apart from an error raised by the script.
TEST_F(ValueConversionTest, SnippetsThatAreNotUtf8AreRefusedByTheJsonWriter)
{
    auto const result = evaluate("'\xff'");
    EXPECT_TRUE(result.starts_with("error: Bridge(\"JSON Processing Error: [json.exception.type_error.316]")) << result;
}

TEST_F(ValueConversionTest, SyntaxErrorsThatDoNotLookLikeStatementsAreNotRetried)
{
    // Incomplete as an expression and without a semicolon or a keyword that would suggest
    // statements, so the first SyntaxError is the answer.
    auto const result = evaluate("(1 + ");
    EXPECT_TRUE(result.starts_with("error: ScriptRuntime(\"SyntaxError: ")) << result;
    // Retried once: the second failure is the one reported.
    auto const retried = evaluate("return (;");
    EXPECT_TRUE(retried.starts_with("error: ScriptRuntime(\"SyntaxError: ")) << retried;
}

TEST_F(ValueConversionTest, EvaluationTasksAnswerUnlessAborted)
{
    std::vector<std::string> answers;
    // The first snippet finishes without waiting, while the second is held back by a timer. The
    // second also sets a global, which lets the test see that the script ran to its end even
    // though no answer is given.
    for (std::string snippet : { "return 1;", "await new Promise((r) => setTimeout(() => { globalThis.__fired = true; r(); }, 5)); return 2;" }) {
        // `snippet` is captured by value because the task may run after this iteration's variable
        // is gone; `answers` outlives the loop and can be captured by reference.
        spawn_context_task(m_context, [&answers, snippet](std::shared_ptr<ContextTask> const& task) {
            evaluate_for_task(task, snippet, [&answers](auto result) { answers.push_back(result.value_or("error")); });
        });
    }
    // Stops at the first answer instead of waiting for both, so that the slower evaluation is
    // still pending when the tasks are shut down.
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return !answers.empty(); }, 5s));
    // Has to follow the first answer, or the quick evaluation could be aborted too and the list
    // would stay empty.
    shutdown_context_tasks(*m_context);
    // The aborted evaluation still completes in the engine, but nobody is answered any more.
    ASSERT_TRUE(run_until_true("globalThis.__fired === true"));
    // Compared after the timer has fired, so a late answer from the aborted task would have shown
    // up as a second entry.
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
        auto const value = script::parse_json(ctx(), c.text);
        // Fatal, because a null value means the text did not parse and there is nothing to convert
        // back on the next line.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(script::to_json(ctx(), value).value(), c.value);
    }
    // Malformed text is reported by a null result, which callers have to test before using the
    // value.
    EXPECT_EQ(script::parse_json(ctx(), "{not json"), nullptr);
}

// This conversion is stricter than the snippet evaluation tested above. There a symbol or a
// function answers null; here both are errors, and undefined is the one value without a JSON form
// that still becomes null.
TEST_F(ValueConversionTest, ValuesForTheViewFailWhenTheyHaveNoFaithfulJsonForm)
{
    struct Case {
        std::string_view expression, result;
    };
    // The rows around the switch to exponent form fix its limits: 1e15 is written out in full but
    // 1e16 is not, and 0.00001 stays decimal while 1e-6 does not. A negative zero keeps its sign.
    // Objects are wrapped in parentheses because a leading brace would be parsed as a block. A
    // toJSON that returns undefined fails like a function does, since JSON.stringify then yields
    // undefined instead of a string.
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
        // Ends the whole test, not just this row, because the value is dereferenced next.
        ASSERT_TRUE(value) << value.error().text();
        auto text = js_value_to_json_str(ctx(), *value);
        EXPECT_EQ(text ? *text : "error: " + text.error(), c.result);
    }
}

TEST(ErrorConversion, HostErrorsKeepCodeMessageAndDataBothWays)
{
    auto coded = script::ScriptError::with_code("E_NOT_FOUND", "gone");
    // 18446744073709551615 is 2^64 - 1, which fits neither a signed 64-bit integer nor a double
    // exactly, so any detour through those types would change it and fail the comparisons below.
    coded.data = std::make_shared<json::Value const>(json::Value::parse(R"({"big":18446744073709551615,"bizCode":1003,"list":[1.5,"x",null]})"));
    auto const host = to_host_script_error(coded);
    auto const* fields = std::get_if<ScriptError::Host>(&host.value);
    // get_if returns null when the error took another form than Host, so this has to hold before
    // the fields are read.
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
    // Compares the JSON values behind the pointers, not the pointers, so a copy made on the way is
    // acceptable.
    EXPECT_EQ(*back.data, *coded.data);

    struct Case {
        script::ScriptError error;
        std::string display;
    };
    auto thrown = script::ScriptError::type_error("bad");
    thrown.kind = script::ErrorKind::Thrown;
    // The code is set to show that it does not reach the display text: the expected string holds
    // the type name and message alone.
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
    // This form carries nothing but a message, so the script side sees an ordinary error and its
    // text gains the "Error: " prefix.
    EXPECT_EQ(to_script_error(ScriptError { ScriptError::Other { "it failed" } }).text(), "Error: it failed");
}

// Integers take the signed type whenever they fit, and the unsigned one is left for larger values,
// so the same number does not end up with two representations.
TEST(ErrorConversion, IntegersInTheSignedRangeAreSigned)
{
    struct Case {
        char const* json;
        ErrorData data;
    };
    // The two long rows sit on either side of the limit: 2^63 - 1 is still signed and 2^63 is the
    // first unsigned value. The last row checks that the rule also holds for a number nested in a
    // list inside a map.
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
