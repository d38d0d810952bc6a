#pragma once

// The shell window on GTK: the application's main window when the bundle declares its user
// interface. It keeps the window's content (the mini-app window's page areas under its header
// bar) as the main content card of a workspace, with an empty sidebar area at its left, and the
// panels of the workspace manager around it. The frame is restored at start, kept still while
// panels change and saved to the core after each move or resize. Main thread only.

#include "gtk/nyapp/shell_window_port.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/shown_items.h"
#include "gtk/workspace/workspace_view.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/app_ui/declared_shell.h>
#include <velmora/ui/app_ui/layout_reconciler.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/app_ui/sidebar_actions.h>
#include <velmora/ui/app_ui/surface_menu.h>
#include <velmora/ui/nyapp/pages/page_view_controller.h>
#include <velmora/ui/shell/browser_tab_coordinator.h>
#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/ui/shell/shell_configuration.h>
#include <velmora/ui/shell/shell_sessions.h>
#include <velmora/ui/shell/shell_tabs.h>
#include <velmora/ui/shell/sidebar_model.h>
#include <velmora/ui/shell/sidebar_render_plan.h>
#include <velmora/ui/shell/sidebar_visibility.h>
#include <velmora/ui/shell/update_notice.h>

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {
class NavigationBarStateManager;
class NyAppEntryPoints;
class TabBarUpdateWaiters;
}

namespace velmora::ui::nyapp::gtk {
class GtkPageContainer;
class GtkNavigationToolbar;
class GtkAsideTabBar;
}

namespace velmora::ui {
class ControlSessionIndicator;
}

namespace velmora::ui::shell {
class HostChromeSync;
class SidebarPeekTimers;
}

namespace velmora::ui::gtk {

class GtkBrowserView;
class SidebarActionViews;
class SidebarReorder;
struct SidebarRowCallbacks;

class TerminalWorkspaceView;

// What the layout reconciler last applied to the window's aside slots, which the keyboard's
// aside toggle asks; the layer that holds the reconciler installs them.
struct ShellAsideLayout {
    std::function<std::optional<std::string>()> active_nyapp_aside_id;
    std::function<std::optional<std::string>()> nyapp_aside_child_id;
};
ShellAsideLayout& shell_aside_layout();

// A Tab key a page of the shell had: its time, its key and the page's view.
struct ShellPageTab {
    guint32 time = 0;
    guint keyval = 0;
    ui::gtk::GObjectWeak<GtkWidget> view;
};

// Also the shell the layout reconciler drives while it is the active shell. The window is its
// widgets': the main thread's, which its thread checker holds it to.
class GtkNyAppShell final : public shell::NyAppShell,
                            public app_ui::LayoutShell,
                            public nyapp::gtk::ShellWindowPort, private base::ThreadChecker,
                            public std::enable_shared_from_this<GtkNyAppShell> {
public:
    static constexpr double DEFAULT_ASIDE_SIZE = 320;

    // Builds the shell into `window` (before it is first shown) and makes it the active shell.
    static std::shared_ptr<GtkNyAppShell> create(GtkWindow* window, shell::NyAppShellConfiguration configuration,
        shell::NyAppShellStartupBehavior behavior, nyapp::PageViewController::Services pages);
    ~GtkNyAppShell() override;

    shell::NyAppShellStartupBehavior startup_behavior() const override { return m_behavior; }
    std::shared_ptr<workspace::WorkspaceManager> workspace_manager() const override { return m_workspace; }
    void* window() const override { return m_window; }

    void show_panel(std::string const& id, bool animated) override;
    void hide_panel(std::string const& id, bool animated, bool update_card_edges) override;
    void set_panel_fullscreen(std::string const& id, bool enabled) override;
    void unregister_panel(std::string const& id) override;
    void mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id) override;
    void attach_panel_content_view(void* content, workspace::LoadingContentView& container) override;
    bool toggle_nyapp_aside_from_keyboard() override;
    void schedule_host_chrome_sync(std::string const& app_id, bool tab_bar_changed) override;
    void refresh_navigation_bar(std::string const& app_id) override;
    void set_top_accessory(void* view, double height) override;
    void set_traffic_lights_visible(bool visible) override;
    void set_device_compact_projection_enabled(bool enabled) override;
    void set_browser_root_visible(bool visible) override;
    void set_browser_page_actions_visible(bool visible) override
    {
        if (m_browser)
            m_browser->set_page_actions_visible(visible);
    }

