// The surfaces the core presents, on GTK: a page or a web address in a window of its own or in
// an overlay over the application's window, and the core's layout plans. The models decide;
// this file only makes and moves the windows.

#include <velmora/ui/gtk/app_ui/surfaces.h>

#include "web_surface_navigation_gtk.h"
#include "gtk/browser/docked_browser.h"
#include "gtk/common/core/forwarding_ui.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/shell/window/shell_window.h"
#include "gtk/shell/views/surface_menu_gtk.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/ui/app_ui/layout_reconciler.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/ui/app_ui/surface_presenter.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/chrome/more_actions.h>
#include <velmora/ui/nyapp/sessions/runner.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/webview.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmora::ui {

namespace {

using app_ui::SurfaceRect;
using app_ui::SurfaceRequest;

// The widget of the page's web view, which the core keeps alive; none when it is gone.
GtkWidget* page_widget(std::string const& webtag)
{
    auto view = webtag.empty() ? nullptr : webview::find_webview(webtag);
    if (!view)
        return nullptr;
    auto* widget = static_cast<GtkWidget*>(webview::gtk::native_widget(view->platform()));
    return widget && GTK_IS_WIDGET(widget) ? widget : nullptr;
}

GtkWindow* application_window()
{
    auto* app = g_application_get_default();
    if (app && GTK_IS_APPLICATION(app))
        if (auto* window = gtk_application_get_active_window(GTK_APPLICATION(app)))
            return window;
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)) && gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL)
            found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

SurfaceRect screen_area()
{
    if (auto* display = gdk_display_get_default())
        if (auto* monitor = gdk_display_get_primary_monitor(display) ?: gdk_display_get_monitor(display, 0)) {
            GdkRectangle area;
            gdk_monitor_get_workarea(monitor, &area);
            if (area.width > 0 && area.height > 0)
                return { double(area.x), double(area.y), double(area.width), double(area.height) };
        }
    return { 0, 0, 1280, 800 };
}

// The layer over the application window's content that an overlay surface lays under its panel:
// drawn inside that window (no compositor needed), above everything the window shows. The
// outermost overlay layer of the window takes it.
GtkOverlay* backdrop_host(GtkWindow* window)
{
    std::vector<GtkWidget*> level;
    if (auto* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr)
        level.push_back(child);
    while (!level.empty()) {
        std::vector<GtkWidget*> next;
        for (auto* widget : level) {
            if (GTK_IS_OVERLAY(widget))
                return GTK_OVERLAY(widget);
            if (!GTK_IS_CONTAINER(widget))
                continue;
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* item = children; item; item = item->next)
                next.push_back(GTK_WIDGET(item->data));
            g_list_free(children);
        }
        level = std::move(next);
    }
    return nullptr;
}

// The backdrop of a modal or dismiss-on-outside overlay. A modal one takes every click on the
// window's content and dims it with black at 45 % opacity. A dismiss-on-outside one ends the
// surface on a press on the window's content and lets the press act there too: as a pane of its
// own over the content it took the press, so that the person's first click on the page did
// nothing.
class GtkSurfaceBackdrop {
public:
    GtkSurfaceBackdrop(GtkOverlay* host, std::string const& id, bool modal, std::function<void()> on_click)
        : m_on_click(std::move(on_click))
    {
        if (!modal) {
            m_host = GTK_WIDGET(host);
            m_hook = g_signal_add_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), 0, on_press, this, nullptr);
            return;
        }
        m_widget = gtk_event_box_new();
        gtk_widget_set_name(m_widget, ("velmora-surface-backdrop:" + id).c_str());
        auto const style = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(style.get(), "* { background-color: rgba(0, 0, 0, 0.45); }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(m_widget), GTK_STYLE_PROVIDER(style.get()),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_signal_connect(m_widget, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkSurfaceBackdrop*>(data);
            if (self->m_on_click)
                self->m_on_click();
            return TRUE;
        }), this);
        gtk_widget_set_no_show_all(m_widget, TRUE);
        gtk_overlay_add_overlay(host, m_widget);
        // The host may go first (its window closed): the pointer clears itself then.
    }
    ~GtkSurfaceBackdrop()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_hook)
            g_signal_remove_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), m_hook);
        if (!m_widget)
            return;
        g_signal_handlers_disconnect_matched(m_widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        auto* widget = m_widget.get();
        m_widget.reset();
        gtk_widget_destroy(widget);
    }
    void set_shown(bool shown)
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_shown = shown;
        if (m_widget)
            gtk_widget_set_visible(m_widget, shown);
    }

