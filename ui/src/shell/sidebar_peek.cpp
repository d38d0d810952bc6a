/*
 * Turns pointer reports about the expand button and the sidebar into delayed requests to open or
 * dismiss a peek. Each wait keeps its cancel function, and when it runs out the conditions are
 * asked again, as they may have changed meanwhile. set_peeking ends both waits. The free functions
 * at the end choose what a key or button press does to an open peek.
 */
#include <velmora/ui/shell/sidebar_peek.h>

#include <utility>

namespace velmora::ui::shell {

SidebarPeekTimers::SidebarPeekTimers(std::shared_ptr<MainLoopTimer> timer, Ports ports)
    : m_timer(std::move(timer))
    , m_ports(std::move(ports))
{
}

SidebarPeekTimers::~SidebarPeekTimers()
{
    *m_alive = false;
    cancel_intent();
    cancel_dismiss();
}

void SidebarPeekTimers::cancel_intent()
{
    if (auto cancel = std::exchange(m_cancel_intent, nullptr))
        cancel();
}

void SidebarPeekTimers::cancel_dismiss()
{
    if (auto cancel = std::exchange(m_cancel_dismiss, nullptr))
        cancel();
}

void SidebarPeekTimers::expand_button_hovered(bool hovered)
{
    m_expand_hovered = hovered;
    auto const now = m_ports.conditions ? m_ports.conditions() : SidebarPeekConditions {};
    if (!hovered) {
        if (!now.peeking)
            cancel_intent();
        return;
    }
    cancel_intent();
    // A press held down, or the rail's page panel, starts no wait: only coming onto the button
    // again does.
    auto const allowed = [](SidebarPeekConditions const& c) { return c.compact && !c.peeking && !c.rail_panel_open && !c.mouse_button_pressed; };
    if (!allowed(now))
        return;
    // The callback captures a plain this, so it also carries a weak pointer to m_alive: once that
    // has gone with its owner, expired() stops the callback before it touches a member.
    std::weak_ptr<bool> alive = m_alive;
    m_cancel_intent = m_timer->after(PEEK_INTENT_SECONDS, [this, alive, allowed] {
        if (alive.expired())
            return;
        // Dropped before request_peek runs, so that a set_peeking reached from there does not
        // cancel a wait that has already fired.
        m_cancel_intent = nullptr;
        auto const then = m_ports.conditions ? m_ports.conditions() : SidebarPeekConditions {};
        if (m_expand_hovered && allowed(then) && m_ports.request_peek)
            m_ports.request_peek();
    });
}

// Only a change of the report acts. After set_peeking(false) has cleared m_expand_hovered, a
// pointer already seen resting on the button starts no wait until it has left and come back.
void SidebarPeekTimers::pointer_seen_on_button(bool on)
{
    if (on == m_seen_on_button)
        return;
    m_seen_on_button = on;
    if (on != m_expand_hovered)
        expand_button_hovered(on);
}

void SidebarPeekTimers::pointer_left_sidebar()
{
    cancel_dismiss();
    std::weak_ptr<bool> alive = m_alive;
    m_cancel_dismiss = m_timer->after(PEEK_DISMISS_SECONDS, [this, alive] {
        if (alive.expired())
            return;
        m_cancel_dismiss = nullptr;
        auto const then = m_ports.conditions ? m_ports.conditions() : SidebarPeekConditions {};
        if (!then.peeking || then.pointer_inside_sidebar || then.held)
            return;
        if (m_ports.request_dismiss)
            m_ports.request_dismiss();
    });
}

void SidebarPeekTimers::set_peeking(bool peeking)
{
    cancel_intent();
    cancel_dismiss();
    if (!peeking)
        m_expand_hovered = false;
}

PeekEventOutcome peek_key_press(bool peeking, bool escape)
{
    return peeking && escape ? PeekEventOutcome::dismiss_and_consume : PeekEventOutcome::none;
}

PeekEventOutcome peek_button_press(bool peeking, bool inside_sidebar)
{
    return peeking && !inside_sidebar ? PeekEventOutcome::dismiss : PeekEventOutcome::none;
}

}