    // The page host's view controller of a mini-app in the main area, and the callers waiting
    // for a mini-app's next tab bar update, which a chrome sync answers.
    void set_main_view_controller_lookup(std::function<std::shared_ptr<nyapp::PageViewController>(std::string const&)> lookup)
    {
        m_main_view_controller = std::move(lookup);
    }
    void set_tab_bar_waiters(std::shared_ptr<nyapp::TabBarUpdateWaiters> waiters) { m_tab_bar_waiters = std::move(waiters); }

    // The core opened a mini-app in a panel: the panel (registered at the right edge when new)
    // shows its page with a tab strip whose collapse button leaves a handle that restores it.
    // Docks the terminal surface's workspace as a panel at the edge, made on its first opening
    // and kept while hidden; whether it is shown.
    bool open_terminal_panel(std::string const& panel_id, workspace::PanelPosition position);
    // Shows the terminal surface's workspace in the main area in place of the mini-app and the
    // browser (shell_terminal_main.cpp); any other main coming forward takes it out again.
    std::optional<app_ui::AppUiShell::TerminalMain> present_terminal_main(
        std::string const& surface_id, std::function<void(std::string const& title)> on_title);
    bool open_panel(std::string const& app_id, std::string const& path, std::string const& page_instance_id,
        std::string const& panel_id);

    shell::WindowFrameKeeper& frame_keeper() { return *m_keeper; }

    void update_configuration(shell::NyAppShellConfiguration configuration) override;
    // The window's navigation toolbar, which the toolbar mode shows or hides; it outlives the
    // shell (the mini-app window owns it).
    void set_navigation_toolbar(nyapp::gtk::GtkNavigationToolbar* toolbar);

    // The layout reconciler's view.
    app_ui::LayoutWorkspace& workspace() override { return *m_layout_workspace; }
    void apply_surface_layout_projection(std::string const& size_class) override;
    void aside_slot_maximize_did_change(bool maximized, std::optional<std::string> const& panel_id) override;
    std::optional<std::string> attached_main_app_id() const override;
    // A browser tab is in the main area while the browser shows one.
    bool browser_tab_active() const override { return m_browser && m_browser->active_tab_id().has_value(); }
    // The window's built-in browser: its tabs in the sidebar, the shown one in the main area.
    std::shared_ptr<shell::BrowserTabCoordinator> const& browser() const { return m_browser; }
    // The main area goes back from the browser to the mini-app it showed.
    void leave_browser();
    void mount_nyapp_main(std::string const& app_id) override;
    // The main area shows the mini-app pages again, where a terminal main had it.
    void leave_terminal_main_area()
    {
        if (m_terminal_main)
            show_main_content();
    }
    // The core's pins (its JSON list) as tiles at the top of the sidebar, four to a row: a
    // pinned mini-app's icon opens it, its menu unpins it. The same list again changes nothing.
    void update_shell_pins(std::vector<shell::ShellPinItem> pins);
    std::vector<shell::ShellPinItem> const& shell_pins() const { return m_shell_pins; }
    // The core's bookmark store changed: pinned bookmarks are tiles among the pins, with the
    // page's favicon or its first letter; a click shows the bookmark in the browser. The copy
    // of the store is mended with what the change changed, and the browser's star and pin
    // buttons are asked again.
    void bookmarks_changed(platform::BookmarksChange const& change);
    // A command of a group's own menu (restart, clean cache, uninstall) for the mini-app, sent
    // to it as a capsule click.
    std::function<void(std::string const& app_id, std::string const& payload)> on_capsule_command;
    // A group's page row was chosen: the mini-app hears it as a tab bar click.
    std::function<void(std::string const& app_id, std::int32_t tab_index)> on_page_selected;
    // The sidebar marks the mini-app's tab group as the selected one (a managed main surface's
    // row is marked by the declared user interface's list instead).
    void select_sidebar_nyapp(std::string const& app_id, std::string const& surface_id) override;
    // The window's mini-app tabs no managed main surface shows: one group each, above the
    // managed ones, the active tab's group selected. The same list again changes nothing.
    void update_sidebar_tabs(std::vector<shell::SidebarTabInput> tabs, std::optional<std::string> const& active_app_id);
    // A group dragged from its place in the list to a drop slot (0 before the first group, the
    // count after the last): the groups keep the new order, also in later runs.
    void move_sidebar_group(std::size_t from, std::size_t slot) override;
    // A pin tile dragged from its place among the tiles to a drop slot: the core saves the new
    // order of the pins and reports it, which lays the tiles out again.
    void move_pin_tile(std::size_t from, std::size_t slot) override;
    // A tab group's header was chosen: its tab becomes the window's active one.
    std::function<void(std::string const& app_id)> on_tab_group_selected;
    void raise() override;

