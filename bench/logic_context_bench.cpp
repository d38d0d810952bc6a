// Creating logic contexts the way a running mini-app gets one: the logic worker pool (with its
// page layer and the `ny` API registered as at start-up) is asked to create the app's service and
// the first evaluation is awaited, so every step a worker runs is in the figure: the permissions
// wait, the context, the runtime context, the app bootstrap, the page and plugin runtimes, the
// event bus, the network guard, the standard modules, the sealed runtime namespace, the logic
// extensions, the logic script and the answer back to the caller. The floor is a raw engine
// worker doing the least of that: a thread that creates a bare engine context, evaluates the
// same logic script and answers.
//
// The pool runs twice: as start-up builds it, where an idle worker readies a bare context for
// the next app ahead of time, and with that off, where every context is made on demand (a
// worker that had no quiet moment since its last app). The memory of a context readied ahead is
// paid before the app comes: it is counted from the two pools' resident memory once idle, each
// started alone in a fresh run of this program (the difference per worker), and added to what
// the round adds.
//
// Rounds alternate the three; each round creates CONTEXTS of a kind (the pools' on workers they
// started ahead, the floor's on one thread) and keeps every one alive to the end, so the
// resident memory a round adds is what its contexts hold. Prints the medians per context of
// the wall time, of the process's CPU time (the engine's helper threads included; steadier on a
// shared machine) and of the memory, with the ratios.
// Goal: at most 5 ms and 1 MB per logic context, and a context made on demand under 3 ms in
// every round (the slowest round is judged; on two cores: run it under `taskset -c 0,1`).

#include "bench_app.h"
#include "bench_measure.h"

#include <velmora/testing/recording_ui.h>

#include <velmora/logic/ny/ny_api.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>

#include <JavaScriptCore/JavaScript.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::nyapp;
using Clock = std::chrono::steady_clock;

constexpr int CONTEXTS = 12;
constexpr int ROUNDS = 5;

constexpr char const* SMALL_LOGIC = R"JS(
__registerApp({
  globalData: { items: Array.from({ length: 100 }, (_, i) => ({ i })) },
  onLaunch() {}, onShow() {}, onHide() {},
});
)JS";

// The floor's stand-in for the app bootstrap's `__registerApp`.
constexpr char const* RAW_PRELUDE = "globalThis.__registerApp = (app) => { globalThis.app = app; };";

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

double cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Returns once the process has used less than a tenth of one core for a while: a pool's workers
// prepare their engines right after they start, and an app's context comes to a worker that has
// been running for a while, not to one still starting.
void wait_until_idle()
{
    constexpr auto WINDOW = std::chrono::milliseconds(100);
    for (int i = 0; i < 100; ++i) {
        auto const before = cpu_ms();
        std::this_thread::sleep_for(WINDOW);
        if (cpu_ms() - before < 0.1 * static_cast<double>(WINDOW.count()))
            return;
    }
}

// The project: one logic worker with the page layer and the `ny` API, as start-up builds them.
class PoolSide {
public:
    explicit PoolSide(bool ahead)
    {
        std::string pattern = (fs::temp_directory_path() / "logic-context-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        m_platform = platform::Platform::create({ .data_dir = (m_root / "data").string(),
            .cache_dir = (m_root / "cache").string(),
            .market_name = "bench",
            .ui = std::make_shared<platform::testing::RecordingUi>() });
        WorkerPoolOptions options;
        options.contexts_ahead = ahead;
        // A worker serves one app at a time: one for each context the run keeps, and the
        // warm-up's.
        options.workers = 1 + CONTEXTS * ROUNDS;
        // Every worker warm before the first is timed, so that no warm-up runs beside one.
        options.warm_ahead = options.workers;
        options.page_work = make_page_work({});
        auto pool = LogicWorkerPool::init(std::move(options));
        if (!pool) {
            std::fprintf(stderr, "pool: %s\n", pool.error().to_string().c_str());
            std::abort();
        }
        m_pool = *pool;
        wait_until_idle();
    }
    ~PoolSide()
    {
        m_apps.clear();
        m_pool.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Installed ahead, so the timed part is the context alone.
    std::shared_ptr<NyApp> install()
    {
        return bench::install_bench_app(m_root, m_platform, m_pool, "app.context." + std::to_string(m_installed++), SMALL_LOGIC);
    }

    void create(std::shared_ptr<NyApp> app)
    {
        if (auto created = m_pool->create_app_svc(app); !created) {
            std::fprintf(stderr, "create: %s\n", created.error().to_string().c_str());
            std::abort();
        }
        std::promise<EvalReply> answered;
        m_pool->eval_app_service(app, "1", [&](EvalReply reply) { answered.set_value(std::move(reply)); });
        auto reply = answered.get_future().get();
        if (!reply) {
            std::fprintf(stderr, "first answer: %s\n", reply.error().to_string().c_str());
            std::abort();
        }
        m_apps.push_back(std::move(app));
    }

private:
    fs::path m_root;
    std::shared_ptr<platform::Platform> m_platform;
    std::shared_ptr<LogicWorkerPool> m_pool;
    std::vector<std::shared_ptr<NyApp>> m_apps;
    int m_installed = 0;
};

// The floor: a thread that creates bare engine contexts on request, evaluates the logic script
// in each and answers; the contexts live until the thread ends.
class RawSide {
public:
    RawSide()
        : m_thread([this] { run(); })
    {
    }
    ~RawSide()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }

    void create()
    {
        std::promise<void> done;
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back([&] { done.set_value(); });
        }
        m_ready.notify_one();
        done.get_future().get();
    }

