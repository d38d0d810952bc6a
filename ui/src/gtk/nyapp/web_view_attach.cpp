// Putting a borrowed page web view into a container view: a mini-app's page takes the container
// over, any other web view only joins it.

#include "native_bridge.h"
#include "nyapp_context.h"
#include "nyapp_gtk.h"

namespace velmora::ui::nyapp::gtk {

namespace {

void place(PageWebView& view, GtkWidget* container)
{
    auto* web_view = web_view_of(view);
    if (!web_view || !container || !GTK_IS_CONTAINER(container))
        return;
    auto* widget = GTK_WIDGET(web_view);
    if (auto* parent = gtk_widget_get_parent(widget); parent != container) {
        g_object_ref(widget);
        if (parent)
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        if (GTK_IS_BOX(container))
            gtk_box_pack_start(GTK_BOX(container), widget, TRUE, TRUE, 0);
        else
            gtk_container_add(GTK_CONTAINER(container), widget);
        g_object_unref(widget);
    }
    gtk_widget_set_hexpand(widget, TRUE);
    gtk_widget_set_vexpand(widget, TRUE);
    gtk_widget_show(widget);
    mark_native_components_page(view, NativePageMark::Active);
}

}

void attach_nyapp_web_view(std::shared_ptr<PageWebView> const& view, GtkWidget* container)
{
    if (!view || !container || !GTK_IS_CONTAINER(container))
        return;
    // The container shows one page: web views left in it from earlier pages go.
    auto* own = web_view_of(*view);
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* item = children; item; item = item->next)
        if (WEBKIT_IS_WEB_VIEW(item->data) && item->data != own) {
            gtk_widget_hide(GTK_WIDGET(item->data));
            gtk_container_remove(GTK_CONTAINER(container), GTK_WIDGET(item->data));
        }
    g_list_free(children);
    place(*view, container);
    nyapp_context().web_views->report_page_show(*view);
    if (GTK_IS_OVERLAY(container))
        attach_native_components(view, GTK_OVERLAY(container));
}

void attach_web_view_to_container(std::shared_ptr<PageWebView> const& view, GtkWidget* container, bool reports_page_show)
{
    if (!view)
        return;
    place(*view, container);
    if (reports_page_show)
        nyapp_context().web_views->report_page_show(*view);
}

}