    // Shows a mini-app in the main area (the page host's work).
    void set_main_mounter(std::function<void(std::string const& app_id)> mounter) { m_mount_main = std::move(mounter); }
    // The page host's main area: its page view controllers by mini-app and the one shown; the
    // core hears the surface's width each time it shows another mini-app.
    void set_main_area(std::shared_ptr<nyapp::NyAppEntryPoints> entries);
    // Tells the core how wide the window's content is and how much of it the sidebar takes,
    // for the main mini-app; the core derives the surface's size class from it. Nothing while
    // a size class is being applied, without a main mini-app or before the content has a width.
    void report_surface_width();
    // Ctrl+backslash: outside the compact size class the sidebar moves between its rail and
    // its expanded width (a hidden one comes back); in compact it opens or closes the peek. A
    // settled state of the expanded size class goes to the core. Whether the key was used.
    bool toggle_sidebar();
    // F6 (Shift+F6 backwards): the keyboard's focus moves to the next of the window's parts,
    // the page, the sidebar and the header, and shows where it is.
    bool cycle_focus_region(bool forward);
    shell::SidebarVisibility const& sidebar() const { return m_sidebar; }

    // The sidebar's visibility, width and peek. Auto-hide: the sidebar goes away by itself
    // while it has nothing to show (one main, no tab bar, no actions) and comes back with
    // content; it runs on every change of what it shows.
    void reconcile_sidebar_auto_hide();
    // The declared user interface runs with a floating root surface: no sidebar.
    void set_sidebar_suppressed(bool suppressed);
    // The window's mini-app tabs, for the main entries the sidebar lists.
    void set_window_tabs(std::function<std::vector<shell::SidebarTab>()> tabs) { m_window_tabs = std::move(tabs); }
    // The show request, the reveal button and the rail's expand button outside compact.
    void show_sidebar();
    // The hide request: the sidebar goes to its rail (not in compact).
    void collapse_sidebar_to_rail();
    void begin_sidebar_peek();
    void end_sidebar_peek();
    // The sidebar's edge dragged to `width`; `ended` when the button was let go.
    void update_sidebar_width(double width, bool ended);

    // The host application's update notice: a callout near the bottom left of the window
    // (replacing the one shown) whose click installs, opens the update card or restarts.
    void present_update_ready_callout(std::string const& app_name, shell::UpdateCalloutState state);
    // The update card over the window (replacing the one shown): version, release notes, and
    // Restart, which asks the core to restart into the update.
    void present_update_ready_card(shell::UpdateReadyInfo const& info);
    // While an automation client drives the application: the main area framed and the capsule
    // with its Stop button over the window; a second present keeps the first, and dismissing
    // when none is shown does nothing.
    void present_control_session_indicator();
    void dismiss_control_session_indicator();
    // The update information last handed over, for the card.
    shell::UpdateReadyInfo pending_update_info;

    // The core's sidebar actions (its JSON list): header actions as icon buttons at the top of
    // the sidebar area, footer actions with their values at its bottom; a click asks the core to
    // run the action. The same list again changes nothing; an unreadable one is logged and the
    // shown actions stay.
    void set_runtime_sidebar_actions(std::vector<platform::SidebarAction> actions) override;
    // The titlebar's action strip at the right end of the header bar, the first item nearest
    // the window's edge; an empty list removes it. A click goes to `titlebar_host_action_handler`.
    void update_titlebar_accessory_actions(std::vector<app_ui::NyAppUIActionItem> const& items);
    std::function<void(std::string const& action_id)> titlebar_host_action_handler;
    // The toolbar items as the navigation toolbar's action buttons (shell_declared_chrome.cpp);
    // a click goes to `toolbar_host_action_handler`.
    void update_toolbar_host_actions(std::vector<app_ui::NyAppUIActionItem> const& items);
    std::function<void(std::string const& action_id)> toolbar_host_action_handler;
    // Under the declared user interface the navigation toolbar shows only over a mini-app main.
    void set_managed_navigation_toolbar_visible(bool visible);
    // A sidebar group whose mini-app lives in an aside asks for that aside (its surface id).
    std::function<void(std::string const& surface_id)> on_aside_activate_requested;

