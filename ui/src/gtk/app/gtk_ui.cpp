#include <velmora/ui/gtk/app/gtk_ui.h>

#include "gtk/common/core/forwarding_ui.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/browser/docked_browser.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/widgets/tooltip_redraw.h"
#include "gtk/desktop/dialogs/banner_panel.h"
#include "gtk/desktop/services/status_item_gtk.h"
#include "gtk/nyapp/nyapp_context.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/shell/views/control_session_indicator.h"
#include "gtk/shell/window/shell_window.h"
#include "gtk/desktop/services/desktop_notifications.h"
#include "gtk/desktop/services/desktop_settings.h"
#include "gtk/desktop/services/network_monitor.h"
#include "gtk/desktop/services/pasteboard.h"
#include "gtk/desktop/dialogs/share_chooser.h"
#include "gtk/media/document_preview.h"
#include "gtk/nyapp/media_preview.h"
#include "gtk/nyapp/toast_plate.h"

#include <velmora/app_context/access.h>
#include <velmora/platform/person_launch.h>
#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/app_events.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/media/video_files.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/gtk/app/browser_window.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/shell/browser_hosting.h>
#include <velmora/ui/desktop/file_dialogs.h>
#include <velmora/ui/desktop/host_services.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/components/native_components.h>
#include <velmora/ui/nyapp/chrome/toast_state.h>
#include <velmora/ui/nyapp/chrome/unavailable_alert.h>
#include <velmora/ui/desktop/wifi.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/platform/location_access.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace velmora::ui {

namespace {

constexpr int DBUS_TIMEOUT_MS = 2000;
constexpr std::chrono::milliseconds MAIN_WAIT { 10000 };

bool launch_uri(std::string const& uri)
{
    GError* error = nullptr;
    bool ok = platform::launch_uri_for_person(uri.c_str(), &error);
    if (!ok) {
        VELMORA_LOG_INFO("NyAppFFI", "the desktop did not open a URL: {}", error ? error->message : "unknown");
        g_clear_error(&error);
    }
    return ok;
}

std::string own_executable()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("brevon") : path.string();
}

// Shows the one file selected in the desktop's file manager; answers whether one took it.
bool show_item_in_file_manager(std::string const& uri)
{
    GError* error = nullptr;
    GVariant* reply = nullptr;
    {
        auto const bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri.c_str());
        reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &error);
    }
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// The toast's plate: black at this opacity, its corners rounded where the display composites.
constexpr double TOAST_PLATE_ALPHA = 0.78;
constexpr double TOAST_CORNER_RADIUS = 14;

