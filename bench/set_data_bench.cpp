// A page's setData as an author meets it, on the logic's page runtime in a logic-like context:
// one setData of 10,000 paths, 10,000 setData calls of one path each in one turn, and a list of
// 5,000 rows filled by index; each sent as its batch (the flush turns the batch into the text the
// view gets, and the page object's native side takes that text as UTF-8, as it does before the
// text goes to the view). The floor is what cannot be skipped: serialising the same
// changes, as the JSON Patch the batch sends, with the engine's own JSON conversion. Rounds
// alternate the two; the medians and the ratios are printed. Goal: a setData of 10,000 paths
// within 2x of serialising them; the others, which were quadratic in the paths a turn changes,
// are printed beside it.
// Beside the first case run two bare loops that do the least any setData of those paths must:
// finding and writing each place alone, and that with the patch serialised and handed over. They
// tell how much of the distance to the floor is this engine's cost of the work itself.

#include "bench_measure.h"

#include <velmora/base/try.h>
#include <velmora/nyapp/page_service/patch_text.h>
#include <velmora/nyapp/workers/page_runtime_script.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/runtime.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmora;
using velmora::bench::Clock;

constexpr int ROUNDS = 15;

// A page object whose native side takes the runtime's batches the way the real one does before
// they go to the view (the runtime's own way, which takes the text as UTF-8), and answers at
// once, as the view's acknowledgement would. Its `_setData`, for app code, is not measured.
constexpr char const* BARE_PAGE_SVC = R"JS(
globalThis.PageSvc = class PageSvc {
    _setData(ops, callback) { callback("acked"); }
};
)JS";

std::expected<JSValueRef, script::ScriptError> take_own_batch(script::CallArgs const& args)
{
    auto text = VELMORA_TRY(nyapp::page_service::patch_text(args.ctx, args.arg(0)));
    JSValueRef const acked = script::make_string(args.ctx, "acked");
    VELMORA_TRY(script::call_function(args.ctx, args.arg(1), JSValueMakeUndefined(args.ctx), std::span(&acked, 1)));
    return JSValueMakeUndefined(args.ctx);
}

// The least a setData of "row.member" paths must do, with no check, no batch and no coalescing:
// find each row and write the member (`writeOnly`), and that with the patch serialised and its
// text handed over as the runtime hands its own (`bare`). Defined once, so that they run as
// warm as the runtime's own code.
constexpr char const* BARE = R"JS(
globalThis.writeOnly = (data, updates) => {
    for (const path in updates) {
        const value = updates[path];
        const dot = path.indexOf(".");
        data[path.slice(0, dot)][path.slice(dot + 1)] = value;
    }
};
globalThis.bare = (data, updates) => {
    const ops = [];
    for (const path in updates) {
        const value = updates[path];
        const dot = path.indexOf(".");
        const row = data[path.slice(0, dot)];
        const member = path.slice(dot + 1);
        const had = Object.prototype.hasOwnProperty.call(row, member);
        if (had && row[member] === value) continue;
        row[member] = value;
        ops.push({ op: had ? "replace" : "add", path: "/" + path.slice(0, dot) + "/" + member, value });
    }
    __bareBatch(JSON.stringify(ops), () => {});
};
)JS";

struct Case {
    char const* name;
    // Run before each round, untimed: makes `page` (and the floor's input).
    char const* setup;
    // Timed: the page's work, and the floor.
    char const* work;
    char const* floor;
    // Timed beside them in the first case: the bare loops.
    bool with_bare = false;
};

