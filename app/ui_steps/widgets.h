#pragma once

// Finding the widgets a step names in the application's windows, as the steps of every domain
// do.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevon::ui_steps {

// Visits the toplevel windows, shown or not, until `visit` says stop.
template<class Visit>
bool find_toplevel(Visit visit)
{
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* item = windows; item && !found; item = item->next)
        found = visit(GTK_WINDOW(item->data));
    g_list_free(windows);
    return found;
}

// Visits `widget` and every widget under it, depth first, until `visit` says stop.
template<class Visit>
bool walk(GtkWidget* widget, Visit& visit)
{
    if (visit(widget))
        return true;
    if (!GTK_IS_CONTAINER(widget))
        return false;
    bool found = false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = walk(GTK_WIDGET(child->data), visit);
    g_list_free(children);
    // A header bar is the window's title bar, not one of its children.
    if (!found && GTK_IS_WINDOW(widget))
        if (auto* titlebar = gtk_window_get_titlebar(GTK_WINDOW(widget)))
            found = walk(titlebar, visit);
    // A shown popover (a tab bar's overflow panel) is the window's own as well.
    if (!found && GTK_IS_WINDOW(widget)) {
        std::vector<GtkWidget*> popovers;
        gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget* inner, gpointer data) {
            if (GTK_IS_POPOVER(inner) && gtk_widget_get_visible(inner))
                static_cast<std::vector<GtkWidget*>*>(data)->push_back(inner);
        }, &popovers);
        for (std::size_t at = 0; at < popovers.size() && !found; ++at)
            found = walk(popovers[at], visit);
    }
    return found;
}

// Visits every widget under the visible toplevel windows, depth first, until `visit` says
// stop.
template<class Visit>
bool walk_windows(Visit visit)
{
    return find_toplevel([&](GtkWindow* window) {
        return gtk_widget_get_visible(GTK_WIDGET(window)) && walk(GTK_WIDGET(window), visit);
    });
}

// A step names a widget by its whole name, or by the start of it and a "*" where the rest is
// made at run time (a bookmark's id).
bool name_matches(std::string const& name, GtkWidget* widget);

// The first widget so named, shown or not.
GtkWidget* named_widget(std::string const& name);

// The first widget so named that is shown (of a menu bar's menus, the one open).
GtkWidget* shown_widget_named(std::string const& name);

bool is_web_view(GtkWidget* widget);

// The first web view on screen in `widget` or under it.
GtkWidget* shown_web_view_in(GtkWidget* widget);

// Every web view on screen in `widget` or under it.
std::vector<GtkWidget*> shown_web_views_in(GtkWidget* widget);

// Runs a script in a web view; its answer lands in `answer` as JSON ("no answer" when it gave
// none) once the page gave it.
void evaluate_into(GtkWidget* web_view, std::string const& script, std::shared_ptr<std::optional<std::string>> answer);

// Runs `body` as the body of an async function in a web view; its value lands in `answer` as
// JSON ("no answer" when it gave none) once the promise it awaits settled.
void await_into(GtkWidget* web_view, std::string const& body, std::shared_ptr<std::optional<std::string>> answer);

// The application's main window, when it is visible.
GtkWindow* main_window();

// The application window on screen, where shortcuts go.
GtkWidget* mapped_app_window();

}
