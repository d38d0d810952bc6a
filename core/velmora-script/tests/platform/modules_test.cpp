#include "script_fixture.h"

#include <velmora/script/net/blob.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/platform/structured_clone.h>

namespace velmora::script::testing {
namespace {

class StandardModulesTest : public ScriptTest { };

// A mini-app context gets every standard module at once; a module that depends on another
// (fetch on streams, compression on transform streams) must find it installed.
TEST_F(StandardModulesTest, EveryModuleInstallsIntoAFreshContext)
{
    auto installed = install_standard_modules(*m_context);
    ASSERT_TRUE(installed) << installed.error().text();
    for (auto const* global : { "TextEncoder", "TextDecoder", "atob", "URL", "URLSearchParams", "structuredClone",
             "ReadableStream", "WritableStream", "TransformStream", "Blob", "File", "FormData", "fetch", "Headers",
             "Request", "Response", "EventSource", "CompressionStream", "DecompressionStream", "crypto", "cron" }) {
        EXPECT_NE(eval(std::string("typeof globalThis.") + global), json::Value("undefined")) << global;
    }
    EXPECT_EQ(eval("new Response(new Blob(['a']).stream()).body instanceof ReadableStream"), json::Value(true));
}

// The globals of every global property in order: name, attributes, and for functions their
// name and length.
constexpr char const* DESCRIBE_GLOBALS = R"JS(
Object.getOwnPropertyNames(globalThis).map((n) => {
    const d = Object.getOwnPropertyDescriptor(globalThis, n);
    const v = d.value;
    const shape = typeof v === "function" ? v.name + "/" + v.length : typeof v;
    return n + ":" + (d.writable ? "w" : "-") + (d.enumerable ? "e" : "-") + (d.configurable ? "c" : "-")
        + ("get" in d ? "accessor" : shape);
}).join(" ")
)JS";

// Modules install on first touch of their globals; once touched, the global object is the
// one every module installed at once would have made.
TEST_F(StandardModulesTest, TouchedGlobalsMatchModulesInstalledAtOnce)
{
    auto eager = m_runtime->create_context({ .name = "eager" });
    ASSERT_TRUE(eager);
    for (auto const& module : standard_modules())
        ASSERT_TRUE(module.install(**eager)) << module.name;
    auto eager_globals = to_string(global_context(**eager), *evaluate(global_context(**eager), DESCRIBE_GLOBALS));

    ASSERT_TRUE(install_standard_modules(*m_context));
    // Before the first touch: the same names in the same order, and the same enumerable ones.
    EXPECT_EQ(eval("Object.getOwnPropertyNames(globalThis).join()"),
        json::Value(to_string(global_context(**eager), *evaluate(global_context(**eager), "Object.getOwnPropertyNames(globalThis).join()")).value()));
    EXPECT_EQ(eval("Object.keys(globalThis).join()"),
        json::Value(to_string(global_context(**eager), *evaluate(global_context(**eager), "Object.keys(globalThis).join()")).value()));
    EXPECT_EQ(eval("for (const name of Object.getOwnPropertyNames(globalThis)) globalThis[name]; 'touched'"), json::Value("touched"));
    EXPECT_EQ(eval(DESCRIBE_GLOBALS), json::Value(*eager_globals));
}

// Each case touches one global first, in a fresh context, then checks what it needs of the
// other modules.
TEST_F(StandardModulesTest, AModuleTouchedFirstFindsWhatItNeeds)
{
    struct Case {
        char const* first_touch;
        char const* check;
    };
    Case const cases[] = {
        { "typeof Response", "new Response('x').body instanceof ReadableStream && typeof Request === 'function'"
                             " && new Response('x') instanceof Response && new Request('http://a/') instanceof Request" },
        { "typeof fetch", "Object.getPrototypeOf(new Response(new Blob(['a']).stream()).body) === ReadableStream.prototype" },
        { "typeof Blob", "new Blob(['a']).stream() instanceof ReadableStream" },
        { "typeof TextDecoderStream", "new TextDecoderStream().readable instanceof ReadableStream" },
        { "typeof CompressionStream", "new CompressionStream('gzip').writable instanceof WritableStream" },
        { "typeof ReadableStream", "(() => { const [a, b] = new ReadableStream().tee(); return a instanceof ReadableStream; })()" },
        { "crypto.getRandomValues(new Uint8Array(4)).length", "crypto.subtle instanceof SubtleCrypto" },
        { "structuredClone(new Blob(['ab'])).size", "structuredClone(new Blob(['ab'])) instanceof Blob" },
        { "btoa('a')", "new TextEncoder().encode('é').length === 2 && atob('YQ==') === 'a'" },
        { "new URL('http://a/b?c=1').searchParams.get('c')", "new URLSearchParams('a=1').get('a') === '1'" },
    };
    for (auto const& c : cases) {
        auto context = m_runtime->create_context({ .name = "case" });
        ASSERT_TRUE(context);
        ASSERT_TRUE(install_standard_modules(**context));
        JSContextRef ctx = global_context(**context);
        auto first = evaluate(ctx, c.first_touch);
        ASSERT_TRUE(first) << c.first_touch << ": " << first.error().text();
        auto checked = evaluate(ctx, c.check);
        ASSERT_TRUE(checked) << c.check << ": " << checked.error().text();
        EXPECT_TRUE(JSValueToBoolean(ctx, *checked)) << c.first_touch << " then " << c.check;
    }
}

// What app code did before the first touch stays done, and modules install as they would have
// at the start, whatever app code replaced meanwhile.
TEST_F(StandardModulesTest, AppChangesBeforeTheFirstTouchAreKept)
{
    ASSERT_TRUE(install_standard_modules(*m_context));
    EXPECT_EQ(eval(R"JS(
        const realTimeout = setTimeout, realSignal = AbortSignal;
        globalThis.timerCalls = 0;
        globalThis.setTimeout = function (...args) { timerCalls++; return realTimeout(...args); };
        delete globalThis.AbortSignal;
        URL = "app URL";
        fetch = "app fetch";
        delete globalThis.Blob;
        const results = [
            typeof Headers, new Headers({ a: "1" }).get("a"), URL, fetch, "Blob" in globalThis,
            typeof new Response("x").body.getReader, "AbortSignal" in globalThis,
            Object.getOwnPropertyDescriptor(globalThis, "fetch").writable,
            Object.getOwnPropertyDescriptor(globalThis, "fetch").enumerable,
        ];
        globalThis.AbortSignal = realSignal;
        results.join()
    )JS"),
        json::Value("function,1,app URL,app fetch,false,function,false,true,true"));
    // A request made through the runtime's own abort plumbing still works with the app's
    // setTimeout in place, and the app's wrapper saw none of the runtime's own timers at setup.
    EXPECT_EQ(eval("timerCalls"), json::Value(0));

    // A module first touched after app code replaced Promise still answers with the engine's.
    auto fresh = m_runtime->create_context({ .name = "promise" });
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(install_standard_modules(**fresh));
    auto outcome = evaluate(global_context(**fresh), R"JS(
        const RealPromise = Promise;
        globalThis.Promise = class AppPromise {};
        const answer = new Blob(["a"]).text();
        globalThis.Promise = RealPromise;
        answer instanceof RealPromise
    )JS");
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_TRUE(JSValueToBoolean(global_context(**fresh), *outcome));
}

// The engine's core objects that the runtime's modules take while installing: each is found as
// a context starts with it, a writable, configurable, not enumerable data property, and a module
// first touched after app code put something else in every one of their places installs with
// the engine's, leaving the app's in place.
TEST_F(StandardModulesTest, ModulesInstallWithTheEngineCoreObjects)
{
    constexpr char const* CORE = R"JS(["Object", "Function", "Array", "String", "Number", "Boolean", "Symbol",
        "Promise", "Reflect", "JSON", "Math", "Error", "TypeError", "RangeError", "Map", "Set", "WeakMap"])JS";
    ASSERT_TRUE(install_standard_modules(*m_context));
    EXPECT_EQ(eval(std::string("globalThis.core = ") + CORE + R"JS(;
        core.map((name) => {
            const d = Object.getOwnPropertyDescriptor(globalThis, name);
            return name + ":" + ("value" in d) + d.writable + d.enumerable + d.configurable;
        }).filter((line) => !line.endsWith(":truetruefalsetrue")).join()
    )JS"),
        json::Value(""));
    EXPECT_EQ(eval(R"JS(
        const engine = core.map((name) => globalThis[name]);
        const restore = () => engine.forEach((value, i) => { globalThis[core[i]] = value; });
        const stringify = JSON.stringify;
        for (let i = 0; i < core.length; i++)
            globalThis[core[i]] = "app " + core[i];
        let installed;
        try {
            installed = [typeof Response, typeof TextEncoder, typeof structuredClone, typeof ReadableStream,
                core.every((name) => globalThis[name] === "app " + name)];
        } finally {
            restore();
        }
        stringify([installed.join(), new TextDecoder().decode(new TextEncoder().encode("é")),
            structuredClone(new Map([[1, [2]]])).get(1)[0], new Response("x").body instanceof ReadableStream])
    )JS"),
        json::Value(R"(["function,function,function,function,true","é",2,true])"));
}

