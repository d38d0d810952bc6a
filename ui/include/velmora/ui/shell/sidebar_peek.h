#pragma once

// When the rail's sidebar peeks and when the peek ends by itself: resting the pointer on the
// rail's expand button for a moment asks for the peek, leaving the peeking sidebar for a moment
// asks for its end. Each of the two waits is one pending timer at most; a new one replaces the
// old, and a timer checks its conditions again when it fires. Escape, a click beside the
// sidebar and the window losing the keyboard end a peek at once. Main thread only.

#include <velmora/ui/shell/window_frame_keeper.h>

#include <functional>
#include <memory>

namespace velmora::ui::shell {

inline constexpr double PEEK_INTENT_SECONDS = 0.3;
inline constexpr double PEEK_DISMISS_SECONDS = 0.25;

// What the sidebar is like when a wait starts or ends.
struct SidebarPeekConditions {
    // Collapsed to its rail (a peek is only possible from there).
    bool compact = false;
    bool peeking = false;
    // The rail's panel of a group's pages is on screen.
    bool rail_panel_open = false;
    bool mouse_button_pressed = false;
    // A menu is open, or a text field inside the sidebar is being edited: the peek stays.
    bool held = false;
    bool pointer_inside_sidebar = false;
};

class SidebarPeekTimers {
public:
    struct Ports {
        std::function<SidebarPeekConditions()> conditions;
        std::function<void()> request_peek;
        std::function<void()> request_dismiss;
    };
    SidebarPeekTimers(std::shared_ptr<MainLoopTimer> timer, Ports ports);
    ~SidebarPeekTimers();

    // The pointer comes onto (true) or leaves (false) the rail's expand button.
    void expand_button_hovered(bool hovered);
    bool expand_button_hovered() const { return m_expand_hovered; }
    // Where the pointer was seen, on the expand button or off it, by whichever report comes
    // first (the button's own crossing, the window's moves). Only a change is a coming onto the
    // button or a leaving: a move that finds the pointer still resting there after the peek
    // ended, which forgot the hover, opened the peek again right after Escape.
    void pointer_seen_on_button(bool on);
    // A click on the expand button acts at once: the pending wait for the peek goes.
    void expand_button_clicked() { cancel_intent(); }
    // The pointer leaves the peeking sidebar, or comes back into it.
    void pointer_left_sidebar();
    void pointer_entered_sidebar() { cancel_dismiss(); }
    // Entering or leaving peek mode drops both waits; leaving also forgets the button's hover.
    void set_peeking(bool peeking);

private:
    void cancel_intent();
    void cancel_dismiss();
    std::shared_ptr<MainLoopTimer> m_timer;
    Ports m_ports;
    bool m_expand_hovered = false;
    bool m_seen_on_button = false;
    std::function<void()> m_cancel_intent;
    std::function<void()> m_cancel_dismiss;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// What a window event does to a peek: nothing, end it and let the event go on (a press beside
// the sidebar still reaches what it pressed), or end it and keep the event (Escape).
enum class PeekEventOutcome { none, dismiss, dismiss_and_consume };
PeekEventOutcome peek_key_press(bool peeking, bool escape);
PeekEventOutcome peek_button_press(bool peeking, bool inside_sidebar);

}
