// fetch of a 100 MB body from a loopback server: throughput, and the peak resident memory that
// the transfer adds, read through the body stream and read whole with arrayBuffer().

#define VELMORA_LOOPBACK_SERVER_ONLY
#include "loopback_server.h"

#include <velmora/script/context.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/fetch.h>
#include <velmora/script/modules.h>
#include <velmora/script/runtime.h>
#include <velmora/script/streams.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using namespace velmora::script;
using namespace std::chrono_literals;

constexpr std::size_t BODY_SIZE = 100 * 1024 * 1024;

class AllowAll final : public NetworkGuard {
public:
    std::expected<void, ScriptError> check(std::string_view) const override { return {}; }
};

// The process's resident set high-water mark, in bytes; reset_peak() starts a new one.
std::size_t peak_resident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}
std::size_t resident()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void run_fetch(benchmark::State& state, std::string_view reader, bool streams)
{
    std::string const block(1 << 20, 'v');
    velmora::script::testing::LoopbackServer server([&](auto const&, auto& reply) {
        reply.head(200, "OK", { { "Content-Type", "application/octet-stream" } }, BODY_SIZE);
        for (std::size_t at = 0; at < BODY_SIZE; at += block.size())
            if (!reply.write(block))
                return;
    });
    auto runtime = Runtime::create();
    auto context = (*runtime)->create_context({ .name = "bench" });
    for (auto install : { install_streams, install_fetch }) {
        if (install == install_streams && !streams)
            continue;
        if (auto installed = install(**context); !installed) {
            state.SkipWithError(installed.error().text().c_str());
            return;
        }
    }
    (*context)->set_service<NetworkGuard>(std::make_shared<AllowAll>());
    auto const source = "(async () => { const r = await fetch('" + server.url("/big") + "'); " + std::string(reader) + " })()";

    double peak_added = 0;
    for (auto _ : state) {
        reset_peak();
        auto const before = resident();
        std::optional<std::expected<velmora::json::Value, ScriptError>> result;
        (*context)->evaluate_async(source, "bench", [&](auto outcome) { result = std::move(outcome); });
        (*runtime)->loop().run_for([&] { return result.has_value(); }, 120s);
        if (!result || !*result || **result != velmora::json::Value(BODY_SIZE)) {
            state.SkipWithError("the body did not arrive whole");
            return;
        }
        peak_added = std::max(peak_added, static_cast<double>(peak_resident()) - static_cast<double>(before));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BODY_SIZE));
    state.counters["peak_added_MB"] = peak_added / (1024.0 * 1024.0);
}

void BM_FetchBodyStream(benchmark::State& state)
{
    run_fetch(state, "const reader = r.body.getReader(); let size = 0; "
                     "for (;;) { const { value, done } = await reader.read(); if (done) break; size += value.length; } "
                     "return size;",
        true);
}
BENCHMARK(BM_FetchBodyStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FetchArrayBuffer(benchmark::State& state)
{
    run_fetch(state, "return (await r.arrayBuffer()).byteLength;", false);
}
BENCHMARK(BM_FetchArrayBuffer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}
