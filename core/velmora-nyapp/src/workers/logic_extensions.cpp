/*
 * Keeps one mutex-guarded list of logic extensions, which a worker copies while setting up an app,
 * and runs host registration tasks one at a time, marking the thread that runs them.
 */
#include <velmora/nyapp/workers/logic_extensions.h>

#include <velmora/base/threads/kept_past_exit.h>
#include <velmora/nyapp/manager/runtime_start.h>

#include <atomic>
#include <mutex>

namespace velmora::nyapp {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<RegisteredLogicExtension> extensions;
};

// Kept past the exit: a logic worker reads it as it sets an app up, until it is joined.
Registry& registry()
{
    static base::KeptPastExit<Registry> instance;
    return *instance;
}

std::atomic<bool> g_registering { false };
thread_local bool t_registering = false;

}

void register_logic_extension(std::shared_ptr<LogicExtension> extension, bool framework)
{
    if (!extension)
        return;
    std::lock_guard lock(registry().mutex);
    registry().extensions.push_back({ std::move(extension), framework });
}

// Returns a copy, so the caller walks it without the lock; an extension registered afterwards is
// missing from that copy.
std::vector<RegisteredLogicExtension> logic_extensions()
{
    std::lock_guard lock(registry().mutex);
    return registry().extensions;
}

std::expected<void, NyAppError> run_host_extension_registration(std::move_only_function<void()> task)
{
    bool expected = false;
    // The flag is shared by all threads, so a concurrent call from another thread is refused like
    // a nested one, without waiting.
    if (!g_registering.compare_exchange_strong(expected, true))
        return std::unexpected(NyAppError::runtime("nested host extension registration"));
    t_registering = true;
    // Clears both flags even when the task throws.
    struct Reset {
        ~Reset()
        {
            t_registering = false;
            g_registering.store(false);
        }
    } reset;
    if (task)
        task();
    return {};
}

// Threads that the task itself starts get false.
bool in_host_extension_registration()
{
    return t_registering;
}

}
