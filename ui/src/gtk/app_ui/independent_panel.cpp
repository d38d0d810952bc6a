/*
 * Keeps one undecorated GTK window per surface id and loads, places, hides and drops the page in
 * it. A first present builds the window, and each present gives it a new page controller; reshow
 * only brings back a page whose web view still exists. Both hook the application's other windows
 * and place the panel from the last button rectangle stored for its activator. Key presses, clicks
 * and close requests don't hide anything here: they ask the active runtime to dismiss the panels.
 * Except for shown and set_activator_button, the public instance methods assert the thread.
 */
#include "independent_panel.h"

#include "gtk/nyapp/nyapp_gtk.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/nyapp/pages/page_view_controller.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::gtk {

namespace {

constexpr double DEFAULT_WIDTH = 360;
constexpr double DEFAULT_HEIGHT = 420;
constexpr int MIN_WIDTH = 240;
constexpr int MIN_HEIGHT = 180;
// Below the status item, and inside the work area.
constexpr int DROP = 6;
constexpr int MARGIN = 8;

// The signal handlers share this because they are captureless lambdas turned into C callbacks.
// With no active runtime it does nothing.
void dismiss_all()
{
    if (auto runtime = app_ui::NyAppAppUIRuntime::active())
        runtime->dismiss_independent_panels();
}

}

struct IndependentPanels::Panel {
    std::string id;
    GtkWidget* window = nullptr;
    std::shared_ptr<nyapp::gtk::GtkPageContainer> page_area;
    std::shared_ptr<nyapp::PageViewController> controller;
    std::optional<std::string> page_instance_id;
    int width = 0;
    int height = 0;

    // The destructor body runs before the members are released, so the window goes while the
    // controller and page container are still held.
    ~Panel()
    {
        if (window)
            gtk_widget_destroy(window);
    }
};

IndependentPanels& IndependentPanels::shared()
{
    static IndependentPanels panels;
    return panels;
}

IndependentPanels::IndependentPanels() = default;
// Defined here, where Panel is complete: the map's unique_ptr needs the full type to delete it,
// and the header only declares it.
IndependentPanels::~IndependentPanels() = default;