namespace {

// The window the user works in: the active visible top-level, else any visible one.
GtkWindow* active_window()
{
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        if (!found || gtk_window_is_active(window))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// The toast's symbol above its title, white as the title is: a tick in a ring for success, a
// cross in a ring for an error, a spinner while loading; the app's own picture, decoded at the
// size it is shown, in place of either. Null when the toast has none.
constexpr int TOAST_SYMBOL_SIZE = 40;

gboolean draw_toast_symbol(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto const icon = static_cast<platform::ToastIcon>(GPOINTER_TO_UINT(data));
    double const size = std::min(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    double const middle_x = gtk_widget_get_allocated_width(widget) / 2.0;
    double const middle_y = gtk_widget_get_allocated_height(widget) / 2.0;
    double const radius = size / 2 - 2;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_arc(cr, middle_x, middle_y, radius, 0, 2 * G_PI);
    cairo_stroke(cr);
    if (icon == platform::ToastIcon::Success) {
        cairo_move_to(cr, middle_x - radius * 0.45, middle_y + radius * 0.02);
        cairo_line_to(cr, middle_x - radius * 0.1, middle_y + radius * 0.38);
        cairo_line_to(cr, middle_x + radius * 0.48, middle_y - radius * 0.32);
    } else {
        double const arm = radius * 0.36;
        cairo_move_to(cr, middle_x - arm, middle_y - arm);
        cairo_line_to(cr, middle_x + arm, middle_y + arm);
        cairo_move_to(cr, middle_x + arm, middle_y - arm);
        cairo_line_to(cr, middle_x - arm, middle_y + arm);
    }
    cairo_stroke(cr);
    return FALSE;
}

// The built-in downloads page in a browser tab of its own: the shell window's, under its stable
// tab id, when a shell window shows the browser; a tab of no owner otherwise.
bool open_downloads_page()
{
    if ((bridge::get_app_capabilities() & 1u) == 0)
        return false;
    if (auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()); shown && shown->browser())
        return shell::open_builtin_shell_surface(*shown->browser(), "downloads");
    auto tab = bridge::open_unowned_browser_tab("velmora://downloads");
    return tab && !tab->empty() && gtk::present_browser_tab(*tab);
}

// The app's picture in the toast: nothing while it decodes, then the picture, or a placeholder
// (a frame with a hill and a sun in the ring) when it holds none or took past its budget.
constexpr char const* TOAST_PICTURE = "velmora-toast-picture";
constexpr char const* TOAST_PLACEHOLDER = "velmora-toast-placeholder";

gboolean draw_toast_picture(GtkWidget* widget, cairo_t* cr, gpointer)
{
    double const width = gtk_widget_get_allocated_width(widget);
    double const height = gtk_widget_get_allocated_height(widget);
    if (auto* picture = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(widget), TOAST_PICTURE))) {
        gdk_cairo_set_source_pixbuf(cr, picture, (width - gdk_pixbuf_get_width(picture)) / 2,
            (height - gdk_pixbuf_get_height(picture)) / 2);
        cairo_paint(cr);
        return FALSE;
    }
    if (!g_object_get_data(G_OBJECT(widget), TOAST_PLACEHOLDER))
        return FALSE;
    double const size = std::min(width, height);
    double const x = width / 2, y = height / 2, radius = size / 2 - 2;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 3);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_arc(cr, x, y, radius, 0, 2 * G_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    cairo_rectangle(cr, x - radius * 0.5, y - radius * 0.38, radius, radius * 0.76);
    cairo_stroke(cr);
    cairo_move_to(cr, x - radius * 0.5, y + radius * 0.38);
    cairo_line_to(cr, x - radius * 0.12, y - radius * 0.02);
    cairo_line_to(cr, x + radius * 0.12, y + radius * 0.2);
    cairo_line_to(cr, x + radius * 0.5, y - radius * 0.12);
    cairo_stroke(cr);
    cairo_arc(cr, x + radius * 0.22, y - radius * 0.18, radius * 0.08, 0, 2 * G_PI);
    cairo_fill(cr);
    return FALSE;
}

// The picture's bytes, read off the main thread by the toast route, are decoded off it too, at
// the size shown whatever size they declare: a vector picture that drew for seconds held every
// window meanwhile.
GtkWidget* toast_picture(std::string bytes, std::string appid)
{
    auto* view = gtk_drawing_area_new();
    gtk_widget_set_name(view, "velmora-toast-icon");
    gtk_widget_set_size_request(view, TOAST_SYMBOL_SIZE, TOAST_SYMBOL_SIZE);
    g_signal_connect(view, "draw", G_CALLBACK(draw_toast_picture), nullptr);
    auto const size = bytes.size();
    gtk::load_picture_later(std::move(bytes), { TOAST_SYMBOL_SIZE, TOAST_SYMBOL_SIZE }, view,
        [size](GtkWidget* view, gtk::GObjectPtr<GdkPixbuf> picture) {
            if (picture) {
                g_object_set_data_full(G_OBJECT(view), TOAST_PICTURE, picture.release(), g_object_unref);
            } else {
                VELMORA_LOG_WARN("NyAppToast", "Toast image not shown: {} bytes that are no picture or took too long to draw", size);
                g_object_set_data(G_OBJECT(view), TOAST_PLACEHOLDER, GINT_TO_POINTER(1));
            }
            gtk_widget_queue_draw(view);
        },
        gtk::PictureAsker::app(appid));
    return view;
}

GtkWidget* toast_symbol(platform::ToastOptions const& options)
{
    if (!options.image.empty())
        return toast_picture(options.image, options.appid);
    switch (options.icon) {
    case platform::ToastIcon::Success:
    case platform::ToastIcon::Error: {
        auto* symbol = gtk_drawing_area_new();
        gtk_widget_set_name(symbol, "velmora-toast-icon");
        gtk_widget_set_size_request(symbol, TOAST_SYMBOL_SIZE, TOAST_SYMBOL_SIZE);
        g_signal_connect(symbol, "draw", G_CALLBACK(draw_toast_symbol), GUINT_TO_POINTER(static_cast<guint>(options.icon)));
        return symbol;
    }
    case platform::ToastIcon::Loading: {
        auto* spinner = gtk_spinner_new();
        gtk_widget_set_name(spinner, "velmora-toast-icon");
        gtk_widget_set_size_request(spinner, TOAST_SYMBOL_SIZE, TOAST_SYMBOL_SIZE);
        auto const ink = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(ink.get(), "spinner { color: white; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(spinner), GTK_STYLE_PROVIDER(ink.get()),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        gtk_spinner_start(GTK_SPINNER(spinner));
        return spinner;
    }
    case platform::ToastIcon::None:
        break;
    }
    return nullptr;
}

}

