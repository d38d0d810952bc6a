// Adding one bookmark to a store that already holds 100, 1,000 and 10,000, each add a change of
// its own as a click on the star makes it, answered once the file holds it; and merging an
// imported file of 100, 1,000 and 10,000 links into a store of as many, each against one atomic
// write of the file it leaves; and the merge of 5,000 and 50,000 links, for its time per link.
//
// The floor runs in the same process: the same file written once atomically per add, exactly
// as the store writes it (a temporary file beside it, flushed to disk, renamed over the file,
// the folder flushed), with the bytes of the store after the add. Printed at the end: the add
// at each size as a ratio of its floor's (goal: within 1.2x), and the merge's time per link at
// both sizes (a linear merge keeps it flat).

#include "bench_measure.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/browser_shell/bookmarks.h>
#include <velmora/browser_shell/bookmarks_html.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace bookmarks = velmora::browser_shell::bookmarks;
namespace bookmarks_html = velmora::browser_shell::bookmarks_html;
using velmora::bench::Clock;
using velmora::browser_shell::BrowserShellError;

std::filesystem::path fresh_dir(std::string const& name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / fmt::format("velmora-{}-XXXXXX", name)).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

std::string url_of(std::string_view site, std::int64_t i)
{
    return fmt::format("https://{}{}.example.test/articles/{}?ref=feed", site, i % 97, i);
}

std::vector<bookmarks_html::ImportedBookmark> links(std::string_view site, int count)
{
    std::vector<bookmarks_html::ImportedBookmark> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.push_back({ 1000u * i, url_of(site, i), fmt::format("Article {}", i), fmt::format("Folder {}", i % 20) });
    return out;
}

std::expected<bookmarks_html::ImportCounts, BrowserShellError> merge(
    std::filesystem::path const& dir, std::vector<bookmarks_html::ImportedBookmark> const& imported)
{
    return bookmarks::change_store(dir, [&](bookmarks::BookmarksSnapshot& s) {
        return std::expected<bookmarks_html::ImportCounts, BrowserShellError>(
            bookmarks_html::merge_imported(s, imported));
    });
}

// A store filled with `size` bookmarks in one change, removed with the benchmark.
struct Filled {
    explicit Filled(int size)
        : dir(fresh_dir(fmt::format("bookmarks-{}", size)))
    {
        if (!merge(dir, links("filled", size)))
            std::abort();
    }
    ~Filled() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

// The floor's file: the store's file name in a folder of its own, written once atomically as
// the store writes it; the folder goes with it.
struct FloorFile {
    explicit FloorFile(char const* name)
        : dir(fresh_dir(name))
        , path(bookmarks::bookmarks_path(dir))
    {
        std::filesystem::create_directories(path.parent_path());
        options.temp_path = std::filesystem::path(path).replace_extension("json.tmp");
        options.mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
            | std::filesystem::perms::group_read | std::filesystem::perms::others_read;
    }
    ~FloorFile() { std::filesystem::remove_all(dir); }
    void write(std::string const& text) const
    {
        if (!velmora::base::write_file_atomically(path, text, options))
            std::abort();
    }

