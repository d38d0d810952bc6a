// Costs at the boundary between native code and script: a script calling a native function,
// native code calling a script function, and promise round trips through the bridge (a native
// promise settled by native code and observed by script, and a script promise awaited by
// native code), with and without a hop through the event loop.
#include "bench_measure.h"

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// The engine's C API alone: a plain context, a native function made with
// JSObjectMakeFunctionWithCallback, calls with JSObjectCallAsFunction.
struct RawFixture {
    RawFixture()
    {
        ctx = JSGlobalContextCreate(nullptr);
        JSStringRef name = JSStringCreateWithUTF8CString("nop");
        JSObjectRef nop = JSObjectMakeFunctionWithCallback(ctx, name,
            [](JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, JSValueRef const[], JSValueRef*) -> JSValueRef {
                return JSValueMakeUndefined(ctx);
            });
        JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, nop, kJSPropertyAttributeNone, nullptr);
        JSStringRelease(name);
    }
    ~RawFixture() { JSGlobalContextRelease(ctx); }
    JSObjectRef compile(char const* source)
    {
        JSStringRef script = JSStringCreateWithUTF8CString(source);
        JSValueRef value = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
        JSStringRelease(script);
        JSValueProtect(ctx, value);
        return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value));
    }

    JSGlobalContextRef ctx = nullptr;
};

RawFixture& raw_fixture()
{
    static RawFixture instance;
    return instance;
}

void BM_RawScriptCallsNativeFunction(benchmark::State& state)
{
    auto& f = raw_fixture();
    JSObjectRef loop = f.compile("(function (n) { for (let i = 0; i < n; i++) nop(); })");
    JSValueRef count = JSValueMakeNumber(f.ctx, CALLS_PER_ITERATION);
    for (auto _ : state) {
        JSValueRef exception = nullptr;
        benchmark::DoNotOptimize(JSObjectCallAsFunction(f.ctx, loop, nullptr, 1, &count, &exception));
    }
    state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
    JSValueUnprotect(f.ctx, loop);
}

void BM_RawNativeCallsScriptFunction(benchmark::State& state)
{
    auto& f = raw_fixture();
    JSObjectRef add = f.compile("(function (a) { return a + 1; })");
    JSValueRef arg = JSValueMakeNumber(f.ctx, 1);
    for (auto _ : state) {
        JSValueRef exception = nullptr;
        benchmark::DoNotOptimize(JSObjectCallAsFunction(f.ctx, add, nullptr, 1, &arg, &exception));
    }
    JSValueUnprotect(f.ctx, add);
}

void BM_ScriptCallsNativeFunction(benchmark::State& state)
{
    auto& f = fixture();
    Protected loop(f.ctx, f.compile("(function (n) { for (let i = 0; i < n; i++) nop(); })"));
    JSValueRef count = JSValueMakeNumber(f.ctx, CALLS_PER_ITERATION);
    for (auto _ : state)
        benchmark::DoNotOptimize(call_function(f.ctx, loop.get(), nullptr, std::span(&count, 1)));
    state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
}

void BM_NativeCallsScriptFunction(benchmark::State& state)
{
    auto& f = fixture();
    Protected add(f.ctx, f.compile("(function (a) { return a + 1; })"));
    JSValueRef arg = JSValueMakeNumber(f.ctx, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(call_function(f.ctx, add.get(), nullptr, std::span(&arg, 1)));
}

// The same calls made from a loop task, where the runtime arms the engine's execution time limit
// for the watchdog: what that costs each entry into script.
void BM_NativeCallsScriptFunctionInLoopTask(benchmark::State& state)
{
    auto& f = fixture();
    Protected add(f.ctx, f.compile("(function (a) { return a + 1; })"));
    JSValueRef arg = JSValueMakeNumber(f.ctx, 1);
    auto& loop = f.runtime->loop();
    for (auto _ : state) {
        loop.post([&] {
            for (int i = 0; i < CALLS_PER_ITERATION; ++i)
                benchmark::DoNotOptimize(call_function(f.ctx, add.get(), nullptr, std::span(&arg, 1)));
        });
        loop.run_until_idle();
    }
    state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
}
BENCHMARK(BM_NativeCallsScriptFunctionInLoopTask);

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


// The two boundary calls and their floors run in alternating rounds, each pair side by side, so
// that a machine that slows down or speeds up weighs on both alike; the ratios are of the
// medians over the rounds.
constexpr int PAIR_ROUNDS = 5;
constexpr char const* ROUND_MARK = "/round:";

void register_pairs()
{
    for (int round = 0; round < PAIR_ROUNDS; ++round) {
        auto const suffix = ROUND_MARK + std::to_string(round);
        for (auto const& [name, run] : { std::pair { "BM_RawNativeCallsScriptFunction", &BM_RawNativeCallsScriptFunction },
                 std::pair { "BM_NativeCallsScriptFunction", &BM_NativeCallsScriptFunction },
                 std::pair { "BM_RawScriptCallsNativeFunction", &BM_RawScriptCallsNativeFunction },
                 std::pair { "BM_ScriptCallsNativeFunction", &BM_ScriptCallsNativeFunction } })
            benchmark::RegisterBenchmark((name + suffix).c_str(), run)->MinTime(0.2);
    }
}

// Keeps every run's time per iteration for the ratios, the rounds of a pair under its own name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(OO_Tabular)
    {
    }
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            auto name = run.benchmark_name();
            // "BM_Name/round:3/min_time:0.200" is a round of "BM_Name".
            if (auto const mark = name.find(ROUND_MARK); mark != std::string::npos)
                name.erase(mark);
            samples[name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians() const
    {
        std::map<std::string, double> times;
        for (auto [name, values] : samples) {
            std::sort(values.begin(), values.end());
            times[name] = values[values.size() / 2];
        }
        return times;
    }
    std::map<std::string, std::vector<double>> samples;
};

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    register_pairs();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto const times = reporter.medians();
    auto ratio = [&](char const* label, char const* ours, char const* raw, double goal) {
        auto found_ours = times.find(ours);
        auto found_raw = times.find(raw);
        if (found_ours == times.end() || found_raw == times.end() || found_raw->second <= 0)
            return;
        double const value = found_ours->second / found_raw->second;
        std::printf("%-22s medians of %d alternating rounds, the bare engine call's time times %s\n", label, PAIR_ROUNDS,
            velmora::bench::judged(value, velmora::bench::at_most(goal)).c_str());
    };
    ratio("native -> script", "BM_NativeCallsScriptFunction", "BM_RawNativeCallsScriptFunction", 1.3);
    ratio("script -> native", "BM_ScriptCallsNativeFunction", "BM_RawScriptCallsNativeFunction", 1.3);
    if (auto in_task = times.find("BM_NativeCallsScriptFunctionInLoopTask"), raw = times.find("BM_RawNativeCallsScriptFunction");
        in_task != times.end() && raw != times.end() && raw->second > 0) {
        std::printf("native -> script from a loop task (watchdog armed): %.2fx the bare engine call\n",
            in_task->second / CALLS_PER_ITERATION / raw->second);
    }
    benchmark::Shutdown();
    return 0;
}
