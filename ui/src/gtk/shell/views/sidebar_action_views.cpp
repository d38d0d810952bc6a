/*
 * Builds the sidebar's action buttons in three arrangements: a header row, a footer flow of cells,
 * and a rail column that holds both lists. New items are stored, the parts they feed are rebuilt,
 * and apply() then decides from the width and the rail mode what shows. Footer cells and rail
 * buttons are built lazily in item order as their scroll positions move, so the number already
 * built is also the index of the next one. Icons start as a theme symbol and are replaced when
 * their picture arrives. Clicks from all three arrangements reach one callback with a placement
 * and the item's id.
 */
#include "sidebar_action_views.h"

#include "shell_widgets.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/ui/app_ui/sidebar_action_layout.h>
#include <velmora/ui/gtk/common/icons.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace velmora::ui::gtk {

namespace {

// How long the pointer rests on a cell before its tooltip shows.
constexpr auto TOOLTIP_WAIT = std::chrono::milliseconds(500);

// The desktop icon theme's names for the built-in symbols the core and the runtime name.
char const* theme_icon_for(std::string const& built_in)
{
    // Two names may share one icon: both "globe" and "safari" give "web-browser-symbolic".
    static std::map<std::string, char const*> const names {
        { "gearshape", "emblem-system-symbolic" },
        { "terminal", "utilities-terminal-symbolic" },
        { "globe", "web-browser-symbolic" },
        { "safari", "web-browser-symbolic" },
        { "square.grid.2x2", "view-app-grid-symbolic" },
        { "house", "go-home-symbolic" },
    };
    auto found = names.find(built_in);
    if (found != names.end())
        return found->second;
    // A name outside the table may itself be an icon of the theme. The pointer returned then
    // belongs to `built_in`, so it lasts no longer than the caller's string.
    auto* theme = gtk_icon_theme_get_default();
    return theme && gtk_icon_theme_has_icon(theme, built_in.c_str()) ? built_in.c_str() : "view-app-grid-symbolic";
}

// The cell, button or label the icon sits in lends its text colour to a tinted mask.
GdkRGBA text_colour_of(GtkWidget* widget)
{
    // This grey stands when there is no widget to ask.
    GdkRGBA colour { 0.4, 0.4, 0.4, 1 };
    if (widget)
        gtk_style_context_get_color(gtk_widget_get_style_context(widget), gtk_widget_get_state_flags(widget), &colour);
    return colour;
}

void destroy_children(GtkWidget* container)
{
    // The list is a copy, so destroying the children does not disturb the walk; freeing it
    // afterwards frees the list's nodes, not the widgets.
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
}

GtkCssProvider* action_style()
{
    // Built on the first call and shared by every later one, so several views do not stack the
    // same rules on the screen. The default screen must exist by then, which means GTK is
    // initialised before the first view is made.
    static GtkCssProvider* provider = [] {
        auto* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css,
            ".velmora-sidebar-header-action { border-radius: 6px; min-width: 24px; min-height: 24px; padding: 0;"
            " background: transparent; border: none; box-shadow: none; }"
            ".velmora-sidebar-header-action:hover { background-color: alpha(@theme_fg_color, 0.06); }"
            ".velmora-sidebar-header-action:active { background-color: alpha(@theme_fg_color, 0.10); }"
            ".velmora-sidebar-footer-cell { border-radius: 6px; padding: 0; background: transparent; border: none;"
            " box-shadow: none; min-height: 34px; min-width: 1px; }"
            ".velmora-sidebar-footer-cell:hover { background-color: alpha(@theme_fg_color, 0.06); }"
            ".velmora-sidebar-footer-cell.velmora-active { background-color: alpha(@theme_selected_bg_color, 0.18); }"
            ".velmora-sidebar-footer-cell:active { background-color: alpha(@theme_fg_color, 0.10); }"
            ".velmora-sidebar-footer-cell.velmora-disabled, .velmora-sidebar-footer-cell.velmora-disabled:hover,"
            " .velmora-sidebar-footer-cell.velmora-disabled:active { background: transparent; }"
            ".velmora-sidebar-footer-cell.velmora-disabled .velmora-sidebar-footer-value { color: alpha(@theme_fg_color, 0.6);"
            " font-weight: normal; }"
            ".velmora-sidebar-footer-value { font-size: 15px; color: alpha(@theme_fg_color, 0.6); }"
            ".velmora-sidebar-footer-cell.velmora-active .velmora-sidebar-footer-value { font-weight: 500;"
            " color: @theme_selected_bg_color; }"
            ".velmora-sidebar-footer-accent { background-color: @theme_selected_bg_color; border-radius: 1px; }"
            ".velmora-sidebar-footer-separator { background-color: alpha(@theme_fg_color, 0.12); min-height: 1px; }"
            ".velmora-sidebar-rail-action { border-radius: 8px; padding: 0; min-width: 32px; min-height: 32px;"
            " background: transparent; border: none; box-shadow: none; }"
            ".velmora-sidebar-rail-action.velmora-active { background-color: alpha(@theme_selected_bg_color, 0.18); }"
            ".velmora-sidebar-footer-tooltip { background-color: rgba(0, 0, 0, 0.82); color: #FFFFFF; border-radius: 5px;"
            " padding: 3px 7px; font-size: 11px; }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return css;
    }();
    return provider;
}

void add_class(GtkWidget* widget, char const* name) { gtk_style_context_add_class(gtk_widget_get_style_context(widget), name); }

}

