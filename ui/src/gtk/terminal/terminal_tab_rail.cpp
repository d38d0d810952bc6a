/*
 * Draws and runs the strip of terminal tabs: a row of tab widgets with an add button, a zoom
 * button at the far end and one text entry that is laid over whichever tab is being renamed. The
 * tab list and the rename in progress live in m_state, and each change goes there first; the
 * widgets are then brought in line with it. Clicks are reported through the on_ callbacks, so a
 * tab becomes active or disappears when the owner calls set_items again. Widths follow from the
 * rail's own allocation and are applied on a later main loop turn. Public setters assert the
 * rail's thread.
 */
#include "terminal_tab_rail.h"

#include "gtk/common/widgets/cairo_shapes.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/ui/terminal/chrome.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::gtk {

namespace {

// Sizes in logical pixels. The row starts 2 below the top, which leaves 32 of the 34 for a tab of
// 30. The button size, the spacing and the end inset are also summed in fit_tabs, so a change to
// the row's layout has to be carried over there.
constexpr int TERMINAL_RAIL_HEIGHT = 34;
constexpr int TERMINAL_RAIL_TAB_HEIGHT = 30;
constexpr int TERMINAL_RAIL_ICON_BUTTON_SIZE = 22;
constexpr int TERMINAL_RAIL_ROW_SPACING = 2;
constexpr int TERMINAL_RAIL_ROW_END_INSET = 6;

// The given alpha scales the colour's own alpha rather than replacing it, so a half transparent
// palette colour (0.5) drawn at 0.16 ends up at 0.08.
void rail_source(cairo_t* cr, terminal::Colour const& colour, double alpha)
{
    cairo_set_source_rgba(cr, colour[0], colour[1], colour[2], colour[3] * alpha);
}

std::string rail_css_colour(terminal::Colour const& c, double alpha = 1)
{
    return fmt::format("rgba({},{},{},{})", int(c[0] * 255 + 0.5f), int(c[1] * 255 + 0.5f), int(c[2] * 255 + 0.5f), c[3] * alpha);
}

// A rectangle whose top corners are rounded and whose bottom is square, as the active tab's
// shape merges into the terminal below it (y grows downward here).
void rail_top_rounded_path(cairo_t* cr, double x, double y, double width, double height, double radius)
{
    // The radius is held to half the width and to the height, so the two corners cannot cross in a
    // very narrow tab. With radius 8 in a wide tab, k is 3.6: the left corner runs from (x, y + 8)
    // to (x + 8, y) with its control points 3.6 from the corner.
    double const c = std::min({ radius, width / 2, height });
    double const k = 0.45 * c;
    double const max_x = x + width, max_y = y + height;
    cairo_new_path(cr);
    cairo_move_to(cr, x, max_y);
    cairo_line_to(cr, x, y + c);
    cairo_curve_to(cr, x, y + k, x + k, y, x + c, y);
    cairo_line_to(cr, max_x - c, y);
    cairo_curve_to(cr, max_x - k, y, max_x, y + k, max_x, y + c);
    cairo_line_to(cr, max_x, max_y);
    cairo_close_path(cr);
}

// The width of one device pixel in drawing units: 1 at scale 1, 0.5 at scale 2. The scale is read
// at each draw, so a line stays thin after the window moves to another monitor.
double rail_hairline(GtkWidget* widget) { return 1.0 / std::max(1, gtk_widget_get_scale_factor(widget)); }

// The named symbol where the icon theme has it, else the fallback text.
void rail_apply_symbol(GtkWidget* button, char const* icon, char const* fallback)
{
    // Each branch clears what the other one sets, because the zoom button comes through here again
    // when its state changes and would otherwise show a symbol and a text together.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon)) {
        gtk_button_set_label(GTK_BUTTON(button), nullptr);
        gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
        // Keeps the symbol shown even where the desktop's setting turns images in buttons off.
        gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
    } else {
        gtk_button_set_image(GTK_BUTTON(button), nullptr);
        gtk_button_set_label(GTK_BUTTON(button), fallback);
    }
}