private:
    // Heard as the press goes to each widget on its way up: once a press, for a press on the
    // host's content while the surface shows. The surface ends after the press (the close waits
    // for the main loop).
    static gboolean on_press(GSignalInvocationHint*, guint count, GValue const* values, gpointer data)
    {
        auto* self = static_cast<GtkSurfaceBackdrop*>(data);
        if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[0]) || !self->m_shown || !self->m_on_click)
            return TRUE;
        auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
        auto* event = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
        auto* host = self->m_host.get();
        if (!widget || !event || event->type != GDK_BUTTON_PRESS || !host || (widget != host && !gtk_widget_is_ancestor(widget, host))
            || event->time == self->m_last_press)
            return TRUE;
        self->m_last_press = event->time;
        self->m_on_click();
        return TRUE;
    }

    gtk::GObjectWatch<GtkWidget> m_widget;
    gtk::GObjectWatch<GtkWidget> m_host;
    gulong m_hook = 0;
    bool m_shown = false;
    guint32 m_last_press = 0;
    std::function<void()> m_on_click;
    base::ThreadChecker m_thread;
};

class GtkSurfaceWindow final : public app_ui::SurfaceWindow {
public:
    GtkSurfaceWindow(GtkWidget* window, GtkWidget* content, bool borrowed)
        : m_window(window)
        , m_content(content)
        , m_borrowed(borrowed)
    {
    }
    ~GtkSurfaceWindow() override { close(); }

    void set_backdrop(std::unique_ptr<GtkSurfaceBackdrop> backdrop) { m_backdrop = std::move(backdrop); }

    void show() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_window)
            return;
        if (m_backdrop)
            m_backdrop->set_shown(true);
        gtk_widget_show_all(m_window);
        gtk_window_present(GTK_WINDOW(m_window));
    }
    void hide() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_backdrop)
            m_backdrop->set_shown(false);
        if (m_window)
            gtk_widget_hide(m_window);
    }
    bool visible() const override { return m_window && gtk_widget_get_visible(m_window); }
    void close() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_backdrop.reset();
        if (!m_window)
            return;
        auto* window = std::exchange(m_window, nullptr);
        g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, m_close_data);
        // A page's web view goes back to the core, which may show it again elsewhere.
        if (m_borrowed && m_content)
            if (auto* parent = gtk_widget_get_parent(m_content))
                gtk_container_remove(GTK_CONTAINER(parent), m_content);
        gtk_widget_destroy(window);
    }
    void set_close_data(void* data) { m_close_data = data; }

private:
    GtkWidget* m_window;
    GtkWidget* m_content;
    bool m_borrowed;
    void* m_close_data = nullptr;
    std::unique_ptr<GtkSurfaceBackdrop> m_backdrop;
    // Its widgets are the main thread's, and so is it.
    base::ThreadChecker m_thread;
};

// A page aside's view in its workspace panel: the page's web view under the close button.
class GtkDockedContent final : public app_ui::DockedContent {
public:
    GtkDockedContent(GtkWidget* layers, GtkWidget* page)
        : m_layers(gtk::GObjectPtr<GtkWidget>::sink(layers))
        , m_page(page)
    {
    }
    ~GtkDockedContent() override { close(); }

    void* native_view() const override { return m_layers.get(); }
    void close() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_layers)
            return;
        // Let go once out of its parent and destroyed, as close ends.
        auto const held = std::move(m_layers);
        auto* layers = held.get();
        // The page's web view goes back to the core, which may show it again elsewhere.
        if (m_page && gtk_widget_get_parent(m_page) == layers)
            gtk_container_remove(GTK_CONTAINER(layers), m_page);
        if (auto* parent = gtk_widget_get_parent(layers))
            gtk_container_remove(GTK_CONTAINER(parent), layers);
        gtk_widget_destroy(layers);
    }

private:
    gtk::GObjectPtr<GtkWidget> m_layers;
    GtkWidget* m_page;
    // Its widgets are the main thread's, and so is it.
    base::ThreadChecker m_thread;
};

// A view's rectangle on the screen, within the work area of its monitor; none when it is in no
// shown window or has no room.
std::optional<SurfaceRect> screen_frame_of(GtkWidget* view)
{
    if (!view || !gtk_widget_get_mapped(view))
        return std::nullopt;
    auto* top = gtk_widget_get_toplevel(view);
    auto* window = gtk_widget_is_toplevel(top) ? gtk_widget_get_window(top) : nullptr;
    int x = 0, y = 0, origin_x = 0, origin_y = 0;
    if (!window || !gtk_widget_translate_coordinates(view, top, 0, 0, &x, &y))
        return std::nullopt;
    gdk_window_get_origin(window, &origin_x, &origin_y);
    GdkRectangle frame { origin_x + x, origin_y + y, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view) };
    if (auto* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window)) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        if (!gdk_rectangle_intersect(&frame, &area, &frame))
            return std::nullopt;
    }
    if (frame.width <= 0 || frame.height <= 0)
        return std::nullopt;
    return SurfaceRect { double(frame.x), double(frame.y), double(frame.width), double(frame.height) };
}

// The embedding host's page container, cleared when it goes.
gtk::GObjectWatch<GtkWidget> g_host_anchor;

// The grey of a float's edge: 3.5:1 on white, 5.5:1 on black.
void style_window_edge(GtkWidget* window)
{
    static GtkCssProvider* const edge = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, "window { background-color: #878787; }", -1, nullptr);
        return provider;
    }();
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(edge), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

