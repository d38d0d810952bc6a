#include "script_fixture.h"

#include <atomic>
#include <optional>
#include <thread>

namespace velmora::script::testing {
namespace {

using WatchdogTest = ScriptTest;

// Requests termination from another thread until the flag says the loop began, then stops.
class Terminator {
public:
    explicit Terminator(TerminationHandle handle)
        : m_thread([this, handle] {
            auto const deadline = std::chrono::steady_clock::now() + 10s;
            while (!m_done && std::chrono::steady_clock::now() < deadline) {
                handle.request();
                std::this_thread::sleep_for(5ms);
            }
        })
    {
    }
    ~Terminator()
    {
        m_done = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

TEST_F(WatchdogTest, RequestFromAnotherThreadStopsAnEndlessLoopThatScriptCannotCatch)
{
    std::expected<void, ScriptError> result;
    {
        Terminator terminator(m_runtime->termination_handle());
        result = m_context->evaluate("globalThis.caught = false; try { while (true) {} } catch (e) { caught = true }");
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Terminated);
    m_runtime->loop().run_until_idle(); // the end of the task forgets the request
    EXPECT_EQ(eval("caught"), false);
    EXPECT_EQ(eval("1 + 1"), 2); // the context stays usable
}

TEST_F(WatchdogTest, TerminationPassesThroughNativeFramesUnchanged)
{
    ASSERT_TRUE(define_function(ctx(), JSContextGetGlobalObject(ctx()), "callBack", 1,
        [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            return call_function(call.ctx, call.arg(0), nullptr, {});
        }));
    std::expected<void, ScriptError> result;
    {
        Terminator terminator(m_runtime->termination_handle());
        result = m_context->evaluate("globalThis.caught = false; try { callBack(() => { for (;;) {} }) } catch (e) { caught = true }");
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Terminated);
    m_runtime->loop().run_until_idle();
    EXPECT_EQ(eval("caught"), false);
}

TEST_F(WatchdogTest, TimerStuckInALoopIsStoppedAndTheLoopGoesOn)
{
    ASSERT_TRUE(m_context->evaluate("globalThis.after = false; setTimeout(() => { while (true) {} }, 0); setTimeout(() => { after = true }, 1);"));
    {
        Terminator terminator(m_runtime->termination_handle());
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval("after") == json::Value(true); }, 10s));
    }
}

TEST_F(WatchdogTest, AnEndlessLoopLateInABusySpellOfTasksIsStoppedAndTheTasksAfterItRun)
{
    // The tasks queue up before the loop runs any, so they all run in one busy spell. The
    // requests start once the endless loop's task began and end with it, so that no other
    // script can be hit.
    std::atomic<bool> started { false }, finished { false };
    bool after = false;
    for (int i = 0; i < 50; ++i)
        m_runtime->loop().post([&] { ASSERT_TRUE(m_context->evaluate("globalThis.count = (globalThis.count ?? 0) + 1")); });
    std::optional<std::expected<void, ScriptError>> stuck;
    m_runtime->loop().post([&] {
        started = true;
        stuck = m_context->evaluate("while (true) {}");
        finished = true;
    });
    m_runtime->loop().post([&] { after = true; });
    std::thread terminator([&, handle = m_runtime->termination_handle()] {
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            if (started)
                handle.request();
            std::this_thread::sleep_for(5ms);
        }
    });
    bool const ran = m_runtime->loop().run_for([&] { return after; }, 10s);
    terminator.join();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(stuck);
    ASSERT_FALSE(*stuck);
    EXPECT_EQ(stuck->error().kind, ErrorKind::Terminated);
    EXPECT_EQ(eval("count"), 50);
}

