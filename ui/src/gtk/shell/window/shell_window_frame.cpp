// The shell window's frame: the window it is restored to and saves through the frame keeper, the
// window's own signals (configure, state, close, map), the application's end, and the
// presentation a declared surface asks of the window (title, size, buttons, level).

#include "shell_window.h"

#include "gtk/shell/views/control_session_indicator.h"
#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/sidebar_action_views.h"
#include "gtk/shell/views/sidebar_drag.h"
#include "gtk/shell/views/sidebar_toast.h"
#include "gtk/shell/views/update_notice_views.h"
#include "gtk/browser/docked_browser.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/desktop/services/desktop_settings.h"
#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/navigation_toolbar.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/app_events.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/log/plain.h>
#include <velmora/shell/window_state.h>
#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/tab_manager.h>
#include <velmora/ui/shell/host_chrome_sync.h>
#include <velmora/ui/shell/sidebar_peek.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

using shell::NyAppShellPersistence;
using workspace::format_rect;
using workspace::Rect;

namespace {

constexpr shell::Size MIN_WINDOW_SIZE { 480, 480 };
constexpr shell::Size DEFAULT_WINDOW_SIZE { 1200, 800 };

// The window for the frame keeper; answers nothing once the window is gone.
class GtkShellWindowPort final : public shell::ShellWindowPort {
public:
    GtkShellWindowPort(GtkWindow* window, GtkWidget* content, bool const* fullscreen)
        : m_window(window)
        , m_content(content)
        , m_fullscreen(fullscreen)
    {
    }

    std::optional<Rect> frame() const override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_window)
            return std::nullopt;
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(m_window, &x, &y);
        gtk_window_get_size(m_window, &width, &height);
        return Rect { double(x), double(y), double(width), double(height) };
    }
    void set_frame(Rect const& frame) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_window)
            return;
        gtk_window_move(m_window, int(frame.x), int(frame.y));
        gtk_window_resize(m_window, std::max(1, int(frame.width)), std::max(1, int(frame.height)));
    }
    shell::Size min_frame_size() const override { return m_min_frame; }
    void set_min_frame_size(shell::Size size) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_min_frame = size;
        apply_min();
    }
    shell::Size min_content_size() const override { return m_min_content; }
    void set_min_content_size(shell::Size size) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_min_content = size;
        apply_min();
    }
    shell::Size content_size() const override
    {
        if (!m_content)
            return frame() ? shell::Size { frame()->width, frame()->height } : shell::Size {};
        return { double(gtk_widget_get_allocated_width(m_content)), double(gtk_widget_get_allocated_height(m_content)) };
    }
    // GTK does not tell a live resize apart from other size changes; the keeper learns of the
    // user's changes from the configure events instead.
    bool in_live_resize() const override { return false; }
    bool is_zoomed() const override { return m_window && gtk_window_is_maximized(m_window); }
    bool is_fullscreen() const override { return *m_fullscreen; }
    bool is_visible() const override { return m_window && gtk_widget_get_visible(GTK_WIDGET(m_window.get())); }
    void zoom() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_window)
            gtk_window_maximize(m_window);
    }

private:
    void apply_min()
    {
        if (!m_window)
            return;
        GdkGeometry hints {};
        hints.min_width = int(std::max(m_min_frame.width, m_min_content.width));
        hints.min_height = int(std::max(m_min_frame.height, m_min_content.height));
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    GObjectWatch<GtkWindow> m_window;
    GObjectWatch<GtkWidget> m_content;
    bool const* m_fullscreen;
    base::ThreadChecker m_thread;
    shell::Size m_min_frame = MIN_WINDOW_SIZE;
    shell::Size m_min_content = MIN_WINDOW_SIZE;
};

