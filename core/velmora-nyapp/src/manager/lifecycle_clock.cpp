#include <velmora/nyapp/manager/lifecycle_clock.h>

#include <velmora/base/threads/host_executor.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/steady_timer.hpp>

namespace velmora::nyapp {

namespace {

// Steady time and Asio timers on the host executor. A cancelled timer is cancelled on the
// executor (Asio timers are not safe to touch from two threads at once) and its task dropped.
class HostLifecycleClock final : public LifecycleClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    void post(Task task) override { base::host_executor()->spawn(std::move(task)); }

    void post_after(std::chrono::nanoseconds delay, Task task, std::optional<TimerCancelReceiver> cancel) override
    {
        auto executor = base::host_executor();
        // Every touch of the timer (the wait and a cancel) runs on one strand.
        auto strand = asio::make_strand(executor->context());
        auto timer = std::make_shared<asio::steady_timer>(strand, delay);
        auto shared_task = std::make_shared<Task>(std::move(task));
        auto receiver = cancel ? std::make_shared<TimerCancelReceiver>(std::move(*cancel)) : nullptr;
        asio::post(strand, [timer, shared_task, receiver, executor] {
            timer->async_wait([timer, shared_task, receiver, executor](std::error_code const& error) {
                if (error)
                    return;
                if (receiver && receiver->status() != base::OneShotStatus::Pending)
                    return;
                (*shared_task)();
            });
        });
        if (receiver) {
            std::weak_ptr<asio::steady_timer> weak = timer;
            receiver->on_ready([weak, strand] {
                asio::post(strand, [weak] {
                    if (auto timer = weak.lock())
                        timer->cancel();
                });
            });
        }
    }
};

}

std::shared_ptr<LifecycleClock> host_lifecycle_clock()
{
    static auto const clock = std::make_shared<HostLifecycleClock>();
    return clock;
}

}