// A window of a page is named by the page and its app, and follows the page's title: it had no
// name at all, which the window manager showed as "Unnamed Window".
void title_by_page(GtkWidget* window, WebKitWebView* page, std::string const& app_id)
{
    auto const app = app_id.empty() ? std::string() : bridge::get_nyapp_info(app_id).app_name;
    g_object_set_data_full(G_OBJECT(window), "velmora-app-name", g_strdup(app.c_str()), g_free);
    auto const retitle = +[](WebKitWebView* page, GParamSpec*, gpointer data) {
        auto* window = GTK_WINDOW(data);
        std::string const app = static_cast<char const*>(g_object_get_data(G_OBJECT(window), "velmora-app-name"));
        auto title = webview::gtk::view_title(page);
        std::string const shown = title ? std::move(*title).kept() : std::string();
        auto const text = base::trim(shown).empty() ? app : app.empty() ? shown : shown + " \u2013 " + app;
        gtk_window_set_title(window, text.c_str());
    };
    retitle(page, nullptr, window);
    g_signal_connect_object(page, "notify::title", G_CALLBACK(retitle), window, GConnectFlags(0));
}

// The top leading corner's radius the widget's style gives it.
int style_corner_radius(GtkWidget* widget)
{
    auto* style = gtk_widget_get_style_context(widget);
    int radius = 0;
    gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BORDER_RADIUS, &radius, nullptr);
    return radius;
}

// The rounded device screen around the host's container: the nearest enclosing widget, the
// container included, whose style rounds its corners (GTK draws a widget's background inside
// its radius, and a host clips its page there).
GtkWidget* rounded_device_screen()
{
    for (auto* widget = g_host_anchor.get(); widget; widget = gtk_widget_get_parent(widget))
        if (style_corner_radius(widget) > 0)
            return widget;
    return nullptr;
}

// The device screen's corner radius in runner mode; a shell window's surfaces have square
// corners.
double host_screen_corner_radius()
{
    if (shell::active_shell_ref())
        return 0;
    auto* screen = rounded_device_screen();
    return screen ? style_corner_radius(screen) : 0;
}

// Cuts the window's shape to a rounded rectangle with the X shape of the window (drawn without
// a compositor too): the window's own bounds, or `area` (relative to the window's origin, and
// possibly larger than it: a panel inside a rounded screen loses only the corners it reaches).
// The shape follows every new size.
void round_window_corners(GtkWidget* window, double radius, std::optional<SurfaceRect> area = std::nullopt)
{
    if (radius <= 0)
        return;
    struct Rounding {
        double radius;
        std::optional<SurfaceRect> area;
    };
    g_object_set_data_full(G_OBJECT(window), "velmora-rounding", new Rounding { radius, area },
        [](gpointer data) { delete static_cast<Rounding*>(data); });
    g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget* window, GdkRectangle* allocation, gpointer) {
        auto const* rounding = static_cast<Rounding*>(g_object_get_data(G_OBJECT(window), "velmora-rounding"));
        int const width = allocation->width;
        int const height = allocation->height;
        if (!rounding || width <= 0 || height <= 0)
            return;
        auto const area = rounding->area.value_or(SurfaceRect { 0, 0, double(width), double(height) });
        double const r = std::min(rounding->radius, std::min(area.width, area.height) / 2);
        double const left = area.x;
        double const top = area.y;
        double const right = area.x + area.width;
        double const bottom = area.y + area.height;
        auto* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, width, height);
        auto* cr = cairo_create(mask);
        cairo_new_sub_path(cr);
        cairo_arc(cr, right - r, top + r, r, -G_PI / 2, 0);
        cairo_arc(cr, right - r, bottom - r, r, 0, G_PI / 2);
        cairo_arc(cr, left + r, bottom - r, r, G_PI / 2, G_PI);
        cairo_arc(cr, left + r, top + r, r, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_destroy(cr);
        auto* region = gdk_cairo_region_create_from_surface(mask);
        gtk_widget_shape_combine_region(window, region);
        cairo_region_destroy(region);
        cairo_surface_destroy(mask);
    }), nullptr);
}

// A surface's circular button as it draws itself in place of the theme's look: a dark disc
// (over a darker backing when given) with a white cross.
void draw_action_button(cairo_t* cr, double width, double height, double backing_alpha)
{
    if (backing_alpha > 0) {
        cairo_set_source_rgba(cr, 0, 0, 0, backing_alpha);
        cairo_arc(cr, width / 2, height / 2, std::min(width, height) / 2, 0, 2 * G_PI);
        cairo_fill(cr);
    }
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_save(cr);
    cairo_translate(cr, width / 2, height / 2);
    cairo_scale(cr, width / 2, height / 2);
    cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
    cairo_restore(cr);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 10, 10);
    cairo_line_to(cr, 22, 22);
    cairo_move_to(cr, 22, 10);
    cairo_line_to(cr, 10, 22);
    cairo_stroke(cr);
}