class SchedulerTimer final : public shell::MainLoopTimer {
public:
    explicit SchedulerTimer(std::shared_ptr<nyapp::Scheduler> scheduler)
        : m_scheduler(std::move(scheduler))
    {
    }
    std::function<void()> after(double seconds, std::function<void()> work) override
    {
        auto pending = std::make_shared<nyapp::Subscription>(
            m_scheduler->after(std::chrono::milliseconds(static_cast<long>(seconds * 1000)), [work = std::move(work)] { work(); }));
        return [pending] { pending->reset(); };
    }

private:
    std::shared_ptr<nyapp::Scheduler> m_scheduler;
};

shell::Screens screens_of(GtkWindow* window)
{
    shell::Screens screens;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!display)
        return screens;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkRectangle area {};
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        screens.visible_frames.push_back({ double(area.x), double(area.y), double(area.width), double(area.height) });
    }
    if (auto* primary = gdk_display_get_primary_monitor(display)) {
        GdkRectangle area {};
        gdk_monitor_get_workarea(primary, &area);
        screens.main_visible_frame = Rect { double(area.x), double(area.y), double(area.width), double(area.height) };
    } else if (!screens.visible_frames.empty()) {
        screens.main_visible_frame = screens.visible_frames.front();
    }
    return screens;
}

}

void GtkNyAppShell::connect_window()
{
    m_keeper = shell::WindowFrameKeeper::create(
        std::make_shared<GtkShellWindowPort>(m_window, m_overlay->widget(), &m_fullscreen),
        std::make_shared<SchedulerTimer>(m_pages.scheduler), m_log);
    restore_frame();

    g_signal_connect(m_window, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(on_key_press), this);
    install_page_focus_ring();
    g_signal_connect(m_window, "map", G_CALLBACK(on_map), this);
    // Quitting from the menu or by a signal ends the application without a close: the frame is
    // saved as it ends, sooner than the debounced save of a move that just happened.
    if (auto* application = g_application_get_default(); application && !m_application) {
        m_application = application;
        m_shutdown_handler = g_signal_connect(m_application, "shutdown", G_CALLBACK(on_application_shutdown), this);
    }
}

void GtkNyAppShell::restore_frame()
{
    auto screens = screens_of(m_window);
    if (auto restored = NyAppShellPersistence::restored_window_frame(MIN_WINDOW_SIZE, screens)) {
        auto const& frame = restored->frame;
        gtk_window_move(m_window, int(frame.x), int(frame.y));
        gtk_window_resize(m_window, int(frame.width), int(frame.height));
        m_keeper->last_normal_window_frame = frame;
        m_keeper->restores_zoom_on_show = restored->maximized;
        debug("restoredFrame frame=" + format_rect(frame) + " maximized=" + (restored->maximized ? "true" : "false"));
        return;
    }
    auto size = NyAppShellPersistence::initial_window_size(DEFAULT_WINDOW_SIZE, screens);
    gtk_window_resize(m_window, int(size.width), int(size.height));
}

std::string GtkNyAppShell::window_frame_text() const
{
    Rect frame;
    if (m_window) {
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(m_window, &x, &y);
        gtk_window_get_size(m_window, &width, &height);
        frame = { double(x), double(y), double(width), double(height) };
    }
    return format_rect(frame);
}

gboolean GtkNyAppShell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(self.m_window, &x, &y);
    gtk_window_get_size(self.m_window, &width, &height);
    bool moved = x != self.m_last_x || y != self.m_last_y;
    bool resized = width != self.m_last_width || height != self.m_last_height;
    self.m_last_x = x;
    self.m_last_y = y;
    self.m_last_width = width;
    self.m_last_height = height;
    if (moved)
        self.m_keeper->window_moved();
    if (moved || resized)
        self.m_keeper->schedule_window_frame_save();
    return FALSE;
}

gboolean GtkNyAppShell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    self.m_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))
        self.m_keeper->schedule_window_frame_save();
    return FALSE;
}