// The largest centred square of the image in a rounded square of corner radius 0.22 × size.
GdkPixbuf* rounded_square_icon(GdkPixbuf* source, int size)
{
    // The caller owns one reference to the result in either case: a new picture, or the source
    // itself with a reference added when a size is zero or less.
    int const w = gdk_pixbuf_get_width(source), h = gdk_pixbuf_get_height(source);
    if (w <= 0 || h <= 0 || size <= 0)
        return GDK_PIXBUF(g_object_ref(source));
    int const side = std::min(w, h);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double const r = 0.22 * size;
    // The four arcs run clockwise from the top right corner, and cairo joins the end of one to the
    // start of the next with a straight edge. The angles grow downwards, as y does.
    cairo_new_sub_path(cr);
    cairo_arc(cr, size - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, size - r, size - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, size - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    // Clipped before the scaling below, so the corner radius is in output pixels: 0.22 × 20 = 4.4
    // for a size of 20, whatever the source measures.
    cairo_clip(cr);
    // A 300 × 200 source at size 18 has side 200 and scale 0.09. It is drawn from x = -50, which
    // cuts 50 source pixels off the left and right, and y = 0.
    double const scale = double(size) / side;
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, source, -(w - side) / 2.0, -(h - side) / 2.0);
    // The filter belongs to the source pattern, so it can be set only once the source is.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_destroy(cr);
    GdkPixbuf* rounded = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return rounded;
}

// Returns at once with a symbol in place; a picture file, if the item names one, replaces it
// later. `tint_from` lends its text colour to a mask and may be null, in which case the image's
// own colour serves.
GtkWidget* sidebar_action_image(app_ui::NyAppUIActionItem const& item, int size, GtkWidget* tint_from)
{
    // Whether the image is a tinted mask follows from the item's path alone, also when its
    // file fails and the built-in symbol stands in.
    auto const path = item.icon_url ? item.icon_url->string() : std::string();
    bool const mask = app_ui::sidebar_action_icon_is_template(path);
    // The built-in symbol until the item's own icon is decoded, off the main thread (a mini-app
    // names the file: a picture that draws for seconds or a FIFO holds no window), and where the
    // file holds no picture.
    GtkWidget* image = gtk_image_new_from_icon_name(
        item.built_in_icon ? theme_icon_for(*item.built_in_icon) : "view-app-grid-symbolic", GTK_ICON_SIZE_MENU);
    gtk_image_set_pixel_size(GTK_IMAGE(image), size);
    if (path.empty())
        return image;
    // Asks with twice the shown size, 36 for an icon of 18, and the callback brings the picture
    // down to `size`. The tint widget is held weakly, since it may be destroyed before the picture
    // arrives.
    web_picture_file_later(*item.icon_url, 2 * size, image,
        [mask, size, tint_from = GObjectWeak<GtkWidget>(tint_from)](GtkWidget* image, GObjectPtr<GdkPixbuf> loaded) {
            // No picture: the symbol set above stays.
            if (!loaded)
                return;
            GObjectPtr<GdkPixbuf> shown;
            if (mask) {
                shown = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(loaded.get(), size, size, GDK_INTERP_BILINEAR));
                // The colour is read when the picture arrives, not when it was asked for, so it
                // follows the state the widget has by then.
                auto const held = tint_from.lock();
                auto const colour = text_colour_of(held ? held.get() : image);
                // Where tinting gives nothing, the scaled mask is shown as it is.
                if (auto tinted = GObjectPtr<GdkPixbuf>::adopt(icons::tinted(shown.get(), colour.red, colour.green, colour.blue)))
                    shown = std::move(tinted);
            } else {
                shown = GObjectPtr<GdkPixbuf>::adopt(rounded_square_icon(loaded.get(), size));
            }
            if (shown)
                gtk_image_set_from_pixbuf(GTK_IMAGE(image), shown.get());
        },
        PictureAsker::host());
    return image;
}

