// Point reads, upserts and whole-table scans of the key-value store, shaped like the
// metadata database's use: each operation in its own short transaction, small JSON values,
// keys of the form app::channel::environment.

#include <velmora/kv/store.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using velmora::kv::Durability;
using velmora::kv::Store;

constexpr int APPS = 200;

std::string app_key(int i) { return fmt::format("app-{:04}::release::prod", i); }

std::string record(int i, std::int64_t at)
{
    return fmt::format(R"({{"nyappid":"app-{:04}","release_type":"release","version":{{"major":1,"minor":2,"patch":3}},)"
                       R"("fingermark":"0123456789abcdef","install_path":"/data/velmora/nyapps/app-{:04}","last_open_at":{}}})",
        i, i, at);
}

// A store in a fresh temporary directory holding APPS installed records, removed at the end.
class Fixture {
public:
    explicit Fixture(Durability durability)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmora-kv-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_dir = pattern;
        auto store = Store::create(m_dir / "bench.db", durability);
        if (!store)
            std::abort();
        m_store = *store;
        auto write = m_store->begin_write();
        auto table = write->open_table("installed");
        for (int i = 0; i < APPS; ++i)
            if (!table->insert(app_key(i), record(i, 0)))
                std::abort();
        if (!write->commit())
            std::abort();
    }
    ~Fixture()
    {
        m_store.reset();
        std::filesystem::remove_all(m_dir);
    }
    Store& store() { return *m_store; }

private:
    std::filesystem::path m_dir;
    std::shared_ptr<Store> m_store;
};

void BM_PointRead(benchmark::State& state)
{
    Fixture fixture(Durability::Flushed);
    int i = 0;
    for (auto _ : state) {
        auto read = fixture.store().begin_read();
        auto table = read->open_table("installed");
        auto value = table->get(app_key(i++ % APPS));
        if (!value || !*value)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointRead);

void BM_Upsert(benchmark::State& state)
{
    auto const durability = state.range(0) ? Durability::Flushed : Durability::Buffered;
    Fixture fixture(durability);
    int i = 0;
    for (auto _ : state) {
        auto write = fixture.store().begin_write();
        auto table = write->open_table("installed");
        if (!table->insert(app_key(i % APPS), record(i % APPS, i)) || !write->commit())
            state.SkipWithError("write failed");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "flushed" : "buffered");
}
BENCHMARK(BM_Upsert)->Arg(1)->Arg(0);

void BM_ScanTable(benchmark::State& state)
{
    Fixture fixture(Durability::Flushed);
    for (auto _ : state) {
        auto read = fixture.store().begin_read();
        auto table = read->open_table("installed");
        auto entries = table->entries();
        if (!entries || entries->size() != APPS)
            state.SkipWithError("scan failed");
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * APPS);
}
BENCHMARK(BM_ScanTable);

}
