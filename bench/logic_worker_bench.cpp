// The logic workers under load.
//
// Routing: messages sent from several threads into the five workers, each answered by its
// worker; the rate and the latency from the send to the answer (p50, p99) are reported. Every
// message costs a channel push, one map look-up by the router and one hop onto the worker's loop.
//
// Context creation: a logic context as the worker builds it for an app (runtime context, app
// bootstrap, standard modules, a small logic script), its time and the resident memory each
// context adds while it lives.

#include <velmora/testing/recording_ui.h>

#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/app_service.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/engine/runtime.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::nyapp;
using Clock = std::chrono::steady_clock;

// A temporary data folder with installed apps whose logic.js the caller gives.
class AppFactory {
public:
    AppFactory()
    {
        std::string pattern = (fs::temp_directory_path() / "logic-bench-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string of its
        // own; the path is copied to m_root only once the folder exists.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        m_platform = platform::Platform::create(
            { .data_dir = (m_root / "data").string(), .cache_dir = (m_root / "cache").string(), .market_name = "bench", .ui = std::make_shared<platform::testing::RecordingUi>() });
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    // m_platform is released only after this body, when the folder is already gone.
    ~AppFactory()
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Writes the app's files first and then builds the app over them; any failure ends the
    // program. The workers may be null, as in the context benchmark, which builds its contexts
    // itself.
    std::shared_ptr<NyApp> app(std::shared_ptr<NyAppWorkers> workers, std::string const& logic)
    {
        auto id = "app.bench." + std::to_string(m_next++);
        // The last part has to equal what the fingermark callback below returns for the same id:
        // app.bench.0 lives in fp-app.bench.0.
        auto dir = m_root / "data" / "velmora" / "nyapps" / ("fp-" + id);
        fs::create_directories(dir);
        // Each stream is a temporary, closed at the end of its statement, so both files are
        // complete on disk before NyApp::new_ runs.
        std::ofstream(dir / "nyapp.json") << R"({"appId": ")" << id
                                          << R"(", "appName": "Bench", "version": "1.0.0", "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
        std::ofstream(dir / "logic.js") << logic;
        NyAppStoreAccess store {
            .installed_record = [](std::string_view, update::Channel) { return std::nullopt; },
            .fingermark = [](std::string_view appid, update::Channel) { return "fp-" + std::string(appid); },
            .bundled_asset_available = [](std::string_view) { return false; },
        };
        auto made = NyApp::new_(id, m_platform, std::move(workers), update::Channel::Release, store);
        if (!made) {
            std::fprintf(stderr, "bench app: %s\n", made.error().to_string().c_str());
            std::abort();
        }
        std::shared_ptr<NyApp> shared = std::move(*made);
        NyApp::bind_and_seal_resource_grants(shared);
        return shared;
    }

private:
    fs::path m_root;
    std::shared_ptr<platform::Platform> m_platform;
    int m_next = 0;
};

