/*
 * Limits how many videos hold a playback pipeline at once, with shared() giving one process-wide
 * instance. Holders sit in a list from least to most recently used, and a full budget makes the
 * earliest one that is not playing give up its pipeline.
 */
#include <velmora/ui/nyapp/media/media_pipeline_budget.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace velmora::ui::nyapp {

MediaPipelineBudget::MediaPipelineBudget(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
}

MediaPipelineBudget& MediaPipelineBudget::shared()
{
    // Never destroyed: players that outlive the main loop's end still give their pipelines back.
    static auto* budget = new MediaPipelineBudget(capacity_for(std::thread::hardware_concurrency()));
    return *budget;
}

// A quarter of the processors, kept within 2 to 6: 16 gives 4, 64 gives 6, and 0, the standard
// library's answer for an unknown count, gives 2.
std::size_t MediaPipelineBudget::capacity_for(unsigned processors)
{
    return std::clamp<std::size_t>(processors / 4, 2, 6);
}

bool MediaPipelineBudget::holds(Holder const& holder) const
{
    return std::ranges::find(m_holders, &holder) != m_holders.end();
}

// A holder that already has its place just moves to the recent end; a false result leaves the list
// unchanged.
bool MediaPipelineBudget::take(Holder& holder, bool may_take_idle)
{
    if (holds(holder)) {
        touch(holder);
        return true;
    }
    if (m_holders.size() >= m_capacity) {
        if (!may_take_idle)
            return false;
        auto idle = std::ranges::find_if(m_holders, [](Holder* each) { return !each->holds_playing_pipeline(); });
        if (idle == m_holders.end())
            return false;
        Holder* evicted = *idle;
        m_holders.erase(idle);
        // NB: out of the list first, so that its give-back finds nothing to remove.
        evicted->give_up_pipeline();
    }
    m_holders.push_back(&holder);
    return true;
}

void MediaPipelineBudget::touch(Holder& holder)
{
    auto found = std::ranges::find(m_holders, &holder);
    if (found != m_holders.end())
        m_holders.splice(m_holders.end(), m_holders, found);
}

void MediaPipelineBudget::give_back(Holder& holder)
{
    m_holders.remove(&holder);
}

std::string MediaPipelineBudget::refusal_text() const
{
    return fmt::format("{} videos are already playing, the most that play at once here; pause one to play this one", m_capacity);
}

}
