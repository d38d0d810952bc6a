/*
 * Runs structuredClone from script, and structured_clone from native code, on a fresh context
 * where the fixture installs only that one module, and compares the outcome with expected JSON or
 * an expected error name. Tests that need Blob, URL, Headers and the like install those modules
 * themselves first. Copies are mostly judged inside the script, next to the original, so that only
 * a verdict has to cross into C++ as JSON. The table-driven tests reuse one context for all their
 * rows and wrap each row in a function or block, which keeps the names it declares out of the next
 * row.
 */
#include "script_fixture.h"

#include <velmora/script/net/blob.h>
#include <velmora/script/net/fetch.h>
#include <velmora/script/streams/streams.h>
#include <velmora/script/platform/structured_clone.h>
#include <velmora/script/text/text_encoding.h>
#include <velmora/script/text/url.h>

namespace velmora::script::testing {
namespace {

class StructuredCloneTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // m_context is created by the base SetUp, so the install has to come after it.
        ASSERT_TRUE(install_structured_clone(*m_context));
    }
};

TEST_F(StructuredCloneTest, CopiesEachKindOfValue)
{
    // Each row: an expression to clone, and a check run on `c` (the copy) and `v` (the original).
    struct Case {
        // Pasted into a const declaration as source text, so it has to be a single expression;
        // rows that need statements wrap them in a function called on the spot.
        std::string_view value;
        std::string_view check;
        // What the check gives after conversion to JSON. An undefined inside an array arrives as
        // null, which is how the RangeError row shows that the copy dropped its extra property.
        json::Value expected;
    };
    // The rows pin what a copy loses as well as what it keeps. lastIndex goes back to 0, an error
    // name outside the standard ones becomes Error, array holes stay holes, and prototype getters,
    // non-enumerable properties and symbol keys are left out. A view brings its whole buffer
    // along: subarray(1) of three 16-bit elements keeps byteOffset 2 within 6 bytes. -0, BigInt
    // and undefined are compared in script because JSON cannot tell them apart or hold them.
    Case const cases[] = {
        { "-0", "Object.is(c, -0)", true },
        { "12n", "c === 12n", true },
        { "'text'", "c", "text" },
        { "null", "c === null", true },
        { "undefined", "c === undefined", true },
        { "new Number(3)", "[typeof c, c instanceof Number, +c]", json::Value::parse("[\"object\", true, 3]") },
        { "new String('s')", "[typeof c, String(c)]", json::Value::parse("[\"object\", \"s\"]") },
        { "Object(5n)", "[typeof c, c.valueOf() === 5n]", json::Value::parse("[\"object\", true]") },
        { "new Boolean(false)", "[typeof c, c.valueOf()]", json::Value::parse("[\"object\", false]") },
        { "new Date(1234)", "[c instanceof Date, c.getTime(), c !== v]", json::Value::parse("[true, 1234, true]") },
        { "Object.assign(/a+b/giu, { lastIndex: 3 })", "[c instanceof RegExp, c.source, c.flags, c.lastIndex]",
            json::Value::parse("[true, \"a+b\", \"giu\", 0]") },
        { "new Map([[1, {a: 1}], ['k', [2]]])", "[c instanceof Map, [...c.keys()], c.get(1).a, c.get('k')[0]]",
            json::Value::parse("[true, [1, \"k\"], 1, 2]") },
        { "new Set([1, 'x', 1])", "[c instanceof Set, [...c]]", json::Value::parse("[true, [1, \"x\"]]") },
        { "new Uint16Array([1, 2, 3]).subarray(1)", "[c instanceof Uint16Array, [...c], c.byteOffset, c.buffer.byteLength]",
            json::Value::parse("[true, [2, 3], 2, 6]") },
        { "new DataView(new ArrayBuffer(8), 2, 4)", "[c instanceof DataView, c.byteOffset, c.byteLength]",
            json::Value::parse("[true, 2, 4]") },
        { "new ArrayBuffer(4, { maxByteLength: 16 })", "[c.resizable, c.maxByteLength, c.byteLength]",
            json::Value::parse("[true, 16, 4]") },
        { "Object.assign(new RangeError('m'), { extra: 1 })", "[c instanceof RangeError, c.name, c.message, c.extra, "
                                                              "Object.getOwnPropertyDescriptor(c, 'message').enumerable]",
            json::Value::parse("[true, \"RangeError\", \"m\", null, false]") },
        { "(() => { const e = new TypeError('t'); e.name = 'Custom'; return e })()", "[c.constructor === Error, c.name, c.message]",
            json::Value::parse("[true, \"Error\", \"t\"]") },
        { "new DOMException('gone', 'NotFoundError')", "[c instanceof DOMException, c.name, c.message, c.code]",
            json::Value::parse("[true, \"NotFoundError\", \"gone\", 8]") },
        { "(() => { const a = [1, , 3]; a.extra = 'x'; return a })()", "[Array.isArray(c), c.length, 1 in c, c.extra]",
            json::Value::parse("[true, 3, false, \"x\"]") },
        { "new (class Point { constructor() { this.x = 1 } get y() { return 2 } })()",
            "[Object.getPrototypeOf(c) === Object.prototype, c.x, 'y' in c]", json::Value::parse("[true, 1, false]") },
        { "Object.defineProperty({ a: 1 }, 'hidden', { value: 2, enumerable: false })", "[c.a, 'hidden' in c]",
            json::Value::parse("[1, false]") },
        { "({ [Symbol('s')]: 1, k: 2 })", "[Object.getOwnPropertySymbols(c).length, c.k]", json::Value::parse("[0, 2]") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        // The function scope lets each row declare v and c again; as top-level constants the
        // second row would fail as a redeclaration.
        auto const source = "(() => { const v = " + std::string(c.value) + "; const c = structuredClone(v); return "
            + std::string(c.check) + "; })()";
        // eval turns a thrown error into an "error: " string, so a row that cannot be cloned shows
        // up as a mismatch with its text and the loop goes on.
        EXPECT_EQ(eval(source), c.expected);
    }
}

TEST_F(StructuredCloneTest, KeepsCyclesAndSharedReferences)
{
    // The copied Uint32Array starts at byte 4, so writing 9 to byte 4 through the copied
    // Uint8Array makes its first element 9 (on a little-endian machine) only if both copies share
    // one buffer. Byte 4 of the source staying 0 shows that this buffer is a new one. The map is
    // its own key, so it must already be known as copied while its entries are still being read.
    EXPECT_EQ(eval(R"(
        const shared = { s: 1 };
        const buffer = new ArrayBuffer(8);
        const root = { a: shared, b: shared, list: [shared], views: [new Uint8Array(buffer), new Uint32Array(buffer, 4, 1)] };
        root.self = root;
        const map = new Map();
        map.set(map, root);
        root.map = map;
        const c = structuredClone(root);
        c.views[0][4] = 9;
        [c !== root, c.self === c, c.a === c.b, c.list[0] === c.a, c.map.get(c.map) === c,
         c.views[0].buffer === c.views[1].buffer, c.views[1][0], new Uint8Array(buffer)[4]]
    )"),
        json::Value::parse("[true, true, true, true, true, true, 9, 0]"));
}

TEST_F(StructuredCloneTest, ReadsPropertiesOnceInOrder)
{
    // The getter of first deletes second while the clone is under way. The copy must look again
    // before reading a key and skip one that is gone, instead of storing undefined for it; the log
    // shows that neither getter runs twice.
    EXPECT_EQ(eval(R"(
        const log = [];
        const value = {
            get first() { log.push("first"); delete this.second; return 1; },
            second: 2,
            get third() { log.push("third"); return 3; },
        };
        const c = structuredClone(value);
        [log, Object.keys(c), c.first, c.third]
    )"),
        json::Value::parse(R"([["first", "third"], ["first", "third"], 1, 3])"));
}

TEST_F(StructuredCloneTest, RefusesWhatCannotBeCloned)
{
    struct Case {
        std::string_view source;
        std::string_view name;
    };
    // DataCloneError is for values that have no copy and for transfer lists with an entry that
    // cannot be moved, such as {} or the same buffer twice. Arguments of the wrong shape fail
    // earlier with TypeError: 5 is neither a list nor an options object. An exception from a
    // getter passes through as it was thrown.
    Case const cases[] = {
        { "structuredClone(() => 1)", "DataCloneError" },
        { "structuredClone({ nested: [function f() {}] })", "DataCloneError" },
        { "structuredClone(Symbol('s'))", "DataCloneError" },
        { "structuredClone(Object(Symbol('s')))", "DataCloneError" },
        { "structuredClone(Promise.resolve(1))", "DataCloneError" },
        { "structuredClone(new WeakMap())", "DataCloneError" },
        { "structuredClone(new WeakSet())", "DataCloneError" },
        { "structuredClone(new EventTarget())", "DataCloneError" },
        { "structuredClone(new AbortController().signal)", "DataCloneError" },
        { "const b = new ArrayBuffer(1); b.transfer(); structuredClone(b)", "DataCloneError" },
        { "structuredClone(1, { transfer: [{}] })", "DataCloneError" },
        { "const b = new ArrayBuffer(1); structuredClone(1, { transfer: [b, b] })", "DataCloneError" },
        { "structuredClone()", "TypeError" },
        { "structuredClone(1, { transfer: 5 })", "TypeError" },
        { "structuredClone(1, 5)", "TypeError" },
        { "structuredClone({ get x() { throw new RangeError('from getter') } })", "RangeError" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        // The braces make a block, so the two rows that declare b do not clash. evaluate is called
        // directly because eval would flatten the error to text and lose its separate name.
        auto result = script::evaluate(ctx(), std::string("{").append(c.source).append("}"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, c.name);
    }
    // Checks the exception as script sees it: a real DOMException whose legacy code for
    // DataCloneError is 25. The catch block supplies the completion value of the whole statement.
    EXPECT_EQ(eval("try { structuredClone(() => 1) } catch (e) { [e instanceof DOMException, e.code] }"),
        json::Value::parse("[true, 25]"));
}

TEST_F(StructuredCloneTest, RefusesPlatformObjectsSharedMemoryAndViewsOutOfBounds)
{
    // The rows construct objects of these modules. Streams go in ahead of blob and fetch, whose
    // objects hand out ReadableStreams.
    ASSERT_TRUE(install_text_encoding(*m_context));
    ASSERT_TRUE(install_url(*m_context));
    ASSERT_TRUE(install_streams(*m_context));
    ASSERT_TRUE(install_blob(*m_context));
    ASSERT_TRUE(install_fetch(*m_context));
    // In the last three rows the buffer shrinks under a view. A view starting at byte 8 of a
    // buffer cut to 4 bytes begins past the end, and eight 16-bit elements need 16 bytes where 8
    // are left.
    char const* const sources[] = {
        "structuredClone(new Headers())",
        "structuredClone({ request: new Request('https://example.test/') })",
        "structuredClone(new Response('body'))",
        "structuredClone(new URL('https://example.test/'))",
        "structuredClone(new URLSearchParams('a=1'))",
        "structuredClone(new WebAssembly.Memory({ shared: true, initial: 1, maximum: 1 }).buffer)",
        "structuredClone(new Uint8Array(new WebAssembly.Memory({ shared: true, initial: 1, maximum: 1 }).buffer))",
        "const b = new ArrayBuffer(16, { maxByteLength: 32 }); const v = new Uint8Array(b, 8); b.resize(4); structuredClone(v)",
        "const b = new ArrayBuffer(16, { maxByteLength: 32 }); const v = new Uint16Array(b, 0, 8); b.resize(8); structuredClone(v)",
        "const b = new ArrayBuffer(16, { maxByteLength: 32 }); const v = new DataView(b, 8); b.resize(4); structuredClone(v)",
    };
    for (auto const* source : sources) {
        SCOPED_TRACE(source);
        auto result = script::evaluate(ctx(), std::string("{").append(source).append("}"));
        ASSERT_FALSE(result);
        // The name matters: a class that was not installed would also make the row throw, but as a
        // ReferenceError.
        EXPECT_EQ(result.error().name, "DataCloneError");
    }
    // An ordinary object that only inherits from a platform class is copied as one.
    EXPECT_EQ(eval("Object.getPrototypeOf(structuredClone(Object.create(URL.prototype))) === Object.prototype"), true);
}

TEST_F(StructuredCloneTest, CopiesOfLengthTrackingViewsTrackTheirBuffer)
{
    // Each row builds `v` over the resizable buffer `b`; the copy's buffer then grows to 32 bytes.
    struct Case {
        std::string_view view;
        json::Value lengths; // the copy's length before and after its buffer grew
    };
    // A view made without a length follows its buffer; one with a length does not, even if it
    // reaches the very end. Uint16Array at offset 4 has (16 - 4) / 2 = 6 elements and (32 - 4) / 2
    // = 14 after growth, while Uint8Array(b, 0, 16) stays at 16.
    Case const cases[] = {
        { "new Uint8Array(b)", json::Value::parse("[16, 32]") },
        { "new Uint16Array(b, 4)", json::Value::parse("[6, 14]") },
        { "new Uint8Array(b, 0, 16)", json::Value::parse("[16, 16]") },
        { "new Uint8Array(b, 0, 8)", json::Value::parse("[8, 8]") },
        { "new DataView(b, 2)", json::Value::parse("[14, 30]") },
        { "new DataView(b, 2, 14)", json::Value::parse("[14, 14]") },
    };
    // Whether the buffer has room to grow or not, the original is left as it was.
    for (auto const* max : { "32", "16" }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.view) + " with room to " + max);
            // The buffer holds 0 to 15, so kept turns false if cloning changed its size or its
            // bytes. DataView has no BYTES_PER_ELEMENT, hence the fallback to 1, which leaves its
            // length in bytes.
            auto const source = "(() => { const b = new ArrayBuffer(16, { maxByteLength: " + std::string(max)
                + " }); new Uint8Array(b).forEach((_, i, a) => { a[i] = i; }); const v = " + std::string(c.view)
                + "; const c = structuredClone(v); const before = c.byteLength / (c.BYTES_PER_ELEMENT || 1);"
                  " const kept = b.byteLength === 16 && new Uint8Array(b).every((x, i) => x === i);"
                  " c.buffer.resize(c.buffer.maxByteLength >= 32 ? 32 : c.buffer.maxByteLength);"
                  " return [kept, before, c.byteLength / (c.BYTES_PER_ELEMENT || 1)]; })()";
            auto const result = eval(source);
            // A script error comes back from eval as a string, and indexing a JSON string like an
            // array throws, so the test stops here and prints the text.
            ASSERT_TRUE(result.is_array()) << result.dump();
            EXPECT_EQ(result[0], true);
            EXPECT_EQ(result[1], c.lengths[0]);
            // With a maximum of 16 the resize changes nothing, so there is no grown length to
            // compare.
            if (std::string_view(max) == "32") {
                EXPECT_EQ(result[2], c.lengths[1]);
            }
        }
    }
}