GtkWidget* rail_icon_button(char const* name)
{
    auto* button = gtk_button_new();
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_size_request(button, TERMINAL_RAIL_ICON_BUTTON_SIZE, TERMINAL_RAIL_ICON_BUTTON_SIZE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    return button;
}

// The action is moved to the heap and belongs to the signal closure, whose destroy notice deletes
// it when the handler goes. The handler's data is that box and not the rail, so disconnecting by
// the rail's pointer does not reach it; it ends with the button.
template<typename F>
void rail_connect_clicked(GtkWidget* button, F action)
{
    auto* boxed = new std::function<void()>(std::move(action));
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

// No menus anywhere on the rail: a secondary press does nothing.
gboolean rail_swallow_secondary(GtkWidget*, GdkEventButton* event, gpointer)
{
    return event->button == GDK_BUTTON_SECONDARY ? TRUE : FALSE;
}

}

// The widgets of one tab and the state they are drawn from. Signal handlers hold the Tab's
// address, so it lives behind a unique_ptr and keeps that address while rebuild_tabs moves it
// between maps. The widget pointers own nothing: the container tree keeps the widgets alive.
struct TerminalTabRailView::Tab {
    TerminalTabRailView* rail = nullptr;
    std::string id;
    GtkWidget* box = nullptr;
    GtkWidget* title = nullptr;
    GtkWidget* close = nullptr;
    bool active = false;
    bool hovered = false;
    bool editing = false;
    std::string title_value;

    // The close button's and the title's looks for the active and hover state.
    void update_chrome()
    {
        auto const& palette = terminal::chrome();
        gtk_widget_set_opacity(close, active || hovered ? 1.0 : 0.48);
        // Active wins over hovered. With an opaque palette text the title's alpha is 0.97 when
        // active, 0.78 under the pointer and 0.66 at rest.
        double const alpha = active ? 0.97 : hovered ? 0.78 : 0.66;
        auto* attributes = pango_attr_list_new();
        // An absolute size, so the title stays 12 pixels high whatever the font resolution is. The
        // list takes over each attribute inserted, and the label takes its own reference to the
        // list, which is why only the list is released below.
        pango_attr_list_insert(attributes, pango_attr_size_new_absolute(12 * PANGO_SCALE));
        pango_attr_list_insert(attributes, pango_attr_weight_new(active ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_MEDIUM));
        pango_attr_list_insert(attributes, pango_attr_foreground_new(guint16(palette.text[0] * 65535), guint16(palette.text[1] * 65535),
                                               guint16(palette.text[2] * 65535)));
        // The product is held to 0 to 1 before scaling because a value beyond 65535 does not fit
        // the 16-bit field.
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(guint16(std::clamp(palette.text[3] * alpha, 0.0, 1.0) * 65535)));
        gtk_label_set_attributes(GTK_LABEL(title), attributes);
        pango_attr_list_unref(attributes);
        // The title makes way for the editor lying over it. The close button is packed from the
        // other end of the row and keeps its place.
        gtk_widget_set_visible(title, !editing);
        gtk_widget_queue_draw(box);
    }

    void draw_background(cairo_t* cr) const
    {
        auto const& palette = terminal::chrome();
        // The origin is the tab's own corner, as GTK has already moved the context there, so the
        // positions below are relative to the box.
        double const width = gtk_widget_get_allocated_width(box), height = gtk_widget_get_allocated_height(box);
        double const line = rail_hairline(box);
        // Three looks, of which one applies. For a tab 30 high, active fills from 2 down to the
        // bottom edge, hovered fills a rounded plate from 7 to 25, and a resting tab gets just a
        // thin line at its right edge from 9 to 21. The max calls keep a very small tab from
        // producing a negative size.
        if (active) {
            rail_top_rounded_path(cr, 0, 2, width, height - 2, 8);
            rail_source(cr, palette.surface, 1);
            cairo_fill(cr);
            rail_source(cr, palette.text, 0.07);
            cairo_rectangle(cr, 10, 3, std::max(width - 20, 0.0), line);
            cairo_fill(cr);
            rail_source(cr, palette.surface, 1);
            cairo_rectangle(cr, 0, height - 5, width, 5);
            cairo_fill(cr);
        } else if (hovered) {
            rounded_rectangle(cr, 2, 2 + 5, width - 4, height - 2 - 10, 7);
            rail_source(cr, palette.text, 0.045);
            cairo_fill(cr);
        } else {
            rail_source(cr, palette.text, 0.055);
            cairo_rectangle(cr, width - line, 9, line, std::max(height - 18, 0.0));
            cairo_fill(cr);
        }
    }

    void draw_close_mark(GtkWidget* area, cairo_t* cr) const
    {
        double const width = gtk_widget_get_allocated_width(area), height = gtk_widget_get_allocated_height(area);
        auto const held = GObjectPtr<PangoLayout>::adopt(gtk_widget_create_pango_layout(area, "\xC3\x97"));
        auto* layout = held.get();
        auto* font = pango_font_description_from_string("Sans Medium");
        pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        // The text is measured first so that it can be centred: a mark 8 wide in an area of 16
        // starts at 4.
        int text_width = 0, text_height = 0;
        pango_layout_get_pixel_size(layout, &text_width, &text_height);
        rail_source(cr, terminal::chrome().text, active ? 0.62 : 0.4);
        cairo_move_to(cr, (width - text_width) / 2, (height - text_height) / 2);
        pango_cairo_show_layout(cr, layout);
    }
};