// What the signal handlers of one footer button work with. They hold a raw pointer to it, so a
// button has to be destroyed before its cell is deleted. `hovered` is true from the first pointer
// event on the button until the pointer leaves.
struct SidebarActionViews::Cell {
    SidebarActionViews* owner;
    GtkWidget* button;
    std::string tooltip;
    bool hovered = false;
};

SidebarActionViews::SidebarActionViews(Click on_click)
    : m_on_click(std::move(on_click))
{
    (void)action_style();
    // The view holds its own reference to the header and to the footer, so both outlast a removal
    // from their parent and the destructor can still reach them.
    m_header = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2));
    gtk_widget_set_name(m_header.get(), "velmora-sidebar-header-actions");
    gtk_widget_set_valign(m_header.get(), GTK_ALIGN_CENTER);
    // Visibility is apply()'s to decide; without this a gtk_widget_show_all() on the window would
    // bring back what it has hidden.
    gtk_widget_set_no_show_all(m_header.get(), TRUE);

    m_footer = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_widget_set_name(m_footer.get(), "velmora-sidebar-footer-actions");
    gtk_widget_set_no_show_all(m_footer.get(), TRUE);
    m_separator = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(m_separator, "velmora-sidebar-footer-separator");
    add_class(m_separator, "velmora-sidebar-footer-separator");
    gtk_widget_set_size_request(m_separator, -1, 1);
    gtk_widget_set_margin_start(m_separator, 6);
    gtk_widget_set_margin_end(m_separator, 6);
    gtk_box_pack_start(GTK_BOX(m_footer.get()), m_separator, FALSE, FALSE, 0);
    // The cells 8 points in from either side, 7 below the footer's top and 6 above its bottom.
    m_flow_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(m_flow_scroll, "velmora-sidebar-footer-scroll");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_flow_scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(m_flow_scroll), TRUE);
    gtk_widget_set_margin_start(m_flow_scroll, 8);
    gtk_widget_set_margin_end(m_flow_scroll, 8);
    // The separator's 1 and this 6 make the 7 above the cells. With the 6 below they are the 13
    // that layout_flow() takes off the footer's height.
    gtk_widget_set_margin_top(m_flow_scroll, 6);
    gtk_widget_set_margin_bottom(m_flow_scroll, 6);
    m_flow = gtk_fixed_new();
    gtk_widget_set_name(m_flow, "velmora-sidebar-footer-flow");
    gtk_container_add(GTK_CONTAINER(m_flow_scroll), m_flow);
    // Scrolled, the flow builds the cells that come into view.
    m_flow_adjustment = GObjectPtr<GtkAdjustment>::ref(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_flow_scroll)));
    g_signal_connect(m_flow_adjustment.get(), "value-changed",
        G_CALLBACK(+[](GtkAdjustment*, gpointer data) { static_cast<SidebarActionViews*>(data)->extend_footer(); }), this);
    gtk_box_pack_start(GTK_BOX(m_footer.get()), m_flow_scroll, FALSE, FALSE, 0);
    // The rail's column of the header's and the footer's items.
    m_rail_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(m_rail_scroll, "velmora-sidebar-rail-actions-scroll");
    // EXTERNAL draws no scrollbar, yet the column can still be scrolled.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_rail_scroll), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    // The separator is hidden in the rail, so the margin makes up the whole 7 here; 7 + 6 is the
    // 13 that rebuild_rail() subtracts.
    gtk_widget_set_margin_top(m_rail_scroll, 7);
    gtk_widget_set_margin_bottom(m_rail_scroll, 6);
    m_rail = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_name(m_rail, "velmora-sidebar-rail-actions");
    gtk_widget_set_halign(m_rail, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(m_rail_scroll), m_rail);
    // Scrolled near the end of what is built, the column grows by the next stretch.
    m_rail_adjustment = GObjectPtr<GtkAdjustment>::ref(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(m_rail_scroll)));
    g_signal_connect(m_rail_adjustment.get(), "value-changed",
        G_CALLBACK(+[](GtkAdjustment* adjustment, gpointer data) {
            auto& self = *static_cast<SidebarActionViews*>(data);
            // What lies below the visible part, in pixels. A button of 32 and a gap of 6 take 38,
            // so the column grows when fewer than four buttons are left. With 24 built the content
            // is 906 high: scrolled to 600 with a page of 184, 122 are left, less than 152, and
            // the next stretch is built.
            double const left = gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_value(adjustment)
                - gtk_adjustment_get_page_size(adjustment);
            if (left < 4 * 38)
                self.extend_rail();
        }),
        this);
    gtk_box_pack_start(GTK_BOX(m_footer.get()), m_rail_scroll, FALSE, FALSE, 0);
    for (auto* part : { m_separator, m_flow_scroll, m_rail_scroll })
        gtk_widget_set_no_show_all(part, TRUE);
    // The scrolled windows around these two are now skipped by gtk_widget_show_all(), so it would
    // not reach them and they are shown here.
    gtk_widget_show(m_flow);
    gtk_widget_show(m_rail);
}

