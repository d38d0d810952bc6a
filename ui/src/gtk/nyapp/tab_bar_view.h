#pragma once

// A mini-app's tab bar on GTK: a row of tab buttons under the page (a column for side
// positions), a more button that opens the overflow tabs in a panel over the page, and the host
// that keeps its state. The bar is one stop of the keyboard's Tab: the selected tab's button takes
// the focus, the arrows along the bar move it between the buttons, and Return or Space switch
// to the one that has it. Main thread only.

#include "gtk/common/core/gobject_ptr.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/nyapp/chrome/tab_bar.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp::gtk {

class GtkTabBarView {
public:
    GtkTabBarView(std::shared_ptr<NyAppCorePort> core, std::string app_id, TabBarHost::Listener listener);
    ~GtkTabBarView();
    GtkTabBarView(GtkTabBarView const&) = delete;
    GtkTabBarView& operator=(GtkTabBarView const&) = delete;

    GtkWidget* widget() const { return m_root.get(); }
    TabBarHost& host() { return *m_host; }
    // Reads the core's record again and redraws.
    void refresh() { m_host->refresh_layout(); }
    // Held back (hidden whatever the record says) while the app has no page behind it.
    void hold_back(bool held)
    {
        m_held_back = held;
        redraw();
    }
    // The page colour the app declares for the appearance it resolves to (0xRRGGBB), asked each
    // time the overflow card opens under a bar of no colour of its own; with none the card is
    // the window's own ground.
    using PageColor = std::function<std::optional<std::uint32_t>()>;
    void set_declared_page_color(PageColor color) { m_page_color = std::move(color); }
    // The overflow panel opens as an overlay of the window, over the page just above the bar:
    // in this layer (the page's, which ends where the bar begins) when one is given, else in
    // the nearest overlay the bar lies in. With neither (a host that packed the bar in a plain
    // box), the window's content goes into an overlay the bar makes round it, once.
    void set_panel_layer(GtkOverlay* layer) { m_layer = layer; }

    // The drawn buttons, for the window's tests and its driver.
    std::vector<GtkWidget*> const& tab_buttons() const { return m_tabs; }
    GtkWidget* more_button() const { return m_more; }
    GtkWidget* overflow_panel() const { return m_panel; }
    std::vector<GtkWidget*> const& overflow_cells() const { return m_cells; }

private:
    class Presenter;
    void redraw();
    GtkWidget* build_tab(TabButtonLook const& tab, double scale);
    GtkWidget* build_more(MoreButtonLook const& more, double scale);
    bool present(OverflowRequest request);
    GtkOverlay* panel_layer();
    // Closes the panel; the keyboard it had goes back to the more button unless `keep_keyboard`
    // is false (the bar itself is going).
    void close_panel(bool keep_keyboard = true);
    // The panel closed on its own (Escape, a click beside it, the bar leaving the screen): closed,
    // and the host told once.
    void dismiss_panel();
    static gboolean on_panel_key(GtkWidget* panel, GdkEventKey* event, gpointer self);
    static gboolean on_panel_button(GtkWidget* panel, GdkEventButton* event, gpointer self);
    static gboolean on_panel_position(GtkOverlay* layer, GtkWidget* child, GdkRectangle* place, gpointer self);
    // The buttons in the bar's order, the more button last.
    std::vector<GtkWidget*> buttons() const;
    // Moves the keyboard's focus and the bar's one Tab stop from a button to another.
    static void move_focus(GtkWidget* from, GtkWidget* to);
    static gboolean on_key_press(GtkWidget* button, GdkEventKey* event, gpointer self);

    // The bar is its widgets': the main thread's. Every change of the bar is a redraw.
    base::ThreadChecker m_thread;
    std::shared_ptr<NyAppCorePort> m_core;
    std::string m_app_id;
    std::shared_ptr<Presenter> m_presenter;
    std::shared_ptr<TabBarHost> m_host;
    ui::gtk::GObjectPtr<GtkWidget> m_root; // an event box that paints the bar's background
    GtkWidget* m_box = nullptr;
    ui::gtk::GObjectPtr<GtkCssProvider> m_root_style;
    std::vector<GtkWidget*> m_tabs;
    GtkWidget* m_more = nullptr;
    ui::gtk::GObjectWatch<GtkOverlay> m_layer;
    // The open panel: an opaque card with no margin round it, in `m_panel_layer`, whose
    // placement handler is `m_position_handler`; it holds the window's grab while it shows.
    GtkWidget* m_panel = nullptr;
    ui::gtk::GObjectWatch<GtkOverlay> m_panel_layer;
    gulong m_position_handler = 0;
    // Where the bar lay in the layer when the panel was last placed.
    GdkRectangle m_placed_under {};
    // The card's colour, when not the window's ground alone.
    std::optional<std::uint32_t> m_plate;
    // A press beside the panel, which closes it as it is let go.
    bool m_pressed_beside = false;
    std::vector<GtkWidget*> m_cells;
    OverflowRequest m_request;
    PageColor m_page_color;
    bool m_held_back = false;
};

}