// A runtime makes its engine with its first context. One whose loop had tasks before that (a
// logic worker kept ready, whose first context comes with an app's message) still watches the
// scripts of the task that made the context: a request stops a loop that would run for seconds.
TEST(WatchdogFirstContext, TheTaskThatMakesTheFirstContextIsWatched)
{
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().text();
    auto& loop = (*runtime)->loop();
    bool idle_ran = false;
    loop.post([&] { idle_ran = true; });
    loop.run_until_idle();
    ASSERT_TRUE(idle_ran);

    std::atomic<bool> started { false }, finished { false };
    std::optional<std::expected<void, ScriptError>> stuck;
    std::shared_ptr<Context> context;
    loop.post([&] {
        auto made = (*runtime)->create_context({ .name = "first" });
        ASSERT_TRUE(made) << made.error().text();
        context = *made;
        started = true;
        stuck = context->evaluate("const end = Date.now() + 5000; while (Date.now() < end) {}");
        finished = true;
    });
    std::thread terminator([&, handle = (*runtime)->termination_handle()] {
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            if (started)
                handle.request();
            std::this_thread::sleep_for(5ms);
        }
    });
    bool const ran = loop.run_for([&] { return finished.load(); }, 10s);
    terminator.join();
    ASSERT_TRUE(ran);
    ASSERT_TRUE(stuck);
    ASSERT_FALSE(*stuck) << "the loop ran its whole five seconds";
    EXPECT_EQ(stuck->error().kind, ErrorKind::Terminated);
    context.reset();
}

TEST_F(WatchdogTest, EndlessMicrotaskAndPromiseChainsAreStoppedLikeAnEndlessLoop)
{
    struct Case {
        char const* name;
        char const* chain;
    };
    // The ways into script that a worker's tasks take: a direct evaluation, a native call of a
    // script function from a loop task, and a timer's callback.
    enum class Way { Evaluation, CallFromTask, Timer };
    for (auto way : { Way::Evaluation, Way::CallFromTask, Way::Timer }) {
        for (auto const& [name, chain] : {
                 Case { "queueMicrotask", "function f() { n++; queueMicrotask(f) } f();" },
                 Case { "then", "function f() { n++; Promise.resolve().then(f) } f();" },
                 Case { "await", "(async () => { for (;;) { n++; await null } })();" },
                 Case { "growing", "const kept = []; (async () => { for (;;) { kept.push({ n: n++ }); await null } })();" },
                 Case { "two chains", "function f() { n++; Promise.resolve().then(f) } f(); f();" },
             }) {
            SCOPED_TRACE(std::string(name) + ", way " + std::to_string(static_cast<int>(way)));
            ASSERT_TRUE(m_context->evaluate("globalThis.n = 0"));
            auto const start = std::string("globalThis.start = () => { ") + chain + " }";
            ASSERT_TRUE(m_context->evaluate(start));
            {
                Terminator terminator(m_runtime->termination_handle());
                // The script itself completes; the chain it starts runs as part of its run.
                switch (way) {
                case Way::Evaluation:
                    (void)m_context->evaluate("start()");
                    break;
                case Way::CallFromTask: {
                    auto function = script::evaluate(ctx(), "start");
                    ASSERT_TRUE(function);
                    Protected held(ctx(), *function);
                    bool called = false;
                    m_runtime->loop().post([&] {
                        (void)call_function(ctx(), held.get(), nullptr, {});
                        called = true;
                    });
                    m_runtime->loop().run_until_idle();
                    EXPECT_TRUE(called);
                    break;
                }
                case Way::Timer:
                    ASSERT_TRUE(m_context->evaluate("globalThis.fired = false; setTimeout(() => { fired = true; start() }, 0)"));
                    ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval("fired") == json::Value(true); }, 10s));
                    break;
                }
            }
            m_runtime->loop().run_until_idle();
            auto const stopped_at = eval("n");
            ASSERT_TRUE(stopped_at.is_number());
            EXPECT_GT(stopped_at.get<double>(), 0);
            // Nothing of the chain is left to run, and promises work as before.
            ASSERT_TRUE(m_context->evaluate("globalThis.settled = 0; Promise.resolve(41).then((v) => { settled = v + 1 })"));
            m_runtime->loop().run_until_idle();
            EXPECT_EQ(eval("n"), stopped_at);
            EXPECT_EQ(eval("settled"), 42);
        }
    }
}