// Takes p from 0 to 1 and rounds the rank down: 10000 samples at 0.99 give index 9899. The samples
// are partly reordered in place, which does not disturb a later call for another p.
double percentile(std::vector<double>& samples, double p)
{
    if (samples.empty())
        return 0;
    auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

void BM_RouteMessagesFromThreads(benchmark::State& state)
{
    auto const senders = static_cast<int>(state.range(0));
    constexpr int PER_SENDER = 2000;
    AppFactory factory;
    auto pool = *LogicWorkerPool::init();
    std::vector<std::shared_ptr<NyApp>> apps;
    for (int i = 0; i < 5; ++i) {
        // Defines the global that each "++n" message increments; without it the expression would
        // throw a ReferenceError.
        apps.push_back(factory.app(pool, "globalThis.n = 0;"));
        if (!pool->create_app_svc(apps.back()))
            std::abort();
    }
    // Gathers samples over all iterations of this run, so the percentiles are not those of the
    // last iteration alone.
    std::vector<double> latencies;
    std::mutex latency_mutex;
    for (auto _ : state) {
        // Holds the full count before any sender starts, 8000 for four senders, so it cannot reach
        // zero while messages are still to be sent.
        std::atomic<int> pending { senders * PER_SENDER };
        std::promise<void> all_done;
        auto finished = all_done.get_future();
        std::vector<std::thread> threads;
        for (int t = 0; t < senders; ++t) {
            threads.emplace_back([&, t] {
                std::vector<double> mine;
                mine.reserve(PER_SENDER);
                std::mutex mine_mutex;
                for (int i = 0; i < PER_SENDER; ++i) {
                    auto sent = Clock::now();
                    // Each sender starts at a different app and goes round all five: sender 1
                    // takes 1, 2, 3, 4, 0. Its 2000 messages come to 400 per app.
                    pool->eval_app_service(apps[static_cast<std::size_t>((t + i) % 5)], "++n",
                        [&, sent](EvalReply) {
                            // Read before the lock is taken, so that waiting for other answers to
                            // be recorded does not count as latency.
                            auto micros = std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
                            {
                                std::lock_guard lock(latency_mutex);
                                latencies.push_back(micros);
                            }
                            // fetch_sub returns the value before the subtraction, so exactly one
                            // answer, the last, sees 1 and fulfils the promise.
                            if (pending.fetch_sub(1) == 1)
                                all_done.set_value();
                        });
                }
            });
        }
        // Joining shows only that everything was sent; the future below tells when everything was
        // answered.
        for (auto& thread : threads)
            thread.join();
        if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            state.SkipWithError("messages were not answered within 60 s");
    }
    state.SetItemsProcessed(state.iterations() * senders * PER_SENDER);
    std::lock_guard lock(latency_mutex);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
}
// Real time is used because the work happens on other threads, which the processor time of the
// benchmark's own thread would miss.
BENCHMARK(BM_RouteMessagesFromThreads)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

std::size_t resident_bytes()
{
    // The first two fields are the total and the resident size, both in pages: 500 resident pages
    // of 4096 bytes give 2048000. If the file cannot be read, the result is 0.
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

constexpr char const* SMALL_LOGIC = R"JS(
__registerApp({
  globalData: { items: Array.from({ length: 100 }, (_, i) => ({ i })) },
  onLaunch() {}, onShow() {}, onHide() {},
});
)JS";

std::shared_ptr<script::Context> create_logic_context(script::Runtime& runtime, std::shared_ptr<NyApp> const& app)
{
    auto context = *runtime.create_context({ .name = "bench" });
    NyAppRuntimeCtx::install(*context, app);
    // The list is built in order, left to right, and in full before the loop looks at the first
    // result, so a failed step is reported only after the later ones have run too.
    for (auto step : { install_app_service(*context), script::install_standard_modules(*context), context->evaluate(SMALL_LOGIC) }) {
        if (!step) {
            std::fprintf(stderr, "bench context: %s\n", step.error().text().c_str());
            std::abort();
        }
    }
    return context;
}

void BM_CreateLogicContext(benchmark::State& state)
{
    AppFactory factory;
    auto app = factory.app(nullptr, "");
    auto runtime = *script::Runtime::create();
    std::vector<std::shared_ptr<script::Context>> alive;
    // Taken once the app and the runtime exist, so their memory is not charged to the contexts.
    auto before = resident_bytes();
    for (auto _ : state) {
        alive.push_back(create_logic_context(*runtime, app));
        // Keep a bounded number alive so the memory figure covers live contexts only.
        if (alive.size() == 64) {
            state.PauseTiming();
            state.counters["bytes_per_context"] = static_cast<double>(resident_bytes() - before) / 64.0;
            // The contexts go first, then the loop runs what is left on it, and only then is the
            // new baseline read. Freed pages may stay resident, so a later batch can show a
            // smaller figure; each batch overwrites the counter and the last one is reported.
            alive.clear();
            runtime->loop().run_until_idle();
            before = resident_bytes();
            state.ResumeTiming();
        }
    }
}
// 256 iterations make four full batches of 64; with fewer than 64 the memory counter would never
// be set.
BENCHMARK(BM_CreateLogicContext)->Unit(benchmark::kMicrosecond)->Iterations(256);

}
