// Rates of the text encoding and URL globals: UTF-8 encoding and decoding of a mixed text,
// and URL parsing of typical addresses, from script (what app code pays, including the
// crossing into native code) and from native code.
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>
#include <velmora/script/text/text_encoding.h>
#include <velmora/script/text/url.h>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string_view>

namespace {

using namespace velmora::script;

// One runtime for the whole process: a thread may own only one.
struct Fixture {
    // The order matters: the context comes from the runtime, and both install calls must precede
    // the script, whose second statement already uses TextEncoder. The three globals it leaves are
    // what the benchmark loops read.
    Fixture()
    {
        runtime = std::move(*Runtime::create({ .interruptible = false }));
        context = std::move(*runtime->create_context({ .name = "bench" }));
        ctx = global_context(*context);
        (void)install_text_encoding(*context);
        (void)install_url(*context);
        (void)evaluate(ctx, R"JS(
            // About 1 KiB of UTF-8: mostly ASCII with Latin, CJK and an emoji mixed in.
            globalThis.TEXT = "Velmora mini-apps run their logic here; façade naïve 日本語のテキスト 😀 ".repeat(14);
            globalThis.BYTES = new TextEncoder().encode(TEXT);
            globalThis.URLS = ["https://example.com/", "https://user:pw@sub.example.co.uk:8443/a/b/../c?q=1&r=two#frag",
                "http://192.168.0.1:8080/index.html", "https://bücher.example/straße?x=ä", "file:///home/me/doc.txt",
                "../relative/path?x", "mailto:someone@example.com", "https://[2001:db8::1]/v6"];
        )JS");
    }
    // Evaluates the source as an expression, so a parenthesised function yields the function
    // itself, without running it.
    JSValueRef compile(char const* source) { return *evaluate(ctx, source); }

    // Declared before the context so that it is destroyed after it, members being destroyed in
    // reverse order.
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<Context> context;
    JSContextRef ctx = nullptr;
};

Fixture& fixture()
{
    // Built on the first call, so a run filtered to the native benchmark alone makes no runtime.
    static Fixture instance;
    return instance;
}

// Spreads the cost of entering script and turning the event loop over many calls.
constexpr int CALLS_PER_ITERATION = 100;

void run_script_loop(benchmark::State& state, char const* source, std::int64_t bytes_per_call)
{
    auto& f = fixture();
    // Held across all iterations, since the loops allocate and the garbage collector may run
    // between calls.
    Protected loop(f.ctx, f.compile(source));
    JSValueRef count = JSValueMakeNumber(f.ctx, CALLS_PER_ITERATION);
    for (auto _ : state) {
        benchmark::DoNotOptimize(call_function(f.ctx, loop.get(), nullptr, std::span(&count, 1)));
        // Native state of collected objects is freed after each task of the loop.
        f.runtime->loop().post([] { });
        // Inside the timed loop, so freeing what the calls left behind counts towards their cost.
        f.runtime->loop().run_until_idle();
    }
    // Items are single calls: 1,000 iterations report 100,000 items. A zero byte count leaves out
    // the bytes rate.
    state.SetItemsProcessed(state.iterations() * CALLS_PER_ITERATION);
    if (bytes_per_call)
        state.SetBytesProcessed(state.iterations() * CALLS_PER_ITERATION * bytes_per_call);
}

// Length in UTF-8 bytes, not in the UTF-16 units TEXT.length would give, so encoding and decoding
// report comparable byte rates.
std::int64_t encoded_length()
{
    auto& f = fixture();
    auto length = evaluate(f.ctx, "BYTES.length");
    return static_cast<std::int64_t>(JSValueToNumber(f.ctx, *length, nullptr));
}

// One encoder serves a hundred calls, but each call returns a new array, so allocation is measured
// too.
void BM_TextEncoderEncode(benchmark::State& state)
{
    run_script_loop(state, "(function (n) { const e = new TextEncoder(); for (let i = 0; i < n; i++) e.encode(TEXT); })",
        encoded_length());
}
BENCHMARK(BM_TextEncoderEncode);

void BM_TextEncoderEncodeInto(benchmark::State& state)
{
    // The output array is exactly as long as the encoded text, so each call writes all of it, and
    // it is reused within an iteration.
    run_script_loop(state,
        "(function (n) { const e = new TextEncoder(); const out = new Uint8Array(BYTES.length);"
        " for (let i = 0; i < n; i++) e.encodeInto(TEXT, out); })",
        encoded_length());
}
BENCHMARK(BM_TextEncoderEncodeInto);

void BM_TextDecoderDecode(benchmark::State& state)
{
    run_script_loop(state, "(function (n) { const d = new TextDecoder(); for (let i = 0; i < n; i++) d.decode(BYTES); })",
        encoded_length());
}
BENCHMARK(BM_TextDecoderDecode);

// One item is one URL of the list parsed and its href read back.
void BM_UrlParseFromScript(benchmark::State& state)
{
    run_script_loop(state,
        "(function (n) { for (let i = 0; i < n; i++) { const s = URLS[i % URLS.length];"
        " new URL(s, 'https://base.example/dir/page').href; } })",
        0);
}
BENCHMARK(BM_UrlParseFromScript);

void BM_UrlSearchParamsRoundTrip(benchmark::State& state)
{
    // The append rewrites the URL's query, so the href read last has to include d=x+y.
    run_script_loop(state,
        "(function (n) { for (let i = 0; i < n; i++) { const u = new URL('https://a.example/?a=1&b=two&c=%C3%A9');"
        " u.searchParams.append('d', 'x y'); u.searchParams.get('c'); u.href; } })",
        0);
}
BENCHMARK(BM_UrlSearchParamsRoundTrip);

void BM_UrlParseNative(benchmark::State& state)
{
    // The same addresses in the same order as URLS in the fixture; change both together, or the
    // script and native rates stop being comparable.
    constexpr std::array<std::string_view, 8> urls { "https://example.com/",
        "https://user:pw@sub.example.co.uk:8443/a/b/../c?q=1&r=two#frag", "http://192.168.0.1:8080/index.html",
        "https://bücher.example/straße?x=ä", "file:///home/me/doc.txt", "../relative/path?x",
        "mailto:someone@example.com", "https://[2001:db8::1]/v6" };
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_url(urls[i++ % urls.size()], "https://base.example/dir/page"));
    // One parse an iteration here, so no multiplication by the calls per iteration.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlParseNative);

}
