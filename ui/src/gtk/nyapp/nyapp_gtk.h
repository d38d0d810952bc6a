#pragma once

// The GTK side of the mini-app layer: WebKitWebView behind the page web view face, a GLib
// scheduler, the page containers and the mini-app window. Main thread only.

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/pages/host_view.h>
#include <velmora/ui/nyapp/pages/page_view_controller.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>

namespace velmora::ui::nyapp {
class NavigationBarStateManager;
}

namespace velmora::ui::nyapp::gtk {

class GtkTabBarView;
class GtkNavigationToolbar;
class GtkRefreshBar;
class GtkRefreshStrip;

std::shared_ptr<Scheduler> make_glib_scheduler();

// A WebKitWebView as a page web view; holds a reference to the view and disconnects its
// signal handlers when released.
std::shared_ptr<PageWebView> wrap_web_view(WebKitWebView* view, std::uintptr_t native_id);
// The WebKitWebView behind a page web view made by wrap_web_view; null for any other.
WebKitWebView* web_view_of(PageWebView& view);
// A mini-app page's context menu keeps its editing entries (with the interface's own titles),
// and heads them with a refresh entry where the page has pull-down refresh, which `start`
// begins for the app's page of that web view tag. Browser tabs keep the engine's menu.
void rewrite_page_context_menu(WebKitWebView* view, WebKitContextMenu* menu, PageWebView& page);
void set_page_refresh_starter(std::function<void(std::string const& app_id, std::string const& webtag)> start);

// Page web views of the core's web view registry, one handle per live web view.
std::shared_ptr<PageWebViewSource> make_core_web_view_source();

// The page area of one mini-app: a GtkStack of page web views under an opaque cover.
class GtkPageContainer final : public PageContainer {
public:
    GtkPageContainer();
    ~GtkPageContainer() override;

    GtkWidget* widget() const { return m_overlay.get(); }
    // Called with the page area's size on every allocation.
    void set_size_handler(std::function<void(int, int)> handler) { m_on_size = std::move(handler); }
    // Told of the page web view swapped in and of the one it replaced (null for none).
    using PageHandler = std::function<void(std::shared_ptr<PageWebView> const& shown, std::shared_ptr<PageWebView> const& left)>;
    void set_page_handler(PageHandler handler) { m_on_page = std::move(handler); }
    // Lays the refresh bar along the top of the page area.
    void install_refresh_bar(std::unique_ptr<GtkRefreshBar> bar);
    // The strip the pages uncover when they slide down, as a phone's pull shows it.
    std::shared_ptr<GtkRefreshStrip> const& refresh_strip() const { return m_strip; }

    void swap(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation) override;
    void same_web_view_transition(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation) override;
    void reveal(PageWebView& view) override;
    bool holds(PageWebView const& view) const override;
    void show_cover(std::uint32_t rgb) override;
    void remove_cover(bool fade) override;
    // Words over the page area ("velmora-app-notice") while it shows no page of the app; the
    // next page swapped in, or an empty text, takes them away.
    void show_notice(std::string const& text);
    // Told whether the words show: what goes with the app's page (its tab bar) goes with them.
    void set_notice_handler(std::function<void(bool shown)> handler) { m_on_notice = std::move(handler); }

    GtkStack* stack() const { return GTK_STACK(m_stack); }
    bool cover_visible() const;
    // Whether the widget with the window's focus is among the header's controls that go with
    // this page area: another page swapped in takes the keyboard from them.
    void set_keyboard_scope(std::function<bool(GtkWidget* focus)> scope) { m_keyboard_scope = std::move(scope); }

private:
    static void on_transition_running(GObject*, GParamSpec*, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    void hide_left_pages();
    void slide_out_snapshot(cairo_surface_t* snapshot, NyAppAnimation animation);
    // Hands the keyboard to the page shown once `focus` (a control outside the page area that
    // kept it) goes out of sight with it, or the window's focus goes nowhere, while that page
    // shows.
    void follow_focus_out_of_sight(GtkWidget* focus);
    void stop_following_focus();
    void hand_keyboard_to_page_soon();

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    ui::gtk::GObjectPtr<GtkWidget> m_overlay;
    GtkWidget* m_stack;
    GtkWidget* m_cover;
    GtkWidget* m_notice;
    ui::gtk::GObjectPtr<GtkCssProvider> m_cover_style;
    ui::gtk::LaterRun m_fade_source;
    std::shared_ptr<PageWebView> m_shown;
    std::function<void(int, int)> m_on_size;
    PageHandler m_on_page;
    std::function<void(bool)> m_on_notice;
    std::function<bool(GtkWidget*)> m_keyboard_scope;
    ui::gtk::GObjectWeak<GtkWidget> m_watched_focus;
    ui::gtk::GObjectWeak<GtkWidget> m_focus_window;
    ui::gtk::LaterRun m_focus_handover;
    std::unique_ptr<GtkRefreshBar> m_refresh_bar;
    std::shared_ptr<GtkRefreshStrip> m_strip;
    base::ThreadChecker m_thread;
};

// What a host view draws into: a box whose one child is the mounted page web view, filling it.
class GtkHostViewContainer final : public HostViewContainer {
public:
    GtkHostViewContainer();
    ~GtkHostViewContainer() override;
    GtkWidget* widget() const { return m_box.get(); }
    void attach(std::shared_ptr<PageWebView> const& view) override;
    void detach(PageWebView& view) override;

private:
    ui::gtk::GObjectPtr<GtkWidget> m_box;
    base::ThreadChecker m_thread;
};

// The mini-app window: a GtkWindow whose title bar is the navigation toolbar of the page shown,
// over one page area per mini-app. With a window given it builds its content into that window instead of its own.
class NyAppWindow final : public MiniAppWindowHost {
public:
    // `bar` is the navigation bar state the toolbar shows (the shared one when null).
    NyAppWindow(std::function<void(std::string const& app_id, int, int)> on_viewport, std::function<bool()> on_back,
        NavigationBarStateManager* bar = nullptr);
    ~NyAppWindow() override;