TerminalTabRailView::TerminalTabRailView()
{
    // Sinking takes over the floating reference, so the root stays alive through m_root even while
    // it has no parent.
    m_root = GObjectPtr<GtkWidget>::sink(gtk_overlay_new());
    gtk_widget_set_name(m_root.get(), "velmora-terminal-tab-rail");
    gtk_widget_set_size_request(m_root.get(), -1, TERMINAL_RAIL_HEIGHT);
    gtk_widget_add_events(m_root.get(), GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_root.get(), "button-press-event", G_CALLBACK(rail_swallow_secondary), nullptr);
    // This handler runs before the overlay's own drawing, and returning FALSE lets that go on, so
    // the tabs and buttons are painted over the background.
    g_signal_connect(m_root.get(), "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
        auto const& palette = terminal::chrome();
        double const width = gtk_widget_get_allocated_width(widget);
        double const height = gtk_widget_get_allocated_height(widget);
        rail_source(cr, palette.header, 1);
        cairo_paint(cr);
        // One device pixel along the bottom edge parts the rail from the terminal.
        double const line = rail_hairline(widget);
        rail_source(cr, palette.separator, 0.16);
        cairo_rectangle(cr, 0, height - line, width, line);
        cairo_fill(cr);
        return FALSE;
    }),
        nullptr);
    // The children already have their places when this runs, so fit_tabs works with the width the
    // rail really received.
    g_signal_connect(m_root.get(), "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer self) {
        static_cast<TerminalTabRailView*>(self)->fit_tabs(allocation->width);
    }),
        this);

    m_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, TERMINAL_RAIL_ROW_SPACING);
    gtk_widget_set_margin_top(m_row, 2);
    gtk_widget_set_margin_end(m_row, TERMINAL_RAIL_ROW_END_INSET);
    gtk_widget_set_valign(m_row, GTK_ALIGN_FILL);
    gtk_container_add(GTK_CONTAINER(m_root.get()), m_row);

    // The tabs and the add button after them; in a short rail the tabs past the room are
    // clipped rather than widening the surface.
    auto* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(scroller, "velmora-terminal-tab-strip");
    // The external policy lets the strip be narrower than its tabs without showing a scroll bar;
    // propagating the natural width makes it just as wide as its tabs when there is room.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_NONE);
    gtk_box_pack_start(GTK_BOX(m_row), scroller, FALSE, TRUE, 0);
    m_tabs = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, TERMINAL_RAIL_ROW_SPACING);
    gtk_container_add(GTK_CONTAINER(scroller), m_tabs);

    m_add = rail_icon_button("velmora-terminal-new-tab");
    rail_apply_symbol(m_add, "list-add-symbolic", "+");
    gtk_widget_set_tooltip_text(m_add, "New Terminal Tab");
    rail_connect_clicked(m_add, [this] {
        if (on_new_tab)
            on_new_tab();
    });
    // Packed from the end, so the button stays behind the tabs whatever positions rebuild_tabs
    // gives them.
    gtk_box_pack_end(GTK_BOX(m_tabs), m_add, FALSE, FALSE, 0);

    // The empty box takes the spare width and pushes what follows to the right. Widgets packed
    // from the end are placed from the edge inward: zoom is outermost, and the accessories sit to
    // its left.
    auto* flexible = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(m_row), flexible, TRUE, TRUE, 0);
    m_zoom = rail_icon_button("velmora-terminal-zoom-surface");
    rail_connect_clicked(m_zoom, [this] {
        if (on_toggle_surface_zoom)
            on_toggle_surface_zoom();
    });
    gtk_box_pack_end(GTK_BOX(m_row), m_zoom, FALSE, FALSE, 0);
    m_accessories = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, TERMINAL_RAIL_ROW_SPACING);
    gtk_box_pack_end(GTK_BOX(m_row), m_accessories, FALSE, FALSE, 0);
    set_zoomed(false);

    m_editor = gtk_entry_new();
    gtk_widget_set_name(m_editor, "velmora-terminal-tab-title-entry");
    gtk_entry_set_has_frame(GTK_ENTRY(m_editor), FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_editor);
    // Answering TRUE tells the overlay to use the rectangle that position_editor filled in. FALSE,
    // for another child or when no tab can be found for the edit, leaves the overlay to its
    // default placement.
    g_signal_connect(m_root.get(), "get-child-position", G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self) -> gboolean {
        auto* rail = static_cast<TerminalTabRailView*>(self);
        return child == rail->m_editor && rail->position_editor(allocation);
    }),
        this);
    // Return and keypad Enter commit; so do Tab and the editor losing the focus; Escape cancels.
    g_signal_connect(m_editor, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) { static_cast<TerminalTabRailView*>(self)->commit_editor(); }), this);
    // This comes before the entry's own key handling. Returning TRUE for Tab keeps the toolkit
    // from also moving the focus; Shift+Tab arrives as ISO_Left_Tab and commits as well.
    g_signal_connect(m_editor, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        auto* rail = static_cast<TerminalTabRailView*>(self);
        switch (event->keyval) {
        case GDK_KEY_Escape:
            rail->cancel_editing();
            return TRUE;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
        case GDK_KEY_ISO_Left_Tab:
            rail->commit_editor();
            return TRUE;
        default:
            return FALSE;
        }
    }),
        this);
    g_signal_connect(m_editor, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<TerminalTabRailView*>(self)->commit_editor();
        return FALSE;
    }),
        this);
    g_signal_connect(m_editor, "button-press-event", G_CALLBACK(rail_swallow_secondary), nullptr);
    // The entry's menu can also be opened from the keyboard, which the press handler does not see,
    // so the menu is destroyed as it is being filled.
    g_signal_connect(m_editor, "populate-popup", G_CALLBACK(+[](GtkEntry*, GtkWidget* popup, gpointer) { gtk_widget_destroy(popup); }), nullptr);

    gtk_widget_show_all(m_root.get());
    // The flag is set after the show_all above, which made the inner widgets visible once. From
    // here a show_all by an enclosing window passes over the editor, the add button and the zoom
    // button, and they appear only when the rail shows them.
    gtk_widget_set_no_show_all(m_editor, TRUE);
    gtk_widget_hide(m_editor);
    // A new rail shows only its background until it has tabs.
    gtk_widget_set_no_show_all(m_add, TRUE);
    gtk_widget_hide(m_add);
    gtk_widget_set_no_show_all(m_zoom, TRUE);
    gtk_widget_hide(m_zoom);
    refresh_chrome_colors();
}