bool IndependentPanels::present(app_ui::NyAppUIConfig::Surface const& surface, std::string const& app_id,
    std::string const& path, std::optional<std::string> const& page_instance_id, std::uint64_t session_id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // Inserts an empty slot for a new id; a known id keeps its window, and the size and resizable
    // settings of its first showing.
    auto& slot = m_panels[surface.id];
    if (!slot) {
        slot = std::make_unique<Panel>();
        auto& panel = *slot;
        panel.id = surface.id;
        auto const size = surface.size ? surface.size->window_size() : std::nullopt;
        // The declared size is rounded to whole units, so 360.5 becomes 361; without one the panel
        // is 360 by 420.
        panel.width = int(std::lround(size ? size->first : DEFAULT_WIDTH));
        panel.height = int(std::lround(size ? size->second : DEFAULT_HEIGHT));
        panel.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // watch_outside_clicks recognises panels by this name prefix, so the two strings must
        // change together.
        gtk_widget_set_name(panel.window, ("velmora-independent-panel:" + surface.id).c_str());
        gtk_window_set_decorated(GTK_WINDOW(panel.window), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(panel.window), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(panel.window), TRUE);
        gtk_window_set_keep_above(GTK_WINDOW(panel.window), TRUE);
        gtk_window_set_type_hint(GTK_WINDOW(panel.window), GDK_WINDOW_TYPE_HINT_DROPDOWN_MENU);
        gtk_window_set_default_size(GTK_WINDOW(panel.window), panel.width, panel.height);
        // A resizable panel keeps a usable minimum; a fixed one keeps its size.
        bool const resizable = surface.resizable.value_or(true);
        gtk_window_set_resizable(GTK_WINDOW(panel.window), resizable);
        GdkGeometry limits {};
        // A fixed panel's minimum is its own size, while a resizable one may shrink to 240 by 180.
        limits.min_width = resizable ? MIN_WIDTH : panel.width;
        limits.min_height = resizable ? MIN_HEIGHT : panel.height;
        gtk_window_set_geometry_hints(GTK_WINDOW(panel.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
        panel.page_area = std::make_shared<nyapp::gtk::GtkPageContainer>();
        gtk_container_add(GTK_CONTAINER(panel.window), panel.page_area->widget());
        // Shown now because later only the window gets gtk_widget_show, which doesn't show its
        // children.
        gtk_widget_show_all(panel.page_area->widget());
        // Escape dismisses the panels; the panel closes only through the runtime.
        g_signal_connect(panel.window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
            if (event->keyval != GDK_KEY_Escape)
                return FALSE;
            dismiss_all();
            return TRUE;
        }), nullptr);
        g_signal_connect(panel.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
            dismiss_all();
            // TRUE stops GTK's default answer to a close request, which destroys the window and
            // would leave panel.window dangling.
            return TRUE;
        }), nullptr);
    }
    watch_outside_clicks();
    auto& panel = *slot;
    auto services = nyapp::page_services();
    // On a first call the panel stays in the map, hidden and without a page instance, so reshow
    // refuses it and a later present reuses it.
    if (!services.core)
        return false;
    panel.controller = nyapp::PageViewController::create(services, app_id, path, page_instance_id, session_id);
    // The container's handler holds the controller weakly, since the controller is itself handed
    // the container in load; a strong capture could keep both alive.
    std::weak_ptr<nyapp::PageViewController> controller = panel.controller;
    panel.page_area->set_size_handler([controller](int width, int height) {
        if (auto live = controller.lock())
            live->viewport_changed(width, height);
    });
    panel.controller->load(panel.page_area);
    panel.page_instance_id = page_instance_id;
    // As in reshow: a panel shown before is placed again once it shows.
    place(panel);
    gtk_widget_show(panel.window);
    place(panel);
    gtk_window_present(GTK_WINDOW(panel.window));
    return true;
}

bool IndependentPanels::reshow(app_ui::NyAppUIConfig::Surface const& surface)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_panels.find(surface.id);
    // A panel presented without a page instance id can't be looked up again, so it needs a new
    // present.
    if (found == m_panels.end() || !found->second->page_instance_id)
        return false;
    auto& panel = *found->second;
    auto services = nyapp::page_services();
    if (!services.web_views || !services.web_views->find_web_view(*panel.page_instance_id))
        return false;
    (void)bridge::notify_page_instance_visible(*panel.page_instance_id);
    watch_outside_clicks();
    // Placed before it shows and again once it is shown: without a window manager the toolkit
    // shows a window it placed before where it was, whatever move came while it was hidden.
    place(panel);
    gtk_widget_show(panel.window);
    place(panel);
    gtk_window_present(GTK_WINDOW(panel.window));
    return true;
}

void IndependentPanels::hide(std::string const& id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_panels.find(id);
    // An already hidden panel returns here, so its page isn't reported hidden twice.
    if (found == m_panels.end() || !gtk_widget_get_visible(found->second->window))
        return;
    gtk_widget_hide(found->second->window);
    if (auto const& page = found->second->page_instance_id)
        (void)bridge::notify_page_instance_hidden(*page, "hidden");
}

void IndependentPanels::discard(std::string const& id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // Erasing runs the Panel destructor, which destroys the window; an unknown id is ignored. No
    // hidden notice is sent from here.
    m_panels.erase(id);
}

bool IndependentPanels::shown(std::string const& id) const
{
    auto found = m_panels.find(id);
    return found != m_panels.end() && gtk_widget_get_visible(found->second->window);
}

void IndependentPanels::set_activator_button(std::string const& activator_id, app_ui::ScreenRect const& button)
{
    m_activator_buttons[activator_id] = button;
}

