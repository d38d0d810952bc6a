#include <velmora/nyapp/routes/routing_order.h>

#include <velmora/base/host_executor.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>

namespace velmora::nyapp {

namespace {

using Step = std::move_only_function<void(RoutingTurn)>;

// The apps with steps waiting or running: an app's entry exists exactly while a drain of its
// queue is under way, which the drain's hold on the app keeps alive.
struct RoutingQueues {
    std::mutex mutex;
    std::map<NyApp const*, std::deque<Step>> pending;
};

RoutingQueues& queues()
{
    static auto* const shared = new RoutingQueues;
    return *shared;
}

void run_step(NyApp const& app, Step& step, RoutingTurn turn)
{
    try {
        step(std::move(turn));
    } catch (std::exception const& failure) {
        // A step that throws must not end the drain: the app's later routing would never run.
        log::new_log_message(log::LogTag::Native, std::string("routing step failed: ") + failure.what())
            .with_level(log::LogLevel::Error)
            .with_appid(app.appid());
    }
}

void drain(std::shared_ptr<NyApp> const& app);

// Where a step stands: running, its turn let go, or returned with the turn still held (the
// turn's last holder then goes on with the queue).
enum TurnState : int { RUNNING = 0, LET_GO = 1, RETURNED_HOLDING = 2 };

struct Turn {
    std::shared_ptr<NyApp> app;
    std::shared_ptr<std::atomic<int>> state;
    Turn(std::shared_ptr<NyApp> app, std::shared_ptr<std::atomic<int>> state) : app(std::move(app)), state(std::move(state)) { }
    Turn(Turn const&) = delete;
    Turn& operator=(Turn const&) = delete;
    ~Turn()
    {
        if (state->exchange(LET_GO) == RETURNED_HOLDING)
            base::host_executor()->spawn([app = std::move(app)] { drain(app); });
    }
};

void drain(std::shared_ptr<NyApp> const& app)
{
    auto& shared = queues();
    for (;;) {
        Step step;
        {
            std::lock_guard lock(shared.mutex);
            auto& waiting = shared.pending[app.get()];
            if (waiting.empty()) {
                shared.pending.erase(app.get());
                return;
            }
            step = std::move(waiting.front());
            waiting.pop_front();
        }
        auto state = std::make_shared<std::atomic<int>>(RUNNING);
        run_step(*app, step, std::make_shared<Turn>(app, state));
        step = nullptr;
        if (state->exchange(RETURNED_HOLDING) != LET_GO)
            return;
    }
}

}

void run_in_routing_order(std::shared_ptr<NyApp> const& app, std::move_only_function<void()> step)
{
    run_in_routing_order_held(app, [step = std::move(step)](RoutingTurn) mutable { step(); });
}

void run_in_routing_order_held(std::shared_ptr<NyApp> const& app, std::move_only_function<void(RoutingTurn turn)> step)
{
    auto& shared = queues();
    {
        std::lock_guard lock(shared.mutex);
        auto [entry, first] = shared.pending.try_emplace(app.get());
        entry->second.push_back(std::move(step));
        if (!first)
            return;
    }
    base::host_executor()->spawn([app] { drain(app); });
}

}
