/*
 * Builds the sidebar's header, chevron and page widgets and wires their signals to the shared
 * callbacks. Each builder copies the ids and labels it needs into data the signal handlers own, so
 * the item or page passed in need not outlive the call. What a header knows is fixed when it is
 * built, except whether the sidebar is its rail, which is asked as the pointer enters or moves.
 * The answer decides whether a hover shows the header's controls or reports the group for its page
 * panel.
 */
#include "sidebar_rows.h"

#include "shell_widgets.h"

#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/app_context/text_case.h>
#include <velmora/ui/shell/aside_drag.h>

#include <fmt/format.h>

namespace velmora::ui::gtk {

namespace {

// A click of `button` tells `tell`.
void on_row_click(GtkWidget* button, std::function<void()> tell)
{
    // The heap copy belongs to the handler's closure and goes with it. GLib holds the closure
    // during the call, so a click whose callback removes this very button does not delete the
    // function while it runs.
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        new std::function<void()>(std::move(tell)), [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
}

// What a header's menu opens on.
struct RowMenu {
    // Shared ownership: the callbacks live as long as a handler that may call them.
    SidebarRowCallbacksRef callbacks;
    std::string id;
    bool tab_group = false;
};

// The header's hover: its menu and close buttons show while the pointer is over the header,
// never in the rail.
struct HeaderHover {
    SidebarRowCallbacksRef callbacks;
    // Both buttons are children of the header's row and only borrowed here; `close` stays null for
    // an item that cannot be closed.
    GtkWidget* menu = nullptr;
    GtkWidget* close = nullptr;
    bool home = false;
    bool closable = false;
    // In the rail: the group's id and mini-app, for its page panel.
    std::string id;
    // Set only when the item shows its tab bar; without it the header never reports itself for a
    // page panel.
    std::optional<std::string> app_id;
    std::string label;
};

// Shows or hides the header's controls by the shared sidebar rule. A hover in the rail is passed
// on as no hover, so the rule needs no knowledge of the rail.
void apply_header_hover(HeaderHover const& hover, bool hovered, bool rail)
{
    auto const controls = shell::sidebar_header_controls(hovered && !rail, hover.home, hover.closable);
    if (hover.menu)
        gtk_widget_set_visible(hover.menu, controls.menu);
    if (hover.close)
        gtk_widget_set_visible(hover.close, controls.close);
}

}

// Builds the plate, then the button with its menu, tooltip and drag handlers, then the controls,
// and last the hover handlers that need those controls. Nothing here updates a header later: a
// changed label, id or closable state needs a new one.
SidebarHeaderRow build_sidebar_header_row(
    app_ui::NyAppUIActionItem const& item, bool active, bool tab_group, bool home, SidebarRowCallbacksRef const& callbacks)
{
    // The header: the row's button and its controls on one plate the pointer lights up.
    GtkWidget* header = gtk_event_box_new();
    gtk_widget_set_name(header, ("velmora-sidebar-group-header-" + item.id).c_str());
    gtk_widget_add_events(header, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    gtk_style_context_add_class(gtk_widget_get_style_context(header), "velmora-sidebar-group-header");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_add(GTK_CONTAINER(header), row);
    // The header's data below holds this button as a plain pointer without a reference; it is
    // valid only while the button stays in the header.
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, ("velmora-sidebar-main-" + item.id).c_str());
    // A kept header keeps its button as the place its drag starts.
    g_object_set_data(G_OBJECT(header), "velmora-reorder-button", button);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "velmora-sidebar-header-button");
    if (active)
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "velmora-active");
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(content), shell_widgets::action_image(item), FALSE, FALSE, 0);
    // The title reads in capitals; the tooltip and a rename keep the name as it is written.
    GtkWidget* title = gtk_label_new(app_context::to_upper_case(item.label).c_str());
    // An ellipsized label can shrink below its text's width, so a long title is cut at its end
    // instead of widening the sidebar.
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_box_pack_start(GTK_BOX(content), title, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(button), content);
    on_row_click(button, [callbacks, id = item.id] { callbacks->header_clicked(id); });
    g_signal_connect_data(button, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
        // GDK follows the second press of a double click with an extra GDK_2BUTTON_PRESS event,
        // which the type check passes over. FALSE leaves other presses to the button's own click
        // and drag handling.
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
            return FALSE;
        auto const& menu = *static_cast<RowMenu*>(data);
        return menu.callbacks->open_menu(menu.id, menu.tab_group, reinterpret_cast<GdkEvent*>(event));
    }),
        new RowMenu { callbacks, item.id, tab_group }, [](gpointer data, GClosure*) { delete static_cast<RowMenu*>(data); }, GConnectFlags(0));
    // The menu key and Shift+F10 open the same menu on the row that has the keyboard, below it.
    g_signal_connect_data(button, "popup-menu", G_CALLBACK(+[](GtkWidget*, gpointer data) -> gboolean {
        auto const& menu = *static_cast<RowMenu*>(data);
        return menu.callbacks->open_menu(menu.id, menu.tab_group, nullptr);
    }),
        new RowMenu { callbacks, item.id, tab_group }, [](gpointer data, GClosure*) { delete static_cast<RowMenu*>(data); }, GConnectFlags(0));
    // The panel of a group's pages in the rail takes the place of the tooltip, which would lie
    // over it.
    g_signal_connect_data(button, "query-tooltip",
        G_CALLBACK(+[](GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) -> gboolean {
            auto const& menu = *static_cast<RowMenu*>(data);
            // Stopping the emission keeps GTK's default handler from filling in the tooltip text;
            // returning FALSE alone would let it run and show the tooltip over the panel.
            if (menu.callbacks->shows_page_panel(menu.id))
                g_signal_stop_emission_by_name(widget, "query-tooltip");
            return FALSE;
        }),
        new RowMenu { callbacks, item.id, tab_group }, [](gpointer data, GClosure*) { delete static_cast<RowMenu*>(data); }, GConnectFlags(0));
    shell_widgets::set_sidebar_tooltip(button, item.label);
    // A mini-app's header carries it to the main area's edge, where it goes into an aside;
    // the Home mini-app's stays where it is.
    if (item.content_app_id && !home) {
        static GtkTargetEntry const sidebar_main[] = { { const_cast<gchar*>(shell::NY_SIDEBAR_MAIN), GTK_TARGET_SAME_APP, 0 } };
        // Only the primary button starts the drag, which leaves the secondary one to the menu.
        gtk_drag_source_set(button, GDK_BUTTON1_MASK, sidebar_main, 1, GDK_ACTION_MOVE);
        g_signal_connect_data(button, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer text) {
                auto const& bytes = *static_cast<std::string*>(text);
                // The 8 is the width of one unit in bits. The length goes along with the bytes, so
                // the payload needs no terminator.
                gtk_selection_data_set(data, gdk_atom_intern_static_string(shell::NY_SIDEBAR_MAIN), 8,
                    reinterpret_cast<guchar const*>(bytes.data()), static_cast<gint>(bytes.size()));
            }),
            new std::string(shell::SidebarMainDragPayload { *item.content_app_id }.write()),
            +[](gpointer text, GClosure*) { delete static_cast<std::string*>(text); }, GConnectFlags(0));
    }
    gtk_box_pack_start(GTK_BOX(row), button, TRUE, TRUE, 0);
    // One object serves the enter, motion and leave handlers. Only the leave handler's closure
    // deletes it, so that handler must stay connected as long as the other two. The button
    // pointers are filled in below as the buttons are made.
    auto* hover = new HeaderHover { callbacks, nullptr, nullptr, home, item.closable, item.id,
        item.shows_nyapp_tab_bar ? item.content_app_id : std::nullopt, item.label };
    if (item.closable) {
        GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(close, ("velmora-sidebar-main-close-" + item.id).c_str());
        gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
        gtk_style_context_add_class(gtk_widget_get_style_context(close), "velmora-sidebar-header-control");
        // Keeps a gtk_widget_show_all on the list from revealing the button; only the hover shows
        // it.
        gtk_widget_set_no_show_all(close, TRUE);
        on_row_click(close, [callbacks, id = item.id] { callbacks->close_clicked(id); });
        // Packed from the end before the menu button, so the close button is outermost and the
        // menu button sits to its left in a left-to-right layout.
        gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
        hover->close = close;
    }
    GtkWidget* more = gtk_button_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(more, ("velmora-sidebar-group-menu-button-" + item.id).c_str());
    gtk_button_set_relief(GTK_BUTTON(more), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(more), "velmora-sidebar-header-control");
    gtk_widget_set_tooltip_text(more, "More actions");
    gtk_widget_set_no_show_all(more, TRUE);
    g_signal_connect_data(more, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto const& menu = *static_cast<RowMenu*>(data);
        // GTK hands out a copy that must be freed here. It is null when the click did not come
        // from an event, which open_menu also gets from the menu key.
        GdkEvent* event = gtk_get_current_event();
        (void)menu.callbacks->open_menu(menu.id, menu.tab_group, event);
        if (event)
            gdk_event_free(event);
    }),
        new RowMenu { callbacks, item.id, tab_group }, [](gpointer data, GClosure*) { delete static_cast<RowMenu*>(data); }, GConnectFlags(0));
    gtk_box_pack_end(GTK_BOX(row), more, FALSE, FALSE, 0);
    hover->menu = more;
    auto on_enter = +[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
        auto const& shown = *static_cast<HeaderHover*>(data);
        auto const rail = shown.callbacks->in_rail();
        // This tests whether there is an answer, not whether it is the rail: an empty optional
        // means the window is gone, while a contained false goes on and shows the controls.
        if (!rail)
            return FALSE;
        apply_header_hover(shown, true, *rail);
        // In the rail a group's pages open in a panel beside it.
        if (*rail && shown.app_id)
            shown.callbacks->rail_header_entered(shown.id, *shown.app_id, shown.label, widget);
        return FALSE;
    };
    g_signal_connect(header, "enter-notify-event", G_CALLBACK(on_enter), hover);
    // Motion repeats the work of entering, so a header that changed between list and rail under a
    // resting pointer catches up at the next movement. In the rail rail_header_entered therefore
    // comes many times during one hover, and the callback must bear that.
    g_signal_connect(header, "motion-notify-event", G_CALLBACK(on_enter), hover);
    g_signal_connect_data(header, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        // Going into one of the header's own buttons is no leaving.
        if (event->detail == GDK_NOTIFY_INFERIOR)
            return FALSE;
        auto const& shown = *static_cast<HeaderHover*>(data);
        // With `hovered` false the rail makes no difference, so it is not asked.
        apply_header_hover(shown, false, false);
        // Told for every header, in the rail or not, so it may come for an id that
        // rail_header_entered never named.
        shown.callbacks->header_left(shown.id);
        return FALSE;
    }),
        hover, [](gpointer data, GClosure*) { delete static_cast<HeaderHover*>(data); }, GConnectFlags(0));
    // The header is returned with its floating reference, for the container it is put into to
    // take.
    return { header, row };
}

