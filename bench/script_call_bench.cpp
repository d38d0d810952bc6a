// Costs at the boundary between native code and script: a script calling a native function,
// native code calling a script function, and promise round trips through the bridge (a native
// promise settled by native code and observed by script, and a script promise awaited by
// native code), with and without a hop through the event loop.
#include <velmora/script/context.h>
#include <velmora/script/engine.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/runtime.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>

namespace {

using namespace velmora::script;

// One runtime for the whole process: a thread may own only one, and every benchmark here runs
// on the main thread.
struct Fixture {
    Fixture()
    {
        runtime = std::move(*Runtime::create());
        context = std::move(*runtime->create_context({ .name = "bench" }));
        ctx = global_context(*context);
        JSObjectRef global = JSContextGetGlobalObject(ctx);
        (void)define_function(ctx, global, "nop", 0, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            return JSValueMakeUndefined(call.ctx);
        });
        (void)define_function(ctx, global, "work", 0, [this](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            auto made = Deferred::create(call.ctx);
            if (!made)
                return std::unexpected(made.error());
            pending.push_back(std::move(made->second));
            return made->first;
        });
        (void)define_function(ctx, global, "done", 0, [this](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
            ++completed;
            return JSValueMakeUndefined(call.ctx);
        });
    }
    JSValueRef compile(char const* source) { return *evaluate(ctx, source); }

    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<Context> context;
    JSContextRef ctx = nullptr;
    std::deque<Deferred> pending;
    long completed = 0;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

constexpr int CALLS_PER_ITERATION = 1000;

void BM_ScriptCallsNativeFunction(benchmark::State& state)
{
    auto& f = fixture();
    Protected loop(f.ctx, f.compile("(function (n) { for (let i = 0; i < n; i++) nop(); })"));
    JSValueRef count = JSValueMakeNumber(f.ctx, CALLS_PER_ITERATION);
    for (auto _ : state)
        benchmark::DoNotOptimize(call_function(f.ctx, loop.get(), nullptr, std::span(&count, 1)));
    state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
}
BENCHMARK(BM_ScriptCallsNativeFunction);

void BM_NativeCallsScriptFunction(benchmark::State& state)
{
    auto& f = fixture();
    Protected add(f.ctx, f.compile("(function (a) { return a + 1; })"));
    JSValueRef arg = JSValueMakeNumber(f.ctx, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(call_function(f.ctx, add.get(), nullptr, std::span(&arg, 1)));
}
BENCHMARK(BM_NativeCallsScriptFunction);

// Script calls an async native, native resolves it at once, the script's reaction runs.
void BM_NativePromiseRoundTrip(benchmark::State& state)
{
    auto& f = fixture();
    Protected start(f.ctx, f.compile("(function () { work().then(done); })"));
    for (auto _ : state) {
        (void)call_function(f.ctx, start.get(), nullptr, {});
        auto deferred = std::move(f.pending.front());
        f.pending.pop_front();
        deferred.resolve_json(1);
    }
    state.SetItemsProcessed(f.completed);
    f.completed = 0;
}
BENCHMARK(BM_NativePromiseRoundTrip);

// The same, with the settlement posted through the event loop as work finishing on another
// thread would be.
void BM_NativePromiseRoundTripThroughLoop(benchmark::State& state)
{
    auto& f = fixture();
    Protected start(f.ctx, f.compile("(function () { work().then(done); })"));
    auto& loop = f.runtime->loop();
    for (auto _ : state) {
        (void)call_function(f.ctx, start.get(), nullptr, {});
        loop.post([&f] {
            auto deferred = std::move(f.pending.front());
            f.pending.pop_front();
            deferred.resolve_json(1);
        });
        loop.run_until_idle();
    }
    state.SetItemsProcessed(f.completed);
    f.completed = 0;
}
BENCHMARK(BM_NativePromiseRoundTripThroughLoop);

// Native code awaits a promise made by script.
void BM_AwaitScriptPromise(benchmark::State& state)
{
    auto& f = fixture();
    Protected make(f.ctx, f.compile("(function () { return Promise.resolve(1); })"));
    long settled = 0;
    for (auto _ : state) {
        auto promise = call_function(f.ctx, make.get(), nullptr, {});
        await_value(f.ctx, *promise, [&settled](JSContextRef, std::expected<JSValueRef, ScriptError>) { ++settled; });
    }
    state.SetItemsProcessed(settled);
}
BENCHMARK(BM_AwaitScriptPromise);

}