SidebarActionViews::~SidebarActionViews()
{
    // Cancels the waiting timer as well, whose callback holds a raw pointer to this object.
    hide_tooltip();
    // The tooltip is a window of its own, not a child of the footer, so destroying the footer
    // would leave it behind.
    if (m_tooltip)
        gtk_widget_destroy(m_tooltip);
    // The view's references may not be the last ones, and tearing down the scrolled windows can
    // still move an adjustment. Its handler would then build cells in a view that is going away.
    for (auto* adjustment : { m_rail_adjustment.get(), m_flow_adjustment.get() })
        g_signal_handlers_disconnect_by_data(adjustment, this);
    // The buttons' handlers hold this object and their cells: they go with the buttons, which
    // leave the window now (destroying a widget the window already destroyed does nothing).
    gtk_widget_destroy(m_header.get());
    gtk_widget_destroy(m_footer.get());
    for (auto* cell : m_cells)
        delete cell;
}

void SidebarActionViews::set_header_items(std::vector<app_ui::NyAppUIActionItem> items)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_header_items = std::move(items);
    destroy_children(m_header.get());
    for (auto const& item : m_header_items) {
        GtkWidget* button = gtk_button_new();
        gtk_widget_set_name(button, ("velmora-sidebar-action-" + item.id).c_str());
        add_class(button, "velmora-sidebar-header-action");
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_size_request(button, 24, 24);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        // The label is the tooltip; a value or an on state is not shown in the header.
        gtk_widget_set_tooltip_text(button, item.label.c_str());
        // Tinted from the header box, so a mask takes the same colour in each button whatever that
        // button's own state.
        gtk_button_set_image(GTK_BUTTON(button), sidebar_action_image(item, 16, m_header.get()));
        gtk_widget_set_sensitive(button, !item.disabled);
        // The button carries its own copy of the id, so a click does not depend on a position in
        // m_header_items.
        g_object_set_data_full(G_OBJECT(button), "velmora-action-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
            auto& self = *static_cast<SidebarActionViews*>(data);
            if (self.m_on_click)
                self.m_on_click("header", static_cast<char const*>(g_object_get_data(G_OBJECT(button), "velmora-action-id")));
        }), this);
        gtk_widget_show_all(button);
        gtk_box_pack_start(GTK_BOX(m_header.get()), button, FALSE, FALSE, 0);
    }
    // The rail lists the header's items ahead of the footer's, so a change to either list rebuilds
    // it.
    rebuild_rail();
    // The new buttons were all shown above; this hides those beyond the width, using the values of
    // the last apply().
    apply(m_width, m_rail_mode, m_clearance);
}

void SidebarActionViews::set_footer_items(std::vector<app_ui::NyAppUIActionItem> items)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // An equal list leaves the built cells, the scroll position and a showing tooltip alone.
    if (app_ui::same_sidebar_action_items(items, m_footer_items)) {
        m_footer_items = std::move(items);
        return;
    }
    m_footer_items = std::move(items);
    // Goes before apply(): it drops the old frames and widths, and apply() lays the flow out from
    // the new ones. In rail mode that layout waits until the rail is left.
    rebuild_footer();
    rebuild_rail();
    apply(m_width, m_rail_mode, m_clearance);
}

namespace {

// The widths value cells ask for, measured as their labels draw: each value in the value text's
// style, bounded by the sample's. One probe serves every value of a rebuild.
class ValueCellMeasure {
public:
    // The probe is not put in any window. It exists for its style class, which gives the layout
    // the font that a cell's value label draws with.
    ValueCellMeasure()
        : m_probe(GObjectPtr<GtkWidget>::sink(gtk_label_new(nullptr)))
    {
        add_class(m_probe.get(), "velmora-sidebar-footer-value");
        m_layout = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(m_probe.get(), "一一…"));
        pango_layout_get_pixel_size(m_layout.get(), &m_sample_width, nullptr);
    }
    ~ValueCellMeasure() { gtk_widget_destroy(m_probe.get()); }
    ValueCellMeasure(ValueCellMeasure const&) = delete;
    ValueCellMeasure& operator=(ValueCellMeasure const&) = delete;

