#include "script_fixture.h"

#include <velmora/json/text.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/engine/one_entry.h>
#include <velmora/testing/child_process.h>

#include <fmt/format.h>

#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>

// Exported by the engine for tests; a full collection that finishes before it returns.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace velmora::script::testing {
namespace {

using EngineTest = ScriptTest;

std::string fmt_hex(unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

TEST_F(EngineTest, NativeFunctionsHaveExactNameAndLengthAsTheWebDefinesThem)
{
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "nativeAdd", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        double const sum = JSValueToNumber(call.ctx, call.arg(0), nullptr) + JSValueToNumber(call.ctx, call.arg(1), nullptr);
        return JSValueMakeNumber(call.ctx, sum);
    }));
    EXPECT_EQ(eval("nativeAdd(2, 3)"), 5);
    EXPECT_EQ(eval("typeof nativeAdd"), "function");
    EXPECT_EQ(eval("[nativeAdd.name, nativeAdd.length]"), json::Value::parse(R"(["nativeAdd", 2])"));
    EXPECT_EQ(eval("const d = Object.getOwnPropertyDescriptor(nativeAdd, 'length'); [d.writable, d.enumerable, d.configurable]"),
        json::Value::parse("[false, false, true]"));
    EXPECT_EQ(eval("nativeAdd.name = 'x'; nativeAdd.name"), "nativeAdd");
    EXPECT_EQ(eval("nativeAdd.call(null, 1, 1) + nativeAdd.apply(null, [1, 2])"), 5);
    EXPECT_EQ(eval("nativeAdd instanceof Function"), true);
    EXPECT_EQ(eval("try { new nativeAdd(); 'constructed' } catch (e) { e.name }"), "TypeError");
}

// Native functions are also made after app code ran (stream callbacks, API members made on
// demand): what that code put on the shared prototypes or the global `Function` must not change
// a new function's own name and length or what it inherits.
TEST_F(EngineTest, NativeFunctionsMadeAfterScriptsTamperedWithPrototypesStayExact)
{
    ASSERT_EQ(eval("globalThis.OriginalFunctionPrototype = Function.prototype;"
                   "Object.defineProperty(Object.prototype, 'name', { get() { return 'inherited'; }, set(v) { globalThis.nameSet = v; }, configurable: true });"
                   "Object.defineProperty(Object.prototype, 'length', { value: 99, writable: false, configurable: true });"
                   "globalThis.Function = function Impostor() {}; true"), true);
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "late", 3, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return JSValueMakeUndefined(call.ctx);
    }));
    EXPECT_EQ(eval("[late.name, late.length, typeof globalThis.nameSet]"), json::Value::parse(R"(["late", 3, "undefined"])"));
    EXPECT_EQ(eval("['name', 'length'].map((key) => { const d = Object.getOwnPropertyDescriptor(late, key); "
                   "return [typeof d, d && d.writable, d && d.enumerable, d && d.configurable]; })"),
        json::Value::parse(R"([["object", false, false, true], ["object", false, false, true]])"));
    EXPECT_EQ(eval("Object.getPrototypeOf(late) === OriginalFunctionPrototype"), true);
    EXPECT_EQ(eval("typeof late.call"), "function");
}

TEST_F(EngineTest, TheIntrinsicEvalIsTheRealmsOwnWhateverTheGlobalHolds)
{
    JSValueRef const own = intrinsic_eval(*m_context);
    ASSERT_TRUE(own);
    EXPECT_TRUE(JSValueIsStrictEqual(ctx(), own, *evaluate(ctx(), "eval")));
    ASSERT_EQ(eval("globalThis.eval = function impostor() {}; true"), true);
    EXPECT_TRUE(JSValueIsStrictEqual(ctx(), own, intrinsic_eval(*m_context)));
    EXPECT_FALSE(JSValueIsStrictEqual(ctx(), own, *evaluate(ctx(), "eval")));
}

TEST_F(EngineTest, ClosuresKeepTheirOwnStateAndSeeTheirReceiver)
{
    auto counter = [](int start) {
        return [count = start](CallArgs const& call) mutable -> std::expected<JSValueRef, ScriptError> {
            return JSValueMakeNumber(call.ctx, ++count);
        };
    };
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "a", 0, counter(0)));
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "b", 0, counter(100)));
    EXPECT_EQ(eval("[a(), a(), b(), a()]"), json::Value::parse("[1, 2, 101, 3]"));

    ASSERT_TRUE(define_function(ctx(), global(ctx()), "self", 0, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return call.this_object ? JSValueRef(call.this_object) : JSValueMakeUndefined(call.ctx);
    }));
    EXPECT_EQ(eval("const o = { self }; o.self() === o"), true);
}

