// A message into an app's logic context that evaluates a short text calling one small function
// (`f(17)`) and returns its result to the caller's thread, measured against the floor for that
// work: a raw engine worker (a thread with a queue, a call of the compiled function with the
// number, a completion back to the caller), the least a program of its own would do to get the
// answer. A second, looser floor evaluates the same text in a plain context instead; its figures
// are printed on a line of their own, for what compiling a new text costs the engine itself.
//
// All sides run in the same process, in interleaved rounds; the figures are the medians over the
// rounds. Reported: the round trip's p50 and p99 with one message in flight, and the rate of
// pipelined messages (all sent at once, then every answer awaited) into one app and into five.
// The ratios are project / floor for the latencies and project / floor for the rates (a rate
// ratio below 1 is slower than the floor).
// The project's messages go in where the control socket's evaluate command hands an app its
// text (the app's `eval_logic`), the one way a text reaches a logic context; the other messages
// into it (the page bridge's calls, host events, channel messages) carry values the worker
// hands to the function they call. A text that is a plain call of a name with JSON arguments,
// as these are, is called without compiling it; any other text is compiled as a script.
// Every message carries a different text (`f(17)`, `f(18)`, ...), as real messages do: the engine
// caches the compiled form of a text it has seen, which a repeated text would always hit. The
// repeated-text figures are printed beside them. The same round trip with a text that is not a
// plain call (`f(17)+0`), which the worker must compile, is printed against the same floor: the
// goals hold for both kinds of message.
// Then the same round trip with a text argument of 100 B, 1 KB and 10 KB (the message
// `f("...")`, answered with the text and a "1" after it): the project's message is text the
// engine parses and its answer JSON text, where the floor hands the engine a string value and
// reads the answer's string back; printed with the cost per byte of each (the slope between
// the smallest and the largest message) and their ratio.

#include "bench_app.h"
#include "bench_measure.h"

#include <velmora/testing/recording_ui.h>

#include <velmora/json/text.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>

#include <JavaScriptCore/JavaScript.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::nyapp;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 5;
constexpr int SEQUENTIAL = 2000;
// Below what one app's queue and its overflow take (512 + 8192): past that a sender is refused.
constexpr int PIPELINED = 8000;
constexpr char const* LOGIC = "globalThis.f = (x) => x + 1;";

double micros_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
    return samples[index];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The caller's side of a round trip: the answer wakes the waiting thread.
class Completion {
public:
    void reset(int expected)
    {
        std::lock_guard lock(m_mutex);
        m_pending = expected;
        m_failed = false;
    }
    void complete(bool ok)
    {
        std::lock_guard lock(m_mutex);
        if (!ok)
            m_failed = true;
        if (--m_pending == 0)
            m_done.notify_one();
    }
    // False on a failed answer or after 60 s.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        if (!m_done.wait_for(lock, std::chrono::seconds(60), [&] { return m_pending == 0; }))
            return false;
        return !m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_pending = 0;
    bool m_failed = false;
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double rate_one = 0;
    double rate_five = 0;
};

// How a message's text calls `f`: as a plain call (`f(17)`) or inside an expression
// (`f(17)+0`), which no plain-call path can take.
enum class Form { PlainCall, Expression };

std::string message_text(Form form, int value)
{
    return "f(" + std::to_string(value) + (form == Form::PlainCall ? ")" : ")+0");
}

// What both sides offer: send one message with `value` to target `i` and call `done` with
// whether it answered `value + 1`; or one with the text `payload`, answered with `payload` and
// "1".
class Target {
public:
    virtual ~Target() = default;
    virtual void send(std::size_t target, int value, std::function<void(bool)> done, Form form) = 0;
    virtual void send_text(std::size_t target, std::string payload, std::function<void(bool)> done) = 0;
};

constexpr std::array<std::size_t, 3> PAYLOAD_BYTES { 100, 1000, 10000 };
constexpr int SIZED = 400;

// A text of `bytes` ASCII characters, different for every message, as a listing would send.
std::string payload_of(std::size_t bytes)
{
    static int next = 0;
    std::string text = std::to_string(++next) + ":";
    static constexpr char filler[] = "lorem ipsum dolor sit amet, consectetur adipiscing elit 0123456789 ";
    while (text.size() < bytes)
        text += filler[text.size() % (sizeof filler - 1)];
    text.resize(bytes);
    return text;
}