// One toast window at a time, over the application's active window; a toast of the same look
// takes the new title in place.
class Toast {
public:
    void show(platform::ToastOptions const& options)
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        VELMORA_LOG_INFO("NyAppToast", "Showing toast: {}", options.title);
        if (m_state.show(options) == ToastState::Change::Retitled && m_window) {
            gtk_label_set_text(GTK_LABEL(m_label), options.title.c_str());
        } else {
            destroy_window();
            open_window(options);
        }
        schedule_hide();
    }

    void hide()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_state.shown())
            VELMORA_LOG_INFO("NyAppToast", "Hiding toast");
        m_state.hide();
        cancel_timer();
        destroy_window();
    }

private:
    static gboolean draw_plate(GtkWidget* window, cairo_t* cr, gpointer)
    {
        gtk::draw_toast_plate(window, cr, TOAST_CORNER_RADIUS, TOAST_PLATE_ALPHA);
        return FALSE;
    }

    void open_window(platform::ToastOptions const& options)
    {
        m_window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_widget_set_name(m_window, "velmora-toast");
        gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
        gtk_container_set_border_width(GTK_CONTAINER(m_window), 12);
        auto* screen = gtk_widget_get_screen(m_window);
        if (auto* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
        g_signal_connect(m_window, "draw", G_CALLBACK(draw_plate), nullptr);
        m_label = gtk_label_new(options.title.c_str());
        auto const text_style = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
        gtk_css_provider_load_from_data(text_style.get(), "label { color: white; font-weight: 600; }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(m_label), GTK_STYLE_PROVIDER(text_style.get()),
            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        if (auto* symbol = toast_symbol(options)) {
            gtk_widget_set_halign(symbol, GTK_ALIGN_CENTER);
            gtk_box_pack_start(GTK_BOX(column), symbol, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(column), m_label, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(m_window), column);
        auto* parent = active_window();
        if (parent)
            gtk_window_set_transient_for(GTK_WINDOW(m_window), parent);
        gtk_widget_show_all(m_window);
        // Over the middle of the window it belongs to, or near its top or bottom edge.
        int x = 0, y = 0, width = 0, height = 0, own_width = 0, own_height = 0;
        if (parent) {
            gtk_window_get_position(parent, &x, &y);
            gtk_window_get_size(parent, &width, &height);
        } else if (auto* monitor = gdk_display_get_primary_monitor(gdk_display_get_default())) {
            GdkRectangle area {};
            gdk_monitor_get_workarea(monitor, &area);
            x = area.x, y = area.y, width = area.width, height = area.height;
        }
        gtk_window_get_size(GTK_WINDOW(m_window), &own_width, &own_height);
        int top = y + (height - own_height) / 2;
        if (options.position == platform::ToastPosition::Top)
            top = y + 48;
        else if (options.position == platform::ToastPosition::Bottom)
            top = y + height - own_height - 48;
        gtk_window_move(GTK_WINDOW(m_window), x + (width - own_width) / 2, top);
    }

    void destroy_window()
    {
        if (m_window) {
            // The window under it draws again where the toast stood: its page draws in a window
            // of its own, which the server's exposure alone left showing the toast's
            // rectangle.
            auto* parent = gtk_window_get_transient_for(GTK_WINDOW(m_window));
            gtk_widget_destroy(m_window);
            if (parent)
                gtk_widget_queue_draw(GTK_WIDGET(parent));
        }
        m_window = nullptr;
        m_label = nullptr;
    }

    void cancel_timer() { m_timer.cancel(); }

    void schedule_hide()
    {
        cancel_timer();
        auto seconds = m_state.hide_after();
        if (!seconds)
            return;
        auto const ms = std::min(*seconds * 1000, double(G_MAXUINT));
        m_timer = gtk::run_after(std::chrono::milliseconds(static_cast<std::int64_t>(ms)), [this] { hide(); });
    }

    ToastState m_state;
    GtkWidget* m_window = nullptr;
    GtkWidget* m_label = nullptr;
    base::ThreadChecker m_thread;
    gtk::LaterRun m_timer;
};

// The core's tab exports and the browser window, as opened URLs reach them.
BrowserTabOpeners browser_tab_openers()
{
    return {
        .builtin_browser_app_id = [] { return bridge::get_builtin_browser_app_id(); },
        .open_tab = [](OpenUrlRequest const& request, bool aside) {
            return aside ? bridge::open_aside_browser_tab(request.owner_appid, request.owner_session_id, request.url)
                         : bridge::open_browser_tab(request.owner_appid, request.owner_session_id, request.url);
        },
        .load_in_active_tab = [](std::string const& url) {
            if (platform::is_main_thread() && gtk::consume_browser_self_navigation(url))
                return true;
            auto tab = bridge::browser_current_tab_id();
            return !tab.empty() && bridge::browser_tab_navigate(tab, url);
        },
        .present_tab = [](std::string const& tab_id) { return gtk::present_browser_tab(tab_id); },
    };
}

class GtkUi final : public ForwardingUi {
public:
    explicit GtkUi(GtkUiOptions options)
        : ForwardingUi(platform::make_headless_ui())
        , m_options(std::move(options))
    {
        if (m_options.exec.empty())
            m_options.exec = own_executable();
        // The service's signals may come before the notifications object exists; they go
        // through a weak handle.
        auto slot = std::make_shared<std::weak_ptr<LocalNotifications>>();
        auto server = make_desktop_notification_server(m_options.app_id, "Brevon",
            [slot](std::uint32_t id) {
                if (auto n = slot->lock())
                    n->on_action_invoked(id);
            },
            [slot](std::uint32_t id) {
                if (auto n = slot->lock())
                    n->on_closed(id);
            });
        m_notifications = std::make_shared<LocalNotifications>(server, main_loop_notification_host());
        *slot = m_notifications;
        // The desktop's colour scheme, as its settings portal publishes it; GTK's own setting
        // stands in where there is no portal or it states no preference.
        m_scheme_watch = desktop::watch_color_scheme([this](std::optional<bool> dark) { desktop_scheme_changed(dark); });
        if (platform::is_main_thread())
            (void)refresh_dark();
        // The application's own status-bar item: it reopens the window and quits, and the core
        // may give it a title, a badge, an icon and menu entries.
        m_status = StatusItem::create(m_options.app_id, l10n::app_menu::host_app_name());
        StatusItem::set_application_item(m_status.get());
        // The media and document previews replace each other.
        m_media.set_close_document([this] { m_preview.finish(true); });
    }

    ~GtkUi() override
    {
        if (StatusItem::application_item() == m_status.get())
            StatusItem::set_application_item(nullptr);
        m_toast.hide();
    }

    // URLs: tabs of the built-in browser when the build has one, else the desktop's default
    // handler.
    bool open_url(std::string const& owner_appid, std::uint64_t owner_session_id, std::string const& url,
        std::int32_t target) override
    {
        // An embedder's hook comes first; what it leaves goes the default way.
        auto hooked = NyAppCore::shared().handle_open_url(owner_appid, owner_session_id, url, target);
        if (hooked.handled)
            return *hooked.handled;
        OpenUrlRouter router { [] { return bridge::get_app_capabilities(); }, launch_uri, browser_tab_openers() };
        return router.open({ owner_appid, owner_session_id, url, target });
    }
    std::string take_opened_url_tab_id() override { return ui::take_opened_url_tab_id(); }

    // The built-in downloads page is page 1.
    bool open_builtin_browser_page(std::int32_t page) override { return page == 1 && open_downloads_page(); }
    void browser_tabs_changed(platform::BrowserTabList const& tabs) override { gtk::browser_tabs_changed(tabs); }
    void browser_bookmarks_changed(platform::BookmarksChange const& change) override
    {
        if (auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()))
            shown->bookmarks_changed(change);
        m_fallback->browser_bookmarks_changed(change);
    }
    bool set_shell_pins(std::vector<platform::ShellPinItem> const& pins) override
    {
        if (auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()))
            shown->update_shell_pins(pins);
        return m_fallback->set_shell_pins(pins);
    }
    // The core closes the tab; the window learns of it through browser_tabs_changed.
    bool close_browser_tab(std::string const& tab_id) override { return !tab_id.empty() && bridge::browser_tab_close(tab_id); }
    bool activate_browser_tab(std::string const& tab_id) override
    {
        return !tab_id.empty() && gtk::present_browser_tab(tab_id);
    }

    // The registry keeps the app closed (maintenance, suspension): the user is told why, and the
    // core's call returns once the alert is dismissed.
    void show_nyapp_unavailable(std::string const& status) override
    {
        auto alert = nyapp::unavailable_alert(status);
        if (!alert)
            return;
        GtkWidget* dialog = gtk_message_dialog_new(active_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
            alert->message.c_str());
        gtk_widget_set_name(dialog, "velmora-nyapp-unavailable-alert");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert->informative.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert->button.c_str(), GTK_RESPONSE_OK);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
    }

    // The words stay in the app's page area until the app's next page comes (or the core takes
    // them back), so the window says why it is empty rather than standing blank.
    void show_nyapp_failure(std::string const& appid, std::string const& text) override
    {
        auto const& window = ui::nyapp::nyapp_context().window;
        if (auto container = window ? window->container(appid) : nullptr)
            container->show_notice(text);

    }

    void show_toast(platform::ToastOptions const& options) override { m_toast.show(options); }
    void hide_toast() override { m_toast.hide(); }

    bool set_app_badge(std::string const& text) override
    {
        // The launcher entry signal is the desktop's way to badge an application's icon; a
        // desktop without a listener ignores it.
        auto const bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus)
            return true;
        char* end = nullptr;
        long long count = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
        bool numeric = !text.empty() && end && *end == '\0';
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(numeric ? count : 0));
        g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(!text.empty()));
        std::string app_uri = "application://" + m_options.app_id + ".desktop";
        g_dbus_connection_emit_signal(bus.get(), nullptr, "/", "com.canonical.Unity.LauncherEntry", "Update",
            g_variant_new("(sa{sv})", app_uri.c_str(), &props), nullptr);
        return true;
    }

    bool set_tray_title(std::string const& text) override
    {
        m_status->set_title(text);
        return true;
    }
    bool set_tray_badge(std::string const& text) override
    {
        m_status->set_badge(text);
        return true;
    }
    // A text that names no picture file is refused, not taken as done.
    bool set_tray_icon(std::string const& icon) override { return m_status->set_icon(icon); }
    // Menu choices go to the mini-app that drives the tray: the Home mini-app.
    bool set_tray_menu(std::vector<platform::TrayMenuItem> const& items) override
    {
        m_status->set_menu(items, app_context::home_app_id().value_or(""));
        return true;
    }
    // In the shell window around its main area, else over the application's main window; the
    // Stop button asks the core to end the session.
    bool set_control_session_indicator(bool visible) override
    {
        auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref());
        if (!visible) {
            if (shown)
                shown->dismiss_control_session_indicator();
            m_control_session.hide();
            return true;
        }
        if (shown && shown->window()) {
            shown->present_control_session_indicator();
            return true;
        }
        auto* app = g_application_get_default();
        GtkWindow* window = nullptr;
        if (app && GTK_IS_APPLICATION(app))
            for (GList* windows = gtk_application_get_windows(GTK_APPLICATION(app)); windows && !window; windows = windows->next)
                if (GTK_IS_APPLICATION_WINDOW(windows->data))
                    window = GTK_WINDOW(windows->data);
        return m_control_session.show(window);
    }

    bool set_tray_visible(bool visible) override
    {
        m_status->set_visible(visible);
        return true;
    }
    bool set_tray_click_intercept(bool intercept) override
    {
        m_status->set_click_intercepted(intercept);
        return true;
    }

    void display_language_changed() override { facade::post(facade::DISPLAY_LANGUAGE_DID_CHANGE); }
    void nyapp_registry_changed() override { facade::post(facade::NYAPP_REGISTRY_DID_CHANGE); }

    bool exit_app() override
    {
        if (auto* app = g_application_get_default())
            g_application_quit(app);
        return true;
    }

    // Asked from any thread: the core asks while it makes a mini-app, under a lock the main
    // thread may be waiting for. Elsewhere than on the main thread the answer is the one the
    // main thread last worked out, which it does again whenever what it depends on changes.
    bool host_appearance_dark() override
    {
        if (!platform::is_main_thread())
            return m_dark.load(std::memory_order_acquire);
        (void)refresh_dark();
        return m_dark.load(std::memory_order_acquire);
    }

    bool apply_appearance(std::string const& appid, bool dark) override
    {
        std::lock_guard lock(m_mutex);
        m_app_dark[appid] = dark;
        return true;
    }

    // 1 light, 2 dark, anything else follows the system: the pin is the appearance registry's,
    // and the application's windows are drawn to match.
    void set_host_color_mode(std::int32_t mode) override
    {
        bool const answered = m_dark.load(std::memory_order_acquire);
        m_mode = mode;
        std::optional<bool> const dark = mode == 1 ? std::optional(false) : mode == 2 ? std::optional(true) : std::nullopt;
        nyapp::nyapp_context().appearance->set_host_color_mode(dark);
        apply_color_mode();
        // The core set the mode and may have asked for the appearance before this ran: it hears
        // again when the answer it had is no longer the one.
        (void)refresh_dark();
        if (m_dark.load(std::memory_order_acquire) != answered)
            bridge::on_host_appearance_changed();
    }

    // A desktop window does not turn with the device: the orientation a mini-app keeps needs
    // nothing applied here.
    bool update_orientation_ui(std::string const&) override { return true; }

    bool autostart_is_supported() override { return Autostart::default_directory().has_value(); }
    std::int32_t autostart_is_enabled() override
    {
        auto dir = Autostart::default_directory();
        if (!dir)
            return -1;
        return Autostart(*dir, m_options.app_id, m_options.exec).enabled() ? 1 : 0;
    }
    bool autostart_set_enabled(bool enabled) override
    {
        auto dir = Autostart::default_directory();
        if (!dir)
            return false;
        Autostart autostart(*dir, m_options.app_id, m_options.exec);
        if (autostart.set_enabled(enabled))
            return true;
        VELMORA_LOG_ERROR("NyAppFFI", "autostart update failed\n{}", autostart.last_error());
        return false;
    }

    platform::NativeClipboardReply clipboard_clear() override
    {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // Clearing only drops what this process owns: take the clipboard first, then let go.
        gtk_clipboard_set_text(clipboard, "", 0);
        gtk_clipboard_clear(clipboard);
        return { .ok = true };
    }

    // Local notifications: called on core threads; they hop to the main loop themselves.
    std::string notification_permission() override { return m_notifications->permission(); }
    std::string notification_request_permission() override { return m_notifications->request_permission(); }
    std::string notification_show(std::string const& id, std::string const& title, std::string const& body,
        std::string const& activation_token, std::int64_t deliver_at_ms, bool silent) override
    {
        return m_notifications->show(id, title, body, activation_token, deliver_at_ms, silent);
    }
    bool notification_cancel(std::string const& id) override { return m_notifications->cancel(id); }
    bool notification_cancel_all() override { return m_notifications->cancel_all(); }
    std::string notification_last_error() override { return m_notifications->take_last_error(); }

    // The media chooser answers on the callback id, twice: the choice, then the closing word.
    bool pick_media(std::uint32_t max_count, std::string const& mode, std::vector<std::string> const&, std::string const&,
        std::optional<std::uint32_t>, std::uint64_t callback_id) override
    {
        choose_media(
            mode, max_count, [callback_id](bool ok, std::string const& text) { bridge::on_callback(callback_id, ok, text); },
            app_file_dialog_choice());
        return true;
    }

    // Video files: the facts and the frame are read on the calling core thread; a compression
    // runs on its own thread and answers through the core's callbacks.
    platform::VideoInfoResult get_video_info(std::string const& uri) override { return media::video::get_video_info(uri); }
    platform::VideoThumbnailResult extract_video_thumbnail(std::string const& source_uri, std::int32_t quality,
        std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string const& output_path) override
    {
        return media::video::extract_video_thumbnail(source_uri, quality, target_width, target_height, time_ms, output_path);
    }
    bool compress_video(platform::CompressVideoArgs const& args) override { return m_compressions.compress(args); }
    bool cancel_compress_video(std::uint64_t callback_id) override { return m_compressions.cancel(callback_id); }

    // The core's video commands and player callbacks find a page's native video component by
    // its id, on the main thread; the calling core thread waits for the answer.
    bool set_video_player_callback(std::string const& component_id, std::uint64_t callback_id) override
    {
        return on_main([component_id, callback_id] { return nyapp::ComponentRouter::shared().set_callback(component_id, callback_id); });
    }
    bool dispatch_video_command(std::string const& component_id, platform::VideoCommand const& command) override
    {
        return on_main([component_id, command] { return nyapp::dispatch_video_command(component_id, command); });
    }

    // Network information: called on core threads; answered through the core's callbacks.
    void get_network_info(std::uint64_t callback_id) override { m_network.get_network_info(callback_id); }
    void add_network_change_listener(std::uint64_t callback_id) override { m_network.add_listener(callback_id); }
    void remove_network_change_listener(std::uint64_t callback_id) override { m_network.remove_listener(callback_id); }

    // Wi-Fi: called on core threads; NetworkManager's answers come through the core's callbacks.
    void start_wifi(std::uint64_t callback_id) override { m_wifi.start_wifi(callback_id); }
    void stop_wifi(std::uint64_t callback_id) override { m_wifi.stop_wifi(callback_id); }
    void connect_wifi(std::uint64_t callback_id, std::string const& ssid, std::optional<std::string> const& password) override
    {
        m_wifi.connect_wifi(callback_id, ssid, password);
    }
    void get_wifi_list(std::uint64_t callback_id) override { m_wifi.get_wifi_list(callback_id); }
    void get_connected_wifi(std::uint64_t callback_id) override { m_wifi.get_connected_wifi(callback_id); }
    bool is_wifi_enabled() override { return m_wifi.is_wifi_enabled(); }
    std::optional<bool> wifi_power() override { return m_wifi.wifi_power(); }
    void add_wifi_state_listener(std::uint64_t callback_id) override { m_wifi.add_wifi_state_listener(callback_id); }
    void remove_wifi_state_listener(std::uint64_t callback_id) override { m_wifi.remove_wifi_state_listener(callback_id); }

    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<platform::DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon_path) override
    {
        m_banner.show(id, title, body, actions, background, dismissible, source_name, source_icon_path);
        return true;
    }
    bool desktop_banner_hide() override
    {
        m_banner.hide();
        return true;
    }

    platform::NativeClipboardReply clipboard_write(std::string const& kind, std::string const& payload, std::string const& appid) override
    {
        return m_clipboard.write(kind, payload, appid);
    }
    platform::NativeClipboardReply clipboard_read(std::string const& kind, std::string const& image_output_path) override
    {
        return m_clipboard.read(kind, image_output_path);
    }
    platform::NativeClipboardReply clipboard_types() override { return m_clipboard.types(); }

    // Sharing: the items checked here, then our own chooser over the application's window; the
    // outcome comes later under the callback id.
    bool share(std::string const& title, std::string const& text, std::string const& url, std::vector<std::string> const& files,
        std::uint64_t callback_id) override
    {
        auto answer = [callback_id](bool ok, std::string const& payload) { bridge::on_callback(callback_id, ok, payload); };
        auto items = prepare_share_items(title, text, url, files);
        if (!items) {
            answer(false, std::to_string(items.error()));
            return false;
        }
        return show_share_chooser(std::move(*items), answer);
    }

    // The type and menu flag change nothing here. A review that finds its file ends a media
    // preview first.
    bool review_document(std::string const& file_path, std::string const&, bool) override
    {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file_path, ec))
            return false;
        m_media.close();
        return m_preview.review(file_path);
    }

    // Called on core threads: decoded there, shown on the main thread, which this waits for.
    bool preview_media(platform::PreviewMediaRequest const& asked) override
    {
        if (asked.sources.empty()) {
            bridge::forward_host_log(4, "MediaPreview", "", "", "previewMedia called with empty items");
            return false;
        }
        return on_main([this, request = media_preview_request(asked), callback_id = asked.callback_id,
                           presented_callback_id = asked.presented_callback_id, change_callback_id = asked.change_callback_id] {
            return m_media.preview(request, callback_id, presented_callback_id, change_callback_id);
        });
    }
    bool cancel_preview_media(std::uint64_t callback_id) override
    {
        return on_main([this, callback_id] { return m_media.cancel(callback_id); });
    }
    bool open_document_external(std::string const& file_path, std::string const&, bool) override
    {
        return open_with_default_application(file_path);
    }

    bool reveal_in_file_manager(std::string const& path) override
    {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status))
            return false;
        auto absolute = std::filesystem::absolute(path, ec);
        if (ec)
            return false;
        gtk::GCharPtr const uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
        if (!uri)
            return false;
        std::string file_uri = uri.get();
        if (std::filesystem::is_directory(status))
            return launch_uri(file_uri);
        if (show_item_in_file_manager(file_uri))
            return true;
        // No file manager answers the selection request: open the folder that holds the file.
        gtk::GCharPtr const folder(g_filename_to_uri(absolute.parent_path().c_str(), nullptr, nullptr));
        if (!folder)
            return false;
        return launch_uri(folder.get());
    }

