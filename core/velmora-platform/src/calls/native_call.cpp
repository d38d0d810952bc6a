#include <velmora/platform/native_call.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/log/plain.h>
#include <velmora/messaging/callback_registry.h>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora::platform {

namespace {

constexpr char const* TARGET = "velmora_platform::rt";

using messaging::CallbackResult;

// One pending call, held by the receiver's ready hook. The deadline timer only marks it and
// removes the entry, which makes the hook report: the hook is the one place that completes.
struct PendingCall {
    std::optional<base::OneShotReceiver<CallbackResult>> receiver;
    std::atomic<bool> gave_up { false };
    std::mutex done_mutex;
    std::move_only_function<void(std::optional<CallbackResult>, bool gave_up)> finish;
};

void complete_once(std::shared_ptr<PendingCall> const& call)
{
    std::optional<CallbackResult> answer;
    if (call->receiver->status() == base::OneShotStatus::Ready)
        answer = call->receiver->take();
    std::move_only_function<void(std::optional<CallbackResult>, bool)> finish;
    {
        std::lock_guard lock(call->done_mutex);
        finish = std::move(call->finish);
    }
    if (!finish)
        return;
    bool const gave_up = call->gave_up.load(std::memory_order_acquire);
    // The answering thread is usually the main thread: hand the completion to a worker.
    base::host_executor()->spawn(
        [finish = std::move(finish), answer = std::move(answer), gave_up]() mutable { finish(std::move(answer), gave_up); });
}

void arm_deadline(std::uint64_t id, std::shared_ptr<PendingCall> const& call, std::chrono::milliseconds limit)
{
    auto executor = base::host_executor();
    auto timer = std::make_shared<asio::steady_timer>(executor->context(), limit);
    std::weak_ptr<PendingCall> weak = call;
    // The timer is not cancelled when the answer comes first: removing an id that is already
    // gone does nothing, and ids are never reused.
    timer->async_wait([timer, weak, id](std::error_code const&) {
        if (auto pending = weak.lock())
            pending->gave_up.store(true, std::memory_order_release);
        messaging::remove_callback(id);
    });
}

// Registers the entry, starts the work and wires the completion. `finish` receives the answer
// (none when the entry went unanswered) and whether the deadline gave up on it.
void start_call(NativeStart start,
    std::move_only_function<void(std::optional<CallbackResult>, bool)> finish,
    std::optional<std::chrono::milliseconds> deadline,
    std::move_only_function<void(PlatformError)> start_failed)
{
    auto [id, receiver] = messaging::get_callback();
    auto call = std::make_shared<PendingCall>();
    call->receiver.emplace(std::move(receiver));
    call->finish = std::move(finish);

    auto started = start(id);
    if (!started) {
        messaging::remove_callback(id);
        {
            std::lock_guard lock(call->done_mutex);
            call->finish = nullptr;
        }
        start_failed(std::move(started).error());
        return;
    }
    if (deadline)
        arm_deadline(id, call, *deadline);
    // NB: the hook holds the call until the entry is answered or removed; that bounds the
    // cycle receiver -> hook -> call -> receiver by the life of the registry entry.
    call->receiver->on_ready([call] { complete_once(call); });
}

// The short form of a waited duration: "5s", "250ms", "1.5s".
std::string short_duration(std::chrono::milliseconds waited)
{
    if (waited.count() % 1000 == 0)
        return fmt::format("{}s", waited.count() / 1000);
    if (waited.count() < 1000)
        return fmt::format("{}ms", waited.count());
    return fmt::format("{}s", std::chrono::duration<double>(waited).count());
}

std::expected<std::string, PlatformError> map_answer(std::optional<CallbackResult> answer)
{
    if (!answer)
        return std::unexpected(PlatformError::callback_dropped());
    if (auto const* failure = answer->if_failure())
        return std::unexpected(PlatformError::business(failure->code));
    return answer->if_success()->text;
}

}

void native_call(NativeStart start, NativeDone done, std::optional<std::chrono::milliseconds> deadline)
{
    auto shared_done = std::make_shared<NativeDone>(std::move(done));
    start_call(
        std::move(start),
        [shared_done](std::optional<CallbackResult> answer, bool) { (*shared_done)(map_answer(std::move(answer))); },
        deadline,
        [shared_done](PlatformError error) { (*shared_done)(std::unexpected(std::move(error))); });
}

void native_call_ui(NativeStart start, NativeUiDone done, std::chrono::milliseconds timeout)
{
    auto shared_done = std::make_shared<NativeUiDone>(std::move(done));
    start_call(
        std::move(start),
        [shared_done, timeout](std::optional<CallbackResult> answer, bool gave_up) {
            if (!answer && gave_up) {
                // The confirmation of a user-interface update may never come; the update
                // itself has been requested, so it counts as done.
                VELMORA_LOG_WARN(
                    TARGET, "UI update confirmation timed out after {}; resolving", short_duration(timeout));
                (*shared_done)({});
                return;
            }
            auto mapped = map_answer(std::move(answer));
            if (!mapped) {
                (*shared_done)(std::unexpected(std::move(mapped).error()));
                return;
            }
            (*shared_done)({});
        },
        timeout,
        [shared_done](PlatformError error) { (*shared_done)(std::unexpected(std::move(error))); });
}

namespace detail {
void spawn_blocking(std::move_only_function<void()> job) { base::host_executor()->spawn_blocking(std::move(job)); }
}

}