// The window an overlay belongs to: the window of the view its context comes from, which is the
// runner host's own window while its container places the overlays.
GtkWindow* overlay_parent()
{
    if (!shell::active_shell_ref() && screen_frame_of(g_host_anchor))
        if (auto* top = gtk_widget_get_toplevel(g_host_anchor); top && GTK_IS_WINDOW(top))
            return GTK_WINDOW(top);
    return application_window();
}

class GtkSurfaceViews final : public app_ui::SurfaceViews {
public:
    // Asks for a close with a reason; the presenter owns the windows.
    std::function<void(std::string const& id, std::string const& app_id, std::string const& reason)> close;

    SurfaceRect context_frame(std::int32_t kind, std::string const& app_id) override
    {
        // In the shell window a mini-app's pop-ups sit over its aside or the main area.
        if (kind != app_ui::SURFACE_KIND_WINDOW)
            if (auto shell = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()))
                if (auto frame = screen_frame_of(shell->presentation_region_view(
                        app_id.empty() ? std::nullopt : std::optional(app_id))))
                    return *frame;
        if (kind != app_ui::SURFACE_KIND_WINDOW)
            if (auto frame = screen_frame_of(g_host_anchor))
                return *frame;
        if (kind != app_ui::SURFACE_KIND_WINDOW)
            if (auto* window = application_window(); window && gtk_widget_get_visible(GTK_WIDGET(window))) {
                int x = 0, y = 0, width = 0, height = 0;
                gtk_window_get_position(window, &x, &y);
                gtk_window_get_size(window, &width, &height);
                if (width > 0 && height > 0)
                    return { double(x), double(y), double(width), double(height) };
            }
        return screen_area();
    }

    std::optional<SurfaceRect> anchor_context() override { return screen_frame_of(g_host_anchor); }
    std::optional<SurfaceRect> device_screen_context() override
    {
        auto* screen = rounded_device_screen();
        return screen_frame_of(screen ? screen : g_host_anchor);
    }

    std::shared_ptr<app_ui::SurfaceWindow> make_full_screen_window(SurfaceRequest const& request, SurfaceRect const& screen) override
    {
        auto* content = page_widget(request.webtag);
        if (!content)
            return nullptr;
        if (auto* parent = gtk_widget_get_parent(content))
            gtk_container_remove(GTK_CONTAINER(parent), content);
        // A borderless window over the device screen, in front of the host's window.
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, ("velmora-surface:" + request.id).c_str());
        gtk_window_set_title(GTK_WINDOW(window), "");
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        if (auto* device = rounded_device_screen() ?: g_host_anchor)
            if (auto* top = gtk_widget_get_toplevel(device); top && GTK_IS_WINDOW(top))
                gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
        gtk_window_move(GTK_WINDOW(window), int(screen.x), int(screen.y));
        gtk_window_set_default_size(GTK_WINDOW(window), int(screen.width), int(screen.height));
        round_window_corners(window, host_screen_corner_radius());
        auto* layers = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(window), layers);
        gtk_container_add(GTK_CONTAINER(layers), content);
        add_back_button(layers, request);
        if (request.close_button)
            add_close_button(layers, request);
        auto result = std::make_shared<GtkSurfaceWindow>(window, content, true);
        end_surface_on_close(window, request, *result);
        keys_to_the_page(window, content);
        return result;
    }

    std::shared_ptr<app_ui::SurfaceWindow> make_window(
        SurfaceRequest const& request, SurfaceRect const& frame, SurfaceRect const& container) override
    {
        GtkWidget* content = nullptr;
        bool borrowed = false;
        if (request.web) {
            // The browser's context: the engine's default one would keep the site's data in
            // folders of its own that others can read.
            content = GTK_WIDGET(webview::gtk::new_web_view([]() -> void* {
                return webkit_web_view_new_with_context(WEBKIT_WEB_CONTEXT(webview::gtk::browser_web_context()));
            }));
            keep_web_surface(WEBKIT_WEB_VIEW(content));
            gtk::rule_web_surface(WEBKIT_WEB_VIEW(content), gtk::core_web_surface_rules(request.url, request.url_callback));
            webkit_web_view_load_uri(WEBKIT_WEB_VIEW(content), request.url.c_str());
        } else {
            content = page_widget(request.webtag);
            if (!content)
                return nullptr;
            if (auto* parent = gtk_widget_get_parent(content))
                gtk_container_remove(GTK_CONTAINER(parent), content);
            borrowed = true;
        }
        bool const overlay = request.kind == app_ui::SURFACE_KIND_OVERLAY;
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window, ("velmora-surface:" + request.id).c_str());
        if (WEBKIT_IS_WEB_VIEW(content))
            title_by_page(window, WEBKIT_WEB_VIEW(content), request.app_id);
        auto* layers = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(window), layers);
        if (overlay) {
            // The overlay covers its context; the panel sits at the requested place inside it.
            // Its edge, a line of grey round the page, reads at 3:1 on a white page and a black
            // one alike, inside the float and round it: a white page over a white page showed
            // no edge at all.
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
            gtk_container_set_border_width(GTK_CONTAINER(window), 1);
            style_window_edge(window);
            gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
            if (auto* parent = overlay_parent())
                gtk_window_set_transient_for(GTK_WINDOW(window), parent);
            gtk_window_move(GTK_WINDOW(window), int(frame.x), int(frame.y));
            gtk_window_set_default_size(GTK_WINDOW(window), int(frame.width), int(frame.height));
        } else {
            gtk_window_set_default_size(GTK_WINDOW(window), int(frame.width), int(frame.height));
            gtk_window_move(GTK_WINDOW(window), int(frame.x), int(frame.y));
        }
        // Over a runner's rounded device screen the overlay's area is rounded as the screen is:
        // the panel loses the corners it reaches.
        if (overlay)
            round_window_corners(window, host_screen_corner_radius(),
                SurfaceRect { container.x - frame.x, container.y - frame.y, container.width, container.height });
        gtk_container_add(GTK_CONTAINER(layers), content);
        // Full chrome: the content runs up to the window's top edge, with no title bar, and the
        // strip along the top moves the window.
        if (!overlay && request.chrome == 1) {
            gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
            add_drag_strip(layers);
        }
        if (request.close_button)
            add_close_button(layers, request);
        auto result = std::make_shared<GtkSurfaceWindow>(window, content, borrowed);
        // A modal overlay dims the window it covers and takes its clicks; one that a click
        // outside dismisses ends on a click there. Any other lets clicks through.
        if (overlay && (request.modal || request.dismiss_on_outside))
            if (auto* host = backdrop_host(overlay_parent())) {
                std::function<void()> on_click;
                if (request.dismiss_on_outside)
                    on_click = [this, id = request.id, app_id = request.app_id] { request_close(id, app_id); };
                result->set_backdrop(std::make_unique<GtkSurfaceBackdrop>(host, request.id, request.modal, std::move(on_click)));
            }
        end_surface_on_close(window, request, *result);
        keys_to_the_page(window, content);
        if (overlay)
            close_on_escape(window);
        return result;
    }

    std::shared_ptr<app_ui::DockedContent> make_docked_browser(SurfaceRequest const& request) override
    {
        return gtk::make_docked_browser(request, [this, id = request.id, app_id = request.app_id] { request_close(id, app_id); });
    }

    std::shared_ptr<app_ui::DockedContent> make_docked_content(SurfaceRequest const& request) override
    {
        auto* page = page_widget(request.webtag);
        if (!page)
            return nullptr;
        if (auto* parent = gtk_widget_get_parent(page))
            gtk_container_remove(GTK_CONTAINER(parent), page);
        auto* layers = gtk_overlay_new();
        gtk_widget_set_name(layers, ("velmora-surface:" + request.id).c_str());
        gtk_container_add(GTK_CONTAINER(layers), page);
        if (request.close_button)
            add_close_button(layers, request);
        gtk_widget_show_all(layers);
        return std::make_shared<GtkDockedContent>(layers, page);
    }

    ~GtkSurfaceViews() override
    {
        // The watches take themselves off the views that outlive this.
        m_web_surfaces.clear();
    }

    void apply_user_agent(std::optional<std::string> const& user_agent, bool reload_existing) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_user_agent = user_agent;
        for (auto const& [view, watch] : m_web_surfaces) {
            set_user_agent(view);
            if (reload_existing)
                webkit_web_view_reload(view);
        }
    }

