// The usercache check walks the cache directory on every call; the userdata and app-storage
// checks keep the sizes of their trees between writes and walk them again only to refuse or
// every two seconds. This measures the usercache check (one cache directory of many files,
// under the trim threshold, so nothing is evicted), the app-storage check (every app's data
// and cache, within the limit) and the userdata check of a folder of many empty folders against
// a bare walk of the same tree with std::filesystem, and reports check/walk as "ratio".

#include <velmora/service/storage.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using velmora::service::storage::StorageLimits;

class Tree {
public:
    Tree(int apps, int files_per_app)
    {
        std::string pattern = (fs::temp_directory_path() / "velmora-quota-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        for (int app = 0; app < apps; ++app) {
            for (auto const* kind : { "userdata", "usercache" }) {
                auto const dir = m_root / kind / ("app" + std::to_string(app)) / "sub";
                fs::create_directories(dir);
                for (int i = 0; i < files_per_app; ++i) {
                    // Appended in steps: GCC 12 warns of a false overlap in `"f" + to_string(i)`.
                    std::string name = std::to_string(i);
                    name.insert(0, 1, 'f');
                    name += ".bin";
                    std::ofstream(dir / name) << std::string(100, 'x');
                }
            }
        }
    }
    ~Tree() { fs::remove_all(m_root); }
    fs::path const& root() const { return m_root; }

private:
    fs::path m_root;
};

std::uint64_t bare_walk(fs::path const& dir)
{
    std::uint64_t total = 0;
    for (auto const& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file())
            total += entry.file_size();
    }
    return total;
}

template<typename Check>
void compare(benchmark::State& state, fs::path const& walked, Check check)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration raw {};
    Clock::duration measured {};
    for (auto _ : state) {
        auto const start = Clock::now();
        benchmark::DoNotOptimize(bare_walk(walked));
        auto const middle = Clock::now();
        benchmark::DoNotOptimize(check());
        auto const end = Clock::now();
        raw += middle - start;
        measured += end - middle;
    }
    state.counters["ratio"] = static_cast<double>(measured.count()) / static_cast<double>(raw.count());
}

void BM_UsercacheCheck(benchmark::State& state)
{
    Tree tree(1, static_cast<int>(state.range(0)));
    auto const cache = tree.root() / "usercache" / "app0";
    StorageLimits const limits { 0, 1ULL << 40, 0, 0 };
    compare(state, cache, [&] {
        return velmora::service::storage::ensure_usercache_quota(cache, cache / "new.bin", 100, std::nullopt, limits)
            .has_value();
    });
}
BENCHMARK(BM_UsercacheCheck)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AppStorageCheck(benchmark::State& state)
{
    Tree tree(static_cast<int>(state.range(0)), 500);
    StorageLimits const limits { 0, 1ULL << 40, 0, 1ULL << 40 };
    compare(state, tree.root(), [&] {
        return velmora::service::storage::ensure_app_storage_quota(tree.root() / "userdata" / "app0",
            tree.root() / "usercache" / "app0", tree.root() / "usercache" / "app0" / "new.bin", 100, limits)
            .has_value();
    });
}
BENCHMARK(BM_AppStorageCheck)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_UserdataCheckAmongEmptyFolders(benchmark::State& state)
{
    Tree tree(1, 1);
    auto const data = tree.root() / "userdata" / "app0";
    for (int i = 0; i < state.range(0); ++i)
        fs::create_directories(data / ("folder" + std::to_string(i)));
    StorageLimits const limits { 0, 0, 1ULL << 40, 0 };
    compare(state, data, [&] {
        return velmora::service::storage::ensure_userdata_quota(data, data / "new.bin", 100, limits).has_value();
    });
}
BENCHMARK(BM_UserdataCheckAmongEmptyFolders)->Arg(5000)->Unit(benchmark::kMillisecond);

}
