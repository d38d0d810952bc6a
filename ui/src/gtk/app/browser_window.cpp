#include <velmora/ui/gtk/app/browser_window.h>

#include "gtk/browser/page_address_field.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/shell/window/shell_window.h"

#include <velmora/base/text/strings.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/web_value.h>
#include <velmora/webview/webview.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>

namespace velmora::ui::gtk {

namespace {

// A tab's web view is built on the main thread after the tab opened; presenting waits for it
// this long, a main-loop turn at a time.
constexpr auto ATTACH_RETRY = std::chrono::milliseconds(50);
constexpr int ATTACH_TRIES = 200;
constexpr char const* BROWSER_WINDOW_SITE = "velmora-browser-window-site";

struct BrowserWindowState {
    GtkWidget* window = nullptr;
    // The shown page's address, above the page: the window has no address field.
    GtkWidget* site = nullptr;
    GtkWidget* stack = nullptr;
    // The web view widget each presented tab shows; the web view layer owns the widgets.
    std::map<std::string, GtkWidget*> views;
    std::optional<std::string> shown;
};

BrowserWindowState& browser_window_state()
{
    static BrowserWindowState s_window;
    return s_window;
}

GtkWidget* browser_tab_widget(std::string const& tab_id)
{
    auto info = browser::browser_tab_info(tab_id);
    if (!info)
        return nullptr;
    auto view = browser::browser_find_webview(info->path, info->session_id);
    if (!view || !*view)
        return nullptr;
    return static_cast<GtkWidget*>(webview::gtk::native_widget((*view)->platform()));
}

void ensure_browser_window()
{
    auto& s = browser_window_state();
    if (s.window)
        return;
    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(s.window, "velmora-browser-window");
    gtk_window_set_default_size(GTK_WINDOW(s.window), 1024, 720);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    s.site = site_line_new(BROWSER_WINDOW_SITE);
    gtk_box_pack_start(GTK_BOX(column), s.site, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    s.stack = gtk_stack_new();
    gtk_box_pack_start(GTK_BOX(column), s.stack, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(s.window), column);
    gtk_widget_show_all(column);
    // Closing the window hides it; the tabs stay open in the core.
    g_signal_connect(s.window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
        gtk_widget_hide(widget);
        return TRUE;
    }), nullptr);
}

// The window names the shown page's site, as its web view reports the page: a page's title came
// alone ("My Bank — https://mybank.example/" over another site's page), and an untitled page's
// address with the user name that reads as a site. The title goes after the site, and an
// untitled page goes by its address as the person reads it. The core's tab list carries neither.
void update_browser_window_title()
{
    auto& s = browser_window_state();
    if (!s.window || !s.shown)
        return;
    auto shown = s.views.find(*s.shown);
    if (shown == s.views.end() || !WEBKIT_IS_WEB_VIEW(shown->second))
        return;
    auto* view = WEBKIT_WEB_VIEW(shown->second);
    auto address = webview::gtk::view_address(view);
    auto const shown_address = webview::WebValue::address_for_person(address ? address->kept() : std::string());
    show_site_line(s.site, webview::WebValue::shown(shown_address));
    auto title = webview::gtk::view_title(view);
    std::string const name(base::trim(title ? title->kept() : std::string()));
    auto const host_end = shown_address.find("://");
    auto site = host_end == std::string::npos ? shown_address : shown_address.substr(host_end + 3);
    site = site.substr(0, site.find_first_of("/?#\\"));
    std::string text = name.empty() || site.empty() ? shown_address : site + " \u2014 " + name;
    gtk_window_set_title(GTK_WINDOW(s.window), webview::WebValue::shown(text).c_str());
}

// A page's title or address changed: the window follows it while it shows that page.
void page_named(GtkWidget* widget)
{
    auto& s = browser_window_state();
    if (s.shown && s.views.contains(*s.shown) && s.views[*s.shown] == widget)
        update_browser_window_title();
}

// Puts the tab's widget into the window and shows it; false while the web view does not exist.
bool attach_browser_tab(std::string const& tab_id)
{
    auto& s = browser_window_state();
    auto* widget = browser_tab_widget(tab_id);
    if (!widget)
        return false;
    ensure_browser_window();
    auto* parent = gtk_widget_get_parent(widget);
    if (parent && parent != s.stack)
        return true; // another part of the interface shows this view; it is not taken from there
    if (!parent) {
        // Its page offers the inspector only in a run that debugs its pages.
        webkit_settings_set_enable_developer_extras(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(widget)), nyapp::web_view_debugging_enabled());
        gtk_stack_add_named(GTK_STACK(s.stack), widget, tab_id.c_str());
        // The web view layer destroys the widget when the tab's web view goes.
        g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer) {
            auto& views = browser_window_state().views;
            std::erase_if(views, [gone](auto const& entry) { return entry.second == gone; });
        }), nullptr);
        for (char const* named : { "notify::title", "notify::uri" })
            g_signal_connect(widget, named, G_CALLBACK(+[](GtkWidget* page, GParamSpec*, gpointer) { page_named(page); }), nullptr);
    }
    s.views[tab_id] = widget;
    gtk_widget_show(widget);
    gtk_stack_set_visible_child(GTK_STACK(s.stack), widget);
    s.shown = tab_id;
    update_browser_window_title();
    gtk_window_present(GTK_WINDOW(s.window));
    return true;
}