    // The sidebar's list of main surfaces below its header: one row per item with its icon and
    // title, the active one marked; a click activates it, a right click asks for its context
    // menu, a closable row's close button closes it. The same list again changes nothing.
    void update_managed_main_surfaces(std::vector<app_ui::NyAppUIActionItem> const& items,
        std::optional<std::string> const& active_id, app_ui::ManagedMainSurfaceCallbacks callbacks);
    // Where the sidebar header's Settings item leads (none: no Settings item) and its title; the
    // header is rebuilt with Settings first.
    void configure_static_settings_source(std::optional<app_ui::NyAppStaticSettingsSource> const& source, std::string label);
    // A click on an action of the sidebar's header or footer: a mini-app's action runs in the
    // core, the Settings item asks the core to open the application's Settings.
    void run_sidebar_action(app_ui::SidebarActionSource source, std::uint64_t generation, std::string const& id);
    // The main area's mini-app given up for an aside; none when the main area does not hold it.
    std::optional<app_ui::DetachedMainNyApp> detach_main_nyapp_for_aside(std::string const& app_id);
    // The page host's side of that: it lets the app's main page view controller go.
    void set_main_detacher(std::function<std::optional<app_ui::DetachedMainNyApp>(std::string const&)> detacher)
    {
        m_detach_main = std::move(detacher);
    }
    // The core moved an aside's mini-app into the main area: its aside lets the page go, the
    // declared user interface forgets the aside and its panel goes. Answers the page the main
    // area shows instead; none when the app lives in no aside.
    std::optional<app_ui::DetachedMainNyApp> adopt_promoted_aside_nyapp(std::string const& app_id);

    // Tabs and the main area's mini-app: from now on the tab manager's active tab is the
    // mini-app the main area shows, and the managed main surfaces' mini-apps are known to the
    // tabs. Tabs opened for asides never switch the main area.
    void connect_tabs(nyapp::NyAppTabManager& tabs, shell::ShellTabPorts ports);
    std::shared_ptr<shell::ShellTabs> const& tabs() const { return m_tabs; }
    // The sidebar's main-area rows (its list of main surfaces; this build has no browser tabs),
    // and "Close Others" / "Close Tabs Below" on one of them: the managed main surfaces among the
    // rows to close are closed through the runtime, then the row left in front is activated.
    std::vector<app_ui::MainAreaRow> main_area_rows() const;
    void close_main_area_rows(std::string const& around, bool below);
    // An entry over the sidebar row's title: Enter gives the row its new title through the
    // row's rename callback, Escape or leaving the entry keeps the old one.
    void begin_managed_rename(std::string const& surface_id);
    // Where the mini-app's pop-up surfaces are placed: its aside's panel while that is on
    // screen, else the main area's card, else the window's content.
    GtkWidget* presentation_region_view(std::optional<std::string> const& app_id) const;
    // The declared surface the window presents: title, size and its bounds, whether the user may
    // resize it, its window buttons and its level (a float stays above the other windows, moves
    // by its background and stays out of the desktop's overviews).
    void apply_managed_window_presentation(app_ui::ManagedWindowPlan const& plan);
    bool uses_panel_presentation() const { return m_uses_panel_presentation; }