    double width(std::string const& value)
    {
        // The layout's text is overwritten on each call, so no call may overlap another;
        // m_sample_width was taken before the first and stays as it is.
        VELMORA_ASSERT_ON_THREAD(m_thread);
        int text_width = 0;
        pango_layout_set_text(m_layout.get(), value.c_str(), -1);
        pango_layout_get_pixel_size(m_layout.get(), &text_width, nullptr);
        return app_ui::sidebar_footer_value_cell_width(text_width, m_sample_width);
    }

private:
    GObjectPtr<GtkWidget> m_probe;
    GObjectPtr<PangoLayout> m_layout;
    int m_sample_width = 0;
    base::ThreadChecker m_thread;
};

}

void SidebarActionViews::rebuild_footer()
{
    hide_tooltip();
    // The buttons go first, since their handlers point at the cells deleted next.
    destroy_children(m_flow);
    for (auto* cell : m_cells)
        delete cell;
    m_cells.clear();
    m_frames.clear();
    // A laid-out width is at least 1, so -1 differs from it by 2 or more and layout_flow() cannot
    // take its early return.
    m_flow_width = -1;
    // The flow's rows come from what each item asks for; its cells are built as they come into
    // view (see extend_footer).
    m_cell_sizes.clear();
    m_cell_sizes.reserve(m_footer_items.size());
    // Made at the first item that has a value, so a footer of icons alone creates no probe.
    std::optional<ValueCellMeasure> measure;
    for (auto const& item : m_footer_items) {
        // An item without a value takes a cell of fixed width. One entry is pushed for each item,
        // which keeps m_cell_sizes in step with m_footer_items by index.
        if (!item.value) {
            m_cell_sizes.push_back({ false, app_ui::SIDEBAR_FOOTER_CELL });
            continue;
        }
        if (!measure)
            measure.emplace();
        m_cell_sizes.push_back({ true, measure->width(*item.value) });
    }
}

// Builds the next cells in item order until one starts too far below the view. It needs the frames
// of layout_flow(); while they are cleared it does nothing.
void SidebarActionViews::extend_footer()
{
    // The flow shows five rows and scrolls through the rest: thousands of cells built at once
    // would hold the window for many seconds, so the cells are built as far as the flow has
    // been scrolled and a few rows beyond.
    constexpr double ROWS_AHEAD = 4 * (app_ui::SIDEBAR_FOOTER_CELL + 4);
    // The page size may still be 0 before the first allocation; five rows are then taken as
    // visible, so that the first layout already builds something to show.
    double const shown_to = gtk_adjustment_get_value(m_flow_adjustment.get())
        + std::max(gtk_adjustment_get_page_size(m_flow_adjustment.get()), app_ui::sidebar_footer_flow_height(5));
    // Each build_cell() adds one to m_cells, which moves the loop on. Stopping at the first frame
    // beyond the limit relies on the frames running from top to bottom.
    while (m_cells.size() < m_frames.size() && m_frames[m_cells.size()].y < shown_to + ROWS_AHEAD)
        build_cell(m_cells.size());
}

// Moves a cell that is already built to its current frame. The position and the width are rounded
// to whole pixels, 10.5 to 11, as build_cell() does for a new one.
void SidebarActionViews::place_cell(std::size_t index)
{
    auto const& frame = m_frames[index];
    gtk_fixed_move(GTK_FIXED(m_flow), m_cells[index]->button, int(std::lround(frame.x)), int(std::lround(frame.y)));
    gtk_widget_set_size_request(m_cells[index]->button, int(std::lround(frame.width)), int(frame.height));
}