TEST_F(WatchdogTest, MicrotasksRunBeforeANativeCallOfAScriptFunctionReturns)
{
    // From a loop task, where the watchdog is armed, and from outside one, where it is not.
    ASSERT_TRUE(m_context->evaluate("globalThis.order = []; globalThis.start = () => { "
                                    "Promise.resolve().then(() => order.push('reaction')); order.push('call'); }"));
    auto function = script::evaluate(ctx(), "start");
    ASSERT_TRUE(function);
    Protected held(ctx(), *function);
    ASSERT_TRUE(call_function(ctx(), held.get(), nullptr, {}));
    EXPECT_EQ(eval("order.join()"), "call,reaction");
    json::Value seen;
    m_runtime->loop().post([&] {
        ASSERT_TRUE(call_function(ctx(), held.get(), nullptr, {}));
        seen = eval("order.join()");
    });
    m_runtime->loop().run_until_idle();
    EXPECT_EQ(seen, "call,reaction,call,reaction");
}

TEST_F(WatchdogTest, MicrotasksStillRunBeforeTheEvaluationThatQueuedThemReturns)
{
    ASSERT_TRUE(m_context->evaluate("globalThis.order = []; Promise.resolve().then(() => order.push('reaction')); "
                                    "queueMicrotask(() => order.push('microtask')); order.push('script');"));
    EXPECT_EQ(eval("order.join()"), "script,reaction,microtask");
}

TEST_F(WatchdogTest, RequestWhileNoScriptRunsIsForgottenAfterTheCurrentTask)
{
    m_runtime->termination_handle().request();
    m_runtime->loop().post([] { });
    m_runtime->loop().run_until_idle();
    EXPECT_EQ(eval("let s = 0; for (let i = 0; i < 3e7; i++) s += i; s > 0"), true);
}

TEST_F(WatchdogTest, RequestBetweenTwoScriptsOfOneTaskDoesNotStopTheSecond)
{
    // The request finds no app script running (native code of the task runs): it is dropped
    // at once rather than left for whatever the task evaluates next.
    std::optional<std::expected<void, ScriptError>> second;
    m_runtime->loop().post([&] {
        ASSERT_TRUE(m_context->evaluate("globalThis.first = 1"));
        m_runtime->termination_handle().request();
        second = m_context->evaluate("const until = Date.now() + 80; while (Date.now() < until) {}");
    });
    m_runtime->loop().run_until_idle();
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second) << second->error().text();
}

TEST_F(WatchdogTest, TheRuntimesOwnScriptsRunToTheEndDespiteRequests)
{
    // Context creation runs the runtime's bootstraps; requests meanwhile do not break it.
    Terminator terminator(m_runtime->termination_handle());
    for (int i = 0; i < 3; ++i) {
        auto context = m_runtime->create_context();
        ASSERT_TRUE(context) << context.error().text();
    }
}

TEST(WatchdogOff, RuntimeWithoutInterruptionIgnoresRequests)
{
    auto runtime = Runtime::create({ .interruptible = false });
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->create_context();
    ASSERT_TRUE(context);
    (*runtime)->termination_handle().request();
    EXPECT_TRUE((*context)->evaluate("let s = 0; for (let i = 0; i < 3e7; i++) s += i;"));
}

// A quiet moment counts the heap only when the last count is far enough behind it; a heap
// filled just after a count must still be found, though nothing wakes the loop again.
TEST(HeapLimit, AHeapFilledSoonAfterACountIsFoundWhileTheLoopRests)
{
    std::optional<std::size_t> found;
    auto runtime = Runtime::create({ .heap_limit = std::size_t(16) << 20, .on_heap_limit = [&](std::size_t used) { found = used; } });
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->create_context();
    ASSERT_TRUE(context);
    (*runtime)->loop().run_until_idle(); // a quiet moment: the heap is counted now
    (*runtime)->loop().post([&] {
        (void)(*context)->evaluate("globalThis.kept = []; for (let i = 0; i < 6; ++i) kept.push(new Array(1e6).fill(1.5));");
    });
    ASSERT_TRUE((*runtime)->loop().run_for([&] { return found.has_value(); }, 10s));
    EXPECT_GT(*found, std::size_t(16) << 20);
}