    // Sessions and closing: the sessions the shell shows its mini-apps under, and the end of
    // one (see shell::ShellSessions for the flags). The ports are the page host's and the
    // core's; until they are given, closing forgets only the shell's own record.
    void set_session_ports(shell::ShellSessionPorts ports);
    shell::ShellSessions& sessions() { return *m_sessions; }
    void close_session(std::string const& app_id, bool notify_runtime, bool close_window_when_empty, bool reveal_next)
    {
        m_sessions->close_session(app_id, notify_runtime, close_window_when_empty, reveal_next);
    }
    void store_session(std::uint64_t session_id, std::string const& app_id) override
    {
        m_sessions->store_session(session_id, app_id);
    }
    void handle_runtime_close(std::string const& app_id, std::uint64_t session_id) override
    {
        m_sessions->handle_runtime_close(app_id, session_id);
    }
    void close_ended_session(std::string const& app_id) override { close_session(app_id, false, true, true); }
    // The app's aside lets its page go and its panel is hidden; the panel it lived in.
    std::optional<std::string> drop_aside_nyapp(std::string const& app_id);
    // A sidebar row's close: a managed main surface closes through the declared user interface,
    // a mini-app's session ends with the core told, the next one coming forward.
    void app_close_requested(std::string const& row_id);
    // The window closes (not through its close box: nothing can refuse it). Its frame is saved,
    // the core hears that the sessions of the tabs ended, the shell stops being the active one
    // and the window leaves the screen; it is kept and can be shown again.
    void close_window();
    // Told, as the window closes, to end the sessions of the window's tabs with the core.
    std::function<void()> on_window_will_close;
    // Set once the shell, shown with no tabs, asked for the Home mini-app: it never asks again.
    bool did_request_home_open = false;

private:
    class BrowserHost;
    friend class BrowserHost;
    void build_browser();
    void show_main_content();
    bool handle_browser_key(GdkEventKey const& event);
    void update_sidebar_browser_rows(std::vector<shell::BrowserSidebarItem> const& items, std::optional<std::string> const& active_id);
    std::shared_ptr<BrowserHost> m_browser_host;
    std::shared_ptr<shell::BrowserTabCoordinator> m_browser;
    std::shared_ptr<GtkBrowserView> m_browser_view;
    // The mini-app window's page areas, which step aside while the browser shows a tab.
    GObjectWatch<GtkWidget> m_main_content;
    GtkWidget* m_browser_rows = nullptr;
    std::size_t m_browser_items = 0;
    // The sidebar as a whole: what it lists and what is selected, drawn by one full render
    // after every change (sidebar_render.cpp).
    shell::SidebarModel m_sidebar_model;
    void render_sidebar();
    // The shell writes the selection from what the main area shows and the page row last chosen.
    void write_sidebar_selection();
    std::optional<std::pair<std::string, std::int32_t>> m_sidebar_page_choice;
    shell::SidebarRenderInput sidebar_render_input() const;
    void apply_browser_rows(shell::SidebarRenderPlan const& plan);
    void apply_browser_section(shell::SidebarRenderPlan const& plan);
    void apply_sidebar_selection(shell::SidebarRenderPlan const& plan);
    void place_sidebar_groups(shell::SidebarRenderPlan const& plan);
    void update_browser_row_look(std::string const& id);
    void show_browser_section_texts();
    // The rail's pins light up with the group or the tab they stand for; none outside the rail.
    void refresh_rail_highlight(std::optional<shell::SidebarRailPlan> const& rail);
    // The core's menu for a browser row, and what its entries do.
    bool show_browser_tab_menu(std::string const& id, GdkEvent* event, GtkWidget* anchor);
    void perform_browser_tab_menu_action(std::string const& owner, std::string const& action, std::string const& id);
    void toggle_browser_tab_pin(std::string const& id);
    struct BrowserRowWidgets {
        GtkWidget* row = nullptr;
        GtkWidget* icon = nullptr;
        GtkWidget* title = nullptr;
        GtkWidget* close = nullptr;
        GtkWidget* more = nullptr;
        bool hovered = false;
        bool selected = false;
    };
    std::map<std::string, BrowserRowWidgets> m_browser_row_widgets;
    // The steps of `apply_browser_rows`.
    void drop_unlisted_browser_rows(shell::SidebarRenderPlan const& plan);
    BrowserRowWidgets make_browser_row(shell::SidebarBrowserRowRender const& planned);
    void show_browser_row(shell::SidebarBrowserRowRender const& planned, BrowserRowWidgets& widgets, bool made);
    std::vector<shell::BrowserSidebarItem> m_browser_sidebar_items;
    std::map<std::string, std::optional<std::string>> m_browser_row_favicons;
    GtkWidget* m_browser_header = nullptr;
    GtkWidget* m_sidebar_add_tab = nullptr;
    // The groups whose content changed in the core: the next render builds them again.
    std::set<std::string> m_stale_groups;

    std::unique_ptr<shell::ShellSessions> m_sessions = std::make_unique<shell::ShellSessions>(shell::ShellSessionPorts {});

    std::shared_ptr<shell::ShellTabs> m_tabs;
    bool m_uses_panel_presentation = false;
    bool m_movable_by_background = false;
    bool m_background_drag_connected = false;