gboolean GtkNyAppShell::on_delete(GtkWidget* window, GdkEvent*, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    // Saved at once: the close is often the last thing before the application quits, sooner
    // than the debounced save of a move that just happened.
    self.m_keeper->save_window_frame();
    if (self.m_behavior == shell::NyAppShellStartupBehavior::managedByAppUI) {
        if (self.on_managed_window_close_requested)
            self.on_managed_window_close_requested();
        return TRUE;
    }
    // The close box closes the window as the shell closes it, keeping it for a later showing:
    // a destroyed window would leave the active shell without one.
    self.close_window();
    // The application's own window then meets the application's rule, connected after this
    // handler: the application quits unless a status-bar item can bring the window back.
    return GTK_IS_APPLICATION_WINDOW(window) ? FALSE : TRUE;
}

void GtkNyAppShell::on_application_shutdown(GApplication*, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    // A closed window saved its frame when it closed; a hidden one has no frame to read.
    if (self.m_window && gtk_widget_get_visible(GTK_WIDGET(self.m_window.get())))
        self.m_keeper->save_window_frame();
}

void GtkNyAppShell::on_map(GtkWidget*, gpointer data)
{
    auto& self = *static_cast<GtkNyAppShell*>(data);
    if (!self.m_mapped_once) {
        self.m_mapped_once = true;
        self.m_keeper->apply_restored_zoom_if_needed();
    }
}

void GtkNyAppShell::apply_managed_window_presentation(app_ui::ManagedWindowPlan const& plan)
{
    if (!m_window)
        return;
    if (plan.title)
        gtk_window_set_title(m_window, plan.title->c_str());
    m_uses_panel_presentation = plan.uses_panel_presentation;
    // A window the user cannot resize keeps its default size whatever it is asked: the declared
    // size is both.
    if (plan.content_size) {
        gtk_window_set_default_size(m_window, int(plan.content_size->first), int(plan.content_size->second));
        gtk_window_resize(m_window, int(plan.content_size->first), int(plan.content_size->second));
    }
    GdkGeometry geometry {};
    int hints = 0;
    if (plan.minimum_size) {
        geometry.min_width = int(plan.minimum_size->first);
        geometry.min_height = int(plan.minimum_size->second);
        hints |= GDK_HINT_MIN_SIZE;
    }
    // An unbounded maximum is the absence of one.
    if (plan.maximum_size) {
        geometry.max_width = int(plan.maximum_size->first);
        geometry.max_height = int(plan.maximum_size->second);
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints || plan.unbounded_maximum)
        gtk_window_set_geometry_hints(m_window, nullptr, &geometry, GdkWindowHints(hints));
    gtk_window_set_resizable(m_window, plan.resizable);
    set_traffic_lights_visible(!plan.traffic_lights_hidden);
    // GTK has no window levels: keeping the window above the others is its floating level, and
    // leaving it out of the pager is the nearest to a transient window.
    gtk_window_set_keep_above(m_window, plan.level == app_ui::ManagedWindowPlan::Level::floating);
    gtk_window_set_skip_pager_hint(m_window, plan.transient);
    m_movable_by_background = plan.movable_by_background;
    if (m_movable_by_background && !m_background_drag_connected) {
        m_background_drag_connected = true;
        // A press that no view inside took reaches the window: its background moves it.
        g_signal_connect(m_window, "button-press-event", G_CALLBACK(+[](GtkWidget* window, GdkEventButton* event, gpointer data) -> gboolean {
            auto* shell = static_cast<GtkNyAppShell*>(data);
            if (!shell->m_movable_by_background || event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY)
                return FALSE;
            gtk_window_begin_move_drag(GTK_WINDOW(window), int(event->button), int(event->x_root), int(event->y_root), event->time);
            return TRUE;
        }), this);
    }
    debug(fmt::format("applyManagedWindowPresentation resizable={} level={} panel={}", plan.resizable,
        plan.level == app_ui::ManagedWindowPlan::Level::floating ? "floating" : "normal", plan.uses_panel_presentation));
}

}