private:
    struct Target {
        GtkSurfaceViews* views;
        std::string id;
        std::string app_id;
    };

    // A web view made here takes the runner's user agent; it leaves the list when it is freed.
    void keep_web_surface(WebKitWebView* view)
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        set_user_agent(view);
        auto [entry, added] = m_web_surfaces.try_emplace(view);
        if (added)
            entry->second = std::make_unique<gtk::GObjectWatch<WebKitWebView>>(view, [this, view] { m_web_surfaces.erase(view); });
    }
    void set_user_agent(WebKitWebView* view)
    {
        // No text puts the engine's own user agent back.
        webkit_settings_set_user_agent(webkit_web_view_get_settings(view), m_user_agent ? m_user_agent->c_str() : nullptr);
    }

    std::optional<std::string> m_user_agent;
    std::map<WebKitWebView*, std::unique_ptr<gtk::GObjectWatch<WebKitWebView>>> m_web_surfaces;
    base::ThreadChecker m_thread;

    // The window's close box ends the surface; the presenter then destroys the window.
    void end_surface_on_close(GtkWidget* window, SurfaceRequest const& request, GtkSurfaceWindow& surface)
    {
        auto* target = new Target { this, request.id, request.app_id };
        g_object_set_data_full(G_OBJECT(window), "velmora-surface", target, [](gpointer data) { delete static_cast<Target*>(data); });
        surface.set_close_data(target);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            auto* target = static_cast<Target*>(data);
            target->views->request_close(target->id, target->app_id);
            return TRUE;
        }), target);
    }

    // The keyboard starts in the page, where the page's own focus() puts it: the window gave it
    // to its first button, the close button, and what the person typed was lost.
    static void keys_to_the_page(GtkWidget* window, GtkWidget* content)
    {
        gtk_window_set_focus(GTK_WINDOW(window), content);
    }

    // Escape closes a float, whether it has a close button or not, as it closes the desktop's
    // own pop-ups; the window hears the key before the page, which would keep it.
    static void close_on_escape(GtkWidget* window)
    {
        g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* window, GdkEventKey* event, gpointer) -> gboolean {
            if (event->keyval != GDK_KEY_Escape || (event->state & gtk_accelerator_get_default_mod_mask()) != 0)
                return FALSE;
            auto* target = static_cast<Target*>(g_object_get_data(G_OBJECT(window), "velmora-surface"));
            if (!target)
                return FALSE;
            target->views->request_close(target->id, target->app_id);
            return TRUE;
        }), nullptr);
    }

    // 28 points along the window's top, over the content: a press there moves the window.
    static void add_drag_strip(GtkWidget* layers)
    {
        auto* strip = gtk_event_box_new();
        gtk_widget_set_name(strip, "velmora-surface-drag-strip");
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
        gtk_widget_set_valign(strip, GTK_ALIGN_START);
        gtk_widget_set_hexpand(strip, TRUE);
        gtk_widget_set_size_request(strip, -1, 28);
        gtk_widget_add_events(strip, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(strip, "button-press-event", G_CALLBACK(+[](GtkWidget* strip, GdkEventButton* event, gpointer) -> gboolean {
            if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS)
                return FALSE;
            auto* top = gtk_widget_get_toplevel(strip);
            if (GTK_IS_WINDOW(top))
                gtk_window_begin_move_drag(GTK_WINDOW(top), int(event->button), int(event->x_root), int(event->y_root), event->time);
            return TRUE;
        }), nullptr);
        gtk_overlay_add_overlay(GTK_OVERLAY(layers), strip);
    }

    // 28 x 28 at the top leading corner, 12 points in, on a darker disc: leaves the full-screen
    // page (the surface ends with "user").
    void add_back_button(GtkWidget* layers, SurfaceRequest const& request)
    {
        auto* button = gtk_button_new();
        gtk_widget_set_name(button, "velmora-surface-back");
        gtk_widget_set_halign(button, GTK_ALIGN_START);
        gtk_widget_set_valign(button, GTK_ALIGN_START);
        gtk_widget_set_margin_top(button, 12);
        gtk_widget_set_margin_start(button, 12);
        gtk_widget_set_size_request(button, 28, 28);
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_can_focus(button, FALSE);
        // Exactly its drawing's size: the theme's padding and least size would make it larger.
        auto const style = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(
            style.get(), "* { min-width: 0; min-height: 0; padding: 0; border-width: 0; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(button), GTK_STYLE_PROVIDER(style.get()),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        atk_object_set_description(gtk_widget_get_accessible(button), "Back");
        g_signal_connect(button, "draw", G_CALLBACK(+[](GtkWidget* button, cairo_t* cr, gpointer) -> gboolean {
            draw_action_button(cr, gtk_widget_get_allocated_width(button), gtk_widget_get_allocated_height(button), 0.35);
            return TRUE;
        }), nullptr);
        add_closing_button(layers, button, request);
    }

    // Lays the button over the surface's layers; a click ends the surface with "user".
    void add_closing_button(GtkWidget* layers, GtkWidget* button, SurfaceRequest const& request)
    {
        gtk_overlay_add_overlay(GTK_OVERLAY(layers), button);
        g_object_set_data_full(G_OBJECT(button), "velmora-surface", new Target { this, request.id, request.app_id },
            [](gpointer data) { delete static_cast<Target*>(data); });
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer) {
            auto* target = static_cast<Target*>(g_object_get_data(G_OBJECT(button), "velmora-surface"));
            target->views->request_close(target->id, target->app_id);
        }), nullptr);
    }

    // 32 x 32 at the top trailing corner, 12 points in; a click ends the surface with "user".
    void add_close_button(GtkWidget* layers, SurfaceRequest const& request)
    {
        auto* button = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
        gtk_widget_set_name(button, "velmora-surface-close");
        gtk_widget_set_halign(button, GTK_ALIGN_END);
        gtk_widget_set_valign(button, GTK_ALIGN_START);
        gtk_widget_set_margin_top(button, 12);
        gtk_widget_set_margin_end(button, 12);
        gtk_widget_set_size_request(button, 32, 32);
        add_closing_button(layers, button, request);
    }

    void request_close(std::string const& id, std::string const& app_id)
    {
        // The button or window may go away inside the close: run it after the signal.
        gtk::run_later([views = this, id, app_id] {
            if (views->close)
                views->close(id, app_id, "user");
        });
    }
};