// `index` must equal m_cells.size(), as the cell is appended at the end, and its frame must exist.
// m_cells, m_frames and m_footer_items share this index.
void SidebarActionViews::build_cell(std::size_t index)
{
    auto const& item = m_footer_items[index];
    // Disabled wins over active: such a cell gets neither the accent bar nor the active class.
    bool const active = item.active && !item.disabled;
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, ("velmora-sidebar-action-" + item.id).c_str());
    add_class(button, "velmora-sidebar-footer-cell");
    if (active)
        add_class(button, "velmora-active");
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    // A disabled cell stays under the pointer, so that it still shows its tooltip; it takes no
    // wash and its clicks go nowhere.
    if (item.disabled)
        add_class(button, "velmora-disabled");
    // The label is not drawn in the cell, so assistive tools learn it here. The value is added as
    // a description unless it would just repeat the label.
    if (auto* accessible = gtk_widget_get_accessible(button)) {
        atk_object_set_name(accessible, item.label.c_str());
        if (item.value && *item.value != item.label)
            atk_object_set_description(accessible, item.value->c_str());
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* accent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    add_class(accent, "velmora-sidebar-footer-accent");
    gtk_widget_set_size_request(accent, 2, 18);
    gtk_widget_set_valign(accent, GTK_ALIGN_CENTER);
    // Margin 2 and bar 2 take 4, so an active cell's icon needs 4 more to start at 8. A hidden bar
    // takes no room, and the icon's margin is then the whole 8.
    gtk_widget_set_margin_start(accent, 2);
    // Keeps the gtk_widget_show_all() further down from revealing the bar on an inactive cell.
    gtk_widget_set_no_show_all(accent, TRUE);
    gtk_widget_set_visible(accent, active);
    gtk_box_pack_start(GTK_BOX(row), accent, FALSE, FALSE, 0);
    GtkWidget* image = sidebar_action_image(item, 18, button);
    gtk_widget_set_size_request(image, 18, 18);
    gtk_widget_set_opacity(image, item.disabled ? 0.42 : active ? 1.0 : 0.82);
    if (item.value) {
        // The icon 8 in from the leading edge (past the accent bar's room), the value 8
        // after it; only the value is text, the label is the tooltip's.
        gtk_widget_set_margin_start(image, active ? 4 : 8);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
        GtkWidget* text = gtk_label_new(item.value->c_str());
        gtk_widget_set_name(text, "velmora-sidebar-footer-value");
        add_class(text, "velmora-sidebar-footer-value");
        gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_widget_set_margin_start(text, 8);
        gtk_widget_set_margin_end(text, 8);
        gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
    } else {
        gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
        // A centre widget is centred on the whole row, so the accent bar at the start does not
        // push the icon aside.
        gtk_box_set_center_widget(GTK_BOX(row), image);
    }
    gtk_container_add(GTK_CONTAINER(button), row);
    g_object_set_data_full(G_OBJECT(button), "velmora-action-id", g_strdup(item.id.c_str()), g_free);
    auto* cell = new Cell { this, button, app_ui::sidebar_action_tooltip(item.label, item.value) };
    m_cells.push_back(cell);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
        auto& self = *static_cast<Cell*>(data)->owner;
        // The button is left sensitive, so GTK emits "clicked" for a disabled cell too; the class
        // is what stops it here.
        if (gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(button)), "velmora-disabled"))
            return;
        if (self.m_on_click)
            self.m_on_click("footer", static_cast<char const*>(g_object_get_data(G_OBJECT(button), "velmora-action-id")));
    }), cell);
    // The pointer resting on a cell shows its tooltip half a second later; leaving or
    // pressing takes it away at once. A disabled cell shows it too.
    auto entered = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto& cell = *static_cast<Cell*>(data);
        // One wait for each visit: further motion does not restart it. After a press has hidden
        // the tooltip, it stays away until the pointer leaves and comes back.
        if (cell.hovered)
            return FALSE;
        cell.hovered = true;
        // Ends the wait or the tooltip of another cell first, so that one timer at most is pending
        // for the whole footer.
        cell.owner->hide_tooltip();
        // The wait forgets a cell destroyed meanwhile.
        cell.owner->m_tooltip_timer = run_after(TOOLTIP_WAIT, [owner = cell.owner, button = GObjectWeak<GtkWidget>(cell.button)] {
            if (auto shown = button.lock())
                owner->show_tooltip(shown.get());
        });
        // FALSE passes the event on, so the button still does its own hover handling.
        return FALSE;
    };
    // Entering and moving share one handler; whichever comes first starts the wait.
    g_signal_connect(button, "enter-notify-event", G_CALLBACK(entered), cell);
    g_signal_connect(button, "motion-notify-event", G_CALLBACK(entered), cell);
    auto left = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto& cell = *static_cast<Cell*>(data);
        cell.hovered = false;
        cell.owner->hide_tooltip();
        return FALSE;
    };
    g_signal_connect(button, "leave-notify-event", G_CALLBACK(left), cell);
    g_signal_connect(button, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        static_cast<Cell*>(data)->owner->hide_tooltip();
        return FALSE;
    }), cell);
    gtk_widget_show_all(button);
    auto const& frame = m_frames[index];
    gtk_fixed_put(GTK_FIXED(m_flow), button, int(std::lround(frame.x)), int(std::lround(frame.y)));
    gtk_widget_set_size_request(button, int(std::lround(frame.width)), int(frame.height));
}

