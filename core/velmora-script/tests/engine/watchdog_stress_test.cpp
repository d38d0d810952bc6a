// Several runtimes run short app scripts of every kind while another thread asks for
// termination at random moments and contexts lose their last handle on foreign threads. Every
// run must end in its result or in a termination, the runtimes stay usable, and nothing aborts.

#include "script_fixture.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

namespace velmora::script::testing {
namespace {

// Drops the context handles it is given on its own thread, each after a short random delay.
class Dropper {
public:
    Dropper()
        : m_thread([this] { run(); })
    {
    }
    ~Dropper()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void give(std::shared_ptr<Context> context)
    {
        {
            std::lock_guard lock(m_mutex);
            m_held.push_back(std::move(context));
        }
        m_wake.notify_all();
    }

private:
    void run()
    {
        std::minstd_rand random(7);
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait_for(lock, 5ms, [&] { return m_done || !m_held.empty(); });
            if (m_held.empty()) {
                if (m_done)
                    return;
                continue;
            }
            auto context = std::move(m_held.front());
            m_held.pop_front();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
            context.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Context>> m_held;
    bool m_done = false;
    std::thread m_thread;
};

struct Outcomes {
    std::atomic<int> finished { 0 };
    std::atomic<int> terminated { 0 };
    std::mutex mutex;
    std::vector<std::string> failures;

    void record(std::expected<void, ScriptError> const& result, std::string const& what)
    {
        if (result) {
            finished++;
            return;
        }
        if (result.error().kind == ErrorKind::Terminated) {
            terminated++;
            return;
        }
        std::lock_guard lock(mutex);
        failures.push_back(what + ": " + result.error().text());
    }
};

// A script of about `ms` milliseconds of one of four kinds.
std::string busy_script(int kind, int ms)
{
    auto const spin = "const until = Date.now() + " + std::to_string(ms) + "; ";
    switch (kind) {
    case 0: // a plain loop
        return spin + "let s = 0; while (Date.now() < until) s++; s;";
    case 1: // native -> script callbacks
        return spin + "let s = 0; while (Date.now() < until) s = viaNative((x) => x + 1, s); s;";
    case 2: // a promise chain, settled within the run
        return spin + "(async () => { let s = 0; while (Date.now() < until) s = await Promise.resolve(s + 1); return s; })();";
    case 3: // timers that keep working after the run, in the loop's later tasks
        return spin + "globalThis.ticks = 0; const tick = () => { const end = Date.now() + 5; while (Date.now() < end) {} "
                      "if (Date.now() < until) { ticks++; setTimeout(tick, 0) } else { globalThis.timersDone = true } }; "
                      "globalThis.timersDone = false; setTimeout(tick, 0);";
    default: // a loop only a termination ends
        return "for (;;) {}";
    }
}

void run_runtime(int seed, std::optional<TerminationHandle>* published, std::atomic<bool>* ready, Dropper& dropper, Outcomes& outcomes)
{
    auto runtime = Runtime::create();
    ASSERT_TRUE(runtime);
    published->emplace((*runtime)->termination_handle());
    ready->store(true);
    std::minstd_rand random(seed);
    std::shared_ptr<Context> kept;
    for (int round = 0; round < 14; ++round) {
        auto made = (*runtime)->create_context({ .name = "stress" });
        ASSERT_TRUE(made) << made.error().text();
        auto context = *made;
        JSContextRef ctx = global_context(*context);
        ASSERT_TRUE(define_function(ctx, JSContextGetGlobalObject(ctx), "viaNative", 2,
            [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
                return call_function(call.ctx, call.arg(0), nullptr, std::span(&call.args[1], 1));
            }));
        // One round per runtime never ends by itself: the random requests must reach it.
        int const kind = round == 6 ? 4 : static_cast<int>(random() % 4);
        auto const source = busy_script(kind, 30 + static_cast<int>(random() % 70));
        if (kind == 2) {
            std::optional<std::expected<void, ScriptError>> settled;
            context->evaluate_async(source, "stress.js", [&](std::expected<json::Value, ScriptError> value) {
                if (value)
                    settled.emplace();
                else
                    settled.emplace(std::unexpected(value.error()));
            });
            (*runtime)->loop().run_for([&] { return settled.has_value(); }, 5s);
            if (settled)
                outcomes.record(*settled, "promise chain");
            else
                outcomes.record(std::unexpected(ScriptError::error("the chain never settled")), "promise chain");
        } else if (kind == 4) {
            auto endless = context->evaluate(source, "stress.js");
            if (endless || endless.error().kind != ErrorKind::Terminated)
                outcomes.record(std::unexpected(ScriptError::error("the endless loop was not terminated")), "endless");
            else
                outcomes.record(endless, "endless");
        } else {
            outcomes.record(context->evaluate(source, "stress.js"), "kind " + std::to_string(kind));
            if (kind == 3) {
                // A tick that the watchdog stopped ends the chain; the loop still runs on.
                (*runtime)->loop().run_for(
                    [&] {
                        auto done = script::evaluate(ctx, "globalThis.timersDone");
                        return done && JSValueToBoolean(ctx, *done);
                    },
                    300ms);
            }
        }
        // The runtime stays usable after whatever happened.
        auto after = script::evaluate(ctx, "1 + 1");
        ASSERT_TRUE(after) << after.error().text() << " after kind " << kind;
        EXPECT_EQ(JSValueToNumber(ctx, *after, nullptr), 2);

        // Most contexts lose their last handle on another thread, some while this one runs
        // script; a few stay until the runtime itself is gone.
        if (round % 5 == 4)
            kept = context;
        dropper.give(std::move(context));
        (*runtime)->loop().run_until_idle();
    }
    runtime->reset();
    dropper.give(std::move(kept));
}

TEST(WatchdogStress, RandomTerminationsAcrossRuntimesEndRunsCleanly)
{
    constexpr int RUNTIMES = 4;
    Dropper dropper;
    Outcomes outcomes;
    std::vector<std::optional<TerminationHandle>> handles(RUNTIMES);
    std::vector<std::atomic<bool>> ready(RUNTIMES);
    std::atomic<int> running { RUNTIMES };
    std::vector<std::thread> threads;
    for (int i = 0; i < RUNTIMES; ++i) {
        threads.emplace_back([&, i] {
            run_runtime(i + 1, &handles[i], &ready[i], dropper, outcomes);
            running--;
        });
    }
    std::thread terminator([&] {
        std::minstd_rand random(99);
        auto const deadline = std::chrono::steady_clock::now() + 60s;
        while (running > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
            auto const target = random() % RUNTIMES;
            if (ready[target])
                handles[target]->request();
        }
    });
    for (auto& thread : threads)
        thread.join();
    terminator.join();

    EXPECT_TRUE(outcomes.failures.empty()) << outcomes.failures.front();
    EXPECT_EQ(outcomes.finished + outcomes.terminated, RUNTIMES * 14);
    EXPECT_GE(outcomes.terminated, RUNTIMES); // at least the endless loops
}

}
}