// Calls from native code: only callables run, and a native function finds the context it was
// called in, whichever of several contexts that is.
TEST_F(EngineTest, CallsFindTheirContextAndRefuseWhatIsNotCallable)
{
    struct Case {
        char const* value;
        char const* error; // empty when the call succeeds
    };
    for (auto const& c : { Case { "(function () { return 1; })", "" }, Case { "({})", "value is not a function" },
             Case { "42", "value is not a function" }, Case { "(class A {})", "Cannot call a class constructor" } }) {
        auto called = call_function(ctx(), *evaluate(ctx(), c.value), nullptr, {});
        if (*c.error == 0)
            EXPECT_TRUE(called) << c.value;
        else
            EXPECT_TRUE(!called && called.error().text().find(c.error) != std::string::npos) << c.value;
    }

    auto other = m_runtime->create_context({ .name = "other" });
    ASSERT_TRUE(other);
    auto name_of_context = [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        return make_string(call.ctx, call.context ? call.context->name() : "none");
    };
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "contextName", 0, name_of_context));
    ASSERT_TRUE(define_function(global_context(**other), global(global_context(**other)), "contextName", 0, name_of_context));
    EXPECT_EQ(eval("contextName()"), "test");
    EXPECT_EQ(to_string(global_context(**other), *evaluate(global_context(**other), "contextName()")).value(), "other");
    EXPECT_EQ(context_of(global_context(**other)), other->get());
    EXPECT_EQ(eval("[Object.prototype.toString.call(globalThis), String(globalThis)]"),
        json::Value::parse(R"(["[object global]", "[object global]"])"));
}

TEST_F(EngineTest, NativeFailuresBecomeScriptExceptions)
{
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "failCoded", 0, [](CallArgs const&) -> std::expected<JSValueRef, ScriptError> {
        auto error = ScriptError::with_code("E_INVALID_ARG", "Invalid parameter");
        error.data = std::make_shared<json::Value const>(json::Value::parse(R"({"bizCode": 1002, "detail": "x"})"));
        return std::unexpected(error);
    }));
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "failTyped", 0, [](CallArgs const&) -> std::expected<JSValueRef, ScriptError> {
        return std::unexpected(ScriptError::type_error("bad type"));
    }));
    ASSERT_TRUE(define_function(ctx(), global(ctx()), "explode", 0, [](CallArgs const&) -> std::expected<JSValueRef, ScriptError> {
        throw std::runtime_error("boom");
    }));

    EXPECT_EQ(eval("try { failCoded() } catch (e) { [e instanceof Error, e.name, e.code, e.message, e.data.bizCode, e.data.detail, Object.keys(e)] }"),
        json::Value::parse(R"([true, "Error", "E_INVALID_ARG", "Invalid parameter", 1002, "x", ["data"]])"));
    EXPECT_EQ(eval("try { failTyped() } catch (e) { [e instanceof TypeError, e.message] }"),
        json::Value::parse(R"([true, "bad type"])"));
    EXPECT_EQ(eval("try { explode() } catch (e) { e.message }"), "internal error: boom");
}

TEST_F(EngineTest, ErrorsRoundTripBetweenScriptAndNative)
{
    auto error = ScriptError::with_code("E_TIMEOUT", "Request timeout");
    error.data = std::make_shared<json::Value const>(json::Value::parse(R"({"big": 9007199254740993, "safe": 9007199254740991, "neg": -9007199254740993})"));
    JSValueRef value = make_error(ctx(), error);
    ASSERT_TRUE(set_property(ctx(), global(ctx()), "made", value));
    // Integers a double cannot hold keep their digits as text.
    EXPECT_EQ(eval("[typeof made.data.big, made.data.big, made.data.safe, made.data.neg]"),
        json::Value::parse(R"(["string", "9007199254740993", 9007199254740991, "-9007199254740993"])"));

    auto back = error_from_exception(ctx(), value);
    EXPECT_EQ(back.kind, ErrorKind::Thrown);
    EXPECT_EQ(back.name, "Error");
    EXPECT_EQ(back.code, "E_TIMEOUT");
    EXPECT_EQ(back.message, "Request timeout");
    ASSERT_TRUE(back.data);
    EXPECT_EQ((*back.data)["safe"], 9007199254740991ULL);
    EXPECT_EQ(back.text(), "Error: Request timeout");
}

TEST_F(EngineTest, ThrownValuesAreSnapshotForCallers)
{
    struct Case {
        std::string_view source;
        ThrownValue::Type type;
        std::optional<std::string> name, message, code;
        std::optional<std::string> data;
    };
    Case const cases[] = {
        { "throw 'text'", ThrownValue::Type::String, {}, {}, {}, {} },
        { "throw 42", ThrownValue::Type::Number, {}, {}, {}, {} },
        { "throw new TypeError('x')", ThrownValue::Type::Object, "TypeError", "x", {}, {} },
        { "throw { message: 'm', code: 42, data: { a: 1 } }", ThrownValue::Type::Object, {}, "m", "42", R"({"a":1})" },
        { "throw { message: undefined, data: null }", ThrownValue::Type::Object, {}, "undefined", {}, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        auto result = script::evaluate(ctx(), c.source);
        ASSERT_FALSE(result);
        auto const& thrown = result.error().thrown;
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->type, c.type);
        EXPECT_EQ(thrown->name, c.name);
        EXPECT_EQ(thrown->message, c.message);
        EXPECT_EQ(thrown->code, c.code);
        EXPECT_EQ(thrown->data ? std::optional(thrown->data->dump()) : std::nullopt, c.data);
    }
}