// Empties the column and sets its height from the number of items, not from the buttons built, so
// the height is right before any exist. Outside rail mode the building is left to apply().
void SidebarActionViews::rebuild_rail()
{
    destroy_children(m_rail);
    m_rail_built = 0;
    auto const count = m_header_items.size() + m_footer_items.size();
    gtk_widget_set_size_request(m_rail_scroll, -1, int(std::max(0.0, app_ui::sidebar_rail_footer_height(count) - 13)));
    if (m_rail_mode)
        extend_rail();
}

// With 30 items the first call builds 0 to 23, the second 24 to 29, and a third finds nothing to
// do.
void SidebarActionViews::extend_rail()
{
    // The column shows five buttons and scrolls through the rest: it is built a stretch at a
    // time, as far as it has been scrolled and a stretch beyond, since thousands of buttons
    // built at once would hold the window for many seconds when the rail first shows.
    constexpr std::size_t STRETCH = 24;
    auto const count = m_header_items.size() + m_footer_items.size();
    auto const until = std::min(count, m_rail_built + STRETCH);
    for (; m_rail_built < until; ++m_rail_built) {
        // The header's items come first. With three of them, position 5 in the rail is the
        // footer's item 2.
        bool const header = m_rail_built < m_header_items.size();
        auto const& item = header ? m_header_items[m_rail_built] : m_footer_items[m_rail_built - m_header_items.size()];
        char const* placement = header ? "header" : "footer";
        GtkWidget* button = gtk_button_new();
        auto const name = fmt::format("velmora-sidebar-rail-{}-action-{}", placement, item.id);
        gtk_widget_set_name(button, name.c_str());
        add_class(button, "velmora-sidebar-rail-action");
        // An on, usable footer action is marked in the rail; the header's never are.
        if (!header && item.active && !item.disabled)
            add_class(button, "velmora-active");
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_size_request(button, 32, 32);
        shell_widgets::set_sidebar_tooltip(button, app_ui::sidebar_action_tooltip(item.label, item.value));
        gtk_button_set_image(GTK_BUTTON(button), sidebar_action_image(item, 20, m_rail));
        // Unlike a disabled footer cell, a disabled rail button is insensitive, so GTK itself
        // holds back its clicks.
        gtk_widget_set_sensitive(button, !item.disabled);
        g_object_set_data_full(G_OBJECT(button), "velmora-action-id", g_strdup(item.id.c_str()), g_free);
        // The placement points at a string literal, which outlives the button, so it is stored
        // without a copy and without a free function; the id above needs both.
        g_object_set_data(G_OBJECT(button), "velmora-action-placement", const_cast<char*>(placement));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
            auto& self = *static_cast<SidebarActionViews*>(data);
            if (self.m_on_click)
                self.m_on_click(static_cast<char const*>(g_object_get_data(G_OBJECT(button), "velmora-action-placement")),
                    static_cast<char const*>(g_object_get_data(G_OBJECT(button), "velmora-action-id")));
        }), this);
        gtk_widget_show_all(button);
        gtk_box_pack_start(GTK_BOX(m_rail), button, FALSE, FALSE, 0);
    }
}

void SidebarActionViews::apply(double sidebar_width, bool rail, double clearance)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // Remembered so that the two setters can apply the same state again to new items.
    m_width = sidebar_width;
    m_rail_mode = rail;
    m_clearance = clearance;
    // A sidebar narrower than 1 counts as closed: both the header and the footer hide, whatever
    // they hold.
    bool const none = sidebar_width < 1;
    // The header's buttons: the ones that fit beside the hide button, from the first.
    auto const fitting = app_ui::sidebar_header_buttons_fitting(sidebar_width, clearance);
    bool const header_shown = !none && !rail && !m_header_items.empty() && fitting > 0;
    gtk_widget_set_visible(m_header.get(), header_shown);
    // The children come in the order they were packed, which is the items' order. With four
    // buttons and room for two, indexes 0 and 1 show and 2 and 3 hide.
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(m_header.get()));
    std::size_t index = 0;
    for (GList* button = buttons; button; button = button->next, ++index)
        gtk_widget_set_visible(GTK_WIDGET(button->data), index < fitting);
    g_list_free(buttons);

    // The rail's column lives inside the footer box, so in rail mode the header's items alone are
    // enough to show the footer.
    bool const footer_shown = !none && (!m_footer_items.empty() || (rail && !m_header_items.empty()));
    gtk_widget_set_visible(m_footer.get(), footer_shown);
    gtk_widget_set_visible(m_separator, !rail);
    gtk_widget_set_visible(m_flow_scroll, !rail && !m_footer_items.empty());
    gtk_widget_set_visible(m_rail_scroll, rail);
    // The first switch to the rail builds its first stretch; later switches find the buttons in
    // place.
    if (rail && m_rail_built == 0)
        extend_rail();
    if (rail || !footer_shown)
        hide_tooltip();
    // Skipped in the rail, so the flow keeps its last layout and coming back at the same width
    // costs no new one.
    if (!rail)
        layout_flow();
}