TEST_F(StructuredCloneTest, TransfersBuffersIntoTheCopy)
{
    // The view covers bytes 1 and 2, so its copy reads [2, 3] from the moved memory, and it must
    // sit on the same new buffer as c.buffer. The source is left detached, with buffer and view
    // both at length 0. An empty transfer list moves nothing and the buffer is copied.
    EXPECT_EQ(eval(R"(
        const buffer = new Uint8Array([1, 2, 3, 4]).buffer;
        const view = new Uint8Array(buffer, 1, 2);
        const c = structuredClone({ view, buffer }, { transfer: [buffer] });
        const untransferred = new ArrayBuffer(2);
        const alone = structuredClone(untransferred, { transfer: [] });
        [buffer.detached, buffer.byteLength, view.length, c.buffer.byteLength, [...c.view], c.view.buffer === c.buffer,
         untransferred.detached, alone.byteLength]
    )"),
        json::Value::parse("[true, 0, 0, 4, [2, 3], true, false, 2]"));
}

TEST_F(StructuredCloneTest, ClonesBlobsAndFilesWhenInstalled)
{
    ASSERT_TRUE(install_blob(*m_context));
    EXPECT_EQ(eval(R"(
        const file = new File(["abc"], "f.txt", { type: "text/plain", lastModified: 5 });
        const c = structuredClone({ file, blob: new Blob(["xy"]), form: null });
        [c.file instanceof File, c.file !== file, c.file.name, c.file.lastModified, c.file.type, c.file.size, c.blob.size,
         c.blob instanceof File]
    )"),
        json::Value::parse(R"([true, true, "f.txt", 5, "text/plain", 3, 2, false])"));
    // FormData is refused although Blob and File can be copied; the check on the name below tells
    // this refusal from a ReferenceError.
    auto refused = script::evaluate(ctx(), "structuredClone(new FormData())");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name, "DataCloneError");
}

TEST_F(StructuredCloneTest, NativeCallersGetTheSameCopy)
{
    // Kept on the global object so that the script further down can compare it with the copy. The
    // trailing expression makes it the value evaluate returns.
    auto original = script::evaluate(ctx(), "globalThis.original = { d: new Date(5), list: [1, 2] }; original");
    ASSERT_TRUE(original);
    auto copy = structured_clone(ctx(), *original);
    ASSERT_TRUE(copy) << copy.error().text();
    ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), "copy", *copy));
    EXPECT_EQ(eval("[copy !== original, copy.d.getTime(), copy.list]"), json::Value::parse("[true, 5, [1, 2]]"));
    // With no script on the stack to catch an exception, the refusal comes back as the error of
    // the result.
    auto refused = structured_clone(ctx(), JSValueMakeSymbol(ctx(), nullptr));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().name, "DataCloneError");
}

}
}
