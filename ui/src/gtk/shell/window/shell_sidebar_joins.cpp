// The shell window's joins of the sidebar's action items and of its peek: what a click on an
// action runs, how the action views follow the sidebar's width and mode, and the window events
// that begin and end a peek (resting on the rail's expand button, leaving the peeking sidebar,
// Escape, a press beside it, the window losing the keyboard).

#include "shell_window.h"
#include "gtk/shell/views/sidebar_action_views.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/app_ui/sidebar_action_layout.h>
#include <velmora/ui/shell/sidebar_peek.h>

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <utility>

namespace velmora::ui::gtk {

namespace {

std::shared_ptr<GtkNyAppShell> shell_of(gpointer data) { return static_cast<std::weak_ptr<GtkNyAppShell>*>(data)->lock(); }

// The display's pointer in the window's coordinates, asked of the display now.
std::pair<double, double> pointer_in(GtkWindow* window)
{
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr;
    double x = -1, y = -1;
    if (seat)
        gdk_window_get_device_position_double(gdk, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    return { x, y };
}

// The peek's waits on the main loop. A wait runs unless its canceller is called, also when the
// peek lets the canceller go unused.
class MainLoopWaits final : public shell::MainLoopTimer {
public:
    std::function<void()> after(double seconds, std::function<void()> work) override
    {
        auto cancelled = std::make_shared<bool>(false);
        run_later(std::chrono::milliseconds(std::int64_t(seconds * 1000)), [cancelled, work = std::move(work)] {
            if (!*cancelled)
                work();
        });
        return [cancelled] { *cancelled = true; };
    }
};

}

void GtkNyAppShell::sidebar_action_clicked(std::string const& placement, std::string const& id)
{
    // The item as the shell holds it now: a new generation alone does not rebuild its button,
    // and the core refuses the one the button was made with.
    auto const header = app_ui::merge_settings_header(
        m_last_sidebar_header_actions, m_static_settings_source, m_static_settings_label, [](std::string const&) { });
    auto const& items = placement == "header" ? header : m_last_sidebar_host_actions;
    auto found = std::ranges::find_if(items, [&](auto const& item) { return item.id == id; });
    if (found == items.end())
        return;
    // On the next turn of the main loop: the action may rebuild the sidebar whose button's
    // signal is being emitted.
    run_later([weak = weak_from_this(), source = found->sidebar_action_source, generation = found->generation, id] {
        if (auto shell = weak.lock()) {
            shell->run_sidebar_action(source, generation, id);
            // A choice made in a peek ends it.
            shell->end_sidebar_peek();
        }
    });
}

void GtkNyAppShell::apply_sidebar_joins()
{
    auto const state = m_sidebar.state();
    if (m_action_views)
        m_action_views->apply(state == shell::SidebarState::hidden ? 0 : m_sidebar.shown_width(),
            state == shell::SidebarState::rail, app_ui::SIDEBAR_DEFAULT_CLEARANCE);
    bool const peeking = state == shell::SidebarState::peeking;
    if (peeking != m_peek_mode) {
        m_peek_mode = peeking;
        m_peek_pointer_inside = peeking;
        if (m_peek_timers)
            m_peek_timers->set_peeking(peeking);
    }
}

void GtkNyAppShell::install_peek_triggers()
{
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_peek_timers = std::make_unique<shell::SidebarPeekTimers>(std::make_shared<MainLoopWaits>(),
        shell::SidebarPeekTimers::Ports {
            .conditions = [weak] {
                shell::SidebarPeekConditions now;
                auto shell = weak.lock();
                if (!shell)
                    return now;
                auto const state = shell->m_sidebar.state();
                now.compact = state == shell::SidebarState::rail || state == shell::SidebarState::peeking;
                now.peeking = state == shell::SidebarState::peeking;
                now.rail_panel_open = shell->m_rail_panel && gtk_widget_get_mapped(shell->m_rail_panel);
                now.mouse_button_pressed = shell->m_peek_buttons_down;
                // Where the pointer is now, not where the last move seen put it: a move onto a
                // part that takes no motion of its own (the expand button in compact) reaches
                // no handler, and a peek the pointer had come back to closed under it.
                auto const [x, y] = pointer_in(shell->m_window.get());
                now.pointer_inside_sidebar = shell->inside_in_window(shell->m_overlay->sidebar_slot(), x, y);
                // An open menu holds the pointer, and so does a rename typed in the sidebar.
                GtkWidget* focus = shell->m_window ? gtk_window_get_focus(shell->m_window) : nullptr;
                bool const editing = focus && GTK_IS_EDITABLE(focus)
                    && gtk_widget_is_ancestor(focus, shell->m_overlay->sidebar_slot());
                now.held = gtk_grab_get_current() != nullptr || editing;
                return now;
            },
            .request_peek = [weak] {
                if (auto shell = weak.lock())
                    shell->begin_sidebar_peek();
            },
            .request_dismiss = [weak] {
                if (auto shell = weak.lock())
                    shell->end_sidebar_peek();
            },
        });
    // The button's handlers and the window's controllers live as long as their widgets; they
    // reach the shell only while it lives.
    auto holder = [&] { return new std::weak_ptr<GtkNyAppShell>(weak); };
    GClosureNotify release = [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkNyAppShell>*>(data); };
    g_signal_connect_data(m_sidebar_rail_expand, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        if (auto shell = shell_of(data); shell && shell->m_peek_timers)
            shell->m_peek_timers->expand_button_clicked();
    }), holder(), release, GConnectFlags(0));
    // The pointer coming onto the expand button, and leaving it, as the button hears it: the
    // window's moves alone missed it in compact, where the button has no tooltip and so takes
    // no motion of its own, and a pointer that came to rest on it never peeked.
    auto const crossed = +[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        if (auto shell = shell_of(data); shell && shell->m_peek_timers)
            shell->m_peek_timers->pointer_seen_on_button(event->type == GDK_ENTER_NOTIFY);
        return FALSE;
    };
    for (char const* signal : { "enter-notify-event", "leave-notify-event" })
        g_signal_connect_data(m_sidebar_rail_expand, signal, G_CALLBACK(crossed), holder(), release, GConnectFlags(0));
    // The window's pointer, presses and keys are seen before the widget they go to: a press
    // beside the peek goes on to its target, Escape does not.
    GtkWidget* window = GTK_WIDGET(m_window.get());
    auto keep = [&](char const* key, GtkEventController* controller) {
        gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
        // Handed to the window's data, whose destroy notify releases it with the window.
        g_object_set_data_full(G_OBJECT(window), key, controller, g_object_unref);
    };
    GtkEventController* motion = gtk_event_controller_motion_new(window);
    g_signal_connect_data(motion, "motion", G_CALLBACK(+[](GtkEventControllerMotion*, double x, double y, gpointer data) {
        GdkModifierType state {};
        bool const pressed = gtk_get_current_event_state(&state)
            && (state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
        if (auto shell = shell_of(data))
            shell->peek_pointer_moved(x, y, true, pressed);
    }), holder(), release, GConnectFlags(0));
    g_signal_connect_data(motion, "leave", G_CALLBACK(+[](GtkEventControllerMotion* controller, gpointer data) {
        // Only the pointer leaving the window itself, not one of its parts for another; and
        // not for a window that lies over the peek (a tooltip, a menu of the sidebar): the
        // pointer is still over the peek there.
        auto shell = shell_of(data);
        GdkEvent* event = gtk_get_current_event();
        GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
        bool const left = event && event->type == GDK_LEAVE_NOTIFY && event->crossing.window == gtk_widget_get_window(window)
            && event->crossing.detail != GDK_NOTIFY_INFERIOR;
        double const x = left ? event->crossing.x : -1;
        double const y = left ? event->crossing.y : -1;
        if (event)
            gdk_event_free(event);
        if (shell && left)
            shell->peek_pointer_left_window(x, y);
    }), holder(), release, GConnectFlags(0));
    keep("velmora-peek-motion", motion);
    GtkGesture* press = gtk_gesture_multi_press_new(window);
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    g_signal_connect_data(press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, double x, double y, gpointer data) {
        if (auto shell = shell_of(data))
            shell->peek_window_pressed(x, y);
    }), holder(), release, GConnectFlags(0));
    keep("velmora-peek-press", GTK_EVENT_CONTROLLER(press));
    GtkEventController* keys = gtk_event_controller_key_new(window);
    g_signal_connect_data(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) -> gboolean {
        auto shell = shell_of(data);
        if (!shell)
            return FALSE;
        bool const peeking = shell->m_sidebar.state() == shell::SidebarState::peeking;
        if (shell::peek_key_press(peeking, keyval == GDK_KEY_Escape) != shell::PeekEventOutcome::dismiss_and_consume)
            return FALSE;
        shell->end_sidebar_peek();
        return TRUE;
    }), holder(), release, GConnectFlags(0));
    keep("velmora-peek-keys", keys);
    g_signal_connect_data(m_window, "notify::is-active", G_CALLBACK(+[](GObject* window, GParamSpec*, gpointer data) {
        // The window losing the keyboard to another one ends the peek.
        if (auto shell = shell_of(data); shell && !gtk_window_is_active(GTK_WINDOW(window)))
            shell->end_sidebar_peek();
    }), holder(), release, GConnectFlags(0));
}