// Everything that could call back into the rail is cut before the widgets are taken down. Clearing
// the alive flag stops the delayed focus step of begin_editing, and cancelling m_fit stops the
// width update, which holds a plain pointer to the rail.
TerminalTabRailView::~TerminalTabRailView()
{
    *m_alive = false;
    m_fit.cancel();
    // Destroying a focused editor can still send focus-out, which would run commit_editor and the
    // owner's callback in the middle of destruction; with the handlers gone it reaches nothing.
    g_signal_handlers_disconnect_by_data(m_root.get(), this);
    g_signal_handlers_disconnect_by_data(m_editor, this);
    for (auto& [id, tab] : m_views)
        g_signal_handlers_disconnect_by_data(tab->box, tab.get());
    // Removal drops the parent's reference, while m_root still holds its own, so the root is valid
    // for the destroy call that follows.
    if (auto* parent = gtk_widget_get_parent(m_root.get()))
        gtk_container_remove(GTK_CONTAINER(parent), m_root.get());
    gtk_widget_destroy(m_root.get());
    // The root goes here, before the tab views and the rest of the members.
    m_root.reset();
}

// The state compares the new list with the old one and says which steps are needed. A cancelled
// rename is cleared from the views before the rebuild, while the view that was being edited is
// still in m_views. The closing resize also has the editor placed again if its tab has moved.
void TerminalTabRailView::set_items(std::vector<terminal::TabRailItem> items)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto const change = m_state.set_items(std::move(items));
    if (!change.changed)
        return;
    if (change.rename_cancelled)
        end_editing_views();
    if (change.rebuild)
        rebuild_tabs();
    gtk_widget_queue_resize(m_root.get());
}