// The arrow points down whatever the group's state, and a click only reports the id: opening the
// group and turning the arrow are left to the caller. Unlike the header's other controls, it
// appears with gtk_widget_show_all.
GtkWidget* build_sidebar_group_chevron(std::string const& id, SidebarRowCallbacksRef const& callbacks)
{
    GtkWidget* chevron = gtk_button_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(chevron, ("velmora-sidebar-group-chevron-" + id).c_str());
    gtk_button_set_relief(GTK_BUTTON(chevron), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(chevron), "velmora-sidebar-header-control");
    on_row_click(chevron, [callbacks, id] { callbacks->chevron_clicked(id); });
    return chevron;
}

// Lays out the accent and the button side by side. Names join the group's id and the page's index:
// page 2 of group "g" gets "velmora-sidebar-item-g-2".
SidebarPageRow build_sidebar_page_row(std::string const& id, std::string const& app_id, bridge::TabBarItem const& page,
    shell::SidebarGroupColours const& colours, SidebarRowCallbacksRef const& callbacks)
{
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // The selected row's accent sits in the gutter left of its plate.
    GtkWidget* accent = gtk_event_box_new();
    gtk_widget_set_name(accent, fmt::format("velmora-sidebar-item-accent-{}-{}", id, page.index).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(accent), "velmora-sidebar-accent");
    // While shown, the bar takes 4 + 3 + 8 = 15 pixels of width with its margins.
    gtk_widget_set_size_request(accent, 3, 18);
    gtk_widget_set_valign(accent, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(accent, 4);
    gtk_widget_set_margin_end(accent, 8);
    if (colours.selected_tint)
        shell_widgets::set_widget_css(accent, "* { background-color: " + shell::css_colour(*colours.selected_tint) + "; }");
    // Hidden even for a page that is already selected; the caller shows it through the returned
    // pointer.
    gtk_widget_set_no_show_all(accent, TRUE);
    gtk_box_pack_start(GTK_BOX(line), accent, FALSE, FALSE, 0);
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, fmt::format("velmora-sidebar-item-{}-{}", id, page.index).c_str());
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_size_request(button, -1, int(shell::SIDEBAR_ROW_HEIGHT));
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // The page's own icon once it is read, else the generic page symbol.
    GtkWidget* image = gtk_image_new();
    // Reserves the icon's place, so the title does not move when the picture arrives.
    gtk_widget_set_size_request(image, 18, 18);
    // Captures nothing, so the picture callback can keep its own copy and run after this function
    // has returned.
    auto const generic = [](GtkWidget* image) {
        gtk_image_set_from_icon_name(GTK_IMAGE(image), "text-x-generic-symbolic", GTK_ICON_SIZE_MENU);
        gtk_image_set_pixel_size(GTK_IMAGE(image), 18);
    };
    if (page.icon_path.empty())
        generic(image);
    else
        ui::gtk::web_picture_file_later(page.icon_path, 18, image, [generic](GtkWidget* image, GObjectPtr<GdkPixbuf> picture) {
            if (picture)
                gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture.get());
            else
                generic(image);
        }, ui::gtk::PictureAsker::host());
    gtk_box_pack_start(GTK_BOX(content), image, FALSE, FALSE, 0);
    GtkWidget* title = gtk_label_new(page.text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_box_pack_start(GTK_BOX(content), title, TRUE, TRUE, 0);
    // There is no fallback between the two: a selected page without a selected tint keeps the
    // stylesheet's colour even if `item_tint` is set.
    if (auto tint = page.selected ? colours.selected_tint : colours.item_tint)
        shell_widgets::set_widget_css(title, "* { color: " + shell::css_colour(*tint) + "; }");
    // A badge wins over the red dot.
    if (!page.badge.empty()) {
        // With badge "3" and `has_red_dot` both set, only the "3" is built.
        GtkWidget* badge = gtk_label_new(page.badge.c_str());
        gtk_widget_set_name(badge, fmt::format("velmora-sidebar-item-badge-{}-{}", id, page.index).c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(badge), "velmora-badge");
        gtk_box_pack_end(GTK_BOX(content), badge, FALSE, FALSE, 0);
    } else if (page.has_red_dot) {
        GtkWidget* dot = gtk_event_box_new();
        gtk_widget_set_name(dot, fmt::format("velmora-sidebar-item-dot-{}-{}", id, page.index).c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(dot), "velmora-red-dot");
        gtk_widget_set_size_request(dot, 8, 8);
        // Without this the box would be stretched to the row's height and the dot would become a
        // bar.
        gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
        gtk_box_pack_end(GTK_BOX(content), dot, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(button), content);
    // The index is the one at build time; once pages are renumbered, a row kept from before would
    // still report its old index.
    on_row_click(button, [callbacks, id, app_id, tab = page.index] { callbacks->page_clicked(id, app_id, tab); });
    gtk_box_pack_start(GTK_BOX(line), button, TRUE, TRUE, 0);
    return { line, accent };
}

}