class BridgeSurfaceCore final : public app_ui::SurfaceCore {
public:
    void on_surface_closed(std::string const& app_id, std::string const& id, std::string_view reason) override
    {
        bridge::on_surface_closed(app_id, id, reason);
    }
    void page_visible(std::string const& page_instance_id) override { bridge::notify_page_instance_visible(page_instance_id); }
    void page_hidden(std::string const& page_instance_id, std::string_view reason) override
    {
        bridge::notify_page_instance_hidden(page_instance_id, reason);
    }
    void dispose_page(std::string const& page_instance_id, std::string_view reason) override
    {
        (void)bridge::dispose_page_instance(page_instance_id, reason);
    }
    void log_error(std::string const& app_id, std::string const& path, std::string const& message) override
    {
        bridge::forward_host_log(nyapp::LOG_ERROR, "Surface", app_id, path, message);
    }
};

class BridgeLayoutCore final : public app_ui::LayoutCore {
public:
    bool focus_surface(std::string const& graph, std::string const& id) override { return bridge::focus_surface(graph, id); }
    bool collapse_aside_slot(std::string const& graph, std::string const& slot) override
    {
        return bridge::collapse_aside_slot(graph, slot);
    }
    bool restore_aside_slot(std::string const& graph, std::string const& slot) override
    {
        return bridge::restore_aside_slot(graph, slot);
    }
    bool set_aside_slot_maximized(std::string const& graph, std::string const& slot, bool maximized) override
    {
        return bridge::set_aside_slot_maximized(graph, slot, maximized);
    }
    std::string app_name(std::string const& app_id) override { return bridge::get_nyapp_info(app_id).app_name; }
    std::string app_icon_path(std::string const& app_id) override { return bridge::get_nyapp_display_icon(app_id).path; }
    app_ui::LayoutAppInfo app_info(std::string const& app_id) override
    {
        auto info = bridge::get_nyapp_info(app_id);
        return { info.app_name, info.version, info.release_type };
    }
    bool promote_aside_nyapp_to_main(std::string const& app_id) override { return bridge::promote_aside_nyapp_to_main(app_id); }
    std::vector<app_ui::LayoutMenuItem> more_action_items(std::string const& app_id) override
    {
        std::vector<app_ui::LayoutMenuItem> items;
        for (auto& entry : more_action_entries(app_id, MoreActionSnapshot::load(app_id)))
            items.push_back({ .title = entry.title,
                .enabled = true,
                .icon = entry.icon_path.empty() ? std::nullopt : std::optional(entry.icon_path),
                .on_choose = [app = entry.app_id, token = entry.token] { report_more_action(app, token); } });
        return items;
    }
    std::string text(std::string_view key) override { return l10n::text(key); }
};

