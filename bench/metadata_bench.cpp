// The metadata database on its main road: point reads and upserts of installed records (every
// open reads one, every launch rewrites one), registry upserts, and the whole-table scans of
// cache cleanup, each through the index's own short transactions.

#include <velmora/app_context/app_config.h>
#include <velmora/kv/store.h>
#include <velmora/nyapp/store/metadata.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace metadata = velmora::nyapp::metadata;
using velmora::app_context::AppEnv;
using velmora::update::Channel;

// Sets the size of both seeded tables and also the modulus of the benchmark loops, so each id they
// ask for is one the fixture has stored.
constexpr int APPS = 200;

// Starting at 1000 keeps the ids equally long: 0 gives app-1000 and 199 gives app-1199, so their
// text order matches their numeric order.
std::string app_id(int i) { return "app-" + std::to_string(1000 + i); }

// Two calls with the same `i` differ only in `last_open_at`, so an upsert loop can rewrite a
// seeded record with nothing but a new time.
metadata::NyAppRecord installed(int i, std::int64_t at)
{
    return { .nyappid = app_id(i),
        .release_type = Channel::Release,
        .version = { 1, 2, 3 },
        .fingermark = "9f3c2a7e41b0d6c5",
        .install_path = "/data/velmora/nyapps/" + app_id(i),
        .last_open_at = at,
        .checksum_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef" };
}

// A database in a fresh temporary directory holding APPS installed and registry records.
class Fixture {
public:
    // Seeds through the same upserts that the benchmarks time. There is no benchmark state here to
    // report an error to, so any failed step ends the process.
    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-metadata-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, which is why the pattern is a mutable string; only
        // after this call does it hold the real directory name.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        auto store = metadata::prepare_database(m_dir);
        if (!store)
            std::abort();
        m_index = std::make_unique<metadata::MetadataIndex>(*store, AppEnv::Prod);
        for (int i = 0; i < APPS; ++i) {
            if (!m_index->upsert(installed(i, 0)))
                std::abort();
            if (!m_index->registry_upsert({ .appid = app_id(i), .name = "App", .icon_file = app_id(i) + ".png", .status = "published", .fetched_at = 1 }))
                std::abort();
        }
    }
    ~Fixture()
    {
        // Members are destroyed after this body has run, so without the explicit reset the index
        // would still exist while its directory is being deleted.
        m_index.reset();
        std::filesystem::remove_all(m_dir);
    }
    metadata::MetadataIndex const& index() const { return *m_index; }

private:
    std::filesystem::path m_dir;
    std::unique_ptr<metadata::MetadataIndex> m_index;
};

void BM_InstalledGet(benchmark::State& state)
{
    // Built ahead of the loop, so creating and filling the database stays outside the timed part.
    Fixture fixture;
    int i = 0;
    for (auto _ : state) {
        auto record = fixture.index().get(app_id(i++ % APPS), Channel::Release);
        // Two checks: the first catches a read that failed, the second a read that worked but
        // found no record.
        if (!record || !*record)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstalledGet);

void BM_InstalledUpsert(benchmark::State& state)
{
    Fixture fixture;
    int i = 0;
    for (auto _ : state) {
        // The counter doubles as the open time: iteration 200 comes back to app-1000 and writes
        // 200 over the 0 from the first pass.
        if (!fixture.index().upsert(installed(i % APPS, i)))
            state.SkipWithError("upsert failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstalledUpsert);

// Launch bookkeeping: read the installed record and write it back with a new open time.
void BM_LaunchTouch(benchmark::State& state)
{
    Fixture fixture;
    int i = 0;
    for (auto _ : state) {
        auto record = fixture.index().get(app_id(i % APPS), Channel::Release);
        if (!record || !*record) {
            state.SkipWithError("read failed");
            // Leaving the loop keeps the dereferences below from touching an empty result.
            break;
        }
        (*record)->last_open_at = i++;
        if (!fixture.index().upsert(**record))
            state.SkipWithError("upsert failed");
    }
    // One item is a whole read and write pair.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LaunchTouch);

void BM_RegistryUpsert(benchmark::State& state)
{
    Fixture fixture;
    int i = 0;
    for (auto _ : state) {
        // Larger than the seeded record, with an icon URL and a Release grant; building it is part
        // of the timed work.
        metadata::RegistryRecord record { .appid = app_id(i % APPS), .name = "App", .icon_url = "https://example.com/i.png",
            .icon_file = "i.png", .status = "published",
            .grants = { { Channel::Release, { .permissions = metadata::StoredPermissions { .domains = std::vector<std::string> { "example.com" }, .privileges = std::vector<std::string> {} }, .fetched_at = i } } },
            .fetched_at = i };
        if (!fixture.index().registry_upsert(record))
            state.SkipWithError("upsert failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegistryUpsert);

// The scans of cache cleanup, over APPS records each.
void BM_InstalledPathsScan(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        auto paths = fixture.index().installed_paths();
        if (!paths)
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(paths);
    }
    // Counts records, not scans: 10 iterations report 2000 items.
    state.SetItemsProcessed(state.iterations() * APPS);
}
BENCHMARK(BM_InstalledPathsScan);

void BM_RegistryIconScan(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        // The seeded icon names are distinct, one per app, so the scan meets 200 different files.
        auto files = fixture.index().registry_referenced_icon_files();
        if (!files)
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * APPS);
}
BENCHMARK(BM_RegistryIconScan);

}