private:
    void run()
    {
        JSContextGroupRef group = JSContextGroupCreate();
        std::vector<JSGlobalContextRef> contexts;
        auto evaluate = [](JSGlobalContextRef ctx, char const* text) {
            JSStringRef source = JSStringCreateWithUTF8CString(text);
            JSValueRef exception = nullptr;
            JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
            JSStringRelease(source);
            if (exception)
                std::abort();
        };
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(group, nullptr);
            evaluate(ctx, RAW_PRELUDE);
            evaluate(ctx, SMALL_LOGIC);
            contexts.push_back(ctx);
            job();
        }
        for (auto ctx : contexts)
            JSGlobalContextRelease(ctx);
        JSContextGroupRelease(group);
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

struct Samples {
    std::vector<double> cpu_ms, wall_ms, bytes;
};

void measure(Samples& into, std::function<void()> const& prepare, std::function<void()> const& create_one)
{
    prepare();
    auto const before = resident_bytes();
    auto const cpu_start = cpu_ms();
    auto const start = Clock::now();
    for (int i = 0; i < CONTEXTS; ++i)
        create_one();
    auto const elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    auto const cpu = cpu_ms() - cpu_start;
    auto const added = static_cast<double>(resident_bytes()) - static_cast<double>(before);
    into.cpu_ms.push_back(cpu / CONTEXTS);
    into.wall_ms.push_back(elapsed / CONTEXTS);
    into.bytes.push_back(std::max(0.0, added) / CONTEXTS);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The resident memory a pool adds to a fresh process once idle, from a run of this program
// that starts only that pool; 0 when the run fails.
double pool_resident(bool ahead)
{
    std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --pool-resident " + (ahead ? "ahead" : "on-demand");
    FILE* run = ::popen(command.c_str(), "r");
    if (!run)
        return 0;
    double bytes = 0;
    if (std::fscanf(run, "%lf", &bytes) != 1)
        bytes = 0;
    ::pclose(run);
    return bytes;
}

}

int main(int argc, char** argv)
{
    register_logic_extension(std::make_shared<logic::NyLogicRuntime>(), true);
    if (argc == 3 && std::string(argv[1]) == "--pool-resident") {
        auto const before = resident_bytes();
        PoolSide side(std::string(argv[2]) == "ahead");
        std::printf("%zu\n", resident_bytes() - before);
        return 0;
    }
    // What one worker holds in its context readied ahead: the two pools' idle memory, each in
    // runs of its own taking turns.
    std::vector<double> ahead_runs, on_demand_runs;
    for (int i = 0; i < 3; ++i) {
        ahead_runs.push_back(pool_resident(true));
        on_demand_runs.push_back(pool_resident(false));
    }
    double const held_ahead = std::max(0.0, (median(ahead_runs) - median(on_demand_runs)) / (1 + CONTEXTS * ROUNDS));

    PoolSide pool(true);
    PoolSide on_demand(false);
    RawSide raw_side;

    // Warm-up: the engine's first context and the runtime's first scripts pay one-time costs
    // that the process pays once, not per app.
    pool.create(pool.install());
    on_demand.create(on_demand.install());
    raw_side.create();

    std::vector<std::shared_ptr<NyApp>> installed;
    Samples raw, ours, ours_on_demand;
    auto raw_round = [&] { measure(raw, [] {}, [&] { raw_side.create(); }); };
    auto pool_round = [&](PoolSide& side, Samples& into) {
        measure(
            into,
            [&] {
                installed.clear();
                for (int i = 0; i < CONTEXTS; ++i)
                    installed.push_back(side.install());
            },
            [&] {
                side.create(installed.back());
                installed.pop_back();
            });
    };
    std::vector<std::function<void()>> sides { raw_round, [&] { pool_round(pool, ours); },
        [&] { pool_round(on_demand, ours_on_demand); } };
    for (int round = 0; round < ROUNDS; ++round) {
        // Each side goes first, second and last in turn.
        for (std::size_t i = 0; i < sides.size(); ++i)
            sides[(round + i) % sides.size()]();
    }
    for (auto& bytes : ours.bytes)
        bytes += held_ahead;

    std::printf("%d rounds of %d contexts each, medians per context:\n", ROUNDS, CONTEXTS);
    std::printf("  %-36s %10s %10s %10s\n", "", "wall ms", "CPU ms", "KiB");
    auto row = [&](char const* label, Samples const& samples) {
        std::printf("  %-36s %10.3f %10.3f %10.0f", label, median(samples.wall_ms), median(samples.cpu_ms), median(samples.bytes) / 1024);
        if (&samples != &raw) {
            std::printf("   ratio %.1fx wall, %.1fx CPU, %.1fx memory", median(samples.wall_ms) / median(raw.wall_ms),
                median(samples.cpu_ms) / median(raw.cpu_ms), median(raw.bytes) > 0 ? median(samples.bytes) / median(raw.bytes) : 0.0);
        }
        std::printf("\n");
    };
    row("raw engine worker (context + logic)", raw);
    row("logic worker, context readied ahead", ours);
    row("logic worker, context made on demand", ours_on_demand);
    std::printf("  (of the memory readied ahead, %.0f KiB per worker is held while the worker waits for an app)\n", held_ahead / 1024);
    for (auto const& [label, samples] : { std::pair { "readied ahead", &ours }, std::pair { "made on demand", &ours_on_demand } })
        std::printf("goal, context %s: wall %s, memory %s\n", label, bench::judged(median(samples->wall_ms), bench::at_most(5, " ms")).c_str(),
            bench::judged(median(samples->bytes) / 1024, bench::at_most(1024, " KiB")).c_str());
    std::printf("goal, context made on demand in every round: slowest round %s\n",
        bench::judged(bench::worst(ours_on_demand.wall_ms, bench::at_most(3, " ms")), bench::at_most(3, " ms")).c_str());
    return 0;
}