void SidebarActionViews::layout_flow()
{
    // The flow's margins of 8 on either side: a sidebar of 240 leaves 224. The lower bound keeps
    // the width positive for a closed sidebar.
    double const width = std::max(1.0, m_width - 16);
    // The comparison is with the width last laid out, not the last one seen, so a row of small
    // changes still adds up to a new layout.
    if (std::abs(width - m_flow_width) <= 0.5)
        return;
    m_flow_width = width;
    m_frames = app_ui::sidebar_footer_frames(m_cell_sizes, width);
    // The cells already built move to their new frames; the rest take theirs when they are built.
    for (std::size_t i = 0; i < m_cells.size(); ++i)
        place_cell(i);
    auto const rows = app_ui::sidebar_footer_rows(m_cell_sizes, width).size();
    // The flow gets the height of all its rows, built or not, so the scroll range is complete from
    // the start and scrolling can reach rows that have no cells yet.
    gtk_widget_set_size_request(m_flow, int(width), int(app_ui::sidebar_footer_flow_height(rows)));
    // Up to five rows show; the footer's insets make up the rest of its height.
    gtk_widget_set_size_request(
        m_flow_scroll, -1, int(std::max(0.0, app_ui::sidebar_footer_height(rows) - 13)));
    // The first cells are built from here. A wider flow also puts more cells in a row and can
    // bring unbuilt ones into view without any scrolling.
    extend_footer();
}

void SidebarActionViews::show_tooltip(GtkWidget* cell_button)
{
    // The timer knows the button, not the cell, so the cell and its text are looked up again.
    // During the wait the sidebar may also have closed or switched to the rail, and then nothing
    // is shown.
    auto found = std::ranges::find_if(m_cells, [&](Cell* cell) { return cell->button == cell_button; });
    if (found == m_cells.end() || !gtk_widget_get_mapped(cell_button) || !gtk_widget_is_visible(cell_button))
        return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(cell_button);
    if (!GTK_IS_WINDOW(toplevel))
        return;
    // One window serves every cell: made at the first tooltip, then hidden and reused until the
    // destructor destroys it.
    if (!m_tooltip) {
        m_tooltip = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_widget_set_name(m_tooltip, "velmora-sidebar-footer-tooltip");
        add_class(m_tooltip, "velmora-sidebar-footer-tooltip");
        GtkWidget* text = gtk_label_new(nullptr);
        gtk_container_add(GTK_CONTAINER(m_tooltip.get()), text);
        gtk_widget_show(text);
    }
    gtk_label_set_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(m_tooltip.get()))), (*found)->tooltip.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(m_tooltip.get()), GTK_WINDOW(toplevel));
    // A window keeps its size when its text gets shorter. Asking for 1 × 1 makes GTK shrink it to
    // the least that the new text needs.
    gtk_window_resize(GTK_WINDOW(m_tooltip.get()), 1, 1);
    int tip_width = 0, tip_height = 0;
    // The preferred size is asked for because the window may not have been shown yet and would
    // have no allocation to read.
    gtk_widget_get_preferred_width(m_tooltip, nullptr, &tip_width);
    gtk_widget_get_preferred_height(m_tooltip, nullptr, &tip_height);
    // Centred on the cell, 6 points above it.
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(cell_button, toplevel, 0, 0, &x, &y);
    if (auto* window = gtk_widget_get_window(toplevel))
        gdk_window_get_origin(window, &origin_x, &origin_y);
    // With the window's origin at (100, 200), a cell 40 wide at (20, 500) in it and a tip of 60 ×
    // 22, x = 100 + 20 - 10 = 110 and y = 200 + 500 - 6 - 22 = 672.
    gtk_window_move(GTK_WINDOW(m_tooltip.get()), origin_x + x + (gtk_widget_get_allocated_width(cell_button) - tip_width) / 2,
        origin_y + y - 6 - tip_height);
    gtk_widget_show(m_tooltip);
}

void SidebarActionViews::hide_tooltip()
{
    // The wait is cancelled along with hiding, or a tooltip still pending would appear after the
    // pointer has left.
    m_tooltip_timer.cancel();
    if (m_tooltip)
        gtk_widget_hide(m_tooltip);
}

}
