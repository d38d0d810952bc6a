#include "surface_menu_gtk.h"

#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include "gtk/common/widgets/menu_popup.h"

#include <velmora/ui/desktop/l10n.h>

#include <array>
#include <memory>
#include <utility>

namespace velmora::ui::gtk {

namespace {

struct KeyOf {
    std::string_view action;
    std::string_view key;
};

constexpr std::array<KeyOf, 13> TITLE_KEYS { {
    { "rename", "ny_surface_rename" },
    { "resetTitle", "ny_surface_reset_title" },
    { "close", "ny_surface_close" },
    { "closeApp", "ny_common_close" },
    { "closeOthers", "ny_surface_close_others" },
    { "closeAfter", "ny_surface_close_after" },
    { "openInSide", "ny_aside_open_in_side" },
    { "pin", "ny_browser_pin_to_sidebar" },
    { "unpin", "ny_browser_unpin" },
    { "copyLink", "ny_browser_copy_link" },
    { "restart", "ny_capsule_restart" },
    { "cleanCacheRestart", "ny_capsule_clean_cache" },
    { "uninstall", "ny_capsule_uninstall" },
} };

// A menu line with its icon: an image file of the entry's own, shown once it is read, else a
// theme icon; an image that cannot be loaded leaves the line without one.
GtkWidget* menu_line(std::string const& title, std::string const& icon_file, std::string_view icon_name)
{
    auto* item = gtk_menu_item_new();
    auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* image = nullptr;
    if (!icon_file.empty()) {
        image = ui::gtk::later_icon(icon_file, 16, ui::gtk::PictureAsker::host());
    } else if (!icon_name.empty()) {
        image = gtk_image_new_from_icon_name(std::string(icon_name).c_str(), GTK_ICON_SIZE_MENU);
    }
    if (image)
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    auto* label = gtk_label_new(title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), row);
    return item;
}

// Runs the choice once the menu has closed, so that what it changes may take the menu's
// widgets away.
void on_activate(GtkMenuItem* item, gpointer)
{
    auto* choice = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(item), "velmora-choice"));
    if (!choice || !*choice)
        return;
    run_later(*choice);
}

void set_choice(GtkWidget* item, std::function<void()> choice)
{
    g_object_set_data_full(G_OBJECT(item), "velmora-choice", new std::function<void()>(std::move(choice)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), nullptr);
}

// Below the widget the current event happened in; without one (a choice made by a program),
// at the top-left corner of the active window.
void pop_up(GtkWidget* menu)
{
    GtkWidget* widget = nullptr;
    if (auto* event = gtk_get_current_event()) {
        widget = gtk_get_event_widget(event);
        // A key (the menu key, Shift+F10) comes to the whole window: the menu opens below the
        // control that has the keyboard, not at the window's foot.
        if (widget && GTK_IS_WINDOW(widget) && (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE))
            if (auto* focus = gtk_window_get_focus(GTK_WINDOW(widget)))
                widget = focus;
        gdk_event_free(event);
    }
    if (widget && gtk_widget_get_window(widget)) {
        pop_up_menu_at_widget(menu, widget, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST);
        return;
    }
    GtkWindow* window = nullptr;
    if (auto* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        window = gtk_application_get_active_window(GTK_APPLICATION(app));
    if (!window) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item && !window; item = item->next)
            if (gtk_widget_get_mapped(GTK_WIDGET(item->data)) && gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL)
                window = GTK_WINDOW(item->data);
        g_list_free(windows);
    }
    if (!window || !gtk_widget_get_window(GTK_WIDGET(window))) {
        gtk_widget_destroy(menu);
        return;
    }
    gtk_widget_show_all(menu);
    destroy_menu_once_closed(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
    GdkRectangle const corner { 0, 0, 1, 1 };
    gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(window)), &corner, GDK_GRAVITY_NORTH_WEST,
        GDK_GRAVITY_NORTH_WEST, nullptr);
}

}

std::string_view surface_menu_title_key(std::string_view action)
{
    for (auto const& entry : TITLE_KEYS)
        if (entry.action == action)
            return entry.key;
    return {};
}

std::string_view surface_menu_icon_name(std::string_view owner, std::string_view action)
{
    // Both show the pin: the desktop's icon theme has no symbol of one struck out, and a name
    // it lacks is drawn as the toolkit's broken-image mark.
    if (action == "pin" || action == "unpin")
        return "view-pin-symbolic";
    if (action == "openInSide")
        return "view-dual-symbolic";
    if (owner == "browser" && action == "copyLink")
        return "insert-link-symbolic";
    if (owner == "nyapp" && action == "restart")
        return "view-refresh-symbolic";
    if (owner == "nyapp" && action == "cleanCacheRestart")
        return "edit-clear-all-symbolic";
    if (owner == "nyapp" && action == "uninstall")
        return "user-trash-symbolic";
    if (owner == "switcher" && (action == "close" || action == "closeApp"))
        return "window-close-symbolic";
    if (owner == "switcher" && (action == "closeOthers" || action == "closeAfter"))
        return "edit-delete-symbolic";
    return {};
}

GtkWidget* make_surface_menu(app_ui::SurfaceMenuSnapshot const& snapshot, SurfaceMenuSelection on_select)
{
    auto* menu = gtk_menu_new();
    auto entries = app_ui::surface_menu_entries(snapshot, [](std::string_view action) {
        auto key = surface_menu_title_key(action);
        return key.empty() ? std::string() : l10n::text(key);
    });
    auto shared = std::make_shared<SurfaceMenuSelection>(std::move(on_select));
    for (auto const& entry : entries) {
        if (entry.separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        auto* item = menu_line(entry.title, entry.icon_path.value_or(""),
            entry.icon_path ? std::string_view() : surface_menu_icon_name(entry.action.owner, entry.action.action.value_or("")));
        gtk_widget_set_sensitive(item, entry.enabled);
        // An informative line (the app's name and version) heads the menu, read as the
        // browser's menu heading is.
        if (entry.action.owner == "information") {
            gtk_widget_set_name(item, "velmora-surface-menu-heading");
            gtk_style_context_add_class(gtk_widget_get_style_context(item), "velmora-menu-heading");
        }
        if (entry.enabled)
            set_choice(item, [shared, revision = entry.revision, surface = entry.surface_id, action = entry.action] {
                if (*shared)
                    (*shared)(revision, surface, action);
            });
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    return menu;
}

bool present_surface_menu(app_ui::SurfaceMenuSnapshot const& snapshot, SurfaceMenuSelection on_select)
{
    auto* menu = make_surface_menu(snapshot, std::move(on_select));
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    bool const empty = children == nullptr;
    g_list_free(children);
    if (empty) {
        // Never shown: the menu's floating reference is taken only to destroy it.
        auto const held = GObjectPtr<GtkWidget>::sink(menu);
        gtk_widget_destroy(menu);
        return false;
    }
    pop_up(menu);
    return true;
}

void present_layout_menu(std::vector<app_ui::LayoutMenuItem> items)
{
    auto* menu = gtk_menu_new();
    for (auto& entry : items) {
        if (entry.separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        auto const& icon = entry.icon.value_or("");
        bool const file = !icon.empty() && icon.front() == '/';
        auto* item = menu_line(entry.title, file ? icon : std::string(), file ? std::string_view() : std::string_view(icon));
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.enabled && entry.on_choose)
            set_choice(item, std::move(entry.on_choose));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    pop_up(menu);
}

}