// Matches views to items by id. With views a and b and the new items b and c, b is taken over, c
// is built, and a is left in old and destroyed at the end. Ids have to be unique within the list,
// as m_views keeps one view for each id.
void TerminalTabRailView::rebuild_tabs()
{
    // Views of tabs that stay are kept: a tab under the pointer goes on taking its clicks, so
    // the second press of a double-click reaches the same tab as the first.
    auto old = std::move(m_views);
    m_views.clear();
    int position = 0;
    for (auto const& item : m_state.items()) {
        auto found = old.find(item.id);
        std::unique_ptr<Tab> tab;
        if (found != old.end()) {
            tab = std::move(found->second);
            old.erase(found);
        } else {
            tab = std::make_unique<Tab>();
            tab->rail = this;
            tab->id = item.id;
            tab->box = gtk_event_box_new();
            // The box paints on the rail's surface and has only an input window for its events, so
            // the rail's background shows through a resting tab.
            gtk_event_box_set_visible_window(GTK_EVENT_BOX(tab->box), FALSE);
            gtk_widget_add_events(tab->box, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
            gtk_widget_set_tooltip_text(tab->box, "Double-click to rename");
            gtk_widget_set_valign(tab->box, GTK_ALIGN_CENTER);
            auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_container_add(GTK_CONTAINER(tab->box), row);
            tab->title = gtk_label_new("");
            gtk_widget_set_name(tab->title, "velmora-terminal-tab-title");
            gtk_label_set_xalign(GTK_LABEL(tab->title), 0);
            gtk_label_set_ellipsize(GTK_LABEL(tab->title), PANGO_ELLIPSIZE_END);
            gtk_label_set_single_line_mode(GTK_LABEL(tab->title), TRUE);
            // The rail gives the tab its width; a long title is cut short and never widens it.
            gtk_label_set_width_chars(GTK_LABEL(tab->title), 1);
            gtk_label_set_max_width_chars(GTK_LABEL(tab->title), 1);
            gtk_widget_set_margin_start(tab->title, 14);
            gtk_widget_set_margin_end(tab->title, 8);
            gtk_widget_set_margin_top(tab->title, 2);
            gtk_box_pack_start(GTK_BOX(row), tab->title, TRUE, TRUE, 0);
            tab->close = gtk_button_new();
            gtk_widget_set_name(tab->close, "velmora-terminal-tab-close");
            gtk_button_set_relief(GTK_BUTTON(tab->close), GTK_RELIEF_NONE);
            gtk_widget_set_focus_on_click(tab->close, FALSE);
            gtk_widget_set_size_request(tab->close, 16, 16);
            gtk_widget_set_valign(tab->close, GTK_ALIGN_CENTER);
            gtk_widget_set_margin_end(tab->close, 10);
            gtk_widget_set_margin_top(tab->close, 2);
            gtk_widget_set_tooltip_text(tab->close, "Close Tab");
            auto* mark = gtk_drawing_area_new();
            gtk_widget_set_size_request(mark, 16, 16);
            g_signal_connect(mark, "draw", G_CALLBACK(+[](GtkWidget* area, cairo_t* cr, gpointer data) -> gboolean {
                static_cast<Tab*>(data)->draw_close_mark(area, cr);
                return TRUE;
            }),
                tab.get());
            gtk_container_add(GTK_CONTAINER(tab->close), mark);
            gtk_box_pack_end(GTK_BOX(row), tab->close, FALSE, FALSE, 0);
            g_signal_connect(tab->close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                auto* tab = static_cast<Tab*>(data);
                // The id is handed over as a copy because the callback may lead to set_items,
                // which can destroy this Tab while the callback is still running. Nothing reads
                // the tab after the call.
                if (tab->rail->on_close)
                    tab->rail->on_close(std::string(tab->id));
            }),
                tab.get());
            g_signal_connect(tab->box, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                static_cast<Tab*>(data)->draw_background(cr);
                return FALSE;
            }),
                tab.get());
            // A press selects; the press that completes a double-click asks for a rename.
            g_signal_connect(tab->box, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                auto* tab = static_cast<Tab*>(data);
                auto* rail = tab->rail;
                // Copied before any callback for the same reason: selecting or renaming may
                // rebuild the tabs and free this one.
                std::string const id = tab->id;
                if (event->button != GDK_BUTTON_PRIMARY)
                    return TRUE;
                // GDK reports both single presses of a double-click before this event, so
                // on_select has been called twice by the time the rename is asked for.
                if (event->type == GDK_2BUTTON_PRESS) {
                    if (rail->on_rename_request)
                        rail->on_rename_request(id);
                } else if (event->type == GDK_BUTTON_PRESS && rail->on_select) {
                    rail->on_select(id);
                }
                return TRUE;
            }),
                tab.get());
            auto crossing = +[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
                // Moving onto the close button is still over the tab.
                if (event->detail == GDK_NOTIFY_INFERIOR)
                    return FALSE;
                auto* tab = static_cast<Tab*>(data);
                bool const hovered = event->type == GDK_ENTER_NOTIFY;
                if (hovered != tab->hovered) {
                    tab->hovered = hovered;
                    tab->update_chrome();
                }
                return FALSE;
            };
            g_signal_connect(tab->box, "enter-notify-event", G_CALLBACK(crossing), tab.get());
            g_signal_connect(tab->box, "leave-notify-event", G_CALLBACK(crossing), tab.get());
            gtk_box_pack_start(GTK_BOX(m_tabs), tab->box, FALSE, FALSE, 0);
            gtk_widget_show_all(tab->box);
        }
        update_tab(*tab, item);
        // The width in force is set here because fit_tabs returns early when the computed width is
        // unchanged, which would leave a newly built tab without one.
        gtk_widget_set_size_request(tab->box, m_tab_width, TERMINAL_RAIL_TAB_HEIGHT);
        // Kept views may have changed places, so each one is put at its item's index.
        gtk_box_reorder_child(GTK_BOX(m_tabs), tab->box, position++);
        m_views.emplace(item.id, std::move(tab));
    }
    // What is left has no item any more. The box's handlers go first, so that an event caused by
    // the destruction does not reach the Tab, which is freed when old goes out of scope.
    for (auto& [id, tab] : old) {
        g_signal_handlers_disconnect_by_data(tab->box, tab.get());
        gtk_widget_destroy(tab->box);
    }
    bool const any = !m_state.items().empty();
    gtk_widget_set_visible(m_add, any);
    gtk_widget_set_visible(m_zoom, any && m_shows_zoom);
    // A different number of tabs changes the width of each without the rail being allocated anew,
    // so the fit is repeated here. It comes after the zoom button's visibility is set, since that
    // button counts in the sum.
    fit_tabs(gtk_widget_get_allocated_width(m_root.get()));
}

