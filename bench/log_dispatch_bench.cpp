// Throughput of the log fan-out when many threads log at once: info records with nobody
// listening (one copy avoided, sink only), with a live subscriber (channel lock and copy), and
// warnings, which also take the history lock.
#include <velmora/log/log_builder.h>
#include <velmora/log/log_manager.h>

#include <benchmark/benchmark.h>
#include <memory>

namespace {

using namespace velmora::log;

void no_op_sink(LogMessage const& record) { benchmark::DoNotOptimize(record.message.data()); }

LogMessage sample(LogLevel level)
{
    auto record = LogMessage::make(LogTag::Native, "page /pages/index loaded in 42 ms with 3 resources");
    record.appid = "app.example.one";
    record.target = "velmora::nyapp::page";
    record.level = level;
    return record;
}

struct Setup {
    std::unique_ptr<LogManager> manager = LogManager::create(no_op_sink);
    std::optional<LogReceiver> receiver;
};

// One manager per variant, made before any benchmark thread runs.
Setup& quiet()
{
    static Setup setup;
    return setup;
}

Setup& listened()
{
    static Setup* setup = [] {
        auto* s = new Setup();
        s->receiver.emplace(s->manager->subscribe()); // never read: the ring keeps overwriting
        return s;
    }();
    return *setup;
}

void run(benchmark::State& state, LogManager& manager, LogLevel level)
{
    auto const record = sample(level);
    for (auto _ : state)
        manager.dispatch(record);
    state.SetItemsProcessed(state.iterations());
}

void BM_DispatchInfoNoSubscriber(benchmark::State& state) { run(state, *quiet().manager, LogLevel::Info); }
void BM_DispatchInfoWithSubscriber(benchmark::State& state) { run(state, *listened().manager, LogLevel::Info); }
void BM_DispatchWarnNoSubscriber(benchmark::State& state) { run(state, *quiet().manager, LogLevel::Warn); }
void BM_DispatchWarnWithSubscriber(benchmark::State& state) { run(state, *listened().manager, LogLevel::Warn); }

// The whole path of a log statement: builder, normalisation, process-wide manager.
void BM_BuilderToGlobalManager(benchmark::State& state)
{
    LogManager::init(no_op_sink);
    for (auto _ : state) {
        new_log_message(LogTag::Native, "page /pages/index loaded")
            .with_appid(" app.example.one ")
            .with_target("velmora::nyapp::page");
    }
    state.SetItemsProcessed(state.iterations());
}

bool const initialised = (quiet(), listened(), true);

BENCHMARK(BM_DispatchInfoNoSubscriber)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_DispatchInfoWithSubscriber)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_DispatchWarnNoSubscriber)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_DispatchWarnWithSubscriber)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_BuilderToGlobalManager)->ThreadRange(1, 8)->UseRealTime();

}