TEST_F(EngineTest, JsonConversionBothWays)
{
    struct Case {
        std::string_view source;
        std::string_view json;
    };
    Case const cases[] = {
        { "undefined", "null" },
        { "1/0", "null" },
        { "42", "42" },
        { "-7", "-7" },
        { "1.5", "1.5" },
        { "2 ** 60", "1.152921504606847e+18" },
        { "'é\\u{1F600}'", "\"é😀\"" },
        { "({ b: 1, a: [true, null, 'x'], u: undefined, f() {} })", R"({"b":1,"a":[true,null,"x"]})" },
        { "({ toJSON() { return 'custom' } })", "\"custom\"" },
        { "(function f() {})", "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(eval(c.source).dump(), json::Value::parse(c.json).dump());
    }
    EXPECT_EQ(eval("const o = {}; o.o = o; o").get<std::string>().rfind("error: TypeError", 0), 0u);

    auto const source = json::Value::parse(R"({"z": 1, "a": {"list": [1, 2.5, "t", false, null]}, "big": 18446744073709551615})");
    JSValueRef made = from_json(ctx(), source);
    auto back = to_json(ctx(), made);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dump(), R"({"z":1,"a":{"list":[1,2.5,"t",false,null]},"big":1.8446744073709552e+19})");
}

// A lone surrogate (half of a pair, as a string cut inside an emoji leaves it) is written as
// U+FFFD, so that the JSON text reads for the strict reader every peer uses, in values and in
// member names; an escaped reverse solidus followed by the letters of an escape stays text.
TEST_F(EngineTest, JsonTextHoldsLoneSurrogatesAsReplacementCharacters)
{
    struct Case {
        std::string_view source;
        std::string_view json;
    };
    Case const cases[] = {
        { R"('\u{1F600}\u{1F600}'.slice(0, 3))", "\"\U0001F600\uFFFD\"" },
        { R"('a\udc00b\ud800')", "\"a\uFFFDb\uFFFD\"" },
        { R"(({ ['k\ud83d']: ['\udfff'] }))", "{\"k\uFFFD\":[\"\uFFFD\"]}" },
        { R"('\\ud800 \\\ud800')", R"("\\ud800 \\)" "\uFFFD\"" },
        { R"('\u001f\ud800\n')", R"("\u001f)" "\uFFFD" R"(\n")" },
        { R"('plain \\ "quoted"')", R"("plain \\ \"quoted\"")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        auto value = evaluate(ctx(), c.source);
        ASSERT_TRUE(value);
        auto text = json_stringify(ctx(), *value);
        ASSERT_TRUE(text && *text);
        EXPECT_EQ(**text, c.json);
        EXPECT_TRUE(json::parse(**text)) << **text;
    }
}

// A script can nest a value far deeper than the threads that copy and write it can follow (a
// 20,000-level array overflows a 2 MiB stack there): the conversion holds a value to the
// nesting limit every JSON text from a peer is held to, with the reader's words.
TEST_F(EngineTest, ValuesNestedBeyondTheReadersLimitDoNotConvert)
{
    struct Case {
        int depth;
        bool converts;
    };
    Case const cases[] = { { 127, true }, { 128, false }, { 20000, false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.depth);
        auto made = evaluate(ctx(), fmt::format("(() => {{ let v = 0; for (let i = 0; i < {}; ++i) v = [v]; return v; }})()", c.depth));
        ASSERT_TRUE(made);
        auto converted = to_json(ctx(), *made);
        EXPECT_EQ(converted.has_value(), c.converts);
        if (!converted) {
            EXPECT_EQ(converted.error().message, "JSON conversion failed: recursion limit exceeded at line 1 column 128");
        }
    }
    EXPECT_EQ(eval("(() => { let v = 0; for (let i = 0; i < 100000; ++i) v = { v }; return v; })()").get<std::string>().rfind("error: RangeError", 0), 0u)
        << "what the engine itself cannot write stays its own error";
}