void TerminalTabRailView::update_tab(Tab& tab, terminal::TabRailItem const& item)
{
    tab.active = item.active;
    tab.title_value = terminal::tab_rail_title(item);
    tab.editing = false;
    gtk_widget_set_name(tab.box, item.active ? "velmora-terminal-tab-active" : "velmora-terminal-tab");
    gtk_label_set_text(GTK_LABEL(tab.title), tab.title_value.c_str());
    tab.update_chrome();
}

void TerminalTabRailView::fit_tabs(int width)
{
    // A widget that has not been laid out reports a width of 1, so there is nothing to fit yet; an
    // empty rail would have no tab to share the room.
    if (width <= 1 || m_views.empty())
        return;
    int accessories = 0;
    gtk_widget_get_preferred_width(m_accessories, nullptr, &accessories);
    // The room the tabs cannot have. With the zoom button shown and no accessories it is 6 + 22 +
    // 2 + 0 + 2 + 24 + 2 = 58. A rail of 658 with three tabs then leaves 600, less 2 of spacing
    // per tab, so 594 goes to tab_rail_tab_width.
    double const fixed = TERMINAL_RAIL_ROW_END_INSET + TERMINAL_RAIL_ICON_BUTTON_SIZE + TERMINAL_RAIL_ROW_SPACING + accessories + TERMINAL_RAIL_ROW_SPACING
        + (gtk_widget_get_visible(m_zoom) ? TERMINAL_RAIL_ICON_BUTTON_SIZE + TERMINAL_RAIL_ROW_SPACING : 0) + TERMINAL_RAIL_ROW_SPACING;
    double const available = width - fixed - double(TERMINAL_RAIL_ROW_SPACING * m_views.size());
    int const tab_width = int(terminal::tab_rail_tab_width(available, m_views.size()));
    if (tab_width == m_tab_width)
        return;
    m_tab_width = tab_width;
    // Sizes change after this allocation, not inside it.
    if (m_fit.pending())
        return;
    // The width is read when the step runs, so a newer one computed while it waits is picked up
    // without queuing a second step.
    m_fit = run_later_cancellable([this] {
        for (auto& [id, tab] : m_views)
            gtk_widget_set_size_request(tab->box, m_tab_width, TERMINAL_RAIL_TAB_HEIGHT);
    }, G_PRIORITY_DEFAULT_IDLE);
}