    std::filesystem::path dir;
    std::filesystem::path path;
    velmora::base::AtomicWriteOptions options;
};

// Each round adds one bookmark and then writes its floor: the same bytes the store then holds,
// written once atomically as the store writes them, to a file of the same name in a folder
// beside it. Taking turns, both meet the same machine; the medians and their ratio are the
// counters. The add is taken away again after each round (and the floor's file put back), so
// that the store keeps its size; neither is timed. The floor's bytes are read from the store's
// file rather than made from a copy of the store: the copy's thousands of strings, freed, were
// left for the next add's first allocation to sort, a cost of the benchmark and not of the add.
void BM_AddAgainstFloor(benchmark::State& state)
{
    Filled store(static_cast<int>(state.range(0)));
    FloorFile floor("bookmarks-floor");
    auto loaded = bookmarks::load(store.dir);
    if (!loaded)
        std::abort();
    auto const before = bookmarks::to_file_text(*loaded);
    std::vector<double> adds, floors;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto const url = url_of("added-", i++);
        auto start = Clock::now();
        auto added = bookmarks::change_store_appending(store.dir, [&](bookmarks::Appending& s) { return bookmarks::add_entry(s, url, {}, {}); });
        double const add_s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!added || !added->created)
            std::abort();
        auto const after = velmora::base::read_file(bookmarks::bookmarks_path(store.dir)).value();
        if (!bookmarks::change_store(store.dir, [&](bookmarks::BookmarksSnapshot& s) -> std::expected<void, BrowserShellError> {
                s.entries.pop_back();
                return {};
            }))
            std::abort();
        start = Clock::now();
        floor.write(after);
        double const floor_s = std::chrono::duration<double>(Clock::now() - start).count();
        floor.write(before);
        adds.push_back(add_s * 1e6);
        floors.push_back(floor_s * 1e6);
        state.SetIterationTime(add_s);
    }
    state.counters["add_us"] = velmora::bench::median(adds);
    state.counters["floor_us"] = velmora::bench::median(floors);
    state.counters["ratio"] = velmora::bench::median(floors) > 0 ? velmora::bench::median(adds) / velmora::bench::median(floors) : 0;
}
BENCHMARK(BM_AddAgainstFloor)->Arg(100)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The store's file text alone, the part of an add's write that is not the file system's.
void BM_FileText(benchmark::State& state)
{
    Filled store(static_cast<int>(state.range(0)));
    auto loaded = bookmarks::load(store.dir);
    if (!loaded)
        std::abort();
    auto snapshot = std::make_unique<bookmarks::BookmarksSnapshot>(*loaded);
    for (auto _ : state)
        benchmark::DoNotOptimize(bookmarks::to_file_text(*snapshot));
}
BENCHMARK(BM_FileText)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One import of `range` links into a store of as many, each round against its floor: one atomic
// write of the file the import leaves, as the store writes it, to a file of the same name in a
// folder beside it. The store is made anew for every round, untimed.
void BM_ImportAgainstFloor(benchmark::State& state)
{
    int const size = static_cast<int>(state.range(0));
    auto const imported = links("imported", size);
    FloorFile floor("bookmarks-import-floor");
    std::vector<double> imports, floors;
    for (auto _ : state) {
        auto store = std::make_unique<Filled>(size);
        auto start = Clock::now();
        auto merged = merge(store->dir, imported);
        double const import_s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!merged || merged->imported != std::uint64_t(size))
            std::abort();
        auto const after = bookmarks::to_file_text(*bookmarks::load(store->dir));
        start = Clock::now();
        floor.write(after);
        double const floor_s = std::chrono::duration<double>(Clock::now() - start).count();
        imports.push_back(import_s * 1e6);
        floors.push_back(floor_s * 1e6);
        state.SetIterationTime(import_s);
    }
    state.counters["import_us"] = velmora::bench::median(imports);
    state.counters["floor_us"] = velmora::bench::median(floors);
}
BENCHMARK(BM_ImportAgainstFloor)->Arg(100)->Arg(1000)->Arg(10000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMicrosecond);

// One import's merge of `range` links into a store of as many; time per link is the counter.
void BM_ImportMerge(benchmark::State& state)
{
    int const size = static_cast<int>(state.range(0));
    auto const imported = links("imported", size);
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Filled>(size);
        state.ResumeTiming();
        auto merged = merge(store->dir, imported);
        if (!merged || merged->imported != std::uint64_t(size))
            std::abort();
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * size);
}
BENCHMARK(BM_ImportMerge)->Arg(5000)->Arg(50000)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (auto const& run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
            for (auto const& [name, counter] : run.counters)
                counters[run.benchmark_name() + " " + name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> counters;
};

}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto const time = [&](std::string const& name) {
        auto found = reporter.times.find(name);
        return found == reporter.times.end() ? 0.0 : found->second;
    };
    for (int size : { 100, 1000, 10000 }) {
        auto const name = fmt::format("BM_AddAgainstFloor/{}/manual_time", size);
        double const ours = reporter.counters[name + " add_us"];
        double const floor = reporter.counters[name + " floor_us"];
        if (ours > 0 && floor > 0)
            std::printf("add at %5d bookmarks %9.1f us against one atomic write of its file %9.1f us: ratio %s\n", size,
                ours, floor, velmora::bench::judged(ours / floor, velmora::bench::at_most(1.2)).c_str());
    }
    for (int size : { 100, 1000, 10000 }) {
        auto const name = fmt::format("BM_ImportAgainstFloor/{}/iterations:7/manual_time", size);
        double const ours = reporter.counters[name + " import_us"];
        double const floor = reporter.counters[name + " floor_us"];
        if (ours > 0 && floor > 0)
            std::printf("import of %5d links into as many %9.1f us against one atomic write of its file %9.1f us: ratio %.2fx\n",
                size, ours, floor, ours / floor);
    }
    double const small = time("BM_ImportMerge/5000/iterations:3/real_time") / 5000;
    double const large = time("BM_ImportMerge/50000/iterations:3/real_time") / 50000;
    if (small > 0 && large > 0)
        std::printf("import per link at 50,000 %.2f us against at 5,000 %.2f us: %.2fx\n", large * 1000, small * 1000,
            large / small);
    benchmark::Shutdown();
    return 0;
}
