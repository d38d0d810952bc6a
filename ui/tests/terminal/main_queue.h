#pragma once

// A stand-in for the main thread in tests: blocks posted to it wait until the test runs them.

#include <velmora/ui/terminal/session.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora::ui::terminal::testing {

class MainQueue {
public:
    MainPoster poster()
    {
        return [this](std::function<void()> block) {
            // Told under the lock: a test that takes the block may end and destroy this queue
            // at once, which must not meet a notification still under way.
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(std::move(block));
            m_ready.notify_all();
        };
    }

    // Runs posted blocks until the condition holds; false when the deadline passes first.
    bool run_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = std::chrono::seconds(5))
    {
        auto const until = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            if (!m_ready.wait_until(lock, until, [&] { return !m_blocks.empty(); }))
                return done();
            auto block = std::move(m_blocks.front());
            m_blocks.pop_front();
            lock.unlock();
            block();
        }
        return true;
    }

    // Runs the blocks posted so far, and those they post, without waiting for more.
    void run_posted()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (m_blocks.empty())
                return;
            auto block = std::move(m_blocks.front());
            m_blocks.pop_front();
            lock.unlock();
            block();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_blocks;
};

}