// The core writes an absent role or edge as empty text.
std::optional<std::string> given(std::string const& text)
{
    return text.empty() ? std::nullopt : std::optional(text);
}

// The declared user interface's runtime as the reconciler asks it, while it lives.
class ActiveRuntimeForLayout final : public app_ui::LayoutRuntime {
public:
    bool adopt_demoted_main(std::string const& surface_id, app_ui::PanelPosition position) override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        return runtime && runtime->adopt_demoted_main(surface_id, position);
    }
    void close_aside_slot_child(std::string const& surface_id) override
    {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            (void)runtime->close_aside_slot_child(surface_id);
    }
    void refresh_chrome_actions() override
    {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            runtime->refresh_chrome_actions();
    }
    std::optional<std::string> aside_app_id(std::string const& surface_id) const override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        return runtime ? runtime->aside_app_id(surface_id) : std::nullopt;
    }
};

class SurfaceUi final : public ForwardingUi {
public:
    explicit SurfaceUi(std::shared_ptr<platform::UiCallbacks> inner)
        : ForwardingUi(std::move(inner))
        , m_views(std::make_shared<GtkSurfaceViews>())
        , m_presenter(std::make_shared<app_ui::SurfacePresenter>(m_views, std::make_shared<BridgeSurfaceCore>()))
        , m_reconciler(m_presenter, std::make_shared<BridgeLayoutCore>())
    {
        live_surface_ui() = this;
        m_reconciler.set_runtime(m_layout_runtime);
        // The shell's keyboard aside toggle asks what the last plan showed.
        gtk::shell_aside_layout() = { [this] { return m_reconciler.active_nyapp_aside_id(); },
            [this] { return m_reconciler.nyapp_aside_child_id(); } };
        m_presenter->set_on_docked_tab_changed([this] { m_reconciler.reapply_slot_tabs(); });
        // The runner's user agent reaches the web surfaces made here.
        std::weak_ptr<app_ui::SurfacePresenter> weak_presenter = m_presenter;
        runner::set_surface_user_agent_handler([weak_presenter](std::optional<std::string> const& user_agent, bool reload) {
            if (auto live = weak_presenter.lock())
                live->configure_runner_user_agent_override(user_agent, reload);
        });
        m_presenter->set_shell_source([] { return shell::active_shell_ref(); });
        m_reconciler.set_menu_presenter([](std::vector<app_ui::LayoutMenuItem> items) { gtk::present_layout_menu(std::move(items)); });
        std::weak_ptr<app_ui::SurfacePresenter> presenter = m_presenter;
        m_views->close = [presenter](std::string const& id, std::string const& app_id, std::string const& reason) {
            if (auto live = presenter.lock())
                live->close(id, app_id, reason);
        };
    }

