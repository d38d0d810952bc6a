/*
 * Holds process-wide launch state: an instant fixed by the first startup_instant() call, an atomic
 * splash flag, and a handoff record changed under its mutex.
 */
#include <velmora/app_context/launch_state.h>

#include <atomic>
#include <mutex>

namespace velmora::app_context {

namespace {
std::atomic<bool> splash_visible_flag { false };
std::mutex handoff_lock;
CampaignHandoff handoff;
}

std::chrono::steady_clock::time_point startup_instant()
{
    static auto const instant = std::chrono::steady_clock::now();
    return instant;
}

bool splash_visible() { return splash_visible_flag.load(std::memory_order_acquire); }

void set_splash_visible(bool visible) { splash_visible_flag.store(visible, std::memory_order_release); }

void with_campaign_handoff(std::function<void(CampaignHandoff&)> const& step)
{
    std::lock_guard lock(handoff_lock);
    // The mutex is not recursive, so `step` must not call with_campaign_handoff again.
    step(handoff);
}

}