// JSON text a peer sent becomes a script value the way JSON.parse makes it, through the reader
// every peer's text goes through: nested past its limit, or not one value, it makes none, where
// the engine's own reader took any depth.
TEST_F(EngineTest, JsonTextFromAPeerIsReadWithinTheNestingLimit)
{
    auto nested = [](int depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); };
    struct Case {
        std::string text;
        bool makes;
        std::string_view written; // the value as JSON.stringify writes it back, where it is short
    };
    Case const cases[] = {
        { R"({"a": [1, 2.5, "t", false, null], "b": {}})", true, R"({"a":[1,2.5,"t",false,null],"b":{}})" },
        { R"({"k": 1, "k": 2})", true, R"({"k":2})" },
        { nested(127), true, "" },
        { nested(128), false, "" },
        { nested(5000), false, "" },
        { "{\"a\": 1} trailing", false, "" },
        { "", false, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        JSValueRef value = parse_json(ctx(), c.text);
        ASSERT_EQ(value != nullptr, c.makes);
        if (!c.written.empty()) {
            auto back = json_stringify(ctx(), value);
            ASSERT_TRUE(back && *back);
            EXPECT_EQ(**back, c.written);
        }
    }
}

// Readers of optional members: a member is given unless it is missing, undefined or null; a
// getter that throws is an error to one reader and not given to the other; the string reader
// refuses a given member that is not a string.
TEST_F(EngineTest, OptionalMembersAreGivenUnlessMissingUndefinedOrNull)
{
    auto made = evaluate(ctx(), "({ text: 'a', empty: '', zero: 0, no: false, list: [], none: null, undef: undefined, "
                                "get boom() { throw new Error('boom'); } })");
    ASSERT_TRUE(made);
    JSObjectRef object = JSValueToObject(ctx(), *made, nullptr);
    struct Case {
        std::string_view name;
        bool given;
        std::optional<std::string> text; // the string reader's text
        bool not_a_string;
    };
    Case const cases[] = {
        { "missing", false, std::nullopt, false },
        { "none", false, std::nullopt, false },
        { "undef", false, std::nullopt, false },
        { "text", true, "a", false },
        { "empty", true, "", false },
        { "zero", true, std::nullopt, true },
        { "no", true, std::nullopt, true },
        { "list", true, std::nullopt, true },
        { "boom", false, std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto given = get_given_property(ctx(), object, c.name);
        if (c.name == "boom") {
            ASSERT_FALSE(given);
            EXPECT_EQ(given.error().message, "boom");
        } else {
            ASSERT_TRUE(given);
            EXPECT_EQ(given->has_value(), c.given);
        }
        EXPECT_EQ(get_present_property(ctx(), object, c.name).has_value(), c.given);
        auto text = get_optional_string(ctx(), object, c.name);
        EXPECT_EQ(!text, c.not_a_string);
        if (text) {
            EXPECT_EQ(*text, c.text);
        }
    }
}

TEST_F(EngineTest, StringsSurviveTheEngineIncludingNulAndInvalidUtf8)
{
    std::string const text("a\0b\xF0\x9F\x98\x80\xFF", 8);
    JSValueRef value = make_string(ctx(), text);
    auto back = to_string(ctx(), value);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::string("a\0b\xF0\x9F\x98\x80\xEF\xBF\xBD", 10));

    // What script sees: UTF-16 units, one U+FFFD for each ill-formed part, as a page's decoder
    // gives: a sequence cut short is one part.
    struct Case {
        std::string text;
        std::string units; // the code units as script lists them
    };
    for (auto const& c : { Case { "plain ascii", "" }, Case { "\xC3\xA9t\xC3\xA9", "e9,74,e9" },
             Case { "x\xF0\x9F\x98\x80", "78,d83d,de00" }, Case { "\xE2\x82", "fffd" },
             Case { "\xED\xA0\x80!", "fffd,fffd,fffd,21" } }) {
        JSValueRef args[] = { make_string(ctx(), c.text) };
        auto listed = call_function(ctx(), *evaluate(ctx(), "(s) => Array.from(s, (ch) => [...Array(ch.length).keys()].map((i) => ch.charCodeAt(i).toString(16))).flat().join()"),
            nullptr, args);
        ASSERT_TRUE(listed);
        std::string expected = c.units;
        if (expected.empty()) {
            for (char ch : c.text) {
                if (!expected.empty())
                    expected += ',';
                expected += fmt_hex(static_cast<unsigned char>(ch));
            }
        }
        EXPECT_EQ(to_string(ctx(), *listed).value(), expected) << c.text;
    }
}