    // The application's main window to build into, when it exists (before it is shown).
    void adopt(GtkWindow* window);

    bool has_window() const override { return m_window != nullptr; }
    bool open_window() override;
    void present() override;
    std::shared_ptr<PageContainer> show_app(std::string const& app_id) override;
    void refresh_navigation_bar() override;

    GtkWindow* window() const { return m_window; }
    std::shared_ptr<GtkPageContainer> container(std::string const& app_id) const;

    // Makes the tab bar of an app's page area, when it gets one.
    using TabBarFactory = std::function<std::shared_ptr<GtkTabBarView>(std::string const& app_id)>;
    void set_tab_bar_factory(TabBarFactory factory) { m_make_tab_bar = std::move(factory); }
    std::shared_ptr<GtkTabBarView> tab_bar(std::string const& app_id) const;
    // The refresh shortcut (F5, Ctrl+R) of the page shown; whether it was taken.
    void set_refresh_handler(std::function<bool()> handler) { m_on_refresh = std::move(handler); }
    // Called for every new page area before it is shown.
    void set_container_hook(std::function<void(std::string const& app_id, GtkPageContainer&)> hook)
    {
        m_container_hook = std::move(hook);
    }
    // Redraws the app's tab bar from the core's record; false when the app has no page area.
    bool refresh_tab_bar(std::string const& app_id);
    std::string title() const;
    // Presses of the toolbar's navigation buttons: "back", "home" or "refresh". Without a
    // handler the back button goes back as Backspace does.
    void set_navigation_handler(std::function<void(std::string const&)> handler) { m_on_navigation = std::move(handler); }
    GtkNavigationToolbar* toolbar() const { return m_toolbar.get(); }
    // Whether an app draws dark: the window's menu bar, and the menus it opens, follow the app
    // it shows, as its header and page do.
    void set_scheme_source(std::function<bool(std::string const& app_id)> source) { m_scheme_of = std::move(source); }
    // Draws the menu bar and menus again in the scheme of the app shown.
    void refresh_scheme();

private:
    void build(GtkWindow* window);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    // The toolkit's menu key (F10) opens the window's menu bar where it shows one, and else
    // takes the keyboard to the header's menu button.
    static gboolean on_menu_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_key_event(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    // The shown app's more-actions menu, read from the core as it is now.
    void pop_up_more_actions();

    std::function<void(std::string const&, int, int)> m_on_viewport;
    std::function<bool()> m_on_back;
    NavigationBarStateManager* m_bar;
    GtkWindow* m_window = nullptr;
    std::unique_ptr<GtkNavigationToolbar> m_toolbar;
    std::function<void(std::string const&)> m_on_navigation;
    GtkWidget* m_more = nullptr;
    GtkWidget* m_apps = nullptr;
    std::optional<std::string> m_shown_app;
    std::map<std::string, std::shared_ptr<GtkPageContainer>> m_containers;
    TabBarFactory m_make_tab_bar;
    std::function<void(std::string const&, GtkPageContainer&)> m_container_hook;
    std::function<bool()> m_on_refresh;
    std::function<bool(std::string const&)> m_scheme_of;
    std::map<std::string, std::shared_ptr<GtkTabBarView>> m_tab_bars;
    // The last press and release the logic heard: a key the page did not take comes back to
    // the window from the web view as the same event, which the logic has heard already.
    struct HeardKey {
        guint32 time = 0;
        guint16 hardware_keycode = 0;
        guint keyval = 0;
        guint state = 0;
        bool operator==(HeardKey const&) const = default;
    };
    std::optional<HeardKey> m_heard_press;
    std::optional<HeardKey> m_heard_release;
    // The page's view the last Tab was pressed in (see on_key_event).
    ui::gtk::GObjectWeak<GtkWidget> m_page_tab_view;
    base::ThreadChecker m_thread;
};

}