// The sequential round trip's p50 in microseconds with a text argument of `bytes`.
double measure_sized(Target& target, std::size_t bytes)
{
    Completion completion;
    std::vector<double> latencies;
    latencies.reserve(SIZED);
    for (int i = 0; i < SIZED; ++i) {
        auto payload = payload_of(bytes);
        completion.reset(1);
        auto start = Clock::now();
        target.send_text(0, std::move(payload), [&](bool ok) { completion.complete(ok); });
        if (!completion.wait()) {
            std::fprintf(stderr, "a round trip with a text failed\n");
            std::exit(1);
        }
        latencies.push_back(micros_since(start));
    }
    return percentile(latencies, 0.50);
}

// Values differ across messages and rounds unless `repeated`.
Figures measure(Target& target, bool repeated, Form form)
{
    static int next_value = 0;
    auto value = [&] { return repeated ? 1 : ++next_value; };
    Figures figures;
    Completion completion;
    std::vector<double> latencies;
    latencies.reserve(SEQUENTIAL);
    for (int i = 0; i < SEQUENTIAL; ++i) {
        completion.reset(1);
        auto start = Clock::now();
        target.send(0, value(), [&](bool ok) { completion.complete(ok); }, form);
        if (!completion.wait()) {
            std::fprintf(stderr, "a round trip failed\n");
            std::exit(1);
        }
        latencies.push_back(micros_since(start));
    }
    figures.p50 = percentile(latencies, 0.50);
    figures.p99 = percentile(latencies, 0.99);
    for (std::size_t apps : { 1u, 5u }) {
        completion.reset(PIPELINED);
        auto start = Clock::now();
        for (int i = 0; i < PIPELINED; ++i)
            target.send(static_cast<std::size_t>(i) % apps, value(), [&](bool ok) { completion.complete(ok); }, form);
        if (!completion.wait()) {
            std::fprintf(stderr, "a pipelined message failed\n");
            std::exit(1);
        }
        double rate = PIPELINED / (micros_since(start) / 1e6);
        (apps == 1 ? figures.rate_one : figures.rate_five) = rate;
    }
    return figures;
}

