#include <velmora/nyapp/routes/routing_order.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>

#include <deque>
#include <exception>
#include <map>
#include <mutex>

namespace velmora::nyapp {

namespace {

using Step = std::move_only_function<void()>;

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

void run_step(NyApp const& app, Step& step)
{
    try {
        step();
    } catch (std::exception const& failure) {
        // A step that throws must not end the drain: the app's later routing would never run.
        log::new_log_message(log::LogTag::Native, std::string("routing step failed: ") + failure.what())
            .with_level(log::LogLevel::Error)
            .with_appid(app.appid());
    }
}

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
        run_step(*app, step);
    }
}

}

void run_in_routing_order(std::shared_ptr<NyApp> const& app, std::move_only_function<void()> step)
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