// A script stopped for its heap leaves nothing behind: its context goes, its memory is
// collected, and another context of the runtime that needs little is not stopped for it.
TEST(HeapLimit, TheMemoryOfAStoppedScriptIsCollected)
{
    struct Case {
        char const* name;
        char const* script;
    };
    Case const cases[] = {
        { "a loop", "globalThis.kept = []; for (let i = 0; i < 70; ++i) { for (let j = 0; j < 1e4; ++j) kept.push({ j }); "
                    "kept.push(new Array(1e5).fill(1.5)); } while (true) {}" },
        { "a promise chain", "globalThis.kept = []; globalThis.grow = () => { for (let i = 0; i < 1e4; ++i) kept.push({ i }); "
                             "kept.push(new Array(1e5).fill(1.5)); return Promise.resolve().then(grow); }; grow();" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        int stops = 0;
        std::shared_ptr<Context> heavy;
        auto runtime = Runtime::create({ .heap_limit = std::size_t(32) << 20, .on_heap_limit = [&](std::size_t) {
            ++stops;
            if (heavy) {
                heavy->shutdown();
                heavy.reset();
            }
        } });
        ASSERT_TRUE(runtime);
        heavy = *(*runtime)->create_context();
        auto light = *(*runtime)->create_context();
        (*runtime)->loop().post([&] { (void)heavy->evaluate(c.script); });
        ASSERT_TRUE((*runtime)->loop().run_for([&] { return stops > 0; }, 20s));
        // The light context works on for over a second, through several looks at the heap.
        for (int i = 0; i < 12; ++i) {
            (*runtime)->loop().post([&] { (void)light->evaluate("globalThis.n = (globalThis.n ?? 0) + 1"); });
            (*runtime)->loop().run_for([] { return false; }, 100ms);
        }
        EXPECT_EQ(stops, 1);
    }
}

// Counting a heap of millions of objects takes long, and the next count waits fifty times as
// long; a script that then allocates fast is still stopped near the limit, not gigabytes past
// it (the script stops itself at some 3 GB, should the limit not).
TEST(HeapLimit, AFastGrowingHeapIsLookedAtBeforeACostlyCountIsDue)
{
    constexpr std::size_t LIMIT = std::size_t(512) << 20;
    std::optional<std::size_t> found;
    auto runtime = Runtime::create({ .heap_limit = LIMIT, .on_heap_limit = [&](std::size_t used) { found = used; } });
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->create_context();
    ASSERT_TRUE(context);
    (*runtime)->loop().post([&] { (void)(*context)->evaluate("globalThis.small = []; for (let i = 0; i < 4e6; ++i) small.push({ i });"); });
    (*runtime)->loop().run_until_idle(); // a quiet moment: the heap of millions is counted now
    ASSERT_FALSE(found);
    (*runtime)->loop().post([&] {
        (void)(*context)->evaluate("globalThis.big = []; while (big.length < 400) big.push(new Array(1e6).fill(1.5)); while (true) {}");
    });
    ASSERT_TRUE((*runtime)->loop().run_for([&] { return found.has_value(); }, 60s));
    EXPECT_LT(*found, 2 * LIMIT) << (*found >> 20) << " MiB in use when stopped";
}
// Array buffers nobody writes to take no resident memory, and the engine made thousands of
// 16 MiB ones in milliseconds, from a range it reserves for every runtime of the process: each
// way of making one is admitted against the limit first, so a script that makes them in a loop
// is stopped near the limit, not tens of gigabytes past it, though a typed array's memory enters
// the heap's figures only once the collector has visited it (which a loaded machine puts off)
// and a resizable buffer's reservation never does. What the script holds when it is stopped is
// read from the buffers themselves. One buffer larger than the whole limit fails alone with the
// engine's own RangeError. The buffers still behave as the engine's.
TEST(HeapLimit, ArrayBuffersAreAdmittedAgainstTheLimitBeforeTheyAreMade)
{
    constexpr std::size_t LIMIT = std::size_t(256) << 20;
    struct Case {
        char const* name;
        char const* make;
    };
    Case const cases[] = {
        { "array buffers", "new ArrayBuffer(16 << 20)" },
        { "typed arrays of a length", "new Float64Array(2 << 20)" },
        { "subclasses", "new (class extends Uint8Array {})(16 << 20)" },
        { "slices", "(globalThis.source || (globalThis.source = new ArrayBuffer(16 << 20))).slice(0)" },
        { "transfers", "new ArrayBuffer(16).transfer(16 << 20)" },
        { "typed arrays from array-likes", "Uint8Array.from({ length: 16 << 20 })" },
        { "resizable buffers", "new ArrayBuffer(0, { maxByteLength: 16 << 20 })" },
        { "transferred resizable buffers", "new ArrayBuffer(16, { maxByteLength: 16 << 20 }).transfer()" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::size_t> found;
        auto runtime = Runtime::create({ .heap_limit = LIMIT, .on_heap_limit = [&](std::size_t used) { found = used; } });
        ASSERT_TRUE(runtime);
        auto context = (*runtime)->create_context();
        ASSERT_TRUE(context);
        // The script may catch the failed allocation or be stopped first; either way it ends,
        // at the latest when it holds six times the limit.
        (*runtime)->loop().post([&] {
            (void)(*context)->evaluate(std::string("globalThis.kept = []; try { while (kept.length < 96) kept.push(") + c.make
                + "); } catch {}");
        });
        ASSERT_TRUE((*runtime)->loop().run_for([&] { return found.has_value(); }, 60s));
        EXPECT_LT(*found, LIMIT + LIMIT / 2) << (*found >> 20) << " MiB in use when stopped";
        std::optional<std::expected<json::Value, ScriptError>> held;
        (*context)->evaluate_async("kept.reduce((sum, kept) => sum + (kept.maxByteLength || kept.byteLength), 0)", {},
            [&](std::expected<json::Value, ScriptError> value) { held = std::move(value); });
        ASSERT_TRUE((*runtime)->loop().run_for([&] { return held.has_value(); }, 10s));
        ASSERT_TRUE(*held) << held->error().message;
        auto const bytes = held->value().get<double>();
        EXPECT_LT(bytes, 1.5 * LIMIT) << bytes / (1 << 20) << " MiB held when stopped";
    }

    auto runtime = Runtime::create({ .heap_limit = LIMIT });
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->create_context();
    ASSERT_TRUE(context);
    std::optional<std::expected<json::Value, ScriptError>> same;
    (*context)->evaluate_async("class Bytes extends Uint8Array {}; const bytes = new Bytes(1 << 20); "
                               "[bytes instanceof Uint8Array, bytes.buffer instanceof ArrayBuffer, "
                               "bytes.buffer.constructor === ArrayBuffer, Uint8Array.name, ArrayBuffer.length, "
                               "new Uint8Array(new ArrayBuffer(8)).length, bytes.slice(0, 4) instanceof Bytes, "
                               "new ArrayBuffer(16).transfer.length, "
                               "(() => { try { return new ArrayBuffer(512 << 20).byteLength; } catch (e) { return String(e); } })()"
                               "].join()",
        {}, [&](std::expected<json::Value, ScriptError> value) { same = std::move(value); });
    ASSERT_TRUE((*runtime)->loop().run_for([&] { return same.has_value(); }, 10s));
    ASSERT_TRUE(*same) << same->error().message;
    EXPECT_EQ(same->value().dump(), "\"true,true,true,Uint8Array,1,8,true,0,RangeError: Out of memory\"");
}


}
}