    GtkNyAppShell(GtkWindow* window, shell::NyAppShellConfiguration configuration, shell::NyAppShellStartupBehavior behavior,
        nyapp::PageViewController::Services pages);
    void build();
    // The steps of the build, in its order: the window's content into the content card, the
    // sidebar's controls, its action views, its list (pins, mains, groups, the browser), the
    // theme, the workspace and the chrome sync, the drops between sidebar and main area, the
    // window's frame and signals.
    void adopt_window_content();
    void build_sidebar_controls();
    void build_sidebar_actions();
    void build_sidebar_list();
    void install_theme();
    void connect_workspace();
    void connect_drops();
    void connect_window();
    // The page's mark while it has the keyboard: its card is ringed.
    void install_page_focus_ring();
    // The configuration's sidebar mode, shown or hidden with the animation unless `animated`
    // is false (while the shell is built).
    void apply_sidebar_visibility(bool animated);
    void apply_toolbar_mode();
    void apply_chrome_style();
    void restore_frame();
    void apply_content_card();
    void collapse_panel(std::string const& panel_id);
    void restore_panel(std::string const& panel_id);
    void apply_collapsed_handles();
    void debug(std::string const& line) const;
    std::string window_frame_text() const;
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_map(GtkWidget*, gpointer self);
    static void on_application_shutdown(GApplication*, gpointer self);

    // A mini-app in an aside has its own chrome above its page: a navigation bar that follows
    // its own state (not the main area's) and its tab bar.
    struct Aside {
        Aside();
        Aside(Aside&&) noexcept;
        Aside& operator=(Aside&&) noexcept;
        ~Aside();
        std::string panel_id;
        // Holds the three below; released after them, which take their views out of it.
        GObjectPtr<GtkWidget> chrome;
        std::shared_ptr<nyapp::PageViewController> controller;
        std::shared_ptr<nyapp::gtk::GtkPageContainer> page_area;
        std::unique_ptr<nyapp::NavigationBarStateManager> bar_state;
        std::unique_ptr<nyapp::gtk::GtkNavigationToolbar> toolbar;
        std::unique_ptr<nyapp::gtk::GtkAsideTabBar> tab_bar;
    };
    void flush_host_chrome_sync(std::vector<std::pair<std::string, bool>> const& batch);

    GObjectWatch<GtkWindow> m_window;
    // The application whose end saves the window's frame, while it exists.
    GObjectWatch<GApplication> m_application;
    gulong m_shutdown_handler = 0;
    shell::NyAppShellStartupBehavior m_behavior;
    nyapp::gtk::GtkNavigationToolbar* m_toolbar = nullptr;
    GObjectPtr<GtkCssProvider> m_chrome_style;
    std::shared_ptr<shell::HostChromeSync> m_chrome_sync;
    std::function<std::shared_ptr<nyapp::PageViewController>(std::string const&)> m_main_view_controller;
    std::shared_ptr<nyapp::TabBarUpdateWaiters> m_tab_bar_waiters;
    GtkWidget* m_top_accessory = nullptr;
    nyapp::PageViewController::Services m_pages;
    shell::ShellLog m_log = shell::shell_log();
    std::shared_ptr<GtkWorkspaceOverlay> m_overlay;
    std::shared_ptr<workspace::WorkspaceManager> m_workspace;
    std::shared_ptr<shell::WindowFrameKeeper> m_keeper;
    std::unique_ptr<app_ui::LayoutWorkspace> m_layout_workspace;
    std::function<void(std::string const&)> m_mount_main;
    std::function<std::optional<app_ui::DetachedMainNyApp>(std::string const&)> m_detach_main;
    std::shared_ptr<nyapp::NyAppEntryPoints> m_entries;
    bool m_applying_size_class = false;
    shell::SidebarVisibility m_sidebar;
    // Lays the sidebar out at its state's width, its rows as icons only in the rail.
    void apply_sidebar_state();
    void persist_sidebar_state();
    // Lays the sidebar and the workspace out after a change of the sidebar's state, saves a
    // settled state of the expanded size class and tells the core the new width. An animated
    // transition moves the width there first and does the rest once it arrived.
    void refresh_sidebar(shell::SidebarTransition transition = shell::SidebarTransition::immediate);
    // A peek the user pinned keeps its overlay (without the backdrop that would end it) while
    // the sidebar grows under it, until its removal runs.
    std::optional<double> m_pinned_peek_width;
    nyapp::Subscription m_pinned_peek_removal;
    void end_sidebar_peek_on_clicks(GtkWidget* rows);
    bool m_sidebar_suppressed = false;
    std::function<std::vector<shell::SidebarTab>()> m_window_tabs;
    GtkWidget* m_sidebar_controls = nullptr;
    GtkWidget* m_sidebar_collapse = nullptr;
    GtkWidget* m_sidebar_rail_expand = nullptr;
    std::map<std::string, Aside> m_asides; // by app id
    // The terminal workspaces of the window's terminal surfaces, by surface id.
    std::map<std::string, std::unique_ptr<TerminalWorkspaceView>> m_terminals;
    // The last Tab a page had: the page gives it back unused after it moved the keyboard out
    // itself (see on_key_press).
    std::optional<ShellPageTab> m_page_tab;
    // The surface whose workspace the main area shows, while it shows one.
    std::optional<std::string> m_terminal_main;
    void leave_terminal_main();
    std::vector<workspace::CollapsedAsideHandle> m_collapsed;
    bool m_fullscreen = false;
    int m_last_x = 0;
    int m_last_y = 0;
    int m_last_width = 0;
    int m_last_height = 0;
    bool m_mapped_once = false;
    void apply_host_theme();
    static void on_desktop_theme_changed(GtkSettings*, GParamSpec*, gpointer self);
    GObjectPtr<GtkCssProvider> m_theme;
    void update_sidebar_header_actions(std::vector<app_ui::NyAppUIActionItem> const& items);
    void update_sidebar_host_actions(std::vector<app_ui::NyAppUIActionItem> const& items);
    // The sidebar's action items and its peek (shell_sidebar_joins.cpp): a click on an action
    // runs the item as the shell now holds it; the views follow the sidebar's width and mode;
    // the window's events begin and end the peek.
    std::unique_ptr<SidebarActionViews> m_action_views;
    void sidebar_action_clicked(std::string const& placement, std::string const& id);
    void apply_sidebar_joins();
    void install_peek_triggers();
    // The pointer at a point of the window (none: it left the window), and a press there.
    void peek_pointer_moved(double x, double y, bool in_window, bool buttons_down);
    void peek_window_pressed(double x, double y);
    bool inside_in_window(GtkWidget* widget, double x, double y) const;
    // The pointer left the window at (x, y), in the window's coordinates.
    void peek_pointer_left_window(double x, double y);
    std::unique_ptr<shell::SidebarPeekTimers> m_peek_timers;
    bool m_peek_mode = false;
    bool m_peek_pointer_inside = false;
    bool m_peek_buttons_down = false;