// Property names go to the engine through a process-wide table of names and, when they are
// ASCII, as one byte a character: names of every kind must still come back exactly, whichever
// thread made them first, and names the table cannot take (NUL inside, non-ASCII, long) as well.
TEST_F(EngineTest, PropertyNamesOfEveryKindComeBackExactOnEveryThread)
{
    std::vector<std::string> const names { "plain", "", std::string("a\0b", 3), "\xC3\xA9t\xC3\xA9", "x\xF0\x9F\x98\x80",
        std::string(300, 'n'), std::string(300, 'n') + "\xC3\xA9", "length", "name" };
    // Each name as a property whose value is the name again; answers the names the object
    // lists and the values it holds, as our text.
    auto round_trip = [&](JSContextRef ctx) {
        JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
        for (auto const& name : names)
            EXPECT_TRUE(set_property(ctx, object, name, make_string(ctx, name)));
        std::vector<std::string> seen;
        JSPropertyNameArrayRef listed = JSObjectCopyPropertyNames(ctx, object);
        for (std::size_t i = 0; i < JSPropertyNameArrayGetCount(listed); ++i) {
            auto key = string_from_js(JSPropertyNameArrayGetNameAtIndex(listed, i));
            auto value = get_property(ctx, object, key);
            seen.push_back(key + "=" + (value ? to_string(ctx, *value).value_or("?") : "?"));
        }
        JSPropertyNameArrayRelease(listed);
        return seen;
    };
    std::vector<std::string> expected;
    for (auto const& name : names)
        expected.push_back(name + "=" + name);

    // Two threads with runtimes of their own, at once, then this one.
    auto on_thread = [&] {
        auto runtime = Runtime::create();
        auto context = (*runtime)->create_context({ .name = "names" });
        auto seen = round_trip(global_context(**context));
        context->reset();
        return seen;
    };
    auto first = std::async(std::launch::async, on_thread);
    auto second = std::async(std::launch::async, on_thread);
    EXPECT_EQ(first.get(), expected);
    EXPECT_EQ(second.get(), expected);
    EXPECT_EQ(round_trip(ctx()), expected);
}

// A hold only spares the engine's lock: the calls made under it act as without it, and what
// they queue runs when it ends, not lost and not earlier.
TEST_F(EngineTest, UnderAnEngineHoldCallsActAsUsualAndQueuedMicrotasksRunWhenItEnds)
{
    ASSERT_EQ(eval("globalThis.ran = []; globalThis.queue = (tag) => { Promise.resolve().then(() => ran.push(tag)); }; true"), true);
    auto ran_count = [&] {
        auto ran = get_property(ctx(), global(ctx()), "ran");
        auto length = get_property(ctx(), JSValueToObject(ctx(), *ran, nullptr), "length");
        return JSValueToNumber(ctx(), *length, nullptr);
    };
    {
        EngineHold hold(ctx());
        {
            EngineHold nested(ctx());
            ASSERT_TRUE(define_function(ctx(), global(ctx()), "heldAdd", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                return JSValueMakeNumber(call.ctx, JSValueToNumber(call.ctx, call.arg(0), nullptr) + JSValueToNumber(call.ctx, call.arg(1), nullptr));
            }));
        }
        auto queue = get_property(ctx(), global(ctx()), "queue");
        ASSERT_TRUE(queue);
        JSValueRef tag = make_string(ctx(), "held");
        JSValueRef exception = nullptr;
        JSObjectCallAsFunction(ctx(), JSValueToObject(ctx(), *queue, nullptr), nullptr, 1, &tag, &exception);
        ASSERT_EQ(exception, nullptr);
        EXPECT_EQ(ran_count(), 0);
    }
    EXPECT_EQ(ran_count(), 1);
    EXPECT_EQ(eval("[ran[0], heldAdd(2, 3), heldAdd.name, heldAdd.length, Object.getPrototypeOf(heldAdd) === Function.prototype]"),
        json::Value::parse(R"(["held", 5, "heldAdd", 2, true])"));
}

// Inside one entry the calls act as they do one by one: each answers and throws for itself,
// functions get their names and lengths, and what they queue runs once the entry ends.
TEST_F(EngineTest, CallsMadeInsideOneEntryActAsUsualAndQueuedMicrotasksRunWhenItEnds)
{
    ASSERT_EQ(eval("globalThis.ran = []; globalThis.queue = (tag) => { Promise.resolve().then(() => ran.push(tag)); }; true"), true);
    int bodies = 0;
    std::optional<json::Value> seen_inside;
    within_one_entry(ctx(), [&] {
        ++bodies;
        within_one_entry(ctx(), [&] { ++bodies; });
        ASSERT_TRUE(define_function(ctx(), global(ctx()), "entryAdd", 2, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            return JSValueMakeNumber(call.ctx, JSValueToNumber(call.ctx, call.arg(0), nullptr) + JSValueToNumber(call.ctx, call.arg(1), nullptr));
        }));
        auto thrown = evaluate(ctx(), "null.property");
        EXPECT_FALSE(thrown);
        auto value = evaluate(ctx(), "entryAdd(1, 2)");
        ASSERT_TRUE(value);
        seen_inside = to_json(ctx(), *value).value();
        auto queue = get_property(ctx(), global(ctx()), "queue");
        ASSERT_TRUE(queue);
        JSValueRef tag = make_string(ctx(), "inside");
        JSValueRef exception = nullptr;
        JSObjectCallAsFunction(ctx(), JSValueToObject(ctx(), *queue, nullptr), nullptr, 1, &tag, &exception);
        EXPECT_EQ(exception, nullptr);
        auto ran = get_property(ctx(), global(ctx()), "ran");
        auto length = get_property(ctx(), JSValueToObject(ctx(), *ran, nullptr), "length");
        EXPECT_EQ(JSValueToNumber(ctx(), *length, nullptr), 0);
    });
    EXPECT_EQ(bodies, 2);
    EXPECT_EQ(seen_inside, json::Value(3));
    EXPECT_EQ(eval("[ran, entryAdd.name, entryAdd.length]"), json::Value::parse(R"([["inside"], "entryAdd", 2])"));
}

