#pragma once

// Waiting on the default main context in display tests.

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::testing {

// Runs the default main context one dispatch at a time until `done` holds or `limit` passes;
// answers whether it came true. The condition is checked after every dispatch: draining every
// pending event first would, on a busy display, run a state that holds only briefly (a slide
// added and removed again) unseen, and under load the events may never run out at all. The
// limit is a bound for "never": what should come may come late on a loaded machine, and a
// test that wants something not to happen says how long it watches.
inline bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}