bool GtkNyAppShell::inside_in_window(GtkWidget* widget, double x, double y) const
{
    int left = 0, top = 0;
    if (!m_window || !widget || !gtk_widget_get_mapped(widget)
        || !gtk_widget_translate_coordinates(widget, GTK_WIDGET(m_window.get()), 0, 0, &left, &top))
        return false;
    return x >= left && x < left + gtk_widget_get_allocated_width(widget) && y >= top
        && y < top + gtk_widget_get_allocated_height(widget);
}

void GtkNyAppShell::peek_pointer_moved(double x, double y, bool in_window, bool buttons_down)
{
    if (!m_peek_timers || !m_overlay)
        return;
    m_peek_buttons_down = buttons_down;
    m_peek_timers->pointer_seen_on_button(in_window && inside_in_window(m_sidebar_rail_expand, x, y));
    if (m_sidebar.state() != shell::SidebarState::peeking)
        return;
    bool const inside = in_window && inside_in_window(m_overlay->sidebar_slot(), x, y);
    if (inside == m_peek_pointer_inside)
        return;
    m_peek_pointer_inside = inside;
    if (inside)
        m_peek_timers->pointer_entered_sidebar();
    else
        m_peek_timers->pointer_left_sidebar();
}

void GtkNyAppShell::peek_pointer_left_window(double x, double y)
{
    if (m_overlay && m_sidebar.state() == shell::SidebarState::peeking && inside_in_window(m_overlay->sidebar_slot(), x, y)) {
        // Into a window over the peek: off the expand button all the same, but not off the peek.
        if (m_peek_timers)
            m_peek_timers->pointer_seen_on_button(false);
        return;
    }
    peek_pointer_moved(-1, -1, false, false);
}

void GtkNyAppShell::peek_window_pressed(double x, double y)
{
    if (!m_overlay)
        return;
    bool const peeking = m_sidebar.state() == shell::SidebarState::peeking;
    if (shell::peek_button_press(peeking, inside_in_window(m_overlay->sidebar_slot(), x, y)) != shell::PeekEventOutcome::dismiss)
        return;
    // On the next turn: the press beside the peek reaches its target first.
    run_later([weak = weak_from_this()] {
        if (auto shell = weak.lock())
            shell->end_sidebar_peek();
    });
}

}