// The project: five apps on the logic worker pool, each with `f` in its logic.
class PoolTarget final : public Target {
public:
    PoolTarget()
    {
        std::string pattern = (fs::temp_directory_path() / "logic-roundtrip-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        m_root = pattern;
        m_platform = platform::Platform::create({ .data_dir = (m_root / "data").string(),
            .cache_dir = (m_root / "cache").string(),
            .market_name = "bench",
            .ui = std::make_shared<platform::testing::RecordingUi>() });
        auto pool = LogicWorkerPool::init();
        if (!pool) {
            std::fprintf(stderr, "pool: %s\n", pool.error().to_string().c_str());
            std::abort();
        }
        m_pool = *pool;
        for (int i = 0; i < 5; ++i) {
            m_apps.push_back(make_app(i));
            if (!m_pool->create_app_svc(m_apps.back()))
                std::abort();
        }
        // The first answer comes once the app's context is built.
        for (std::size_t i = 0; i < m_apps.size(); ++i) {
            Completion ready;
            ready.reset(1);
            send(i, 1, [&](bool ok) { ready.complete(ok); }, Form::PlainCall);
            if (!ready.wait()) {
                std::fprintf(stderr, "app %zu did not answer\n", i);
                std::abort();
            }
        }
    }
    ~PoolTarget() override
    {
        m_apps.clear();
        m_pool.reset();
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    void send(std::size_t target, int value, std::function<void(bool)> done, Form form) override
    {
        m_apps[target]->eval_logic(message_text(form, value),
            [done = std::move(done), expected = std::to_string(value + 1)](EvalReply reply) {
                // Numbers come back in the JSON writer's form: 2 is "2.0".
                bool const ok = reply && (*reply == expected || *reply == expected + ".0");
                if (!ok)
                    std::fprintf(stderr, "unexpected answer: %s\n", reply ? reply->c_str() : reply.error().to_string().c_str());
                done(ok);
            });
    }

    void send_text(std::size_t target, std::string payload, std::function<void(bool)> done) override
    {
        // The message is the call with the text as a string literal, as a caller writes one.
        std::string message = "f(";
        (void)json::append_string(message, payload);
        message += ')';
        std::string expected;
        (void)json::append_string(expected, payload + "1");
        m_apps[target]->eval_logic(std::move(message),
            [done = std::move(done), expected = std::move(expected)](EvalReply reply) {
                bool const ok = reply && *reply == expected;
                if (!ok)
                    std::fprintf(stderr, "unexpected answer to a text: %.80s\n", reply ? reply->c_str() : reply.error().to_string().c_str());
                done(ok);
            });
    }

private:
    std::shared_ptr<NyApp> make_app(int index)
    {
        return bench::install_bench_app(m_root, m_platform, m_pool, "app.roundtrip." + std::to_string(index), LOGIC);
    }

    fs::path m_root;
    std::shared_ptr<platform::Platform> m_platform;
    std::shared_ptr<LogicWorkerPool> m_pool;
    std::vector<std::shared_ptr<NyApp>> m_apps;
};

// The floors: five threads, each with a queue and an engine context in which `f` is defined
// once. A job either evaluates the message's text (`f(17)`), as the project must, the engine
// compiling a text it has not seen and reusing what it compiled for one it has; or calls the
// compiled `f` with the number, which no message that is text can do. Each completes with the
// result.
enum class RawMode { EvaluateText, CallCompiled };

class RawWorker {
public:
    explicit RawWorker(RawMode mode)
        : m_mode(mode)
        , m_thread([this] { run(); })
    {
    }
    ~RawWorker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_ready.notify_one();
        m_thread.join();
    }
    void post(int value, std::function<void(bool)> done, Form form)
    {
        // The text is made on the sender's thread, as the project's sender makes its message.
        std::string text = m_mode == RawMode::EvaluateText ? message_text(form, value) : std::string();
        push({ value, std::move(text), std::nullopt, std::move(done) });
    }
    void post_text(std::string payload, std::function<void(bool)> done)
    {
        std::string text;
        if (m_mode == RawMode::EvaluateText) {
            text = "f(";
            (void)json::append_string(text, payload);
            text += ')';
        }
        push({ 0, std::move(text), std::move(payload), std::move(done) });
    }

private:
    void run()
    {
        JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
        JSStringRef source = JSStringCreateWithUTF8CString("globalThis.f = (x) => x + 1");
        JSValueRef compiled = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
        JSStringRelease(source);
        JSObjectRef f = JSValueToObject(ctx, compiled, nullptr);
        JSValueProtect(ctx, f);
        std::deque<Job> batch;
        while (true) {
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
                if (m_jobs.empty())
                    break;
                batch.swap(m_jobs);
            }
            for (auto& [value, text, payload, done] : batch) {
                JSValueRef result = nullptr;
                if (m_mode == RawMode::EvaluateText) {
                    JSStringRef script = JSStringCreateWithUTF8CString(text.c_str());
                    result = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, nullptr);
                    JSStringRelease(script);
                } else if (payload) {
                    JSStringRef string = JSStringCreateWithUTF8CString(payload->c_str());
                    JSValueRef argument = JSValueMakeString(ctx, string);
                    JSStringRelease(string);
                    result = JSObjectCallAsFunction(ctx, f, nullptr, 1, &argument, nullptr);
                } else {
                    JSValueRef argument = JSValueMakeNumber(ctx, value);
                    result = JSObjectCallAsFunction(ctx, f, nullptr, 1, &argument, nullptr);
                }
                if (payload) {
                    // The answer's text, read back into the caller's kind of string.
                    bool ok = result && JSValueIsString(ctx, result);
                    if (ok) {
                        JSStringRef string = JSValueToStringCopy(ctx, result, nullptr);
                        std::string answer(JSStringGetMaximumUTF8CStringSize(string), '\0');
                        answer.resize(JSStringGetUTF8CString(string, answer.data(), answer.size()) - 1);
                        JSStringRelease(string);
                        ok = answer.size() == payload->size() + 1 && answer.starts_with(*payload) && answer.back() == '1';
                    }
                    done(ok);
                } else {
                    done(result && JSValueToNumber(ctx, result, nullptr) == value + 1);
                }
            }
            batch.clear();
        }
        JSValueUnprotect(ctx, f);
        JSGlobalContextRelease(ctx);
    }

    struct Job {
        int value;
        std::string text;
        std::optional<std::string> payload; // a text argument instead of the number
        std::function<void(bool)> done;
    };

    void push(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_ready.notify_one();
    }

    RawMode const m_mode;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

class RawTarget final : public Target {
public:
    explicit RawTarget(RawMode mode)
    {
        for (int i = 0; i < 5; ++i)
            m_workers.push_back(std::make_unique<RawWorker>(mode));
    }
    void send(std::size_t target, int value, std::function<void(bool)> done, Form form) override
    {
        m_workers[target]->post(value, std::move(done), form);
    }
    void send_text(std::size_t target, std::string payload, std::function<void(bool)> done) override
    {
        m_workers[target]->post_text(std::move(payload), std::move(done));
    }

private:
    std::vector<std::unique_ptr<RawWorker>> m_workers;
};

}