// A frozen global object, or a name app code declared first, leaves the module's global out
// but the module still works and its other globals appear.
TEST_F(StandardModulesTest, FixedGlobalsBeforeTheFirstTouch)
{
    ASSERT_TRUE(install_standard_modules(*m_context));
    EXPECT_EQ(eval("function Headers() { return 'app'; } typeof Headers"), json::Value("function"));
    EXPECT_EQ(eval("[Headers(), new Response('x', { headers: { a: '1' } }).headers.get('a')].join()"), json::Value("app,1"));

    auto frozen = m_runtime->create_context({ .name = "frozen" });
    ASSERT_TRUE(frozen);
    ASSERT_TRUE(install_standard_modules(**frozen));
    JSContextRef ctx = global_context(**frozen);
    auto outcome = evaluate(ctx, R"JS(
        const define = Object.defineProperty;
        Object.freeze(globalThis);
        [typeof fetch, new Blob(["abc"]).size, Object.defineProperty === define].join()
    )JS");
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(to_string(ctx, *outcome).value(), "function,3,true");
}

// Native code reaching a module's internals installs it.
TEST_F(StandardModulesTest, NativeCallersInstallTheModuleTheyUse)
{
    ASSERT_TRUE(install_standard_modules(*m_context));
    auto cloned = structured_clone(ctx(), *evaluate(ctx(), "({ a: [1, 2] })"));
    ASSERT_TRUE(cloned) << cloned.error().text();
    EXPECT_EQ(to_json(ctx(), *cloned).value(), json::Value::parse(R"({"a":[1,2]})"));
    auto blob = make_blob(ctx(), "abc", "text/plain");
    ASSERT_TRUE(blob) << blob.error().text();
    JSValueRef arg = *blob;
    EXPECT_EQ(to_json(ctx(), *call_function(ctx(), *evaluate(ctx(), "(b) => b instanceof Blob && b.size"), nullptr, std::span(&arg, 1))).value(),
        json::Value(3));
}

// Without a guard on the context, no request leaves it.
TEST_F(StandardModulesTest, FetchWithoutAGuardIsRefused)
{
    ASSERT_TRUE(install_standard_modules(*m_context));
    eval("globalThis.outcome = null; fetch('https://example.com/').then(() => outcome = 'sent', e => outcome = String(e.message))");
    ASSERT_TRUE(run_until_true("outcome !== null"));
    EXPECT_NE(eval("outcome"), json::Value("sent"));
}

}
}
