// Rates of the page bridge codec: decoding typical inbound frames (envelope check included)
// and writing typical outbound frames, each next to a plain parse or dump of the same JSON by
// the general-purpose library as the baseline. Frames per second are the items processed.
#include <velmora/nyapp/bridge/frames.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace velmora::nyapp::bridge;

// BM_DecodeBound cuts the first seven characters, {"v":2, off this text, so the frame has to keep
// starting with exactly those.
std::string const REQ = R"({"v":2,"kind":"req","id":"42","method":"onTap","cap":"page","params":{"detail":{"x":120,"y":48},"target":{"id":"buy","dataset":{"sku":"A-113","qty":2}},"timeStamp":1739}})";
std::string const DATA = R"({"v":2,"kind":"ch.data","id":"feed","payload":{"items":[{"id":1,"title":"First"},{"id":2,"title":"Second"},{"id":3,"title":"Third"}],"cursor":"c-9"}})";
// The same JSON as the payload inside DATA, held as text. It has to stay valid JSON because the
// encode baseline parses it.
std::string const PAYLOAD = R"({"items":[{"id":1,"title":"First"},{"id":2,"title":"Second"},{"id":3,"title":"Third"}],"cursor":"c-9"})";

// Passes no binding, so both callers measure version 2 frames without a session. DoNotOptimize
// keeps the unused result from letting the compiler drop the work.
void decode_bridge(benchmark::State& state, std::string const& frame)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(accept_envelope(frame, nullptr));
    // One iteration handles one frame, so the iteration count is the item count.
    state.SetItemsProcessed(state.iterations());
}

void decode_baseline(benchmark::State& state, std::string const& frame)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(frame));
    state.SetItemsProcessed(state.iterations());
}

void BM_DecodeReq(benchmark::State& state) { decode_bridge(state, REQ); }
void BM_DecodeReqBaseline(benchmark::State& state) { decode_baseline(state, REQ); }
void BM_DecodeChData(benchmark::State& state) { decode_bridge(state, DATA); }
void BM_DecodeChDataBaseline(benchmark::State& state) { decode_baseline(state, DATA); }