int main()
{
    PoolTarget project;
    RawTarget evaluating(RawMode::EvaluateText);
    RawTarget calling(RawMode::CallCompiled);
    std::array<Target*, 3> const sides { &project, &evaluating, &calling };
    // [kind][side]: a different plain call each time, the same one each time, a different
    // expression each time.
    struct Kind {
        bool repeated;
        Form form;
    };
    constexpr std::array<Kind, 3> kinds { Kind { false, Form::PlainCall }, Kind { true, Form::PlainCall },
        Kind { false, Form::Expression } };
    std::vector<double> p50[3][3], p99[3][3], one[3][3], five[3][3];
    // [size][side]
    std::vector<double> sized[PAYLOAD_BYTES.size()][3];
    for (int round = 0; round < ROUNDS; ++round) {
        for (std::size_t size = 0; size < PAYLOAD_BYTES.size(); ++size)
            for (std::size_t side = 0; side < sides.size(); ++side)
                sized[size][side].push_back(measure_sized(*sides[side], PAYLOAD_BYTES[size]));
        for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
            for (std::size_t side = 0; side < sides.size(); ++side) {
                auto figures = measure(*sides[side], kinds[kind].repeated, kinds[kind].form);
                p50[kind][side].push_back(figures.p50);
                p99[kind][side].push_back(figures.p99);
                one[kind][side].push_back(figures.rate_one);
                five[kind][side].push_back(figures.rate_five);
            }
        }
    }
    // Latencies as project / floor, rates as project / floor (below 1 is slower than the floor).
    auto row = [](char const* name, char const* unit, std::vector<double> const (&by_side)[3],
                   std::optional<bench::Goal> goal = std::nullopt) {
        double a = median(by_side[0]), b = median(by_side[1]), c = median(by_side[2]);
        if (goal)
            std::printf("%-34s project %10.1f %-6s raw worker %10.1f %-6s ratio %s\n", name, a, unit, c, unit,
                bench::judged(a / c, *goal).c_str());
        else
            std::printf("%-34s project %10.1f %-6s raw worker %10.1f %-6s ratio %6.2fx\n", name, a, unit, c, unit, a / c);
        std::printf("%-34s   loose floor, the raw worker evaluating the text: %.1f %s, ratio %.2fx\n", "", b, unit, a / b);
    };
    std::printf("logic message round trip, medians of %d interleaved rounds (%d sequential, %d pipelined);\n"
                "the raw worker calls the compiled function with the number\n",
        ROUNDS, SEQUENTIAL, PIPELINED);
    row("round trip p50", "us", p50[0], bench::at_most(1.3));
    row("round trip p99", "us", p99[0], bench::at_most(2));
    row("pipelined, one app", "msg/s", one[0]);
    row("pipelined, five apps", "msg/s", five[0]);
    std::printf("the same message text every time (the engine's cache of compiled texts always hits):\n");
    row("round trip p50, repeated text", "us", p50[1]);
    row("round trip p99, repeated text", "us", p99[1]);
    row("pipelined, one app, repeated text", "msg/s", one[1]);
    std::printf("a message that is not a plain call (`f(17)+0`), compiled by the worker:\n");
    row("round trip p50, expression", "us", p50[2], bench::at_most(1.3));
    row("round trip p99, expression", "us", p99[2], bench::at_most(2));
    std::printf("a text argument (round trip p50, %d sequential):\n", SIZED);
    for (std::size_t size = 0; size < PAYLOAD_BYTES.size(); ++size) {
        auto const name = "text of " + std::to_string(PAYLOAD_BYTES[size]) + " B";
        row(name.c_str(), "us", sized[size]);
    }
    // Nanoseconds a byte between the smallest and the largest message.
    auto slope = [&](std::size_t side) {
        return (median(sized[PAYLOAD_BYTES.size() - 1][side]) - median(sized[0][side])) * 1000
            / double(PAYLOAD_BYTES.back() - PAYLOAD_BYTES.front());
    };
    std::printf("%-34s project %10.2f ns/B   raw worker %10.2f ns/B   ratio %s\n", "cost per byte of text", slope(0),
        slope(2), bench::judged(slope(0) / slope(2), bench::at_most(1.5)).c_str());
    std::printf("%-34s   loose floor, the raw worker evaluating the text: %.2f ns/B, ratio %.2fx\n", "", slope(1),
        slope(0) / slope(1));
    return 0;
}
