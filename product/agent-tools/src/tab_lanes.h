#pragma once

// Lanes for tool calls that work on one browser tab. A call on a page holds its thread until
// the page answers, and a page busy in a loop or behind an open dialog answers nothing until
// the web view gives up on it: so each tab has a lane of its own, a few threads wide, and the
// calls on a tab beyond that width wait in its lane holding no thread. Calls on other tabs, and
// calls that name no tab, never wait behind a busy one. The lanes share one pool, so each
// session (an agent the caller serves) holds at most its share of the pool's threads at once:
// however many pages one session's calls wait on, the pool keeps threads for the others. A
// call that has not started by its bound leaves the lane with `expire`, so that every call
// answers in bounded time.

#include <velmora/base/threads/host_executor.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace brevon::agent_tools {

struct TabLanesOptions {
    std::size_t width = 4;                                     // calls of one tab that hold a thread at once
    std::chrono::steady_clock::duration queue_bound = std::chrono::seconds(30); // longest wait for a start
    std::size_t session_share = 32;                            // calls of one session that hold a thread at once
};

class TabLanes : public std::enable_shared_from_this<TabLanes> {
public:
    // The lanes run their calls on `pool`'s blocking threads and keep their bounds on its timers.
    static std::shared_ptr<TabLanes> create(std::shared_ptr<velmora::base::HostExecutor> pool, TabLanesOptions options);

    // Runs `run` in the lane of `tab` when the lane and the session's share have room, else
    // once an earlier call of the lane or of the session has ended; `expire` instead when the
    // bound passes first. Exactly one of them runs, unless the pool shuts down first. Any
    // thread.
    void submit(std::string const& session, std::string const& tab, velmora::base::Task run, velmora::base::Task expire);

    // Calls of the lane holding a thread and calls waiting, for the tests.
    std::size_t running(std::string const& tab) const;
    std::size_t waiting(std::string const& tab) const;
    // Calls of the session holding a thread.
    std::size_t session_running(std::string const& session) const;

private:
    TabLanes(std::shared_ptr<velmora::base::HostExecutor> pool, TabLanesOptions options);

    struct Waiting {
        std::uint64_t id = 0;
        std::string session;
        velmora::base::Task run;
        velmora::base::Task expire;
    };
    struct Lane {
        std::size_t running = 0;
        std::deque<Waiting> waiting;
    };
    struct Start {
        std::uint64_t id = 0;
        std::string session;
        std::string tab;
        velmora::base::Task run;
    };

    bool has_room(Lane const& lane, std::string const& session) const;
    // The waiting calls that have room now, taken from their lanes and counted as running;
    // with the lock held.
    std::vector<Start> take_startable();
    void start(Start call);
    void finished(std::string const& session, std::string const& tab);
    void give_up(std::string const& tab, std::uint64_t id);

    std::shared_ptr<velmora::base::HostExecutor> m_pool;
    TabLanesOptions m_options;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Lane> m_lanes;           // only lanes with calls in them
    std::unordered_map<std::string, std::size_t> m_sessions; // only sessions with calls running
    std::uint64_t m_next_id = 0;
};

}
