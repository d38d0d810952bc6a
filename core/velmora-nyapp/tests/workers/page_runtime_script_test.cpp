/*
 * Runs the page runtime script in a real script engine and checks how changes to a page's data
 * reach the view. `setData` changes `page.data` at once and merges the change into a pending batch
 * of JSON Patch operations; a flush or a debounce timer then passes the batch to a recording
 * `PageSvc`, which keeps it in the global `__sent`. Tests compare the recorded batches with
 * expected ones, or apply them to a copy of the earlier data and compare the result with
 * `page.data`. Timers have to be captured after the script is installed and before the first
 * `setData`.
 */
#include "workers/page_runtime_script_fixture.h"

namespace velmora::nyapp::testing {
namespace {

// A strict JSON Patch applier, as a view applies a batch: a parent must exist, an array index
// of "add" may be at most the length, "replace" and "remove" need an existing target.
constexpr char const* STRICT_PATCH = R"JS(
// JSON text with members in key order: member order is not part of the data.
globalThis.canonical = (value) => JSON.stringify(value, (key, v) =>
    v !== null && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v);
globalThis.applyStrictPatch = function (doc, ops) {
    const unescape = (s) => s.replace(/~1/g, "/").replace(/~0/g, "~");
    for (const op of ops) {
        const parts = op.path.split("/").slice(1).map(unescape);
        if (parts.length === 0) throw new Error("root op");
        let parent = doc;
        for (const part of parts.slice(0, -1)) {
            if (parent === null || typeof parent !== "object") throw new Error("missing parent " + op.path);
            if (Array.isArray(parent) ? !(/^(0|[1-9][0-9]*)$/.test(part) && Number(part) < parent.length)
                                      : !Object.prototype.hasOwnProperty.call(parent, part))
                throw new Error("missing parent " + op.path);
            parent = parent[part];
        }
        if (parent === null || typeof parent !== "object") throw new Error("missing parent " + op.path);
        const last = parts[parts.length - 1];
        if (Array.isArray(parent)) {
            if (!/^(0|[1-9][0-9]*)$/.test(last)) throw new Error("bad index " + op.path);
            const index = Number(last);
            if (op.op === "add") {
                if (index > parent.length) throw new Error("add beyond end " + op.path);
                parent.splice(index, 0, op.value);
            } else {
                if (index >= parent.length) throw new Error("no element " + op.path);
                if (op.op === "replace") parent[index] = op.value; else parent.splice(index, 1);
            }
        } else if (op.op === "add") {
            parent[last] = op.value;
        } else {
            if (!Object.prototype.hasOwnProperty.call(parent, last)) throw new Error("no member " + op.path);
            if (op.op === "replace") parent[last] = op.value; else delete parent[last];
        }
    }
    return doc;
};
)JS";

// The operation sent depends on what existed when the batch began, not on the last call. With `{x:
// 1}`, removing `x` and then setting it to 2 ends as one "replace", because the view still has the
// member; with `{}`, setting `x` and removing it again sends nothing, because the view never had
// it.
TEST_F(PageRuntimeTest, BatchesCoalesceIntoPatchesTheViewCanApply)
{
    run(STRICT_PATCH);
    struct Case {
        // `data` and `updates` are script source, hence the bare keys and `undefined`, while `ops`
        // is parsed as JSON.
        std::string_view name, data, updates, ops;
    };
    // `updates` is script run against `page` inside one batch; `ops` the one batch sent (or
    // null when nothing is sent).
    Case const cases[] = {
        { "written twice, sent once", "{}", "page.setData({a: 1}); page.setData({a: 2});", R"([{"op":"add","path":"/a","value":2}])" },
        { "existing member is replaced", "{a: 0}", "page.setData({a: 1}); page.setData({a: 2});", R"([{"op":"replace","path":"/a","value":2}])" },
        { "child write refreshes the pending parent", "{a: {b: 0}}", "page.setData({a: {b: 5, c: 1}}); page.setData({'a.b': 1});",
            R"([{"op":"replace","path":"/a","value":{"b":1,"c":1}}])" },
        { "parent write drops pending children", "{a: {b: 0}}", "page.setData({'a.b': 1}); page.setData({a: 7});", R"([{"op":"replace","path":"/a","value":7}])" },
        { "removing what never existed sends nothing", "{}", "page.setData({a: undefined});", "null" },
        { "removing an existing member", "{a: 1}", "page.setData({a: undefined});", R"([{"op":"remove","path":"/a"}])" },
        { "created then removed sends nothing", "{}", "page.setData({x: 1}); page.setData({x: undefined});", "null" },
        { "removed then set again is a replace", "{x: 1}", "page.setData({x: undefined}); page.setData({x: 2});", R"([{"op":"replace","path":"/x","value":2}])" },
        { "equal value sends nothing", "{a: {b: [1, 2]}}", "page.setData({a: {b: [1, 2]}});", "null" },
        { "pointer escaping", "{}", "page.setData({'a/b~c': 1});", R"([{"op":"add","path":"/a~1b~0c","value":1}])" },
        { "bracket and dot address one element", "{list: [0, 0, 0]}", "page.setData({'list[2]': 1}); page.setData({'list.2': 2});",
            R"([{"op":"replace","path":"/list/2","value":2}])" },
        { "last element removal", "{arr: ['a', 'b', 'c']}", "page.setData({'arr[2]': undefined});", R"([{"op":"remove","path":"/arr/2"}])" },
        // Removing an element that is not the last shifts the rest: it must not be sent as a
        // replace of that index, and later changes in the array travel as the array.
        { "middle element removal", "{arr: ['a', 'b', 'c']}", "page.setData({'arr[1]': undefined});", R"([{"op":"remove","path":"/arr/1"}])" },
        { "two removals at the front", "{arr: ['a', 'b', 'c']}", "page.setData({'arr[0]': undefined}); page.setData({'arr[0]': undefined});",
            R"([{"op":"replace","path":"/arr","value":["c"]}])" },
        { "write after a shift", "{arr: ['a', 'b', 'c']}", "page.setData({'arr[0]': undefined}); page.setData({'arr[1]': 'z'});",
            R"([{"op":"replace","path":"/arr","value":["b","z"]}])" },
        { "shift after a pending element write", "{arr: ['a', 'b', 'c']}", "page.setData({'arr[2]': 'z'}); page.setData({'arr[0]': undefined});",
            R"([{"op":"replace","path":"/arr","value":["b","z"]}])" },
        // A write below a missing member travels as the member it created.
        { "index on a missing list", "{}", "page.setData({'list[2]': 'x'});", R"([{"op":"add","path":"/list","value":[null,null,"x"]}])" },
        { "nested member on a missing list", "{}", "page.setData({'list.3.name': 'n'});",
            R"([{"op":"add","path":"/list","value":[null,null,null,{"name":"n"}]}])" },
        { "member below null", "{a: null}", "page.setData({'a.b': 1});", R"([{"op":"replace","path":"/a","value":{"b":1}}])" },
        { "index beyond the end", "{arr: ['a']}", "page.setData({'arr[3]': 'd'});", R"([{"op":"replace","path":"/arr","value":["a",null,null,"d"]}])" },
        { "append at the end", "{arr: ['a']}", "page.setData({'arr[1]': 'b'});", R"([{"op":"add","path":"/arr/1","value":"b"}])" },
        { "a value the caller keeps is copied", "{}", "const v = {x: 1}; page.setData({a: v, b: v}); v.x = 2; page.setData({'a.x': 3});",
            R"([{"op":"add","path":"/a","value":{"x":3}},{"op":"add","path":"/b","value":{"x":1}}])" },
        { "setPath and setDataPath", "{items: [{title: 'a'}]}", "page.setPath(['items', 0, 'title'], 'b'); page.setDataPath('n', 1);",
            R"([{"op":"replace","path":"/items/0/title","value":"b"},{"op":"add","path":"/n","value":1}])" },
        // How a path reads: each index in brackets is a dotted one.
        { "indices in a row", "{m: [[0, 0], [0, 0]]}", "page.setData({'m[1][0]': 5, 'm[0].1': 6});",
            R"([{"op":"replace","path":"/m/1/0","value":5},{"op":"replace","path":"/m/0/1","value":6}])" },
        { "text right after an index joins it", "{}", "page.setData({'x[0]y': 1});", R"([{"op":"add","path":"/x","value":{"0y":1}}])" },
        { "brackets around no index are text", "{}", "page.setData({'a[b]': 1, 'c[]': 2});",
            R"([{"op":"add","path":"/a[b]","value":1},{"op":"add","path":"/c[]","value":2}])" },
        { "a leading index is a member of the data", "{}", "page.setData({'0': 1}); page.setPath([1, 'a'], 2);",
            R"([{"op":"add","path":"/0","value":1},{"op":"add","path":"/1","value":{"a":2}}])" },
        // Which change comes first: a place sent at its first write, unless it dropped out of the
        // batch in between.
        { "created, removed and created again goes last", "{}", "page.setData({x: 1}); page.setData({y: 1}); page.setData({x: undefined}); page.setData({x: 2});",
            R"([{"op":"add","path":"/y","value":1},{"op":"add","path":"/x","value":2}])" },
        { "a parent write drops every pending child", "{list: [0, 0], n: 0}", "page.setData({'list[0]': 1, n: 1, 'list[1]': 2}); page.setData({list: [5]});",
            R"([{"op":"replace","path":"/n","value":1},{"op":"replace","path":"/list","value":[5]}])" },
        { "children dropped by a parent come back with it", "{a: {b: 0, c: 0}}", "page.setData({'a.b': 1}); page.setData({a: {b: 2, c: 0}}); page.setData({'a.c': 3});",
            R"([{"op":"replace","path":"/a","value":{"b":2,"c":3}}])" },
    };
    // Array shifts are the hard rows. In "shift after a pending element write", `['a', 'b', 'c']`
    // gets 'z' at index 2 and then loses index 0, leaving `['b', 'z']`. The pending `/arr/2` no
    // longer names an element, so the batch sends the whole array instead. A single removal in the
    // middle has no such conflict and travels as one "remove".
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Batches pile up in `__sent` across rows; without this the check for exactly one batch
        // would fail from the second sending row on.
        run("__sent.length = 0;");
        // Registering `pages/p` again replaces the previous row's data, and the new page object
        // starts with no pending changes.
        create_page(c.data);
        // This is what the view holds before the batch. It is a deep copy, so an update made to
        // `page.data` cannot show in it.
        run("globalThis.__before = JSON.parse(JSON.stringify(page.data));");
        // The event loop does not run between these updates and the flush, so the debounce timer
        // cannot split them into two batches.
        run(c.updates);
        auto const sent = flush_and_sent();
        // JSON null means that no batch was sent at all, which differs from a batch with no
        // operations.
        auto const expected = json::Value::parse(c.ops);
        if (expected.is_null()) {
            EXPECT_EQ(sent, json::Value::array());
        } else {
            // A fatal check, since the next line indexes the first batch.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], expected);
        }
        // Matching operations are not enough: they must also turn the old data into the new. Where
        // nothing was sent, the flattened list is empty and this checks that the data is
        // unchanged. The comparison sorts member names, because removing a member and adding it
        // again can leave the two sides in different orders.
        EXPECT_EQ(eval("canonical(applyStrictPatch(__before, __sent.flat())) === canonical(page.data)"), json::Value(true));
    }
}