// The runtime's own scripts are kept by the engine once per runtime: each evaluation still runs
// afresh in the context it is made in, and one that fails reports its kind, its place and its
// message as any evaluation does.
TEST_F(EngineTest, BuiltinScriptsRunAfreshInEachContextAndReportTheirFailures)
{
    static constexpr char const* COUNT = "globalThis.runs = (globalThis.runs || 0) + 1; runs";
    ASSERT_TRUE(m_context->evaluate_builtin(COUNT, "velmora://count.js"));
    ASSERT_TRUE(m_context->evaluate_builtin(COUNT, "velmora://count.js"));
    EXPECT_EQ(eval("runs"), 2);
    auto other = m_runtime->create_context({ .name = "other" });
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->evaluate_builtin(COUNT, "velmora://count.js"));
    EXPECT_EQ(to_json(global_context(**other), *evaluate(global_context(**other), "runs")).value(), 1);
    EXPECT_EQ(eval("runs"), 2);

    static constexpr char const* WORD = "globalThis.word = 'h\xC3\xA9llo \xF0\x9F\x98\x80';";
    ASSERT_TRUE(m_context->evaluate_builtin(WORD, "velmora://word.js"));
    EXPECT_EQ(eval("word"), "h\xC3\xA9llo \xF0\x9F\x98\x80");

    static constexpr char const* BROKEN = "let = ;";
    auto broken = m_context->evaluate_builtin(BROKEN, "velmora://broken.js");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().name, "SyntaxError");

    static constexpr char const* THROWS = "\n\n(function boom() { throw new RangeError('out of range'); })();";
    for (int i = 0; i < 2; ++i) {
        auto thrown = m_context->evaluate_builtin(THROWS, "velmora://throws.js");
        ASSERT_FALSE(thrown);
        EXPECT_EQ(thrown.error().name, "RangeError");
        EXPECT_EQ(thrown.error().message, "out of range");
        EXPECT_NE(thrown.error().stack.find("velmora://throws.js:3"), std::string::npos) << thrown.error().stack;
    }
    (*other)->shutdown();
}

struct Counter final : NativeObject {
    int count = 0;
};

TEST_F(EngineTest, NativeClassesConstructCarryStateAndCheckTheirBrand)
{
    auto defined = define_class(ctx(), { .name = "Counter", .length = 1, .construct = [](CallArgs const& call)
                                             -> std::expected<std::unique_ptr<NativeObject>, ScriptError> {
        auto counter = std::make_unique<Counter>();
        counter->count = static_cast<int>(JSValueToNumber(call.ctx, call.arg(0), nullptr));
        if (counter->count < 0)
            return std::unexpected(ScriptError::range_error("negative start"));
        return counter;
    } });
    ASSERT_TRUE(defined);
    ASSERT_TRUE(define_function(ctx(), defined->prototype, "next", 0, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto* counter = native_cast<Counter>(call.ctx, call.this_object, "Counter");
        if (!counter)
            return std::unexpected(ScriptError::type_error("Illegal invocation"));
        return JSValueMakeNumber(call.ctx, ++counter->count);
    }));

    EXPECT_EQ(eval("const c = new Counter(5); [c.next(), c.next(), c instanceof Counter, ({}) instanceof Counter]"),
        json::Value::parse("[6, 7, true, false]"));
    EXPECT_EQ(eval("[Counter.name, Counter.length, Object.prototype.toString.call(c), c.constructor === Counter]"),
        json::Value::parse(R"(["Counter", 1, "[object Counter]", true])"));
    EXPECT_EQ(eval("try { Counter.prototype.next.call({}) } catch (e) { e.message }"), "Illegal invocation");
    EXPECT_EQ(eval("try { new Counter(-1) } catch (e) { e.name }"), "RangeError");
    EXPECT_EQ(eval("try { Counter(1) } catch (e) { e.name }"), "TypeError");
    EXPECT_FALSE(define_class(ctx(), { .name = "Counter" }));

    auto instance = make_instance(ctx(), "Counter", std::make_unique<Counter>());
    ASSERT_TRUE(instance);
    EXPECT_NE(native_cast<Counter>(ctx(), *instance, "Counter"), nullptr);
    EXPECT_FALSE(make_instance(ctx(), "Missing", std::make_unique<Counter>()));
}

