#include "background.h"

#include <velmora/base/threads/thread.h>

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::cloud {

namespace {

using namespace std::chrono_literals;

constexpr auto EXIT_WAIT = 10s;

struct Runs {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    bool exiting = false;
    std::vector<std::weak_ptr<AbortSource>> aborts;
};

// Never destroyed: a run may end while the process's statics are going.
Runs& runs()
{
    static auto* runs = new Runs();
    return *runs;
}

void wait_at_exit() { (void)abort_and_wait_for_background_runs(EXIT_WAIT); }

void wait_for_runs_before_exit()
{
    // Exit handlers run last-registered first: the crypto library registers its own clean-up
    // when it starts, so it is started before this wait is registered, and cleans up after it.
    static bool const registered = [] {
        OPENSSL_init_crypto(0, nullptr);
        std::atexit(wait_at_exit);
        return true;
    }();
    (void)registered;
}

}

void run_in_background(std::move_only_function<void()> work)
{
    wait_for_runs_before_exit();
    {
        std::lock_guard lock(runs().mutex);
        ++runs().running;
    }
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
    auto const run = [shared] {
        (*shared)();
        *shared = nullptr;
        {
            std::lock_guard lock(runs().mutex);
            --runs().running;
        }
        runs().done.notify_all();
    };
    // Without a thread of its own the work runs on the caller's: it is never lost.
    if (!base::Thread::detached({ .name = "velmora-cloud" }, run))
        run();
}

bool wait_for_background_runs(std::chrono::milliseconds limit)
{
    std::unique_lock lock(runs().mutex);
    return runs().done.wait_for(lock, limit, [] { return runs().running == 0; });
}

void abort_at_exit(std::weak_ptr<AbortSource> source)
{
    {
        std::lock_guard lock(runs().mutex);
        if (!runs().exiting) {
            std::erase_if(runs().aborts, [](auto const& weak) { return weak.expired(); });
            runs().aborts.push_back(std::move(source));
            return;
        }
    }
    if (auto now = source.lock())
        now->abort();
}

bool abort_and_wait_for_background_runs(std::chrono::milliseconds limit)
{
    std::vector<std::weak_ptr<AbortSource>> aborts;
    {
        std::lock_guard lock(runs().mutex);
        runs().exiting = true;
        aborts.swap(runs().aborts);
    }
    for (auto const& weak : aborts)
        if (auto source = weak.lock())
            source->abort();
    return wait_for_background_runs(limit);
}

}