// The changes the floor serialises are the patch the batch sends, and the arguments of the
// setData calls are what the author's code hands over; both are built before the clock runs, so
// that the clock sees setData's own work and not the making of ten thousand objects of as many
// shapes.
Case const CASES[] = {
    { "one setData of 10,000 paths",
        "globalThis.page = __NY_CREATE_PAGE__('pages/p', '', 'i');"
        "globalThis.updates = {}; for (let i = 0; i < 10000; i++) updates['row' + i + '.title'] = 'title ' + i;"
        "page.setData(Object.fromEntries(Array.from({ length: 10000 }, (_, i) => ['row' + i, { title: '' }]))); page.flush();"
        "globalThis.patch = Array.from({ length: 10000 }, (_, i) => ({ op: 'replace', path: '/row' + i + '/title', value: 'title ' + i }));",
        "page.setData(updates); page.flush();", "JSON.stringify(patch);", true },
    { "10,000 setData calls in a turn",
        "globalThis.page = __NY_CREATE_PAGE__('pages/p', '', 'i');"
        "globalThis.patch = Array.from({ length: 10000 }, (_, i) => ({ op: 'add', path: '/k' + i, value: i }));"
        "globalThis.calls = Array.from({ length: 10000 }, (_, i) => ({ ['k' + i]: i }));",
        "for (const updates of calls) page.setData(updates); page.flush();", "JSON.stringify(patch);" },
    { "a 5,000-row list filled by index",
        "globalThis.page = __NY_CREATE_PAGE__('pages/p', '', 'i'); page.setData({ list: [] }); page.flush();"
        "globalThis.patch = Array.from({ length: 5000 }, (_, i) => ({ op: 'add', path: '/list/' + i, value: { id: i, name: 'row ' + i } }));"
        "globalThis.calls = Array.from({ length: 5000 }, (_, i) => ({ ['list[' + i + ']']: { id: i, name: 'row ' + i } }));",
        "for (const updates of calls) page.setData(updates); page.flush();", "JSON.stringify(patch);" },
};

bool run(JSContextRef ctx, std::string_view source)
{
    auto done = script::evaluate(ctx, source);
    if (!done)
        std::fprintf(stderr, "script failed: %s\n", done.error().text().c_str());
    return done.has_value();
}

double timed(JSContextRef ctx, char const* source)
{
    // The garbage of the setup and of the round before is collected first, so that each timed
    // run pays for its own garbage only.
    JSGarbageCollect(ctx);
    auto const start = Clock::now();
    if (!run(ctx, source))
        std::exit(1);
    return bench::ms_since(start);
}

}

int main()
{
    auto runtime = script::Runtime::create();
    if (!runtime) {
        std::fprintf(stderr, "no script runtime: %s\n", runtime.error().text().c_str());
        return 1;
    }
    auto context = (*runtime)->create_context({ .name = "set-data-bench" });
    if (!context) {
        std::fprintf(stderr, "no script context: %s\n", context.error().text().c_str());
        return 1;
    }
    JSContextRef ctx = script::global_context(**context);
    if (!script::define_function(ctx, JSContextGetGlobalObject(ctx), nyapp::OWN_BATCHES_GLOBAL, 2, take_own_batch))
        return 1;
    if (!script::define_function(ctx, JSContextGetGlobalObject(ctx), "__bareBatch", 2, take_own_batch))
        return 1;
    if (!run(ctx, BARE_PAGE_SVC) || !nyapp::install_page_runtime_script(**context)
        || !run(ctx, "__nyCaptureTimers(); delete globalThis.__nyCaptureTimers; __registerPage('pages/p', { data: {} });")
        || !run(ctx, BARE))
        return 1;

    std::printf("%-34s medians of %d alternating rounds: setData and its flush | serialising its patch | ratio\n",
        "set_data_bench", ROUNDS);
    bool first = true;
    for (auto const& c : CASES) {
        std::vector<double> ours, floor, write_only, bare;
        for (int round = 0; round < ROUNDS; ++round) {
            if (!run(ctx, c.setup))
                return 1;
            floor.push_back(timed(ctx, c.floor));
            ours.push_back(timed(ctx, c.work));
            if (!c.with_bare)
                continue;
            if (!run(ctx, c.setup))
                return 1;
            write_only.push_back(timed(ctx, "writeOnly(page.data, updates);"));
            if (!run(ctx, c.setup))
                return 1;
            bare.push_back(timed(ctx, "bare(page.data, updates);"));
        }
        double const ratio = bench::median(ours) / bench::median(floor);
        char plain[32];
        std::snprintf(plain, sizeof plain, "%.2fx", ratio);
        std::printf("%-34s %8.2f ms | %7.2f ms | %s\n", c.name, bench::median(ours), bench::median(floor),
            first ? bench::judged(ratio, bench::at_most(2)).c_str() : plain);
        first = false;
        if (!c.with_bare)
            continue;
        std::printf("%-34s %8.2f ms | %7.2f ms | %.2fx\n", "  bare: find and write each place", bench::median(write_only),
            bench::median(floor), bench::median(write_only) / bench::median(floor));
        std::printf("%-34s %8.2f ms | %7.2f ms | %.2fx (setData is %.2fx of it)\n", "  bare: that, serialised and sent",
            bench::median(bare), bench::median(floor), bench::median(bare) / bench::median(floor),
            bench::median(ours) / bench::median(bare));
    }
    (*context)->shutdown();
    return 0;
}