    std::vector<app_ui::ResolvedRuntimeSidebarAction> m_runtime_sidebar_actions;
    std::vector<app_ui::NyAppUIActionItem> m_last_sidebar_header_actions;
    std::vector<app_ui::NyAppUIActionItem> m_last_sidebar_host_actions;
    GtkWidget* m_sidebar_header = nullptr;
    GtkWidget* m_sidebar_mains = nullptr;
    // The managed main surfaces that show a mini-app with its tab bar are groups: the tab bar's
    // items as rows below the row, collapsed and expanded by its chevron.
    struct SidebarGroupWidgets {
        GtkWidget* rows = nullptr;
        GtkWidget* chevron = nullptr;
        // The header's red dot while collapsed, and whether a page has a badge or a dot.
        GtkWidget* dot = nullptr;
        bool pages_notify = false;
        GtkWidget* header = nullptr;
        // Each row's tab bar index and its accent bar; the row marked as the selected page.
        std::vector<std::pair<std::int32_t, GtkWidget*>> pages;
        std::optional<std::int32_t> selected_page;
    };
    // A group's widgets taken out of the list while the others are built again; its references
    // keep the header and the rows alive until they are packed back.
    struct KeptSidebarGroup {
        GObjectPtr<GtkWidget> header;
        std::optional<SidebarGroupWidgets> widgets;
        GObjectPtr<GtkWidget> rows;
    };
    std::map<std::string, KeptSidebarGroup> keep_unchanged_groups(std::vector<app_ui::NyAppUIActionItem> const& items);
    // Packs a kept group's widgets back into the list; its header, or none when it was not kept.
    GtkWidget* repack_kept_group(std::map<std::string, KeptSidebarGroup>& kept, std::string const& id);
    std::vector<shell::ShellPinItem> m_shell_pins;
    GtkWidget* m_sidebar_pins = nullptr;
    // The columns the grid was last laid out in.
    int m_pin_grid_columns = 0;
    // Dragging the groups and the pin tiles into another order.
    std::unique_ptr<SidebarReorder> m_group_reorder;
    std::unique_ptr<SidebarReorder> m_pin_reorder;
    void build_sidebar_reorder();
    // The list's groups in the order the user dragged them into.
    // The pins' tiles by tile key: a grid when expanded, one column in the rail.
    std::map<std::string, GtkWidget*> m_pin_tiles;
    void layout_pin_tiles();
    std::optional<double> pin_grid_width() const;
    void watch_pin_grid_width();
    void render_pin_tiles();
    void add_bookmark_tile(shell::SidebarBookmark const& bookmark);
    // Each bookmark tile's ring and dot from the browser's tabs and the one it shows.
    void mark_bookmark_tiles();
    std::map<std::string, GtkWidget*> m_bookmark_dots;
    std::vector<std::pair<std::string, std::string>> m_browser_tab_urls;
    // The tab the browser shows, as the sidebar's rows last marked it.
    std::optional<std::string> m_browser_shown_tab_id;
    // The store's pinned bookmarks as last read, mended with each change since; read on first use.
    shell::SidebarBookmarksSnapshot m_bookmarks;
    bool m_bookmarks_read = false;
    void read_bookmarks();
    std::map<std::string, shell::SidebarGroupExpansion> m_group_expansion;
    std::map<std::string, SidebarGroupWidgets> m_group_widgets;
    void apply_group_expansion(std::string const& id);
    // Draws the main surfaces' rows and groups again from the list last given.
    void render_sidebar_mains();
    // What the rows do when a person uses them, given to every row the list builds
    // (sidebar_groups.cpp); the rows themselves are sidebar_rows.h's.
    std::shared_ptr<SidebarRowCallbacks const> m_row_callbacks;
    void build_sidebar_row_callbacks();
    // A group's own menu at the pointer; false when the row is no mini-app's group.
    bool show_sidebar_group_menu(std::string const& id, GdkEvent* event);
    // A row chosen in the list or the rail: a tab group's tab comes forward, a managed surface
    // is activated by the declared user interface; after the click's signal is done.
    void activate_sidebar_row(std::string const& id);
    // The rail's panel of a group's pages beside its header; the pointer leaving both closes it
    // a quarter of a second later, a page chosen in it selects that page.
    void show_rail_page_panel(std::string const& id, std::string const& app_id, std::string const& label, GtkWidget* anchor);
    void rail_header_left(std::string const& id);
    void schedule_rail_panel_dismiss();
    void close_rail_page_panel();
    GtkWidget* m_rail_panel = nullptr;
    std::optional<std::string> m_rail_panel_key;
    bool m_rail_panel_hovered = false;
    // The rail's group header the pointer is over, and the group whose page was chosen in its
    // panel while the pointer stayed on its header: that panel opens again only once the
    // pointer has left the header, not on its next motion there nor when the header is drawn
    // anew under it.
    std::optional<std::string> m_rail_header_hovered;
    std::optional<std::string> m_rail_panel_chosen;
    LaterRun m_rail_dismiss;
    // A row's menu from its right press or its menu button: the core's, else the group's own.
    bool open_row_menu(std::string const& id, bool tab_group, GdkEvent* event);
    void show_pin_limit_alert();
    // Only the selected group marks a row, the one of the given tab bar index.
    void mark_group_page(std::string const& id, std::optional<std::int32_t> tab_index);
    void build_sidebar_group(app_ui::NyAppUIActionItem const& item, GtkWidget* row);
    std::vector<app_ui::NyAppUIActionItem> m_main_items;
    std::optional<std::string> m_main_active_id;
    std::vector<shell::SidebarTabInput> m_tab_groups;
    std::optional<std::string> m_tab_active_id;
    // What the list shows: a row per tab group, then the managed main surfaces no tab stands for.
    std::vector<app_ui::NyAppUIActionItem> sidebar_items() const;
    std::vector<app_ui::NyAppUIActionItem> m_rendered_items;
    bool is_tab_group(std::string const& id) const;
    // The pins, the groups and the browser's rows scroll together between header and footer.
    GtkWidget* m_sidebar_list = nullptr;
    std::shared_ptr<app_ui::ManagedMainSurfaceCallbacks> m_main_callbacks;
    std::optional<app_ui::NyAppStaticSettingsSource> m_static_settings_source;
    std::string m_static_settings_label;
    GtkWidget* m_sidebar_footer = nullptr;
    GObjectWatch<GtkWidget> m_titlebar_strip;
    ShownItems<app_ui::NyAppUIActionItem> m_titlebar_items; // what the strip's buttons show
    GObjectWatch<GtkWidget> m_update_callout;
    GObjectWatch<GtkWidget> m_update_card;

    // The control-session indicator while it is shown.
    std::unique_ptr<ControlSessionIndicator> m_control_session_indicator;
};

}
