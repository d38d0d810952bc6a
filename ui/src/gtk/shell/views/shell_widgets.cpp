#include "shell_widgets.h"

#include "sidebar_action_views.h"

#include <algorithm>
#include <string_view>

namespace velmora::ui::gtk::shell_widgets {

void on_clicked(GtkWidget* button, std::weak_ptr<GtkNyAppShell> shell, std::function<void(GtkNyAppShell&)> work)
{
    struct Click {
        std::weak_ptr<GtkNyAppShell> shell;
        std::function<void(GtkNyAppShell&)> work;
    };
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto const& click = *static_cast<Click*>(data);
        if (auto live = click.shell.lock())
            click.work(*live);
    }),
        new Click { std::move(shell), std::move(work) }, [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
        GConnectFlags(0));
}

void clear_children(GtkWidget* container)
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
}

GtkWidget* action_image(app_ui::NyAppUIActionItem const& item) { return sidebar_action_image(item, 14, nullptr); }

void show_row_texts(GtkWidget* widget, bool shown)
{
    if (GTK_IS_LABEL(widget)) {
        gtk_widget_set_visible(widget, shown);
        return;
    }
    // A header's buttons come back with the pointer, not with the texts.
    std::string_view const name = gtk_widget_get_name(widget);
    if (name.starts_with("velmora-sidebar-main-close-") || name.starts_with("velmora-sidebar-group-menu-button-")) {
        if (!shown)
            gtk_widget_set_visible(widget, FALSE);
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next)
        show_row_texts(GTK_WIDGET(child->data), shown);
    g_list_free(children);
}

void set_widget_css(GtkWidget* widget, std::string const& css)
{
    auto* context = gtk_widget_get_style_context(widget);
    if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(widget), "velmora-own-css")))
        gtk_style_context_remove_provider(context, old);
    if (css.empty()) {
        g_object_set_data(G_OBJECT(widget), "velmora-own-css", nullptr);
        return;
    }
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // Handed to the widget's data, whose destroy notify releases it when replaced or with the widget.
    g_object_set_data_full(G_OBJECT(widget), "velmora-own-css", provider, g_object_unref);
}

void set_sidebar_tooltip(GtkWidget* widget, std::string const& text)
{
    if (!g_object_get_data(G_OBJECT(widget), "velmora-sidebar-tooltip-connected"))
        g_signal_connect(widget, "query-tooltip",
            G_CALLBACK(+[](GtkWidget* widget, gint, gint, gboolean, GtkTooltip* tooltip, gpointer) -> gboolean {
                auto const* text = static_cast<char const*>(g_object_get_data(G_OBJECT(widget), "velmora-sidebar-tooltip-text"));
                if (!text || !*text)
                    return FALSE;
                // Each line as long as it is, 72 to 240 points wide with its insets; a longer one
                // ends in an ellipsis rather than reaching across the screen.
                GtkWidget* label = gtk_label_new(text);
                gtk_widget_set_name(label, "velmora-sidebar-tooltip");
                gtk_label_set_xalign(GTK_LABEL(label), 0);
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                // An ellipsizing label asks for its whole text as its natural width unless held.
                gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
                gtk_tooltip_set_custom(tooltip, label);
                // Measured as it will draw, once it sits in the tooltip's window and takes the
                // font that window's style gives it: a layout made beside it takes the default
                // font, which the tooltip's may exceed by the letters the ellipsis then hides.
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_NONE);
                gtk_label_set_max_width_chars(GTK_LABEL(label), -1);
                int natural = 0;
                gtk_widget_get_preferred_width(label, nullptr, &natural);
                gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
                gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
                // The tooltip's window brings insets of its own theme: the label makes up the
                // rest of the width, and never less than its text while that fits the bound.
                int insets = 2 * TOOLTIP_INSET;
                if (GtkWidget* window = gtk_widget_get_toplevel(label); window && window != label) {
                    gtk_widget_set_size_request(label, 1, -1);
                    int whole = 0;
                    gtk_widget_get_preferred_width(window, nullptr, &whole);
                    insets = std::max(0, whole - 1);
                }
                int const width = std::clamp(natural + std::max(insets, 2 * TOOLTIP_INSET), TOOLTIP_MIN_WIDTH, TOOLTIP_MAX_WIDTH);
                gtk_widget_set_size_request(label, std::max(1, width - insets), -1);
                return TRUE;
            }),
            nullptr);
    g_object_set_data(G_OBJECT(widget), "velmora-sidebar-tooltip-connected", GINT_TO_POINTER(1));
    g_object_set_data_full(G_OBJECT(widget), "velmora-sidebar-tooltip-text", g_strdup(text.c_str()), g_free);
    gtk_widget_set_has_tooltip(widget, !text.empty());
}

}