// Finds the tab being renamed and fills in the editor's rectangle in the root's coordinates. It
// returns false without touching the rectangle when no rename is running, the tab has no view or
// is not mapped, or the coordinates cannot be translated.
bool TerminalTabRailView::position_editor(GdkRectangle* allocation) const
{
    auto const& editing = m_state.editing_id();
    auto found = editing ? m_views.find(*editing) : m_views.end();
    if (found == m_views.end() || !gtk_widget_get_mapped(found->second->box))
        return false;
    int x = 0, y = 0;
    if (!gtk_widget_translate_coordinates(found->second->box, m_root.get(), 0, 0, &x, &y))
        return false;
    int const width = gtk_widget_get_allocated_width(found->second->box);
    int const height = gtk_widget_get_allocated_height(found->second->box);
    // The editor starts at the title's margin of 14 and stops 28 before the tab's right edge,
    // clear of the close button and its margin. A tab 160 wide and 30 high at (0, 3) gives x 14, y
    // 3 + 15 - 9 = 9, width 118 and height 18. Below a tab width of 74 the minimum of 32 applies.
    allocation->x = x + 14;
    allocation->y = std::max(y + height / 2 - 9, 0);
    allocation->width = std::max(width - 42, 32);
    allocation->height = 18;
    return true;
}

// Nothing happens when the state gives no item for the id. Otherwise the state already names the
// tab before the editor is shown, because position_editor looks it up there during the next
// layout.
void TerminalTabRailView::begin_editing(std::string const& tab_id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto item = m_state.begin_editing(tab_id);
    if (!item)
        return;
    gtk_entry_set_text(GTK_ENTRY(m_editor), terminal::tab_rail_title(*item).c_str());
    // All the views are gone through, not just the new one, so a tab that was being edited before
    // gets its title back.
    for (auto& [id, tab] : m_views) {
        tab->editing = id == tab_id;
        tab->update_chrome();
    }
    gtk_widget_show(m_editor);
    gtk_widget_queue_resize(m_editor);
    auto focus_editor = [](TerminalTabRailView* rail) {
        // Outside a window the topmost widget is not a toplevel and there is no focus to take, so
        // the step is skipped.
        if (!gtk_widget_is_toplevel(gtk_widget_get_toplevel(rail->m_root.get())))
            return;
        gtk_widget_grab_focus(rail->m_editor);
        gtk_editable_select_region(GTK_EDITABLE(rail->m_editor), 0, -1);
    };
    focus_editor(this);
    // Once more on the next turn, when whatever else the click started has settled.
    run_later([alive = std::weak_ptr<bool>(m_alive), rail = this, id = tab_id, focus_editor] {
        // The rail may be gone by then, or the rename may have ended or passed to another tab. The
        // flag is checked before the rail is touched, and the id must still match, or the focus
        // would be taken for an edit that is over.
        if (auto live = alive.lock(); live && *live && rail->m_state.editing_id() == id) {
            gtk_widget_queue_resize(rail->m_editor);
            focus_editor(rail);
        }
    }, G_PRIORITY_DEFAULT_IDLE);
}

// Several signals lead here, and one edit can raise more than one of them, so a call without a
// running edit returns at once. The state is told before the editor is hidden, as hiding a focused
// entry can send focus-out and enter this method again.
void TerminalTabRailView::commit_editor()
{
    auto const editing = m_state.editing_id();
    if (!editing)
        return;
    auto commit = m_state.commit(gtk_entry_get_text(GTK_ENTRY(m_editor)));
    end_editing_views();
    // The state may turn the text down. The editor is closed by then in either case, and the tab
    // shows the title it had.
    if (!commit)
        return;
    // The label is changed at once, so the old title does not show until the owner sends new
    // items. The owner is called last, when the rail no longer needs the view it looked up: the
    // callback may rebuild the tabs.
    if (auto found = m_views.find(commit->id); found != m_views.end()) {
        found->second->title_value = commit->title;
        gtk_label_set_text(GTK_LABEL(found->second->title), commit->title.c_str());
    }
    if (on_commit_title)
        on_commit_title(commit->id, commit->title);
}