// An object a value holds at two places is two objects in the data: a later write at one place
// changes only what the view is told of.
TEST_F(PageRuntimeTest, AValuesRepeatedObjectIsCopiedForEachPlace)
{
    run(STRICT_PATCH);
    create_page("{}");
    run("globalThis.__before = JSON.parse(JSON.stringify(page.data));");
    // One object is placed four times. If the places shared it, the later write to `a.p.z` would
    // also change `a.q.z` and both elements of `b` in the logic, while the view was told of one
    // place.
    run("const shared = {z: 1}; page.setData({a: {p: shared, q: shared}, b: [shared, shared]});");
    // This flush ends the first batch. Without it the next writes would be folded into the pending
    // values of `/a` and `/b` instead of going out as nested replaces.
    flush_and_sent();
    run("page.setData({'a.p.z': 2, 'b[1].z': 3});");
    // `__sent` is not cleared between the flushes, so both batches are expected here in order.
    EXPECT_EQ(flush_and_sent(), json::Value::parse(R"([[{"op":"add","path":"/a","value":{"p":{"z":1},"q":{"z":1}}},{"op":"add","path":"/b","value":[{"z":1},{"z":1}]}],
        [{"op":"replace","path":"/a/p/z","value":2},{"op":"replace","path":"/b/1/z","value":3}]])"));
    EXPECT_EQ(eval("page.data"), json::Value::parse(R"({"a":{"p":{"z":2},"q":{"z":1}},"b":[{"z":1},{"z":3}]})"));
    EXPECT_EQ(eval("canonical(applyStrictPatch(__before, __sent.flat())) === canonical(page.data)"), json::Value(true));
}

