// Creating logic contexts: an app's logic context as the logic workers build it (runtime
// context, app bootstrap, page runtime, standard modules, a small logic script), against a bare
// engine context (JSGlobalContextCreateInGroup) in the same run. Rounds alternate the two; each
// round creates CONTEXTS of a kind and keeps every context alive to the end, so the resident
// memory a round adds is what its contexts hold. Prints the medians per context of the process's
// CPU time (the engine's helper threads included; steadier than the wall clock on a shared
// machine) and of the wall time, the ratios, and what a context costs once its app has touched
// every standard module.
// Goal: at most 5 ms and 1 MB per logic context.

#include "bench_app.h"

#include <velmora/testing/recording_ui.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/app_service.h>
#include <velmora/nyapp/workers/page_runtime_script.h>
#include <velmora/platform/platform.h>
#include <velmora/script/context.h>
#include <velmora/script/engine.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/modules.h>
#include <velmora/script/runtime.h>

#include <JavaScriptCore/JavaScript.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::nyapp;
using Clock = std::chrono::steady_clock;

constexpr int CONTEXTS = 24;
constexpr int ROUNDS = 5;

constexpr char const* SMALL_LOGIC = R"JS(
__registerApp({
  globalData: { items: Array.from({ length: 100 }, (_, i) => ({ i })) },
  onLaunch() {}, onShow() {}, onHide() {},
});
)JS";

// Reads every global, as an app using all of the runtime's APIs would.
constexpr char const* TOUCH_EVERY_GLOBAL = "for (const name of Object.getOwnPropertyNames(globalThis)) globalThis[name];";

// A temporary data folder with one installed app.
class AppFolder {
public:
    AppFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "logic-context-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        m_platform = platform::Platform::create({ .data_dir = (m_root / "data").string(),
            .cache_dir = (m_root / "cache").string(),
            .market_name = "bench",
            .ui = std::make_shared<platform::testing::RecordingUi>() });
        m_app = bench::install_bench_app(m_root, m_platform, nullptr, "app.bench.context", SMALL_LOGIC);
    }
    ~AppFolder()
    {
        m_app.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    std::shared_ptr<NyApp> const& app() const { return m_app; }

private:
    fs::path m_root;
    std::shared_ptr<platform::Platform> m_platform;
    std::shared_ptr<NyApp> m_app;
};

std::size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void check(std::expected<void, script::ScriptError> const& step, char const* what)
{
    if (!step) {
        std::fprintf(stderr, "%s: %s\n", what, step.error().text().c_str());
        std::abort();
    }
}

std::shared_ptr<script::Context> create_logic_context(script::Runtime& runtime, std::shared_ptr<NyApp> const& app)
{
    auto made = runtime.create_context({ .name = "bench" });
    if (!made)
        std::abort();
    auto context = std::move(*made);
    NyAppRuntimeCtx::install(*context, app);
    check(install_app_service(*context), "app bootstrap");
    check(install_page_runtime_script(*context), "page runtime");
    check(script::install_standard_modules(*context), "standard modules");
    check(context->evaluate(SMALL_LOGIC), "logic");
    return context;
}

double cpu_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Samples {
    std::vector<double> cpu_ms, wall_ms, bytes;
};

void measure(Samples& into, std::function<void()> const& create_one)
{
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

}

int main()
{
    AppFolder folder;
    auto runtime = std::move(*script::Runtime::create());
    JSContextGroupRef group = JSContextGroupCreate();
    std::vector<JSGlobalContextRef> raw_contexts;
    std::vector<std::shared_ptr<script::Context>> contexts;

    // Warm-up: the engine's first context and the runtime's first scripts pay one-time costs.
    JSGlobalContextRelease(JSGlobalContextCreateInGroup(group, nullptr));
    create_logic_context(*runtime, folder.app()).reset();
    runtime->loop().run_until_idle();

    Samples raw, ours, touched;
    auto raw_round = [&] { measure(raw, [&] { raw_contexts.push_back(JSGlobalContextCreateInGroup(group, nullptr)); }); };
    auto our_round = [&] { measure(ours, [&] { contexts.push_back(create_logic_context(*runtime, folder.app())); }); };
    auto touched_round = [&] {
        measure(touched, [&] {
            contexts.push_back(create_logic_context(*runtime, folder.app()));
            check(contexts.back()->evaluate(TOUCH_EVERY_GLOBAL), "touch");
        });
    };
    for (int round = 0; round < ROUNDS; ++round) {
        if (round % 2 == 0) {
            raw_round();
            our_round();
        } else {
            our_round();
            raw_round();
        }
        touched_round();
    }

    std::printf("%d rounds of %d contexts each, medians per context:\n", ROUNDS, CONTEXTS);
    std::printf("  %-28s %10s %10s %10s\n", "", "CPU ms", "wall ms", "KiB");
    auto row = [&](char const* label, Samples const& samples) {
        std::printf("  %-28s %10.3f %10.3f %10.0f", label, median(samples.cpu_ms), median(samples.wall_ms), median(samples.bytes) / 1024);
        if (&samples != &raw) {
            std::printf("   ratio %.1fx CPU, %.1fx memory", median(samples.cpu_ms) / median(raw.cpu_ms),
                median(raw.bytes) > 0 ? median(samples.bytes) / median(raw.bytes) : 0.0);
        }
        std::printf("\n");
    };
    row("bare engine context", raw);
    row("logic context", ours);
    row("logic context, all touched", touched);
    double const time = median(ours.cpu_ms), memory = median(ours.bytes);
    std::printf("goal: logic context <= 5 ms and <= 1024 KiB: %s\n", time <= 5.0 && memory <= 1024.0 * 1024.0 ? "met" : "NOT met");

    contexts.clear();
    runtime->loop().run_until_idle();
    for (auto ctx : raw_contexts)
        JSGlobalContextRelease(ctx);
    JSContextGroupRelease(group);
    return 0;
}
