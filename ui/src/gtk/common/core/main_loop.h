#pragma once

// The binding's one way onto a later turn of the main loop, for work that must wait until the
// signal or the allocation under way is over: a click whose handler rebuilds its own button, a
// menu whose choice takes the menu away, a size that is known only after the allocation.

#include <velmora/platform/main_thread.h>

#include <glib.h>

#include <chrono>
#include <functional>

namespace velmora::ui::gtk {

// Runs `job` on a later turn of the main loop at the GLib `priority`. The default one is the
// platform's post_to_main (and may be asked from any thread); G_PRIORITY_HIGH_IDLE runs it before
// the toolkit's next resize and redraw, G_PRIORITY_DEFAULT_IDLE after them. A job the loop never
// runs is freed without running.
void run_later(platform::MainJob job, int priority = G_PRIORITY_DEFAULT);

// The same, once `delay` has passed (at once, as above, for none). Main thread only.
void run_later(std::chrono::milliseconds delay, platform::MainJob job);

// What a repeating job does each time: whether it is to run again.
using Tick = std::move_only_function<bool()>;

// A job queued by run_later_cancellable or run_after, or the ticks of run_every, which its
// holder takes back by cancelling or ending the handle before the job has run (the ticks: stops
// them). Main thread only.
class LaterRun {
public:
    LaterRun() = default;
    LaterRun(LaterRun const&) = delete;
    LaterRun& operator=(LaterRun const&) = delete;
    LaterRun(LaterRun&& other) noexcept;
    LaterRun& operator=(LaterRun&& other) noexcept;
    ~LaterRun() { cancel(); }

    // Whether the job still waits; no longer once it has started to run, so that the job may
    // queue the next one.
    bool pending() const;
    void cancel();

private:
    friend LaterRun run_later_cancellable(platform::MainJob job, int priority);
    friend LaterRun run_after(std::chrono::milliseconds delay, platform::MainJob job);
    friend LaterRun run_every(std::chrono::milliseconds interval, Tick tick);
    friend LaterRun run_on_source(GSource* source, GSourceFunc callback, gpointer data);
    explicit LaterRun(GSource* source)
        : m_source(source)
    {
    }

    GSource* m_source = nullptr;
};

[[nodiscard]] LaterRun run_later_cancellable(platform::MainJob job, int priority = G_PRIORITY_DEFAULT);

// Runs `job` once `delay` has passed, unless the handle is cancelled or dropped first.
[[nodiscard]] LaterRun run_after(std::chrono::milliseconds delay, platform::MainJob job);

// Runs `tick` every `interval` until it answers false or the handle is cancelled or dropped;
// the handle is no longer pending once the tick has answered false.
[[nodiscard]] LaterRun run_every(std::chrono::milliseconds interval, Tick tick);

// Attaches a source another library made (a media bus's watch, say) to the main loop with its
// callback, cast to a GSourceFunc as GLib's own sources are, until the handle is cancelled or
// dropped or the callback answers G_SOURCE_REMOVE. The handle takes the caller's reference.
[[nodiscard]] LaterRun run_on_source(GSource* source, GSourceFunc callback, gpointer data);

}