private:
    // Runs the work on the main thread and answers its flag; false when the main thread does not
    // take it in time.
    template<typename Work>
    static bool on_main(Work work)
    {
        if (platform::is_main_thread())
            return work();
        auto answer = std::make_shared<std::atomic<bool>>(false);
        // Copies go to the main loop: a timed-out wait must not leave it the caller's stack.
        auto ran = platform::run_on_main_and_wait([answer, work = std::move(work)]() mutable { *answer = work(); }, MAIN_WAIT);
        return ran && *answer;
    }

    // 1 light, 2 dark, anything else follows the desktop: its portal's scheme when it states
    // one, else GTK's own setting as it was before the application changed it.
    void apply_color_mode()
    {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings)
            return;
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if (!m_system_prefer_dark)
            m_system_prefer_dark = current != FALSE;
        bool dark = m_mode == 1 ? false : m_mode == 2 ? true : m_desktop_dark.value_or(*m_system_prefer_dark);
        // Set only on a change: every set tells the appearance observers.
        if ((current != FALSE) != dark)
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }

    void desktop_scheme_changed(std::optional<bool> dark)
    {
        m_desktop_dark = dark;
        if (m_mode != 1 && m_mode != 2)
            apply_color_mode();
        (void)refresh_dark();
    }

    // Main thread. A colour mode the core pinned is the appearance registry's answer; unpinned,
    // the desktop's scheme counts as its portal states it.
    bool resolve_dark()
    {
        if (m_mode == 1 || m_mode == 2)
            return nyapp::nyapp_context().appearance->host_is_dark();
        if (m_desktop_dark)
            return *m_desktop_dark;
        return desktop::prefers_dark();
    }

    // Main thread. Works the answer out again; true when it changed.
    bool refresh_dark()
    {
        watch_toolkit_settings();
        bool const dark = resolve_dark();
        return m_dark.exchange(dark, std::memory_order_acq_rel) != dark;
    }

    // The toolkit's dark preference and theme name feed the unpinned answer; a change of either
    // is worked out again at once.
    void watch_toolkit_settings()
    {
        if (!m_toolkit_watch)
            m_toolkit_watch = desktop::watch_toolkit_appearance([this] { (void)refresh_dark(); });
    }

    GtkUiOptions m_options;
    std::unique_ptr<StatusItem> m_status;
    ControlSessionIndicator m_control_session { [] {
        bridge::on_app_event(static_cast<std::int32_t>(bridge::AppUiEventType::ControlSessionStopClick), "");
    } };
    Toast m_toast;
    std::shared_ptr<LocalNotifications> m_notifications;
    DocumentPreview m_preview;
    MediaPreview m_media { [](std::uint64_t id, bool ok, std::string const& text) { bridge::on_callback(id, ok, text); } };
    BannerPanel m_banner { [](std::string const& id, bool dismissed, std::string const& action_id) {
        bridge::on_desktop_banner_outcome(id, dismissed, action_id);
    } };
    NetworkInfo m_network { main_loop_network_host() };
    media::video::Compressions m_compressions { [](std::uint64_t id, bool ok, std::string text) {
        bridge::on_callback(id, ok, text);
    } };
    NyAppWifi m_wifi { WifiHost {
        .answer = [](std::uint64_t id, bool ok, std::string const& text) { return bridge::on_callback(id, ok, text); },
        .ensure_location_access = [app_id = m_options.app_id](std::function<void(bool)> done) {
            platform::GeoClueOptions options;
            if (!app_id.empty())
                options.desktop_id = app_id;
            platform::ensure_location_when_in_use_access(std::move(done), std::move(options));
        },
        .run_async = [](std::function<void()> job) { base::host_executor()->spawn_blocking(std::move(job)); },
    } };
    GtkPasteboard m_pasteboard;
    ClipboardRequests m_clipboard { m_pasteboard,
        [](std::string const& message) { bridge::forward_host_log(4, "Clipboard", "", "", message); } };
    std::mutex m_mutex;
    std::map<std::string, bool> m_app_dark;
    std::optional<bool> m_system_prefer_dark;
    std::optional<bool> m_desktop_dark;
    std::int32_t m_mode = 0;
    std::atomic<bool> m_dark { false };
    std::shared_ptr<void> m_scheme_watch;
    // Last, so that it goes first: its calls reach this object.
    std::shared_ptr<void> m_toolkit_watch;
};

}

std::shared_ptr<platform::UiCallbacks> make_gtk_ui(GtkUiOptions options)
{
    // Before the first window, whichever kind it is: a tooltip over a page leaves nothing of it
    // behind in any window of the process.
    gtk::redraw_under_leaving_tooltips();
    // A tab a web aside hands to the main browser shows in the browser window.
    gtk::install_promoted_tab_presenter([](std::string const& tab_id) { return gtk::present_browser_tab(tab_id); });
    // A web aside's downloads indicator opens the same downloads page as a mini-app's request.
    gtk::install_downloads_page_presenter(open_downloads_page);
    return std::make_shared<GtkUi>(std::move(options));
}

}