void TerminalTabRailView::cancel_editing()
{
    // The editing state ends before the entry is hidden, so a focus-out caused by the hiding comes
    // after the cancel and not before it.
    if (m_state.cancel())
        end_editing_views();
}

void TerminalTabRailView::end_editing_views()
{
    gtk_widget_hide(m_editor);
    for (auto& [id, tab] : m_views)
        if (tab->editing) {
            tab->editing = false;
            tab->update_chrome();
        }
}

void TerminalTabRailView::set_zoomed(bool zoomed)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // An unchanged state leaves the button alone; a changed one replaces symbol, fallback text and
    // tooltip together.
    if (m_zoomed == zoomed)
        return;
    m_zoomed = zoomed;
    rail_apply_symbol(m_zoom, zoomed ? "view-restore-symbolic" : "view-fullscreen-symbolic", zoomed ? "[]" : "[ ]");
    gtk_widget_set_tooltip_text(m_zoom, zoomed ? "Restore Terminal Size" : "Zoom Terminal to Full Window");
}

void TerminalTabRailView::set_shows_surface_zoom_control(bool shown)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_shows_zoom = shown;
    // The wish is remembered even while there are no tabs and the button has to stay hidden;
    // rebuild_tabs applies it once the first tab arrives.
    gtk_widget_set_visible(m_zoom, shown && !m_state.items().empty());
}

// Call this on each rail after the palette changes. The style sheet reaches all rails at once, but
// the title colours are label attributes and the backgrounds are drawn by hand, and those are
// renewed here just for this rail.
void TerminalTabRailView::refresh_chrome_colors()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto const& palette = terminal::chrome();
    // Doubled braces come out as single ones for the CSS. The selectors depend on the widget names
    // set in this class, so the two must change together. Zero minimum sizes keep the theme from
    // enlarging the small buttons, and the entry's 12px at weight 600 matches an active tab's
    // title, so the text keeps its look when editing starts.
    auto const text = fmt::format(
        "#velmora-terminal-tab-rail {{ background-color: {header}; }} "
        "#velmora-terminal-tab-strip, #velmora-terminal-tab-strip viewport {{ background: none; border: none; }} "
        "#velmora-terminal-tab-rail button {{ min-width: 0; min-height: 0; padding: 0; border: none; box-shadow: none; "
        "background: none; color: {muted}; }} "
        "#velmora-terminal-tab-rail button:hover {{ background-color: {hover}; color: {bright}; }} "
        "#velmora-terminal-new-tab, #velmora-terminal-zoom-surface {{ border-radius: 4px; }} "
        "#velmora-terminal-tab-close {{ border-radius: 5px; }} "
        "#velmora-terminal-tab-title-entry {{ min-height: 0; padding: 0 1px; border: none; border-radius: 0; box-shadow: none; "
        "background-color: {surface}; color: {entry}; caret-color: {caret}; font-size: 12px; font-weight: 600; }}",
        fmt::arg("header", rail_css_colour(palette.header)), fmt::arg("muted", rail_css_colour(palette.text, 0.68)),
        fmt::arg("hover", rail_css_colour(palette.text, 0.065)), fmt::arg("bright", rail_css_colour(palette.text, 0.92)),
        fmt::arg("surface", rail_css_colour(palette.surface)), fmt::arg("entry", rail_css_colour(palette.text, 0.96)),
        fmt::arg("caret", rail_css_colour(palette.text, 0.95)));
    // One style for every rail of the process, as there is one palette.
    static GtkCssProvider* provider = [] {
        auto* made = gtk_css_provider_new();
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(made), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return made;
    }();
    // Loading replaces the provider's earlier rules instead of adding to them, so repeated calls
    // do not pile up styles. The length of -1 means the text ends at its terminating zero.
    gtk_css_provider_load_from_data(provider, text.c_str(), -1, nullptr);
    for (auto& [id, tab] : m_views)
        tab->update_chrome();
    gtk_widget_queue_draw(m_root.get());
}

}
