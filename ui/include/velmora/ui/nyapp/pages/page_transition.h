#pragma once

// How one page replaces another in a page view controller: the animation's run time, and the
// first-paint gate that holds a swap to a web view that has not painted yet until it finished
// loading or a short grace period passed, whichever comes first, and then runs it only if it is
// still wanted. Main thread only.

#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/core/values.h>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora::ui::nyapp {

class NyAppPageTransition {
public:
    static constexpr std::chrono::milliseconds DURATION { 300 };
    static constexpr std::chrono::milliseconds FIRST_PAINT_GRACE { 200 };

    explicit NyAppPageTransition(std::shared_ptr<Scheduler> scheduler);
    ~NyAppPageTransition();
    NyAppPageTransition(NyAppPageTransition const&) = delete;
    NyAppPageTransition& operator=(NyAppPageTransition const&) = delete;

    // Records that a transition for the animation starts now; `None` records nothing. Answers
    // whether a transition is to be drawn.
    bool install(NyAppAnimation animation);
    bool is_running() const;

    // Whether a swap to this web view must wait for its first paint.
    static bool needs_paint_wait(PageWebView const& view, NyAppAnimation animation);

    // Arms the gate for the view, dropping an earlier armed swap. The swap runs at most once, on
    // the main loop, and only while `still_current` answers true at that moment.
    void when_page_paints(std::shared_ptr<PageWebView> const& view, std::function<bool()> still_current,
        std::move_only_function<void()> swap);
    // Disarms the gate; a held-back swap never runs.
    void cancel_pending_wait();
    bool is_waiting() const;

private:
    struct Gate;
    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::steady_clock::time_point m_ends_at {};
    std::shared_ptr<Gate> m_gate;
};

}
