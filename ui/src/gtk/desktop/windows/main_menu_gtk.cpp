/*
 * Gives a GTK application its standard menu bar and carries out the commands in it. The bar is a
 * GMenu model built from main_menu_sections(), whose entries refer to actions by name; the actions
 * are registered once on the application and share one handler. A change of display language
 * replaces only the model, leaving the actions in place. The window-closing handler at the end is
 * separate and relies on the status item's published state.
 */
#include "main_menu_gtk.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/log/plain.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/desktop/main_menu.h>

#include <webkit2/webkit2.h>

namespace velmora::ui::gtk {

namespace {

GMenuModel* s_installed = nullptr;
AboutFacts s_about;

GtkWindow* active_window()
{
    // Null without a default GtkApplication or when it has no active window, so callers check
    // before use.
    auto* app = g_application_get_default();
    return app && GTK_IS_APPLICATION(app) ? gtk_application_get_active_window(GTK_APPLICATION(app)) : nullptr;
}

// Edit commands go to the widget with the keyboard focus: a text field or a page.
void edit(char const* name)
{
    auto* window = active_window();
    auto* focus = window ? gtk_window_get_focus(window) : nullptr;
    if (!focus)
        return;
    std::string_view command = name;
    // Text fields are edited through GtkEditable and pages through WebKit's commands; any other
    // focused widget ignores the command. In both branches a name other than cut, copy or paste
    // means select all.
    if (GTK_IS_EDITABLE(focus)) {
        auto* editable = GTK_EDITABLE(focus);
        if (command == "cut")
            gtk_editable_cut_clipboard(editable);
        else if (command == "copy")
            gtk_editable_copy_clipboard(editable);
        else if (command == "paste")
            gtk_editable_paste_clipboard(editable);
        else
            gtk_editable_select_region(editable, 0, -1);
        return;
    }
    if (WEBKIT_IS_WEB_VIEW(focus)) {
        char const* editing = command == "cut" ? WEBKIT_EDITING_COMMAND_CUT
            : command == "copy"                ? WEBKIT_EDITING_COMMAND_COPY
            : command == "paste"               ? WEBKIT_EDITING_COMMAND_PASTE
                                               : WEBKIT_EDITING_COMMAND_SELECT_ALL;
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), editing);
    }
}

void on_action(GSimpleAction* action, GVariant*, gpointer app)
{
    std::string_view name = g_action_get_name(G_ACTION(action));
    if (name == "quit") {
        g_application_quit(G_APPLICATION(app));
    } else if (name == "about") {
        auto title = l10n::app_menu::host_app_name();
        auto const logo = GObjectPtr<GdkPixbuf>::adopt(icons::host_app_image());
        // A null "comments" value leaves the summary out and does not end the argument list,
        // because the terminator is looked for only where a property name is due.
        gtk_show_about_dialog(active_window(), "program-name", title.c_str(), "version", s_about.version.c_str(), "comments",
            s_about.summary.empty() ? nullptr : s_about.summary.c_str(), "logo", logo.get(), nullptr);
    } else if (name == "minimize") {
        if (auto* window = active_window())
            gtk_window_iconify(window);
    } else if (name == "zoom") {
        if (auto* window = active_window())
            gtk_window_is_maximized(window) ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
    } else if (name == "bring-all-to-front") {
        // Hidden windows are skipped because gtk_window_present() would show them again, including
        // those hidden by hide_or_quit_on_delete(). The list belongs to the application and is not
        // freed.
        for (GList* windows = gtk_application_get_windows(GTK_APPLICATION(app)); windows; windows = windows->next)
            if (gtk_widget_get_visible(GTK_WIDGET(windows->data)))
                gtk_window_present(GTK_WINDOW(windows->data));
    } else {
        // The view spans the action's whole name, so data() is still null-terminated.
        edit(name.data());
    }
}

GMenuModel* build_menu(GtkApplication* app)
{
    auto* bar = g_menu_new();
    for (auto const& section : main_menu_sections()) {
        auto const menu = GObjectPtr<GMenu>::adopt(g_menu_new());
        auto group = GObjectPtr<GMenu>::adopt(g_menu_new());
        for (auto const& entry : section.entries) {
            // An entry without a title closes the current group, and GTK sets groups apart with
            // separators: Cut, Copy, an empty title, Select All gives two groups of two and one.
            // The menu holds its own reference to the finished group, so the pointer can be
            // reused.
            if (entry.title.empty()) {
                g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(group.get()));
                group = GObjectPtr<GMenu>::adopt(g_menu_new());
                continue;
            }
            g_menu_append(group.get(), entry.title.c_str(), entry.action.c_str());
            char const* accels[] = { entry.accelerator.c_str(), nullptr };
            char const* none[] = { nullptr };
            // The empty list clears any shortcut set earlier for the action, which matters when
            // the bar is built again.
            gtk_application_set_accels_for_action(app, entry.action.c_str(), entry.accelerator.empty() ? none : accels);
        }
        // The last group has no closing entry, so it is added here.
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(group.get()));
        g_menu_append_submenu(bar, section.title.c_str(), G_MENU_MODEL(menu.get()));
    }
    // A new reference: the caller's.
    return G_MENU_MODEL(bar);
}

void install(GtkApplication* app)
{
    // Drops the builder's reference on return. GTK accepts a menu bar only once the application is
    // registered, so this must not run earlier.
    auto const model = GObjectPtr<GMenuModel>::adopt(build_menu(app));
    gtk_application_set_menubar(app, model.get());
    // Only compared with the bar shown later; the application keeps the model.
    s_installed = model.get();
}

}

void install_main_menu_if_needed(GtkApplication* app, AboutFacts about)
{
    // Keeps a bar the application already has, and makes a second call harmless: actions and the
    // language observer are not added twice.
    if (gtk_application_get_menubar(app))
        return;
    s_about = std::move(about);
    for (char const* name : { "about", "quit", "cut", "copy", "paste", "select-all", "minimize", "zoom", "bring-all-to-front" }) {
        auto const action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name, nullptr));
        g_signal_connect(action.get(), "activate", G_CALLBACK(on_action), app);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
    }
    install(app);
    VELMORA_LOG_INFO("Velmora.MainMenu", "standard menu bar installed");
    // Rebuilt in the new language while it is still the application's menu bar.
    facade::observe(facade::DISPLAY_LANGUAGE_DID_CHANGE, [app] {
        // A bar that someone else has put in place since then is left alone.
        if (gtk_application_get_menubar(app) == s_installed)
            install(app);
    });
}

// Handles a window's close request by hiding the window, so it can come back with its state.
// Without a status item on screen nothing there could reopen it, so the application quits instead.
// Returning TRUE stops GTK's default handling, which would destroy the window.
gboolean hide_or_quit_on_delete(GtkWidget* window, GdkEvent*, gpointer)
{
    gtk_widget_hide(window);
    if (!status_item_shown())
        if (auto* app = g_application_get_default())
            g_application_quit(app);
    return TRUE;
}

}