// An update read through a getter is read once: what is written is what was checked.
TEST_F(PageRuntimeTest, AnUpdateIsReadOnceAndWrittenAsChecked)
{
    create_page("{}");
    // The first read gives `{n: 1}`, and a second would give a Date, which page data may not
    // contain. If the value were checked on one read and stored from another, the Date would get
    // in; a read count of 1 rules that out.
    run("globalThis.__reads = 0; page.setData({ get a() { return __reads++ === 0 ? {n: 1} : new Date(0); } });");
    EXPECT_EQ(eval("[__reads, page.data.a instanceof Date]"), json::Value::parse("[1, false]"));
    EXPECT_EQ(flush_and_sent(), json::Value::parse(R"([[{"op":"add","path":"/a","value":{"n":1}}]])"));
}

// Random runs of updates over arrays and objects: applying every sent batch in order to the
// data the view started from must give the data the logic holds.
TEST_F(PageRuntimeTest, RandomBatchesKeepTheViewEqualToTheLogicData)
{
    run(STRICT_PATCH);
    create_page("{arr: [1, 2, 3], obj: {k: [0]}}");
    // The fixed seed repeats the same updates in each run, so a failing round can be reproduced.
    // Three of the eleven values are `undefined`, which makes removals and array shifts common.
    // Some picks throw, such as an index into an object; they are swallowed on purpose, because a
    // rejected update must also leave both sides equal. `__view` carries over from round to round
    // and takes only the batches added since `before`. The objects in `values` are reused, so a
    // runtime that kept them without copying would alter later picks.
    run(R"JS(
        let seed = 12345;
        const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
        const pick = (list) => list[Math.floor(random() * list.length)];
        const paths = ["arr", "arr[0]", "arr[1]", "arr[2]", "arr[3]", "arr[5]", "arr[1].x", "arr.0.y",
                       "obj", "obj.k", "obj.k[0]", "obj.k[1]", "obj.k[3]", "obj.m.n", "z", "z[1]"];
        const values = [undefined, undefined, undefined, 0, 1, "s", null, [], [7, 8], {x: 1}, {y: [1]}];
        globalThis.__view = JSON.parse(JSON.stringify(page.data));
        globalThis.__mismatch = null;
        globalThis.__round = async function (round) {
            const calls = 1 + Math.floor(random() * 6);
            for (let i = 0; i < calls; i++) {
                try { page.setData({ [pick(paths)]: pick(values) }); } catch (e) { }
            }
            const before = __sent.length;
            await page.flush();
            for (const batch of __sent.slice(before)) {
                try { applyStrictPatch(__view, batch); }
                catch (e) { __mismatch = "round " + round + ": " + e.message + " in " + JSON.stringify(batch); return; }
            }
            if (canonical(__view) !== canonical(page.data))
                __mismatch = "round " + round + ": view " + JSON.stringify(__view) + " logic " + JSON.stringify(page.data);
        };
        globalThis.__done = false;
        (async () => { for (let r = 0; r < 400 && __mismatch === null; r++) await __round(r); __done = true; })();
    )JS");
    // A mismatch ends the rounds early but still sets `__done`, so a timeout here points to a
    // round that did not finish, and wrong data shows at the next check. The limit is raised from
    // the default 5 s for up to 400 rounds.
    ASSERT_TRUE(run_until_true("__done", 20s));
    // When it is not null, the text names the round and shows the batch or both sides' data.
    EXPECT_EQ(eval("__mismatch"), json::Value(nullptr));
}

