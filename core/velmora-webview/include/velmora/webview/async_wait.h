#pragma once

// A worker's wait for an answer the main thread produces.

#include <velmora/base/threads/host_executor.h>
#include <velmora/webview/async.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora::webview {

// Waits at most `bound` for the answer, and no longer once the application quits (Pending
// then): the main loop has stopped by that time and runs no queued step again, while the exit
// joins this worker, so a wait given its whole bound would hold the quit for it.
template<typename T>
base::OneShotStatus wait_for_main_thread(Async<T>& pending, std::chrono::milliseconds bound)
{
    struct Heard {
        std::mutex mutex;
        std::condition_variable_any came;
        bool known = false;
    };
    auto heard = std::make_shared<Heard>();
    pending.on_ready([heard] {
        {
            std::lock_guard lock(heard->mutex);
            heard->known = true;
        }
        heard->came.notify_all();
    });
    {
        std::unique_lock lock(heard->mutex);
        heard->came.wait_for(lock, base::host_shutdown_token(), bound, [&] { return heard->known; });
    }
    return pending.status();
}

}
