/*
 * Puts action buttons into the window's GtkHeaderBar, or holds the latest request back while there
 * is no such bar. A request without a bar is stored in one static record and a 100 ms timer
 * retries it; a request that finds the bar cancels that timer and rebuilds the strip of buttons
 * from nothing. A click travels through an idle callback to the caller's function, so that
 * function may ask for a new strip itself.
 */
#include "titlebar_actions.h"

#include <velmora/ui/shell/nyapp_shell.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::gtk {

namespace {

constexpr char const* STRIP_KEY = "velmora-titlebar-actions";

// A shell without a GTK window falls through to the application's active window, which may be null
// as well.
GtkWindow* chrome_window()
{
    if (auto shell = shell::active_shell_ref())
        if (auto* window = static_cast<GtkWindow*>(shell->window()); window && GTK_IS_WINDOW(window))
            return window;
    if (auto* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        return gtk_application_get_active_window(GTK_APPLICATION(app));
    return nullptr;
}

struct Click {
    std::string id;
    std::function<void(std::string const&)> perform;
};

// The items the runtime worked out before the window had its header bar: shown as soon as it
// has one, for up to 20 s.
struct Pending {
    std::vector<app_ui::NyAppUIActionItem> items;
    std::function<void(std::string const&)> perform;
    guint source = 0;
    int attempts = 0;
};

Pending& pending()
{
    static Pending waiting;
    return waiting;
}

// A titlebar that is some other widget counts as none, since the strip is packed with header bar
// calls.
GtkWidget* header_bar()
{
    auto* window = chrome_window();
    auto* header = window ? gtk_window_get_titlebar(window) : nullptr;
    return header && GTK_IS_HEADER_BAR(header) ? header : nullptr;
}

}

void show_titlebar_actions(std::vector<app_ui::NyAppUIActionItem> const& items, std::function<void(std::string const&)> perform)
{
    auto* header = header_bar();
    if (!header) {
        // Repeated calls without a bar overwrite the items and restart the count, but share the
        // one running timer.
        auto& waiting = pending();
        waiting.items = items;
        waiting.perform = std::move(perform);
        waiting.attempts = 0;
        if (!waiting.source)
            waiting.source = g_timeout_add(100, +[](gpointer) -> gboolean {
                auto& later = pending();
                // The 200th tick without a bar ends the wait: 200 times 100 ms.
                if (!header_bar() && ++later.attempts < 200)
                    return G_SOURCE_CONTINUE;
                // Cleared before the call below, which would otherwise remove the very source that
                // is being dispatched.
                later.source = 0;
                if (header_bar())
                    show_titlebar_actions(later.items, later.perform);
                return G_SOURCE_REMOVE;
            }, nullptr);
        return;
    }
    // Stops a waiting timer from later replacing these newer items with its older ones.
    if (auto& waiting = pending(); waiting.source) {
        g_source_remove(waiting.source);
        waiting.source = 0;
    }
    // The strip is remembered on the header itself, so a new header bar gets a strip of its own.
    auto* strip = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(header), STRIP_KEY));
    if (!strip) {
        strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
        gtk_widget_set_name(strip, STRIP_KEY);
        gtk_header_bar_pack_end(GTK_HEADER_BAR(header), strip);
        g_object_set_data(G_OBJECT(header), STRIP_KEY, strip);
    }
    // The returned list is a copy, so destroying children does not disturb the walk; only the list
    // is left to free.
    GList* old = gtk_container_get_children(GTK_CONTAINER(strip));
    for (GList* child = old; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(old);
    // The buttons and their queued clicks share one callable, which lives until the last of them
    // is gone.
    auto shared = std::make_shared<std::function<void(std::string const&)>>(std::move(perform));
    for (auto const& item : items) {
        GtkWidget* button = nullptr;
        // The icon is read as a local file path; if loading fails, the button shows its label
        // instead.
        GdkPixbuf* icon = item.icon_url ? gdk_pixbuf_new_from_file_at_size(item.icon_url->c_str(), 16, 16, nullptr) : nullptr;
        if (icon) {
            button = gtk_button_new();
            gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_pixbuf(icon));
            g_object_unref(icon);
            gtk_widget_set_tooltip_text(button, item.label.c_str());
        } else {
            button = gtk_button_new_with_label(item.label.c_str());
        }
        gtk_widget_set_name(button, ("velmora-titlebar-action-" + item.id).c_str());
        gtk_widget_set_sensitive(button, !item.disabled);
        // The click runs after the signal: performing it rebuilds this strip.
        g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto* click = static_cast<Click*>(data);
            // The idle call gets its own copy of the click, because destroying the button frees
            // the original.
            g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer pending) -> gboolean {
                auto* copy = static_cast<Click*>(pending);
                if (copy->perform)
                    copy->perform(copy->id);
                return G_SOURCE_REMOVE;
            }, new Click(*click), [](gpointer pending) { delete static_cast<Click*>(pending); });
        }), new Click { item.id, [shared](std::string const& id) { (*shared)(id); } },
            +[](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags(0));
        gtk_box_pack_start(GTK_BOX(strip), button, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(strip);
}

}