// `message` is the error converted to a string, so it fixes the error's type as well as its text.
// An empty message means that the source must not throw.
TEST_F(PageRuntimeTest, InvalidInputThrowsTheRuntimeMessages)
{
    // The rows share this page and their order matters. Writing `n.x` fails while `n` is still 5;
    // a later row removes `n`, after which removing `n.x` concerns something that does not exist
    // and passes quietly.
    create_page("{arr: [1, 2, 3], n: 5, obj: {k: {}}}");
    struct Case {
        std::string_view source, message;
    };
    Case const cases[] = {
        { "page.setData(null)", "Error: setData: Invalid updates" },
        { "page.setData({'': 1})", "Error: setData: Invalid path" },
        { "page.setData({a: new Date()})", "TypeError: Page data cannot contain class instances" },
        { "page.setData({a: new Map()})", "TypeError: Page data cannot contain class instances" },
        { "page.setData({a: NaN})", "TypeError: Page data must be acyclic JSON values" },
        { "page.setData({a: () => 1})", "TypeError: Page data must be acyclic JSON values" },
        { "const o = {}; o.self = o; page.setData({a: o})", "TypeError: Page data must be acyclic JSON values" },
        { "page.setData({a: {[Symbol('s')]: 1}})", "TypeError: Page data cannot contain symbol keys" },
        { "page.setData({'n.x': 1})", "Error: setData: Cannot set path \"n\", parent is not an object" },
        { "page.setData({'obj.k.0': 1})", "Error: setData: Cannot set array index on non-array at \"k\"" },
        { "page.setData({'n': undefined}); page.setData({'n.x': undefined})", "" },
        { "page.setPath([], 1)", "Error: setPath: Invalid path" },
        { "page.setPath(['a', -1], 1)", "Error: setPath: Invalid path" },
        { "page.setPath(['a', 1.5], 1)", "Error: setPath: Invalid path" },
        { "page.setPath(['a', ''], 1)", "Error: setPath: Invalid path" },
        { "page.setDataPath('', 1)", "Error: setDataPath: Invalid path" },
        { "Page({})", "Error: Page() should be transformed at build time. Rebuild the logic bundle with the Velmora CLI." },
        { "PageInstance({})", "Error: PageInstance() should be transformed at build time. Rebuild the logic bundle with the Velmora CLI." },
        { "__NY_CREATE_PAGE__('pages/none', '', '')", "Error: PageInstance not found: pages/none" },
        { "__registerPage('', {})", "Error: __registerPage() called without page path. This indicates a build configuration issue." },
        { "__registerPage('pages/r', {signal: 1, flush: 2}); __NY_CREATE_PAGE__('pages/r', '', '')",
            "TypeError: Page member 'flush' is reserved by the runtime" },
        { "__registerPage('pages/r', {data: {d: new Date()}}); __NY_CREATE_PAGE__('pages/r', '', '')",
            "TypeError: Page data cannot contain class instances" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        // The function wrapper keeps a row's `const` out of the global scope and turns a thrown
        // error into a returned string, so `eval` itself succeeds and its own "error: " prefix
        // stays out of the comparison.
        auto const result = eval(std::string("(() => { try { ") + std::string(c.source) + "; return ''; } catch (e) { return String(e); } })()");
        EXPECT_EQ(result, json::Value(std::string(c.message)));
    }
}

// A removal that finds its target gone is an error when the target existed as the batch began, and
// is ignored when it did not.
TEST_F(PageRuntimeTest, RemovingWhatExistedAtTheBatchStartThrowsWithoutChangingTheData)
{
    create_page("{arr: [1, 2, 3], q: {x: 1}}");
    // One call makes three changes in order: `arr` shrinks to `[1, 2]`, `q.x` becomes 2, and then
    // `q` goes, taking the pending write to `q.x` with it.
    run("page.setData({'arr[2]': undefined, 'q.x': 2, q: undefined});");
    auto const attempt = [&](std::string_view key) {
        return eval(std::string("(() => { try { page.setData({'") + std::string(key) + "': undefined}); return ''; } catch (e) { return e.message; } })()");
    };
    // Index 2 held 3 at the start of the batch but is now past the end of `[1, 2]`, so removing it
    // a second time throws.
    EXPECT_EQ(attempt("arr[2]"), json::Value("setData: Invalid array index \"2\" for deletion"));
    // Here the parent `q` is gone, yet `q.x` was there when the batch began, so this throws too.
    EXPECT_EQ(attempt("q.x"), json::Value("setData: Cannot delete property \"x\""));
    // Removing what never existed does nothing.
    EXPECT_EQ(attempt("arr[7]"), json::Value(""));
    // The data is what the first call left; the two failed attempts and the ignored one changed
    // nothing.
    EXPECT_EQ(eval("page.data"), json::Value::parse(R"({"arr":[1,2]})"));
    // The batch has one "remove" for the element and one for `q`. The write to `q.x` was dropped
    // with its parent, and the failed attempts added no operations.
    EXPECT_EQ(flush_and_sent(), json::Value::parse(R"([[{"op":"remove","path":"/arr/2"},{"op":"remove","path":"/q"}]])"));
}

// No flush is called here, so the batch can leave only through the debounce timer.
TEST_F(PageRuntimeTest, DebounceUsesTheCapturedTimersAndSendsOneBatch)
{
    create_page("{}");
    // App code replacing the timers after the capture does not hold back view updates.
    run("globalThis.setTimeout = () => { throw new Error('fake clock'); }; globalThis.clearTimeout = () => {};");
    // A runtime that looked up the global `setTimeout` now would throw "fake clock" from the first
    // of these calls.
    run("page.setData({a: 1}); page.setData({b: 2});");
    // Waiting runs the event loop, which the real captured timer needs in order to fire.
    ASSERT_TRUE(run_until_true("__sent.length === 1"));
    EXPECT_EQ(eval("__sent[0]"), json::Value::parse(R"([{"op":"add","path":"/a","value":1},{"op":"add","path":"/b","value":2}])"));
}

// The batch goes a wait (16 ms) after the page's last setData, on the timers and the clock the
// runtime took at start; a clock set back sends it at once rather than holding it.
TEST_F(LogicScriptTest, TheBatchGoesAWaitAfterTheLastSetData)
{
    // The clock and timers are replaced before the runtime is installed, because it keeps what it
    // finds at start. That is why this test builds on the plain script fixture, whose setup
    // installs nothing. Timer ids are index plus one, so an id is never 0. `__fireAt` throws
    // unless exactly one timer is live, which also checks that repeated calls do not stack timers.
    run(R"JS(
        globalThis.__now = 1000;
        Date.now = () => __now;
        globalThis.__timers = [];
        globalThis.setTimeout = (fn, ms) => { __timers.push({ fn, ms, live: true }); return __timers.length; };
        globalThis.clearTimeout = (id) => { __timers[id - 1].live = false; };
        // Fires the one live timer at the given time; its wait as it was asked for.
        globalThis.__fireAt = (now) => {
            const live = __timers.filter((t) => t.live);
            if (live.length !== 1) throw new Error(live.length + " live timers");
            live[0].live = false;
            __now = now;
            live[0].fn();
            return live[0].ms;
        };
    )JS");
    run(RECORDING_PAGE_SVC);
    auto installed = install_page_runtime_script(*m_context);
    ASSERT_TRUE(installed) << installed.error().text();
    // The capture comes after the fakes and before the first `setData`, so the page works with the
    // fakes throughout.
    run("__nyCaptureTimers(); __registerPage('pages/p', { data: {} }); globalThis.page = __NY_CREATE_PAGE__('pages/p', '', 'i1');");

    struct Step {
        std::string_view script, result;
    };
    // Each step's script, then `[sent batches, live timers]` or its completion value.
    Step const steps[] = {
        { "page.setData({a: 1}); __now = 1010; page.setData({b: 2}); [__sent.length, __timers.filter((t) => t.live).length]", "[0, 1]" },
        { "[__fireAt(1016), __sent.length]", "[16, 0]" },
        { "[__fireAt(1026), __sent.length]", "[10, 1]" },
        { "__sent[0]", R"([{"op":"add","path":"/a","value":1},{"op":"add","path":"/b","value":2}])" },
        { "page.setData({c: 3}); [__fireAt(500), __sent.length]", "[16, 2]" },
        { "__timers.filter((t) => t.live).length", "0" },
    };
    // The steps share one page and one clock. The first `setData` at 1000 asks for 16 ms, and the
    // one at 1010 starts no second timer. Fired at 1016, only 6 ms after the last change, the
    // timer sends nothing and asks for the remaining 10. Fired at 1026, it sends both changes. The
    // next change is made at 1026 and its timer fires with the clock at 500: the batch leaves at
    // once, and no timer remains.
    for (auto const& step : steps) {
        SCOPED_TRACE(step.script);
        EXPECT_EQ(eval(step.script), json::Value::parse(step.result));
    }
}

// The runtime hands its batches over the way the host gave it for the runtime alone, which app
// code cannot reach; where app code gave objects or arrays a toJSON, which changes the text, the
// batch goes through the checked `_setData`.
TEST_F(LogicScriptTest, TheRuntimesOwnBatchesGoTheWayTheHostGaveIt)
{
    // The function must exist before the installation, which is when the runtime can pick it up.
    // It records whether it was called on the page object and answers at once, without the promise
    // step that `_setData` takes.
    run("globalThis.__handed = []; globalThis.__nyOwnBatches = function (ops, callback) { __handed.push([this === page, JSON.parse(ops)]); callback('acked'); };");
    run(RECORDING_PAGE_SVC);
    auto installed = install_page_runtime_script(*m_context);
    ASSERT_TRUE(installed) << installed.error().text();
    run("__nyCaptureTimers(); __registerPage('pages/p', { data: {} }); globalThis.page = __NY_CREATE_PAGE__('pages/p', '', 'i1');");
    // By this point the global is gone, so code that runs later cannot look the function up by
    // name.
    EXPECT_EQ(eval("typeof __nyOwnBatches"), json::Value("undefined"));

    // The replaced `JSON.stringify` returns broken text. The right operations still arrive, which
    // shows that the runtime does not call the global version, and `__sent` stays empty because
    // `_setData` was bypassed.
    run("JSON.stringify = () => '1]}'; page.setData({a: 1}); page.flush();");
    EXPECT_EQ(eval("[__handed, __sent]"), json::Value::parse(R"([[[true, [{"op":"add","path":"/a","value":1}]]], []])"));
    // Arrays inherit from `Object.prototype` too, so either `toJSON` turns the whole list of
    // operations into the text `"x"`. The recorder parses that to the string `x`, the one entry
    // expected in `__sent`.
    for (auto const* prototype : { "Object", "Array" }) {
        SCOPED_TRACE(prototype);
        run("__sent.length = 0; __handed.length = 0;");
        // Using the prototype's name as the value makes the data differ from the previous round,
        // so there is a change to send. `toJSON` is deleted in the same script, before the results
        // are read, so that it cannot alter how they are converted.
        run(std::string(prototype) + ".prototype.toJSON = () => 'x'; page.setData({a: '" + prototype + "'}); page.flush(); delete "
            + prototype + ".prototype.toJSON;");
        EXPECT_EQ(eval("[__handed.length, __sent]"), json::Value::parse(R"([0, ["x"]])"));
    }
}

// The recorder reads `__nextStatus` when a batch is sent, which happens in the flush, so setting
// it after `setData` still affects that batch.
TEST_F(PageRuntimeTest, FlushSettlesWithTheBatchStatus)
{
    create_page("{}");
    run("page.setData({a: 1}); __nextStatus = 'deferred';");
    // The returned batches are not needed here; the call is made for its wait, after which
    // `__flushed` holds "ok" or the rejection's message. A deferred batch counts as delivered.
    flush_and_sent();
    EXPECT_EQ(eval("__flushed"), json::Value("ok"));

    // A dropped batch had been sent, but the view did not get it, so the flush must reject and not
    // report success.
    run("page.setData({a: 2}); __nextStatus = 'dropped';");
    flush_and_sent();
    EXPECT_EQ(eval("__flushed"), json::Value("Page state was discarded before the View received it"));

    // A failed send rejects the waiting flush; the next batch is unaffected.
    run("page.setData({a: 3}); __nextStatus = 'throw';");
    flush_and_sent();
    EXPECT_EQ(eval("__flushed"), json::Value("send failed"));
    // The page is still usable after a discarded batch and a failed send: a normal answer resolves
    // the flush again.
    run("page.setData({a: 4}); __nextStatus = 'acked';");
    flush_and_sent();
    EXPECT_EQ(eval("__flushed"), json::Value("ok"));
}

TEST_F(PageRuntimeTest, FlushWaitsForEveryEarlierBatch)
{
    create_page("{}");
    // With "never", the recorder's promise resolves but its callback is not called, so this shows
    // that a flush waits for the callback's status. Setting `__first` to false last is fine, since
    // promise handlers run after the script has finished.
    run("__nextStatus = 'never'; page.setData({a: 1}); page.flush().then(() => { __first = true; }); globalThis.__first = false;");
    // No data changed since the first flush, so this one has no batch of its own to wait for.
    run("__nextStatus = 'acked'; globalThis.__second = false; page.flush().then(() => { __second = true; });");
    // The first batch is never answered, so the empty second flush waits behind it.
    m_runtime->loop().run_for([] { return false; }, 50ms);
    // If a flush looked only at its own batch, `__second` would be true here.
    EXPECT_EQ(eval("[__first, __second]"), json::Value::parse("[false, false]"));
}

TEST_F(PageRuntimeTest, CancellingDisposesPendingWorkAndAbortsTheSignal)
{
    create_page("{}");
    // The order is the scenario: a batch is sent and stays unanswered, a flush waits on it, the
    // page is then cancelled and its lifetime aborted, and work goes on as app code might after an
    // unload. The late `setData` must neither throw nor change anything, and the late flush must
    // reject instead of hanging.
    run(R"JS(
        globalThis.__aborts = 0;
        page.signal.addEventListener('abort', () => { __aborts++; });
        __nextStatus = 'never';
        page.setData({a: 1});
        globalThis.__waiting = null;
        page.flush().then(() => { __waiting = 'ok'; }, (e) => { __waiting = e.message; });
        page._cancelPendingSetData();
        page._abortLifetime();
        page.setData({b: 1});
        globalThis.__late = null;
        page.flush().then(() => { __late = 'ok'; }, (e) => { __late = e.message; });
    )JS");
    // Both rejections arrive as promise reactions, so the test waits for the two globals before
    // reading the messages.
    ASSERT_TRUE(run_until_true("__waiting !== null && __late !== null"));
    EXPECT_EQ(eval("__waiting"), json::Value("Page unloaded before its state was flushed"));
    EXPECT_EQ(eval("__late"), json::Value("Cannot flush an unloaded page"));
    // The listener ran once for the whole shutdown sequence.
    EXPECT_EQ(eval("__aborts"), json::Value(1));
    EXPECT_EQ(eval("page.signal.aborted"), json::Value(true));
    // The change made before the cancel stays in the data, while `b`, set afterwards, is ignored.
    EXPECT_EQ(eval("page.data"), json::Value::parse(R"({"a":1})"));
}

TEST_F(PageRuntimeTest, PageObjectsCarryTheConfiguration)
{
    // The second argument names the registered definition when it differs from the page's path;
    // left empty, the path itself is looked up. Both pages here come from one config, and changing
    // `n` on the first shows whether they share its data.
    run(R"JS(
        const config = { data: { n: 1 }, onLoad() { return this; }, title: 't' };
        __registerPage('pages/def', config);
        globalThis.page = __NY_CREATE_PAGE__('plugin/x/pages/a', 'pages/def', 'inst-1');
        globalThis.second = __NY_CREATE_PAGE__('pages/def', '', '');
        page.data.n = 2;
    )JS");
    EXPECT_EQ(eval("page.onLoad() === page"), json::Value(true));
    // The route is the path the page was created with, not the definition's. `second.data.n` is
    // still 1, so a page gets its own copy of the configured data.
    EXPECT_EQ(eval("[page.title, page.route, second.route, second.data.n]"), json::Value::parse(R"(["t","plugin/x/pages/a","pages/def",1])"));
    // These are the arguments that reached the `PageSvc` constructor. The binding metadata is
    // passed as JSON text, with an empty handler list for this config.
    EXPECT_EQ(eval("page.__created"), json::Value::parse(R"(["plugin/x/pages/a","{\"handlers\":[]}","inst-1"])"));
    // Strict mode is needed for the check: in sloppy code a write to a read-only property fails
    // silently.
    EXPECT_EQ(eval("(() => { 'use strict'; try { page.signal = 1; return 'written'; } catch (e) { return e.name; } })()"), json::Value("TypeError"));
    // The signal is left out of the enumerable members, so code that lists or copies a page's keys
    // does not meet it.
    EXPECT_EQ(eval("Object.keys(page).includes('signal')"), json::Value(false));
}

// A page's signal comes from the runtime's own AbortController, whatever app code did to the
// global before the first page, and the runtime leaves no trace of how it reached it.
TEST_F(PageRuntimeTest, PageSignalsAreTheRuntimesWhateverAppCodeDid)
{
    // Both changes run in one context, one after the other: first the global is missing, then it
    // is a class whose signal is a plain string. A runtime that used the global would throw in the
    // first case and give the page "app" in the second.
    for (auto const* change : { "delete globalThis.AbortController;",
             "globalThis.AbortController = class { constructor() { this.signal = 'app'; } };" }) {
        run(change);
        create_page("{}");
        EXPECT_EQ(eval("[page.signal instanceof AbortSignal, page.signal.aborted, '__nyRuntimeGlobal' in globalThis]"),
            json::Value::parse("[true, false, false]"))
            << change;
    }
    // The app's replacement is still in place, so creating pages did not put the original back.
    EXPECT_EQ(eval("new AbortController().signal"), json::Value("app"));
}

// A plain test is used because the page fixture captures the timers in its setup, and here that
// step has to be absent.
TEST(PageRuntimeScript, TimersMustBeCapturedBeforeUse)
{
    auto runtime = script::Runtime::create();
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->create_context({ .name = "no-capture" });
    ASSERT_TRUE(context);
    auto const ctx = script::global_context(**context);
    ASSERT_TRUE(script::evaluate(ctx, RECORDING_PAGE_SVC));
    ASSERT_TRUE(install_page_runtime_script(**context));
    // Registering and creating a page work without timers; `setData` is the first call that needs
    // them, and it is the one that fails.
    auto const result = script::evaluate(ctx, "__registerPage('p', {}); __NY_CREATE_PAGE__('p', '', '').setData({a: 1})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "setData: timers were not captured when the Logic worker started");
    // Capturing fails right away when `setTimeout` is missing, so the problem shows at start and
    // not at the first update.
    auto const capture = script::evaluate(ctx, "globalThis.setTimeout = undefined; __nyCaptureTimers()");
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().message, "setData: timers are not available to capture");
    (*context)->shutdown();
}

}
}
