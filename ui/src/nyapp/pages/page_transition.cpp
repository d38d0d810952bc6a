/*
 * Times page animations and holds back a page swap until the incoming web view has finished
 * loading or a grace period ends. One gate at a time holds the pending swap with its two triggers;
 * dropping the gate cancels the wait.
 */
#include <velmora/ui/nyapp/pages/page_transition.h>

namespace velmora::ui::nyapp {

struct NyAppPageTransition::Gate {
    std::function<bool()> still_current;
    std::move_only_function<void()> swap;
    Subscription loading_observation;
    Subscription grace_timer;
};

NyAppPageTransition::NyAppPageTransition(std::shared_ptr<Scheduler> scheduler)
    : m_scheduler(std::move(scheduler))
{
}

NyAppPageTransition::~NyAppPageTransition() { cancel_pending_wait(); }

bool NyAppPageTransition::install(NyAppAnimation animation)
{
    if (animation == NyAppAnimation::None)
        return false;
    m_ends_at = m_scheduler->now() + DURATION;
    return true;
}

bool NyAppPageTransition::is_running() const { return m_scheduler->now() < m_ends_at; }

bool NyAppPageTransition::needs_paint_wait(PageWebView const& view, NyAppAnimation animation)
{
    if (animation == NyAppAnimation::None)
        return false;
    // A view without a URL is not loading, yet has no page to show either, so it waits too.
    return view.is_loading() || !view.has_url();
}

void NyAppPageTransition::when_page_paints(std::shared_ptr<PageWebView> const& view, std::function<bool()> still_current,
    std::move_only_function<void()> swap)
{
    cancel_pending_wait();
    auto gate = std::make_shared<Gate>();
    gate->still_current = std::move(still_current);
    gate->swap = std::move(swap);
    m_gate = gate;
    std::weak_ptr<Gate> weak = gate;
    // Both triggers fire through the gate they armed: a later arming replaces m_gate, so a
    // trigger of an older gate finds its gate gone.
    auto fire = [this, weak] {
        // The weak gate is locked before any member is read: once the transition is destroyed the
        // lock fails, and the raw this pointer is not used.
        auto armed = weak.lock();
        if (!armed || armed != m_gate)
            return;
        bool current = armed->still_current();
        auto swap = std::move(armed->swap);
        // The gate is cleared before the swap runs, so a swap that arms a new wait does not have
        // it cancelled here. A swap that is no longer current is dropped with its gate.
        cancel_pending_wait();
        if (current && swap)
            swap();
    };
    std::weak_ptr<PageWebView> observed = view;
    gate->loading_observation = view->observe([this, observed, weak, fire](PageWebView::Change change) {
        auto target = observed.lock();
        if (change != PageWebView::Change::Loading || !target || target->is_loading())
            return;
        m_scheduler->post([weak, fire] {
            if (weak.lock())
                fire();
        });
    });
    gate->grace_timer = m_scheduler->after(FIRST_PAINT_GRACE, [weak, fire] {
        if (weak.lock())
            fire();
    });
}

void NyAppPageTransition::cancel_pending_wait() { m_gate.reset(); }

bool NyAppPageTransition::is_waiting() const { return m_gate != nullptr; }

}
