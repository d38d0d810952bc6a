#include "tab_lanes.h"

#include <utility>

namespace brevon::agent_tools {

std::shared_ptr<TabLanes> TabLanes::create(std::shared_ptr<velmora::base::HostExecutor> pool, TabLanesOptions options)
{
    return std::shared_ptr<TabLanes>(new TabLanes(std::move(pool), options));
}

TabLanes::TabLanes(std::shared_ptr<velmora::base::HostExecutor> pool, TabLanesOptions options)
    : m_pool(std::move(pool))
    , m_options(options)
{
}

void TabLanes::submit(std::string const& tab, velmora::base::Task run, velmora::base::Task expire)
{
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        auto& lane = m_lanes[tab];
        if (lane.running < m_options.width) {
            ++lane.running;
        } else {
            id = ++m_next_id;
            lane.waiting.push_back({ id, std::move(run), std::move(expire) });
        }
    }
    if (id == 0)
        return start(tab, std::move(run));
    m_pool->spawn_after(m_options.queue_bound, [weak = weak_from_this(), tab, id] {
        if (auto lanes = weak.lock())
            lanes->give_up(tab, id);
    });
}

void TabLanes::start(std::string tab, velmora::base::Task run)
{
    // The run and the lane's bookkeeping after it go together, so that a call that throws
    // still hands its place on.
    m_pool->spawn_blocking([self = shared_from_this(), tab = std::move(tab), run = std::move(run)]() mutable {
        struct Hand {
            TabLanes& lanes;
            std::string const& tab;
            ~Hand() { lanes.finished(tab); }
        } hand { *self, tab };
        std::exchange(run, nullptr)();
    });
}

void TabLanes::finished(std::string const& tab)
{
    velmora::base::Task next;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_lanes.find(tab);
        if (found == m_lanes.end())
            return;
        auto& lane = found->second;
        if (!lane.waiting.empty()) {
            next = std::move(lane.waiting.front().run);
            lane.waiting.pop_front();
        } else if (--lane.running == 0) {
            m_lanes.erase(found);
        }
    }
    if (next)
        start(tab, std::move(next));
}

void TabLanes::give_up(std::string const& tab, std::uint64_t id)
{
    velmora::base::Task expire;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_lanes.find(tab);
        if (found == m_lanes.end())
            return;
        auto& waiting = found->second.waiting;
        for (auto at = waiting.begin(); at != waiting.end(); ++at) {
            if (at->id != id)
                continue;
            expire = std::move(at->expire);
            waiting.erase(at);
            break;
        }
    }
    if (expire)
        expire();
}

std::size_t TabLanes::running(std::string const& tab) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_lanes.find(tab);
    return found == m_lanes.end() ? 0 : found->second.running;
}

std::size_t TabLanes::waiting(std::string const& tab) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_lanes.find(tab);
    return found == m_lanes.end() ? 0 : found->second.waiting.size();
}

}