void IndependentPanels::place(Panel& panel)
{
    auto* display = gdk_display_get_default();
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    auto const activator = runtime ? runtime->independent_panel_source_activator(panel.id) : std::nullopt;
    // With no runtime, no activator or no stored button the iterator is end(), and the corner
    // placement below applies.
    if (auto button = activator ? m_activator_buttons.find(*activator) : m_activator_buttons.end();
        button != m_activator_buttons.end()) {
        auto const& at = button->second;
        // The visible area of the screen the button is on.
        std::optional<app_ui::ScreenRect> visible;
        // The button's centre picks the monitor: a button at x 1900, 40 wide, is looked up at
        // 1920, which belongs to a second screen starting there.
        if (auto* screen = display ? gdk_display_get_monitor_at_point(display, int(at.x + at.width / 2), int(at.y + at.height / 2)) : nullptr) {
            GdkRectangle area;
            gdk_monitor_get_workarea(screen, &area);
            visible = app_ui::ScreenRect { double(area.x), double(area.y), double(area.width), double(area.height) };
        }
        auto const frame = app_ui::position_below_button(at, { double(panel.width), double(panel.height) }, visible);
        gtk_window_resize(GTK_WINDOW(panel.window), int(frame.width), int(frame.height));
        gtk_window_move(GTK_WINDOW(panel.window), int(frame.x), int(frame.y));
        return;
    }
    auto* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display may name no primary monitor; the first one then stands in.
    if (!monitor && display)
        monitor = gdk_display_get_monitor(display, 0);
    int width = panel.width;
    int height = panel.height;
    // Without a monitor there is no work area to measure, so only the size is set.
    if (!monitor) {
        gtk_window_resize(GTK_WINDOW(panel.window), width, height);
        return;
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // Never larger than the work area less its margins.
    width = std::min(width, std::max(1, area.width - 2 * MARGIN));
    // The inner max keeps the size positive: a work area 10 high gives 10 - 16 = -6, raised to 1.
    height = std::min(height, std::max(1, area.height - 2 * MARGIN));
    gtk_window_resize(GTK_WINDOW(panel.window), width, height);
    // On a 1920 wide area at 0, a 360 wide panel lands at 1920 - 360 - 8 = 1552. The max keeps the
    // left margin when the area is very narrow.
    int const x = std::max(area.x + MARGIN, area.x + area.width - width - MARGIN);
    int const y = area.y + DROP;
    gtk_window_move(GTK_WINDOW(panel.window), x, y);
}

void IndependentPanels::watch_outside_clicks()
{
    // A press on any other window of the application, seen before its own widgets take it,
    // dismisses the panels; the press goes on to its widget.
    GList* windows = gtk_window_list_toplevels();
    // Runs at every showing so that windows opened since the last one are hooked too.
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WIDGET(item->data);
        std::string const name = gtk_widget_get_name(window);
        // The data key marks windows already hooked; without that check each showing would add
        // another gesture and key handler.
        if (name.starts_with("velmora-independent-panel:") || g_object_get_data(G_OBJECT(window), "velmora-panel-dismisser"))
            continue;
        // Skips popup windows such as menus and tooltips.
        if (gtk_window_get_window_type(GTK_WINDOW(window)) != GTK_WINDOW_TOPLEVEL)
            continue;
        auto* press = gtk_gesture_multi_press_new(window);
        // Button 0 means any mouse button.
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
        g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer) {
            dismiss_all();
        }), nullptr);
        // The gesture lives as long as its window: the window's data holds it and its destroy
        // notify releases it.
        g_object_set_data_full(G_OBJECT(window), "velmora-panel-dismisser", press, g_object_unref);
        // Escape in any window of the application dismisses the panels while one is shown, and
        // goes no further then.
        g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
            auto runtime = app_ui::NyAppAppUIRuntime::active();
            // With no panel visible, Escape passes on to the window's own widgets.
            if (event->keyval != GDK_KEY_Escape || !runtime || runtime->visible_independent_panel_ids().empty())
                return FALSE;
            runtime->dismiss_independent_panels();
            return TRUE;
        }), nullptr);
    }
    // Frees only the list; the windows in it aren't owned here.
    g_list_free(windows);
}

}
