#pragma once

// Waiting on a worker thread for a web view answer that the main thread produces.

#include <velmora/base/host_executor.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/async.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velmora::browser::automation {

// Every web view step answers by itself within its own time-outs (script evaluation 10 s);
// this bound only keeps a lost answer from holding the worker forever.
inline constexpr auto ANSWER_BOUND = std::chrono::seconds(30);

// Waits at most `bound` for the answer, and no longer once the host shuts down: after the main
// loop has ended no answer comes, and the exit joins the thread that waits.
template<class T>
base::OneShotStatus wait_unless_quitting(webview::Async<T>& pending, std::chrono::milliseconds bound)
{
    struct Woken {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool done = false;
    };
    auto woken = std::make_shared<Woken>();
    pending.on_ready([woken] {
        {
            std::lock_guard lock(woken->mutex);
            woken->done = true;
        }
        woken->changed.notify_all();
    });
    {
        std::unique_lock lock(woken->mutex);
        woken->changed.wait_for(lock, base::host_shutdown_token(), bound, [&] { return woken->done; });
    }
    return pending.status();
}

// On the main thread only an answer that is already there is taken: the main thread itself
// would have to produce the others, and waiting would freeze it.
template<class T>
std::optional<T> await_answer(webview::Async<T> pending)
{
    if (platform::is_main_thread())
        return pending.status() == base::OneShotStatus::Ready ? pending.take() : std::nullopt;
    if (wait_unless_quitting(pending, std::chrono::duration_cast<std::chrono::milliseconds>(ANSWER_BOUND)) != base::OneShotStatus::Ready)
        return std::nullopt;
    return pending.take();
}

}