void BM_DecodeBound(benchmark::State& state)
{
    // The session id and secret here are repeated in the frame below. Edit both places together,
    // or the frame no longer matches its binding.
    BoundV3Protocol binding("session-1", "a-secret-of-32-bytes-0123456789a");
    // substr(7) leaves REQ from "kind" onwards, so the new opening and the old remainder join into
    // one object with a single "v", now 3. Joining happens before the loop and is not timed.
    auto frame = std::string(R"({"v":3,"sessionId":"session-1","secret":"a-secret-of-32-bytes-0123456789a",)") + REQ.substr(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(accept_envelope(frame, &binding));
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeSeqFrame(benchmark::State& state)
{
    // The number grows with each frame, so its text lengthens from one digit upwards. The baseline
    // counts the same way to stay comparable.
    std::uint64_t seq = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(serialize_seq_frame_with_payload("ch.data", "feed", seq++, PAYLOAD));
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeSeqFrameBaseline(benchmark::State& state)
{
    // Parsed once outside the loop, so the baseline is not charged for reading the payload.
    auto payload = nlohmann::ordered_json::parse(PAYLOAD);
    std::uint64_t seq = 0;
    for (auto _ : state) {
        // Each round copies the parsed payload tree into a new object before dumping it, and that
        // copy is part of the measured time. The ordered type writes the keys in the order listed
        // here.
        nlohmann::ordered_json frame { { "v", 2 }, { "kind", "ch.data" }, { "id", "feed" }, { "seq", seq++ }, { "payload", payload } };
        benchmark::DoNotOptimize(frame.dump());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeRes(benchmark::State& state)
{
    // The Res is built inside the loop, so its construction counts towards the rate. Its payload
    // is already JSON text.
    for (auto _ : state)
        benchmark::DoNotOptimize(serialize_legacy(Res { "42", true, PAYLOAD, std::nullopt }));
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeBoundRes(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(serialize_bound(Res { "42", true, PAYLOAD, std::nullopt }, "session-1"));
    state.SetItemsProcessed(state.iterations());
}

}

BENCHMARK(BM_DecodeReq);
BENCHMARK(BM_DecodeReqBaseline);
BENCHMARK(BM_DecodeChData);
BENCHMARK(BM_DecodeChDataBaseline);
BENCHMARK(BM_DecodeBound);
BENCHMARK(BM_EncodeSeqFrame);
BENCHMARK(BM_EncodeSeqFrameBaseline);
BENCHMARK(BM_EncodeRes);
BENCHMARK(BM_EncodeBoundRes);

// Patch generation in the page runtime: a page whose data has 1,000 keys changes 10 of them and
// flushes; the baseline writes the whole data as JSON, what a snapshot of every change would cost.
#include <velmora/nyapp/workers/page_runtime_script.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/runtime.h>

namespace {

// Members are destroyed in reverse order, so both Protected handles go before the context, and the
// context before the runtime. Keep the declarations in this order.
struct PatchFixture {
    PatchFixture()
    {
        runtime = std::move(*velmora::script::Runtime::create({ .interruptible = false }));
        context = std::move(*runtime->create_context({ .name = "bench" }));
        // The stub PageSvc stores the ops and calls back at once, so a round waits for no view.
        // The page is registered under its path before it is created from it. changeTen touches
        // key0, key97 and so on up to key873, all below 1000. Round 1 writes 1000 to 1009 and
        // round 2 writes 2000 to 2009, so all ten values differ from what was there before.
        ctx = velmora::script::global_context(*context);
        (void)velmora::script::evaluate(ctx, R"JS(
            globalThis.PageSvc = class PageSvc { _setData(ops, callback) { globalThis.lastOps = ops; callback("acked"); } };
        )JS");
        (void)velmora::nyapp::install_page_runtime_script(*context);
        (void)velmora::script::evaluate(ctx, R"JS(
            globalThis.__nyCaptureTimers();
            const data = {};
            for (let i = 0; i < 1000; i++) data["key" + i] = { value: i, label: "item " + i };
            __registerPage("pages/bench", { data });
            globalThis.page = __NY_CREATE_PAGE__("pages/bench", "", "bench");
            globalThis.round = 0;
            globalThis.changeTen = function () {
                round++;
                const updates = {};
                for (let i = 0; i < 10; i++) updates["key" + (i * 97) + ".value"] = round * 1000 + i;
                page.setData(updates);
                page.flush();
            };
        )JS");
        // Evaluating the bare name yields the function itself, so the loops time calls and not
        // script parsing.
        change = velmora::script::Protected(ctx, *velmora::script::evaluate(ctx, "changeTen"));
        // Unlike changeTen, this function has no global name, so the handle is what refers to it.
        // It reads page.data when called and sees the current values.
        snapshot = velmora::script::Protected(ctx, *velmora::script::evaluate(ctx, "() => JSON.stringify(page.data)"));
    }
    std::unique_ptr<velmora::script::Runtime> runtime;
    std::shared_ptr<velmora::script::Context> context;
    JSContextRef ctx;
    velmora::script::Protected change;
    velmora::script::Protected snapshot;
};

// Built on the first call and then shared, so repeated runs of either benchmark reuse one page and
// its round counter keeps rising.
PatchFixture& patch_fixture()
{
    static PatchFixture fixture;
    return fixture;
}

// One item is a whole round of ten changed keys plus the flush, not a single key.
void BM_PatchTenOfThousandKeys(benchmark::State& state)
{
    auto& f = patch_fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::script::call_function(f.ctx, f.change.get(), nullptr, {}));
    state.SetItemsProcessed(state.iterations());
}

// One item is one stringify of all 1,000 keys. Nothing is changed here, so the cost of the update
// itself is not included.
void BM_PatchTenOfThousandKeysBaselineWholeData(benchmark::State& state)
{
    auto& f = patch_fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::script::call_function(f.ctx, f.snapshot.get(), nullptr, {}));
    state.SetItemsProcessed(state.iterations());
}

}

BENCHMARK(BM_PatchTenOfThousandKeys);
BENCHMARK(BM_PatchTenOfThousandKeysBaselineWholeData);