// A class's prototype gets its own tag and constructor with the attributes the web gives them,
// behind it Object.prototype, whatever a script has put on Object.prototype meanwhile: setters
// there run no code and inherited values hide nothing.
TEST_F(EngineTest, ClassPrototypesOwnTheirTagAndConstructorWhateverObjectPrototypeHolds)
{
    struct Case {
        char const* name;
        char const* before;
    };
    Case const cases[] = {
        { "Plain", "true" },
        { "Shadowed",
            "Object.defineProperty(Object.prototype, 'constructor', { get() { return 'inherited'; }, "
            "set(v) { globalThis.setterRan = true; }, configurable: true });"
            "Object.defineProperty(Object.prototype, Symbol.toStringTag, { get() { return 'inherited'; }, "
            "set(v) { globalThis.setterRan = true; }, configurable: true }); true" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(eval(c.before), true);
        ASSERT_TRUE(define_class(ctx(), { .name = c.name }));
        auto const check = fmt::format(R"((() => {{
            const P = {0}.prototype;
            const tag = Object.getOwnPropertyDescriptor(P, Symbol.toStringTag);
            const ctor = Object.getOwnPropertyDescriptor(P, 'constructor');
            return [Object.getPrototypeOf(P) === Object.prototype, Reflect.ownKeys(P).length,
             tag.value, tag.writable, tag.enumerable, tag.configurable,
             ctor.value === {0}, ctor.writable, ctor.enumerable, ctor.configurable,
             Object.keys(P).length, globalThis.setterRan === undefined];
            }})())",
            c.name);
        EXPECT_EQ(eval(check), json::Value::parse(fmt::format(R"([true, 2, "{}", false, false, true, true, true, false, true, 0, true])", c.name)));
    }
}

TEST_F(EngineTest, ClassWithoutConstructorIsIllegalToConstruct)
{
    ASSERT_TRUE(define_class(ctx(), { .name = "Handle" }));
    EXPECT_EQ(eval("try { new Handle() } catch (e) { e.message }"), "Illegal constructor");
    auto handle = find_class(ctx(), "Handle");
    ASSERT_TRUE(handle);
    auto made = make_instance(ctx(), "Handle", std::make_unique<Counter>());
    ASSERT_TRUE(made);
    EXPECT_TRUE(JSValueIsInstanceOfConstructor(ctx(), *made, handle->constructor, nullptr));
}

// Hidden values are out of scripts' sight whatever scripts changed, follow their object, and
// go with it: an object and a function holding each other only as hidden values are collected
// together, and an owned function works detached.
TEST_F(EngineTest, HiddenValuesAreUnseenByScriptsAndCollectedWithTheirObject)
{
    ASSERT_EQ(eval("WeakMap.prototype.get = WeakMap.prototype.set = () => { throw new Error('tampered'); };"
                   "globalThis.target = { seen: 1 }; true"), true);
    auto target = JSValueToObject(ctx(), *get_property(ctx(), global(ctx()), "target"), nullptr);
    EXPECT_EQ(get_hidden(ctx(), target, "note"), nullptr);
    ASSERT_TRUE(set_hidden(ctx(), target, "note", make_string(ctx(), "kept")));
    ASSERT_TRUE(define_owned_function(ctx(), target, "note", 0,
        [](CallArgs const& call, JSObjectRef owner) -> std::expected<JSValueRef, ScriptError> {
            return get_hidden(call.ctx, owner, "note");
        }));
    EXPECT_EQ(eval("const detached = target.note; [Reflect.ownKeys(target), detached(), detached.call(null)]"),
        json::Value::parse(R"([["seen", "note"], "kept", "kept"])"));
    delete_hidden(ctx(), target, "note");
    EXPECT_EQ(eval("detached() === undefined"), true);

    auto witness = std::make_shared<int>(0);
    for (int i = 0; i < 200; ++i) {
        JSObjectRef owner = JSObjectMake(ctx(), nullptr, nullptr);
        ASSERT_TRUE(define_owned_function(ctx(), owner, "method", 0,
            [witness](CallArgs const& call, JSObjectRef) -> std::expected<JSValueRef, ScriptError> {
                return JSValueMakeUndefined(call.ctx);
            }));
        ASSERT_TRUE(set_hidden(ctx(), owner, "self", owner));
    }
    EXPECT_GT(witness.use_count(), 100);
    JSSynchronousGarbageCollectForDebugging(ctx());
    m_runtime->loop().post([] { });
    m_runtime->loop().run_until_idle();
    // The collector may keep a few objects alive through stale stack words; most must go.
    EXPECT_LT(witness.use_count(), 100);
}

