// Web views put into a container of someone else's (an embedding host's view, a docked panel):
// a mini-app page gets the page area's furniture (its pull-to-refresh with a refresh bar above
// it, its native components) and replaces every page the container showed; any other web view is
// only placed and shown.

#include "native_bridge.h"
#include "nyapp_context.h"
#include "nyapp_gtk.h"
#include "refresh_view.h"

#include <velmora/ui/nyapp/pages/gtk_nyapp.h>

#include <memory>

namespace velmora::ui::nyapp {

namespace {

constexpr char const* PAGE_HOST_KEY = "velmora-page-host";

// What a container gets on its first mini-app page: an overlay filling it, whose box holds the
// page web view, with the refresh bar laid above.
struct PageHost {
    GtkWidget* overlay = nullptr;
    GtkWidget* box = nullptr;
    std::unique_ptr<gtk::GtkRefreshBar> bar;
    std::shared_ptr<gtk::GtkRefreshStrip> strip;
    std::weak_ptr<PageWebView> shown;

    ~PageHost()
    {
        if (strip)
            strip->release();
        // The page web views belong to the core: they leave before the host's widgets go.
        if (!box)
            return;
        GList* children = gtk_container_get_children(GTK_CONTAINER(box));
        for (GList* child = children; child; child = child->next)
            gtk_container_remove(GTK_CONTAINER(box), GTK_WIDGET(child->data));
        g_list_free(children);
    }
};

void put_into(GtkWidget* container, GtkWidget* widget)
{
    if (auto* parent = gtk_widget_get_parent(widget); parent != container) {
        // Kept alive between leaving its parent and joining the container.
        auto const held = ui::gtk::GObjectPtr<GtkWidget>::ref(widget);
        if (parent)
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        if (GTK_IS_BOX(container))
            gtk_box_pack_start(GTK_BOX(container), widget, TRUE, TRUE, 0);
        else
            gtk_container_add(GTK_CONTAINER(container), widget);
    }
    gtk_widget_show(widget);
}

PageHost& ensure_page_host(GtkWidget* container)
{
    if (auto* host = static_cast<PageHost*>(g_object_get_data(G_OBJECT(container), PAGE_HOST_KEY)))
        return *host;
    auto* host = new PageHost;
    host->overlay = gtk_overlay_new();
    host->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    host->strip = std::make_shared<gtk::GtkRefreshStrip>(host->box, [host]() -> std::optional<GdkRGBA> {
        auto shown = host->shown.lock();
        auto* web_view = shown ? gtk::web_view_of(*shown) : nullptr;
        if (!web_view)
            return std::nullopt;
        GdkRGBA colour {};
        webkit_web_view_get_background_color(web_view, &colour);
        return colour;
    });
    gtk_container_add(GTK_CONTAINER(host->overlay), host->strip->widget());
    gtk_widget_show(host->box);
    auto& ctx = nyapp_context();
    auto model = std::make_shared<RefreshBarModel>(ctx.scheduler, [] {
        gboolean animations = TRUE;
        if (auto* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
        return !animations;
    });
    host->bar = std::make_unique<gtk::GtkRefreshBar>(model);
    gtk_overlay_add_overlay(GTK_OVERLAY(host->overlay), host->bar->widget());
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(host->overlay), host->bar->widget(), TRUE);
    put_into(container, host->overlay);
    // The host goes with the container, after handing its page back.
    g_object_set_data_full(G_OBJECT(container), PAGE_HOST_KEY, host, +[](gpointer data) { delete static_cast<PageHost*>(data); });
    g_signal_connect(container, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
        g_object_set_data(G_OBJECT(widget), PAGE_HOST_KEY, nullptr);
    }), nullptr);
    return *host;
}

}

std::shared_ptr<WebViewManager> web_view_manager() { return nyapp_context().web_views; }

void attach_nyapp_web_view(std::shared_ptr<PageWebView> const& view, GtkWidget* container)
{
    auto* web_view = view ? gtk::web_view_of(*view) : nullptr;
    if (!web_view || !container || !GTK_IS_CONTAINER(container))
        return;
    auto& ctx = nyapp_context();
    auto& host = ensure_page_host(container);
    auto* widget = GTK_WIDGET(web_view);
    // 1. Every other page leaves: its pull and refresh end, it is hidden, its components hear
    // that it is inactive, and it is taken out.
    auto const previous = host.shown.lock();
    GList* children = gtk_container_get_children(GTK_CONTAINER(host.box));
    for (GList* child = children; child; child = child->next) {
        auto* other = GTK_WIDGET(child->data);
        if (other == widget)
            continue;
        if (previous && gtk::web_view_of(*previous) == WEBKIT_WEB_VIEW(other)) {
            ctx.refresh->detach(*previous);
            gtk::mark_native_components_page(*previous, gtk::NativePageMark::Inactive);
        }
        gtk_widget_hide(other);
        gtk_container_remove(GTK_CONTAINER(host.box), other);
    }
    g_list_free(children);
    // Web views the host put straight into the container leave it as well.
    children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* child = children; child; child = child->next)
        if (auto* other = GTK_WIDGET(child->data); other != widget && WEBKIT_IS_WEB_VIEW(other)) {
            gtk_widget_hide(other);
            gtk_container_remove(GTK_CONTAINER(container), other);
        }
    g_list_free(children);
    // 2-5. The page comes in, shown and active, under the container's refresh bar.
    put_into(host.box, widget);
    host.shown = view;
    gtk::mark_native_components_page(*view, gtk::NativePageMark::Active);
    ctx.web_views->report_page_show(*view);
    ctx.refresh->attach(view, host.bar->shared_model(), host.strip);
    gtk::attach_native_components(view, GTK_OVERLAY(host.overlay));
}

void attach_web_view_to_container(std::shared_ptr<PageWebView> const& view, GtkWidget* container, bool reports_page_show)
{
    auto* web_view = view ? gtk::web_view_of(*view) : nullptr;
    if (!web_view || !container || !GTK_IS_CONTAINER(container))
        return;
    put_into(container, GTK_WIDGET(web_view));
    gtk::mark_native_components_page(*view, gtk::NativePageMark::Active);
    if (reports_page_show)
        nyapp_context().web_views->report_page_show(*view);
}

}
