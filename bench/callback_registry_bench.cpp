#include <velmora/messaging/callback_registry.h>

#include <benchmark/benchmark.h>

#include <string>

using velmora::messaging::CallbackResult;
using velmora::messaging::STREAM_CALLBACK_CAPACITY;

namespace {

// The answer a typical service gets: a short JSON text.
CallbackResult const ANSWER = CallbackResult::success(R"({"ok":true,"value":42})");

// A full round: register, answer, take the answer. Threads share the process-wide registry, as
// services on the host executor do.
void one_shot_round_trip(benchmark::State& state)
{
    auto& registry = velmora::messaging::get_callback_registry();
    for (auto _ : state) {
        auto [id, receiver] = registry.get_callback();
        bool delivered = registry.invoke_callback(id, ANSWER);
        auto answer = receiver.take();
        benchmark::DoNotOptimize(delivered);
        benchmark::DoNotOptimize(answer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(one_shot_round_trip)->DenseThreadRange(1, 4)->UseRealTime();

// Answers for ids that nobody waits for: the lookup alone.
void missing_id(benchmark::State& state)
{
    velmora::messaging::CallbackRegistry registry;
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.invoke_callback(0, ANSWER));
}
BENCHMARK(missing_id);

// A stream filled to capacity, then drained, as a burst of progress updates would be.
void stream_burst(benchmark::State& state)
{
    velmora::messaging::CallbackRegistry registry;
    auto [id, receiver] = registry.get_stream_callback();
    for (auto _ : state) {
        for (std::size_t i = 0; i < STREAM_CALLBACK_CAPACITY; ++i)
            benchmark::DoNotOptimize(registry.invoke_callback(id, ANSWER));
        for (std::size_t i = 0; i < STREAM_CALLBACK_CAPACITY; ++i)
            benchmark::DoNotOptimize(receiver.try_recv());
    }
    state.SetItemsProcessed(state.iterations() * STREAM_CALLBACK_CAPACITY);
}
BENCHMARK(stream_burst);

void handler_delivery(benchmark::State& state)
{
    velmora::messaging::CallbackRegistry registry;
    std::size_t bytes = 0;
    auto id = registry.register_callback_handler([&](CallbackResult result) {
        if (auto const* success = result.if_success())
            bytes += success->text.size();
    });
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.invoke_callback(id, ANSWER));
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(handler_delivery);

}