// The shell window's browser, when a shell window is the active one: tabs show in its main
// area rather than in a window of their own.
std::shared_ptr<GtkNyAppShell> shell_with_browser()
{
    auto shown = std::dynamic_pointer_cast<GtkNyAppShell>(shell::active_shell_ref());
    return shown && shown->browser() ? shown : nullptr;
}

// Tries again to lay the tab's view into the window until it is there, the tab is gone or the
// tries are spent.
void retry_attach_browser_tab(std::string tab_id, int tries)
{
    gtk::run_later(ATTACH_RETRY, [tab_id = std::move(tab_id), tries]() mutable {
        if (!browser::browser_tab_info(tab_id) || attach_browser_tab(tab_id) || tries + 1 >= ATTACH_TRIES)
            return;
        retry_attach_browser_tab(std::move(tab_id), tries + 1);
    });
}

}

bool present_browser_tab(std::string const& tab_id)
{
    // Opened URLs can come from any thread; the window is the main thread's.
    if (!platform::is_main_thread()) {
        auto shown = std::make_shared<std::atomic<bool>>(false);
        auto ran = platform::run_on_main_and_wait(
            [tab_id, shown] { shown->store(present_browser_tab(tab_id)); }, std::chrono::seconds(10));
        return ran && shown->load();
    }
    if (!browser::browser_tab_info(tab_id))
        return false;
    if (auto shown = shell_with_browser()) {
        shown->browser()->present_internal_browser_tab(tab_id);
        shown->raise();
        return true;
    }
    bridge::browser_tab_activate(tab_id);
    if (attach_browser_tab(tab_id))
        return true;
    retry_attach_browser_tab(tab_id, 0);
    return true;
}

void browser_tabs_changed(platform::BrowserTabList const& tabs)
{
    if (auto shown = shell_with_browser())
        shown->browser()->synchronize_tabs_from_core(tabs);
    auto& s = browser_window_state();
    if (!s.window)
        return;
    auto listed = [&](std::string const& id) { return std::ranges::find(tabs.tabs, id, &platform::BrowserTabRecord::tab_id); };
    for (auto it = s.views.begin(); it != s.views.end();) {
        if (listed(it->first) != tabs.tabs.end()) {
            ++it;
            continue;
        }
        if (gtk_widget_get_parent(it->second) == s.stack)
            gtk_container_remove(GTK_CONTAINER(s.stack), it->second);
        if (s.shown == it->first)
            s.shown.reset();
        it = s.views.erase(it);
    }
    if (!s.shown && !s.views.empty()) {
        s.shown = s.views.begin()->first;
        gtk_stack_set_visible_child(GTK_STACK(s.stack), s.views.begin()->second);
        update_browser_window_title();
    }
    if (s.views.empty())
        gtk_widget_hide(s.window);
}

std::optional<std::string> browser_window_title()
{
    auto& s = browser_window_state();
    if (!s.window || !gtk_widget_get_visible(s.window))
        return std::nullopt;
    char const* title = gtk_window_get_title(GTK_WINDOW(s.window));
    return std::string(title ? title : "");
}

std::optional<bool> prepare_browser_tab_for_input(std::string const& tab_id)
{
    auto shown = shell_with_browser();
    if (!shown)
        return std::nullopt;
    shown->raise();
    return shown->browser()->prepare_native_input(tab_id);
}

bool consume_browser_self_navigation(std::string const& url)
{
    auto shown = shell_with_browser();
    return shown && shown->browser()->consume_self_target_navigation_in_active_browser_tab(url);
}

std::optional<std::size_t> discard_idle_browser_tabs(double min_idle_seconds)
{
    auto shown = shell_with_browser();
    if (!shown)
        return std::nullopt;
    auto const before = shown->browser()->discarded_tabs().size();
    shown->browser()->discard_background_tabs(min_idle_seconds);
    return shown->browser()->discarded_tabs().size() - before;
}

std::optional<std::size_t> discarded_browser_tab_count()
{
    auto shown = shell_with_browser();
    return shown ? std::optional(shown->browser()->discarded_tabs().size()) : std::nullopt;
}

}
