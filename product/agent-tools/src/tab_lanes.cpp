/*
 * Queues calls by tab and hands them to the pool's blocking threads as places come free.
 * Submitting a call and ending one both update the counts and pick startable calls under m_mutex,
 * then spawn them once the lock is released. A call counts as running from the moment it is
 * picked, before its thread begins. Whether a call runs or expires is settled by which side takes
 * it out of its lane first, under that same lock.
 */
#include "tab_lanes.h"

#include <algorithm>
#include <utility>

namespace brevon::agent_tools {

std::shared_ptr<TabLanes> TabLanes::create(std::shared_ptr<velmora::base::HostExecutor> pool, TabLanesOptions options)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr has to own the
    // object, because start takes shared_from_this.
    return std::shared_ptr<TabLanes>(new TabLanes(std::move(pool), options));
}

TabLanes::TabLanes(std::shared_ptr<velmora::base::HostExecutor> pool, TabLanesOptions options)
    : m_pool(std::move(pool))
    , m_options(options)
{
}

bool TabLanes::has_room(Lane const& lane, std::string const& session) const
{
    auto const held = m_sessions.find(session);
    return lane.running < m_options.width && (held == m_sessions.end() || held->second < m_options.session_share);
}

void TabLanes::submit(std::string const& session, std::string const& tab, velmora::base::Task run, velmora::base::Task expire)
{
    std::uint64_t id = 0;
    std::vector<Start> ready;
    {
        std::lock_guard lock(m_mutex);
        id = ++m_next_id;
        m_lanes[tab].waiting.push_back({ id, session, std::move(run), std::move(expire) });
        ready = take_startable();
    }
    bool const started = std::ranges::any_of(ready, [&](Start const& call) { return call.id == id; });
    for (auto& call : ready)
        start(std::move(call));
    if (started)
        return;
    // This timer is not cancelled when the call starts later; give_up then finds no such id and
    // does nothing. The weak pointer keeps a pending timer from holding the lanes alive.
    m_pool->spawn_after(m_options.queue_bound, [weak = weak_from_this(), tab, id] {
        if (auto lanes = weak.lock())
            lanes->give_up(tab, id);
    });
}

std::vector<TabLanes::Start> TabLanes::take_startable()
{
    // In each lane the first call whose session has room goes first; a call of a session at
    // its share lets the calls of other sessions behind it pass.
    std::vector<Start> ready;
    // Every lane is scanned, not just the one that changed, since a session's freed share can
    // admit its call on another tab.
    for (auto& [tab, lane] : m_lanes) {
        for (auto at = lane.waiting.begin(); at != lane.waiting.end() && lane.running < m_options.width;) {
            if (!has_room(lane, at->session)) {
                ++at;
                continue;
            }
            // Counted before the next has_room check, so one pass cannot overfill: with a width of
            // 4 and 3 running, one waiting call is taken and the loop stops.
            ++lane.running;
            ++m_sessions[at->session];
            ready.push_back({ at->id, at->session, tab, std::move(at->run) });
            at = lane.waiting.erase(at);
        }
    }
    return ready;
}

void TabLanes::start(Start call)
{
    // The run and the lane's bookkeeping after it go together, so that a call that throws
    // still hands its place on.
    m_pool->spawn_blocking([self = shared_from_this(), call = std::move(call)]() mutable {
        struct Hand {
            TabLanes& lanes;
            Start const& call;
            ~Hand() { lanes.finished(call.session, call.tab); }
        } hand { *self, call };
        // The exchange destroys the task and what it captured at the end of this statement, before
        // the destructor of hand gives the place away.
        std::exchange(call.run, nullptr)();
    });
}

void TabLanes::finished(std::string const& session, std::string const& tab)
{
    std::vector<Start> next;
    {
        std::lock_guard lock(m_mutex);
        if (auto held = m_sessions.find(session); held != m_sessions.end() && --held->second == 0)
            m_sessions.erase(held);
        if (auto found = m_lanes.find(tab); found != m_lanes.end())
            --found->second.running;
        next = take_startable();
        std::erase_if(m_lanes, [](auto const& entry) { return entry.second.running == 0 && entry.second.waiting.empty(); });
    }
    for (auto& call : next)
        start(std::move(call));
}

void TabLanes::give_up(std::string const& tab, std::uint64_t id)
{
    // Run after the lock is released: the mutex is not recursive, so an expire that submits
    // another call here would otherwise deadlock.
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
        // A lane can have nothing running when its call was held back by the session's share
        // rather than by the lane's width.
        if (found->second.running == 0 && waiting.empty())
            m_lanes.erase(found);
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

std::size_t TabLanes::session_running(std::string const& session) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(session);
    return found == m_sessions.end() ? 0 : found->second;
}

std::size_t TabLanes::waiting(std::string const& tab) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_lanes.find(tab);
    return found == m_lanes.end() ? 0 : found->second.waiting.size();
}

}
