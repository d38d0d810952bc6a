// fetch of a 100 MB body from a loopback server, measured against the floor for that work: a raw
// libcurl transfer (one easy handle, a write callback that only counts the bytes) of the same body
// from the same server, reading with the project's receive buffer (128 KiB, where libcurl's own
// is 16 KiB: a floor with the smaller buffer makes eight times the reads the project makes), and for arrayBuffer() the same transfer into one buffer of the body's
// length kept from round to round, its pages touched before the first (what a program of its own
// that keeps its buffer pays). A looser floor for arrayBuffer(), the transfer into a buffer taken
// fresh from the system every time, is printed on a second, labelled line.
//
// All of them run in the same process, in interleaved rounds; the figures are the medians over the
// rounds. The script side reads the body two ways: through the body stream's reader (one read()
// after another) and whole with arrayBuffer(). Reported: the time of each, its throughput as a
// ratio of the raw transfer's (1 is as fast as the floor), and the peak resident memory that
// arrayBuffer() adds, as a ratio of the body's size.
//
// Usage: fetch_bench [rounds [only]], where `only` (raw, raw-whole, raw-fresh, reader or whole) runs just
// that side, for a profiler, and `script` runs the reader and then arrayBuffer() in each round:
// each leaves the engine's collector in the state in which the other meets it in the full run.

#define VELMORA_LOOPBACK_SERVER_ONLY
#include "loopback_server.h"

#include "bench_measure.h"

#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/net/fetch.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/engine/runtime.h>
#include <velmora/script/streams/streams.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace velmora::script;
using namespace std::chrono_literals;
using namespace velmora::bench;

constexpr std::size_t BODY_SIZE = 100 * 1024 * 1024;
constexpr double MIB = 1024.0 * 1024.0;

class AllowAll final : public NetworkGuard {
public:
    std::expected<void, ScriptError> check(std::string_view) const override { return {}; }
};

// The receive buffer the project's transport reads with.
constexpr long RECEIVE_BUFFER = 128L * 1024;

// The floor: libcurl's own transfer, every byte counted and dropped.
std::optional<double> raw_transfer_ms(std::string const& url)
{
    std::size_t received = 0;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t count, void* user) {
        *static_cast<std::size_t*>(user) += size * count;
        return size * count;
    });
    auto const start = Clock::now();
    CURLcode const result = curl_easy_perform(easy);
    double const elapsed = ms_since(start);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK || received != BODY_SIZE)
        return std::nullopt;
    return elapsed;
}

struct Into {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    std::size_t filled = 0;
};

// The floor for a whole body: libcurl's transfer into `into`'s buffer, or into one of the
// announced length taken fresh from the system when it has none (which then pays the first
// touch of every page of the body).
std::optional<double> raw_whole_body_ms(std::string const& url, Into& into)
{
    into.filled = 0;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &into);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
        auto& to = *static_cast<Into*>(user);
        std::size_t const length = size * count;
        if (!to.buffer) { // the server announces the body's length
            to.size = BODY_SIZE;
            to.buffer.reset(new char[to.size]);
        }
        if (to.filled + length > to.size)
            return std::size_t { 0 };
        std::memcpy(to.buffer.get() + to.filled, data, length);
        to.filled += length;
        return length;
    });
    auto const start = Clock::now();
    CURLcode const result = curl_easy_perform(easy);
    double const elapsed = ms_since(start);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK || into.filled != BODY_SIZE)
        return std::nullopt;
    return elapsed;
}

std::optional<double> raw_fresh_body_ms(std::string const& url)
{
    Into fresh;
    return raw_whole_body_ms(url, fresh);
}

struct ScriptRun {
    double ms = 0;
    double peak_added = 0; // bytes
};

class ScriptSide {
public:
    explicit ScriptSide(std::string url)
        : m_url(std::move(url))
    {
        m_runtime = std::move(*Runtime::create());
        m_context = std::move(*m_runtime->create_context({ .name = "bench" }));
        for (auto install : { install_streams, install_fetch }) {
            if (auto installed = install(*m_context); !installed) {
                std::fprintf(stderr, "install: %s\n", installed.error().text().c_str());
                std::exit(1);
            }
        }
        m_context->set_service<NetworkGuard>(std::make_shared<AllowAll>());
    }

    std::optional<ScriptRun> run(std::string_view reader)
    {
        auto const source = "(async () => { const r = await fetch('" + m_url + "'); " + std::string(reader) + " })()";
        // What earlier rounds left for the collector must not count against this one.
        JSGarbageCollect(global_context(*m_context));
        reset_peak();
        auto const before = resident();
        std::optional<std::expected<velmora::json::Value, ScriptError>> result;
        auto const start = Clock::now();
        m_context->evaluate_async(source, "bench", [&](auto outcome) { result = std::move(outcome); });
        m_runtime->loop().run_for([&] { return result.has_value(); }, 120s);
        double const elapsed = ms_since(start);
        if (!result || !*result || **result != velmora::json::Value(BODY_SIZE)) {
            std::fprintf(stderr, "the body did not arrive whole: %s\n",
                !result ? "timed out" : !*result ? result->error().text().c_str() : (*result)->dump().c_str());
            return std::nullopt;
        }
        return ScriptRun { elapsed, static_cast<double>(peak_resident()) - static_cast<double>(before) };
    }

private:
    std::string m_url;
    std::unique_ptr<Runtime> m_runtime;
    std::shared_ptr<Context> m_context;
};

