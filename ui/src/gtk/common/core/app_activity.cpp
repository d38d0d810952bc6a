// GTK 3 tells each window when it gains or loses the focus, not the application. Focus moving
// from one of our windows to another (a player's full-screen window, a dialog) passes through a
// moment where neither holds it, so the judgement waits until the main loop has dispatched the
// events at hand and then asks every window.

#include "app_activity.h"

#include "main_loop.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace velmora::ui::gtk {

namespace {

struct Watch {
    std::map<std::uint64_t, std::function<void()>> listeners;
    std::uint64_t next_id = 0;
    bool active = false;
    bool settling = false;
    bool hooked = false;
};

// Main thread only; it lives for the process, as the emission hooks that reach it do.
Watch& watch()
{
    static auto* state = new Watch;
    return *state;
}

bool any_window_active()
{
    GList* windows = gtk_window_list_toplevels();
    bool active = false;
    for (GList* item = windows; item && !active; item = item->next)
        active = gtk_window_is_active(GTK_WINDOW(item->data));
    g_list_free(windows);
    return active;
}

void settle()
{
    auto& state = watch();
    state.settling = false;
    bool const now = any_window_active();
    bool const resigned = state.active && !now;
    state.active = now;
    if (!resigned)
        return;
    // A listener may end its own watch or another's while it is told: each is looked up again
    // and called from a copy.
    std::vector<std::uint64_t> ids;
    for (auto const& [id, listener] : state.listeners)
        ids.push_back(id);
    for (auto const id : ids)
        if (auto found = state.listeners.find(id); found != state.listeners.end()) {
            auto const listener = found->second;
            listener();
        }
}

gboolean on_focus_change(GSignalInvocationHint*, guint, GValue const*, gpointer)
{
    auto& state = watch();
    if (!state.settling && !state.listeners.empty()) {
        state.settling = true;
        run_later(settle, G_PRIORITY_DEFAULT_IDLE);
    }
    return TRUE;
}

void hook_focus_changes()
{
    auto& state = watch();
    if (std::exchange(state.hooked, true))
        return;
    g_type_class_ref(GTK_TYPE_WIDGET);
    for (char const* name : { "focus-in-event", "focus-out-event" })
        g_signal_add_emission_hook(g_signal_lookup(name, GTK_TYPE_WIDGET), 0, on_focus_change, nullptr, nullptr);
}

}

std::function<void()> watch_app_resign_active(std::function<void()> listener)
{
    hook_focus_changes();
    auto& state = watch();
    if (state.listeners.empty())
        state.active = any_window_active();
    auto const id = state.next_id++;
    state.listeners.emplace(id, std::move(listener));
    return [id] { watch().listeners.erase(id); };
}

}
