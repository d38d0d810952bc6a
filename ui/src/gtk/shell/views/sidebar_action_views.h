#pragma once

// The sidebar's action items on GTK: the header's 24-point icon buttons beside the hide button,
// of which the trailing ones drop out when the sidebar is narrow; the footer's cells flowing in
// rows under a separator (icon-only cells side by side, a value cell ending its row, up to five
// rows before it scrolls) with a tooltip above a cell the pointer rests on for half a second;
// and, in the rail, one column of 32-point buttons for the header's and the footer's items.
// The footer's cells and the rail's buttons are built as they come into view, so that thousands
// of items cost what shows.
// A click names the item's placement and id; the owner runs the item as it is at that moment.
// Main thread only.

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/app_ui/sidebar_action_layout.h>

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::ui::gtk {

// The largest centred square of the image in a rounded square of corner radius 0.22 × size,
// as a new image.
GdkPixbuf* rounded_square_icon(GdkPixbuf* source, int size);

// An action's image at `size` points: its icon file (a tinted mask for a symbol, an SVG or a
// path without extension, in the text colour of `tint_from`; any other image a rounded
// square), else its built-in symbol.
GtkWidget* sidebar_action_image(app_ui::NyAppUIActionItem const& item, int size, GtkWidget* tint_from);

class SidebarActionViews {
public:
    // "header" or "footer", and the item's id.
    using Click = std::function<void(std::string const& placement, std::string const& id)>;
    explicit SidebarActionViews(Click on_click);
    ~SidebarActionViews();
    SidebarActionViews(SidebarActionViews const&) = delete;
    SidebarActionViews& operator=(SidebarActionViews const&) = delete;

    // The row of header buttons, to sit before the hide button, and the footer with the
    // separator, the cells' flow and the rail's column.
    GtkWidget* header() const { return m_header.get(); }
    GtkWidget* footer() const { return m_footer.get(); }

    // Every call rebuilds the header's buttons; the footer's cells are kept for a list that
    // differs at most in generations.
    void set_header_items(std::vector<app_ui::NyAppUIActionItem> items);
    void set_footer_items(std::vector<app_ui::NyAppUIActionItem> items);

    // The sidebar's width as drawn and whether it is its rail: what shows and how the cells
    // flow. The leading clearance keeps the header's buttons off the window's own controls.
    void apply(double sidebar_width, bool rail, double clearance);

private:
    void rebuild_footer();
    void extend_footer();
    void build_cell(std::size_t index);
    void place_cell(std::size_t index);
    void rebuild_rail();
    void extend_rail();
    void layout_flow();
    void show_tooltip(GtkWidget* cell);
    void hide_tooltip();

    struct Cell;
    Click m_on_click;
    GObjectPtr<GtkWidget> m_header;
    GObjectPtr<GtkWidget> m_footer;
    GtkWidget* m_separator;
    GtkWidget* m_flow_scroll;
    GtkWidget* m_flow;
    GObjectPtr<GtkAdjustment> m_flow_adjustment;
    GtkWidget* m_rail_scroll;
    GtkWidget* m_rail;
    GObjectPtr<GtkAdjustment> m_rail_adjustment;
    GObjectWatch<GtkWidget> m_tooltip;
    LaterRun m_tooltip_timer;
    std::vector<app_ui::NyAppUIActionItem> m_header_items;
    std::vector<app_ui::NyAppUIActionItem> m_footer_items;
    // What each footer item asks of the flow, and its frame there at the flow's width; its
    // cell, built once it comes into view, from the first.
    std::vector<app_ui::SidebarFooterCell> m_cell_sizes;
    std::vector<app_ui::SidebarFooterFrame> m_frames;
    std::vector<Cell*> m_cells;
    double m_width = 0;
    double m_clearance = 56;
    bool m_rail_mode = false;
    // How many of the rail's buttons are built, from the first.
    std::size_t m_rail_built = 0;
    double m_flow_width = -1;
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

}