// The bodies of collected functions go after the current loop task, or when the next function
// is made (a runtime may make functions outside loop tasks).
TEST_F(EngineTest, NativeStateOfCollectedObjectsIsReleasedBetweenTurns)
{
    for (bool const by_loop : { true, false }) {
        SCOPED_TRACE(by_loop ? "a loop turn" : "the next function");
        auto witness = std::make_shared<int>(0);
        for (int i = 0; i < 200; ++i)
            make_function(ctx(), "temp", 0, [witness](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                return JSValueMakeUndefined(call.ctx);
            });
        EXPECT_GT(witness.use_count(), 100);
        JSSynchronousGarbageCollectForDebugging(ctx());
        if (by_loop) {
            m_runtime->loop().post([] { });
            m_runtime->loop().run_until_idle();
        } else {
            make_function(ctx(), "next", 0, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                return JSValueMakeUndefined(call.ctx);
            });
        }
        // The collector may keep a few objects alive through stale stack words; most must go.
        EXPECT_LT(witness.use_count(), 100);
    }
}

// A context that ended leaves nothing of its own behind in the engine: a worker runs one
// mini-app after another in contexts of one runtime, and each context's global object, with
// everything its scripts made, stayed alive after its end (the engine held the context's
// unhandled-rejection callback, a function of that context, as a root of its heap). Each context
// here has the standard modules, as every mini-app's has, and keeps a native function on its
// global object, whose body goes once the global object is collected.
TEST_F(EngineTest, AnEndedContextsGlobalObjectIsCollected)
{
    constexpr int CONTEXTS = 20;
    auto witness = std::make_shared<int>(0);
    for (int i = 0; i < CONTEXTS; ++i) {
        auto context = m_runtime->create_context({ .name = "ended-" + std::to_string(i) });
        ASSERT_TRUE(context) << context.error().text();
        JSContextRef ended = global_context(**context);
        ASSERT_TRUE(define_function(ended, JSContextGetGlobalObject(ended), "kept", 0,
            [witness](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> { return JSValueMakeUndefined(call.ctx); }));
        ASSERT_TRUE(install_standard_modules(**context));
        (*context)->shutdown();
    }
    JSSynchronousGarbageCollectForDebugging(ctx());
    m_runtime->loop().post([] { });
    m_runtime->loop().run_until_idle();
    // The collector may keep a few objects alive through stale stack words; most must go.
    EXPECT_LT(witness.use_count(), CONTEXTS / 2) << witness.use_count() - 1 << " of " << CONTEXTS << " global objects still kept";
}

// A loop task that drops native functions and little else gives the engine no reason of its own
// to collect: the loop collects when it falls quiet, and the bodies go without anyone asking.
TEST_F(EngineTest, NativeStateDroppedByALoopTaskIsReleasedOnceTheLoopFallsQuiet)
{
    auto witness = std::make_shared<int>(0);
    long made = 0;
    ASSERT_TRUE(m_runtime->loop().post([this, &witness, &made] {
        for (int i = 0; i < 200; ++i)
            make_function(ctx(), "temp", 0, [witness](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                return JSValueMakeUndefined(call.ctx);
            });
        made = witness.use_count() - 1;
    }));
    m_runtime->loop().run_until_idle();
    EXPECT_EQ(made, 200);
    // The collector may keep a few objects alive through stale stack words; most must go.
    EXPECT_TRUE(m_runtime->loop().run_for([&] { return witness.use_count() < 100; }, std::chrono::seconds(10)))
        << witness.use_count() - 1 << " of 200 bodies still kept";
}

}
}

namespace velmora::script::testing {
namespace {

// The engine's threads named "HeapHelper": the collector's markers beside the one that collects.
int heap_helpers()
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (auto const* entry = ::readdir(tasks)) {
        std::string name;
        std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
        count += name == "HeapHelper";
    }
    ::closedir(tasks);
    return count;
}

// The collector marks with no more threads than the cores the process may run on: started on
// one core of a larger machine, a collection of a heap of many objects has no helper. The child
// is this test program started anew on one core, for this test alone.
TEST_F(EngineTest, TheCollectorMarksWithNoMoreThreadsThanTheProcessHasCores)
{
    if (std::getenv("VELMORA_GC_MARKERS_CHILD")) {
        EXPECT_EQ(eval("globalThis.kept = []; for (let i = 0; i < 300000; i++) kept.push({ i, s: 'x' + i }); kept.length"),
            json::Value(300000));
        JSSynchronousGarbageCollectForDebugging(ctx());
        JSSynchronousGarbageCollectForDebugging(ctx());
        std::printf("helpers %d\n", heap_helpers());
        std::fflush(stdout);
        return;
    }
    char self[4096];
    auto const length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // The child takes the affinity of the thread that starts it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    auto child = velmora::testing::Child::spawn(
        { self, "--gtest_filter=EngineTest.TheCollectorMarksWithNoMoreThreadsThanTheProcessHasCores" },
        { "VELMORA_GC_MARKERS_CHILD=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0" });
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    ASSERT_TRUE(child.wait_for_output("helpers ", std::chrono::seconds(60))) << child.output;
    ASSERT_EQ(child.wait_exit(std::chrono::seconds(60)), 0) << child.output;
    EXPECT_NE(child.output.find("helpers 0\n"), std::string::npos) << child.output;
}

}
}