constexpr std::string_view READ_WITH_READER = "const reader = r.body.getReader(); let size = 0; "
                                              "for (;;) { const { value, done } = await reader.read(); if (done) break; size += value.length; } "
                                              "return size;";
constexpr std::string_view READ_WITH_ARRAY_BUFFER = "return (await r.arrayBuffer()).byteLength;";

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::string_view const only = argc > 2 ? argv[2] : "";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string const block(1 << 20, 'v');
    velmora::script::testing::LoopbackServer server([&](auto const&, auto& reply) {
        reply.head(200, "OK", { { "Content-Type", "application/octet-stream" } }, BODY_SIZE);
        for (std::size_t at = 0; at < BODY_SIZE; at += block.size())
            if (!reply.write(block))
                return;
    });
    auto const url = server.url("/big");
    ScriptSide script(url);
    Into kept { std::make_unique<char[]>(BODY_SIZE), BODY_SIZE, 0 };
    std::memset(kept.buffer.get(), 0, BODY_SIZE);

    std::vector<double> raw, raw_whole, raw_fresh, reader, whole, reader_peak, whole_peak;
    if (!only.empty()) {
        for (int round = 0; round < rounds; ++round) {
            if (only == "script") {
                for (auto const& [name, reader] : { std::pair { "reader", READ_WITH_READER }, std::pair { "whole", READ_WITH_ARRAY_BUFFER } }) {
                    auto const start = Clock::now();
                    bool const ok = script.run(reader).has_value();
                    std::printf("%s: %s in %.1f ms\n", name, ok ? "done" : "failed", ms_since(start));
                }
                continue;
            }
            auto const start = Clock::now();
            bool const ok = only == "raw" ? raw_transfer_ms(url).has_value()
                : only == "raw-whole" ? raw_whole_body_ms(url, kept).has_value()
                : only == "raw-fresh" ? raw_fresh_body_ms(url).has_value()
                : script.run(only == "reader" ? READ_WITH_READER : READ_WITH_ARRAY_BUFFER).has_value();
            std::printf("%.*s: %s in %.1f ms\n", static_cast<int>(only.size()), only.data(), ok ? "done" : "failed", ms_since(start));
        }
        return 0;
    }
    for (int round = 0; round < rounds; ++round) {
        auto const floor = raw_transfer_ms(url);
        auto const whole_floor = raw_whole_body_ms(url, kept);
        auto const fresh_floor = raw_fresh_body_ms(url);
        auto const streamed = script.run(READ_WITH_READER);
        auto const buffered = script.run(READ_WITH_ARRAY_BUFFER);
        if (!floor || !whole_floor || !fresh_floor || !streamed || !buffered) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        raw.push_back(*floor);
        raw_whole.push_back(*whole_floor);
        raw_fresh.push_back(*fresh_floor);
        reader.push_back(streamed->ms);
        whole.push_back(buffered->ms);
        reader_peak.push_back(streamed->peak_added);
        whole_peak.push_back(buffered->peak_added);
    }

    double const floor_ms = median(raw);
    auto const mb_per_s = [](double ms) { return static_cast<double>(BODY_SIZE) / MIB / (ms / 1000.0); };
    std::printf("fetch of %.0f MiB from loopback, medians of %d interleaved rounds\n", BODY_SIZE / MIB, rounds);
    double const whole_floor_ms = median(raw_whole);
    double const fresh_floor_ms = median(raw_fresh);
    std::printf("%-26s %8.1f ms %8.0f MiB/s\n", "raw libcurl", floor_ms, mb_per_s(floor_ms));
    std::printf("%-26s %8.1f ms %8.0f MiB/s\n", "raw libcurl, kept buffer", whole_floor_ms, mb_per_s(whole_floor_ms));
    std::printf("%-26s %8.1f ms %8.0f MiB/s\n", "raw libcurl, fresh buffer", fresh_floor_ms, mb_per_s(fresh_floor_ms));
    // The reader hands chunks on as they come, like the counting floor; arrayBuffer() keeps the
    // whole body, like the floor that fills a kept buffer.
    for (auto const& [name, times, floor] : { std::tuple { "body reader", &reader, floor_ms },
             std::tuple { "arrayBuffer()", &whole, whole_floor_ms } }) {
        double const ms = median(*times);
        std::printf("%-26s %8.1f ms %8.0f MiB/s   throughput ratio of raw %s\n", name, ms, mb_per_s(ms),
            judged(floor / ms, at_least(0.7)).c_str());
    }
    std::printf("%-26s   loose floor, raw libcurl into a fresh buffer: throughput ratio %5.2fx\n", "arrayBuffer()",
        fresh_floor_ms / median(whole));
    double const reader_added = *std::max_element(reader_peak.begin(), reader_peak.end());
    double const whole_added = *std::max_element(whole_peak.begin(), whole_peak.end());
    std::printf("%-26s %8.1f MiB added at peak (%.2fx the body)\n", "body reader memory", reader_added / MIB, reader_added / BODY_SIZE);
    std::printf("%-26s %8.1f MiB added at peak (%.2fx the body)\n", "arrayBuffer() memory", whole_added / MIB, whole_added / BODY_SIZE);
    curl_global_cleanup();
    return 0;
}