    bool present_surface(platform::PresentSurfaceArgs const& args) override
    {
        SurfaceRequest request;
        request.id = args.id;
        request.app_id = args.appid;
        request.session_id = args.owner_session_id;
        request.web = args.content == 1;
        request.webtag = args.webtag;
        request.url = args.url;
        if (!request.web) {
            auto binding = bridge::page_binding_for_webtag(args.appid, args.webtag);
            request.page_instance_id = binding.page_instance_id;
            request.page_path = binding.path;
        }
        request.kind = args.kind;
        request.width = args.width;
        request.height = args.height;
        request.width_ratio = args.width_ratio;
        request.height_ratio = args.height_ratio;
        request.position = args.position;
        request.role = args.role;
        request.close_button = args.close_button;
        request.dismiss_on_outside = args.dismiss_on_outside;
        request.modal = args.modal;
        request.ephemeral_web_data = args.ephemeral_web_data;
        request.url_callback = args.url_callback;
        request.browser_tab_id = args.browser_tab_id;
        request.chrome = args.chrome;
        return m_presenter->present(request);
    }
    bool show_surface(std::string const& id, std::string const& appid) override { return m_presenter->show(id, appid); }
    bool hide_surface(std::string const& id, std::string const& appid) override { return m_presenter->hide(id, appid); }
    bool close_surface(std::string const& id, std::string const& appid, std::string const& reason) override
    {
        return m_presenter->close(id, appid, reason);
    }
    bool present_layout(std::string const& window_id, platform::PresentationPlan const& plan) override
    {
        // The active shell window is the one the plan is laid out in.
        if (auto shown = std::dynamic_pointer_cast<app_ui::LayoutShell>(shell::active_shell_ref()))
            m_reconciler.set_shell(shown);
        m_reconciler.reconcile(window_id, plan);
        return true;
    }
    // The surfaces the declared user interface manages; without its runtime (a development run)
    // they answer as before.
    bool set_managed_surface_visible(
        std::string const& id, bool visible, std::string const& role, std::string const& edge) override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        if (!runtime)
            return m_fallback->set_managed_surface_visible(id, visible, role, edge);
        return visible ? runtime->open_managed_surface(id, given(role), given(edge)) : runtime->hide_managed_surface(id, true);
    }
    bool open_managed_native_surface(std::string const& id, std::string const& capability, std::string const& instance_key,
        std::string const& role, std::string const& edge) override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        if (!runtime)
            return m_fallback->open_managed_native_surface(id, capability, instance_key, role, edge);
        return runtime->open_managed_native_surface(id, capability, given(instance_key), role, given(edge));
    }
    bool destroy_managed_surface(std::string const& id, std::string const& role) override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        if (!runtime)
            return m_fallback->destroy_managed_surface(id, role);
        return runtime->destroy_managed_surface(id, given(role));
    }
    void request_nyapp_main_activation(std::string const& appid) override
    {
        m_reconciler.request_nyapp_main_activation(appid, true);
        m_fallback->request_nyapp_main_activation(appid);
    }
    ~SurfaceUi() override
    {
        m_presenter->set_on_docked_tab_changed({});
        if (live_surface_ui() == this) {
            live_surface_ui() = nullptr;
            gtk::shell_aside_layout() = {};
        }
    }
    // The shell's own tab switches ask too.
    static SurfaceUi*& live_surface_ui()
    {
        static SurfaceUi* live = nullptr;
        return live;
    }
    void request_layout_main_activation(std::string const& app_id, bool raise_host)
    {
        m_reconciler.request_nyapp_main_activation(app_id, raise_host);
    }

private:
    std::shared_ptr<app_ui::LayoutRuntime> m_layout_runtime = std::make_shared<ActiveRuntimeForLayout>();
    std::shared_ptr<GtkSurfaceViews> m_views;
    std::shared_ptr<app_ui::SurfacePresenter> m_presenter;
    app_ui::LayoutReconciler m_reconciler;
};

}

void request_layout_main_activation(std::string const& app_id, bool raise_host)
{
    if (auto* live = SurfaceUi::live_surface_ui())
        live->request_layout_main_activation(app_id, raise_host);
}

void set_host_anchor_view(GtkWidget* view)
{
    if (g_host_anchor != view)
        g_host_anchor = view;
}

GtkWidget* host_anchor_view() { return g_host_anchor; }

std::shared_ptr<platform::UiCallbacks> make_gtk_surface_ui(std::shared_ptr<platform::UiCallbacks> inner)
{
    return std::make_shared<SurfaceUi>(std::move(inner));
}

}
