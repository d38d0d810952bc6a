#pragma once

// The declared user interface at run time: built from the bundle configuration (validated on
// the way), it registers the declared surfaces with the core, works out the chrome's action
// items and opens declared surfaces by id. The shell and the toolkit are reached through
// `AppUiHost`; the core through the switcher bridge and `AppUiCore`. Main thread only.

#include <velmora/bridge/settings.h>
#include <velmora/ui/app_ui/config.h>
#include <velmora/ui/app_ui/declared_shell.h>
#include <velmora/ui/app_ui/surface_menu.h>
#include <velmora/ui/app_ui/surface_switcher.h>
#include <velmora/ui/app_ui/validation.h>
#include <velmora/ui/shell/update_notice.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::ui::app_ui {

struct NyAppStaticSettingsSource {
    using DestinationKind = bridge::SettingsDestinationKind;
    DestinationKind destination_kind = DestinationKind::ControlAppPage;
    bool operator==(NyAppStaticSettingsSource const&) const = default;
};

// Where an item of the sidebar comes from.
enum class SidebarActionSource { runtime, staticSettings };

// An action item of the shell's chrome (toolbar, titlebar, sidebar header).
struct NyAppUIActionItem {
    std::uint64_t generation = 0;
    std::string id;
    std::string label;
    std::optional<std::filesystem::path> icon_url;
    std::optional<std::string> content_app_id;
    std::optional<std::string> built_in_icon;
    bool shows_nyapp_tab_bar = false;
    bool active = false;
    bool closable = true;
    bool renameable = false;
    bool title_overridden = false;
    bool disabled = false;
    std::optional<std::string> value;
    SidebarActionSource sidebar_action_source = SidebarActionSource::runtime;
    bool operator==(NyAppUIActionItem const&) const = default;
};

// The core exports the runtime calls besides the switcher's.
struct AppUiCore {
    std::function<std::string()> ensure_host_surface_owner;
    std::function<bool()> launch_home_control_logic;
    std::function<void(std::string const& message)> log_error;
    std::function<bool(std::string const& owner, std::string const& surface_id)> mark_host_surface_hidden;
    std::function<bool(std::string const& owner, std::string const& surface_id)> unregister_host_aside;
    // The application's Settings destination as JSON ("null" without one).
    std::function<std::optional<bridge::SettingsDestinationKind>()> static_settings_destination;
    std::function<bool(std::string const& owner, std::string const& surface_id)> set_active_main_surface;
    std::function<bool(std::string const& owner, std::string const& surface_id, std::string const& edge)> register_host_aside;
    std::function<bool(std::string const& owner, std::string const& surface_id, std::string const& capability,
        std::string const& edge)>
        register_host_aside_content;
    // Asks the core to open the app's page in a panel; the core answers through the panel-open
    // path, and tells `answered` (when given) on the main thread how the opening ended: nothing,
    // or the failure's description.
    std::function<void(std::string const& panel_id, std::string const& app_id, std::string const& path,
        std::function<void(std::optional<std::string> const& failure)> answered)>
        open_panel_nyapp;
    // Tells the core a page is not shown, with the reason ("programmatic" when the runtime decided).
    std::function<void(std::string const& page_instance_id, std::string const& reason)> notify_page_instance_hidden;
    std::function<void(std::string const& message)> log_info;
    std::function<bool(std::string const& owner, std::string const& slot)> is_aside_slot_maximized;
    std::function<bool(std::string const& owner, std::string const& slot, bool maximized)> set_aside_slot_maximized;
    PageTargetResolver resolve_page_target;
    // Pins or unpins a shell target ("nyapp" and an app id): 1 done, 0 failed, -1 the shell
    // holds as many pins as it may.
    std::function<std::int32_t(std::string const& kind, std::string const& key, bool pinned)> set_pinned;
    // Reads the terminal settings once, for what reading does: the runtime learns the installed
    // families and the look, and the terminal chrome reloads.
    std::function<void()> load_terminal_settings;
    // A terminal main's title as the surface's automatic title: whether the core took it.
    std::function<bool(std::string const& owner, std::string const& surface_id, std::string const& title)>
        set_surface_automatic_title;
};

// The shell window and the surface windows, as far as they exist.
struct AppUiHost {
    // A declared main, a float without anchor, or an aside the core made a main.
    std::function<std::expected<void, NyAppUIError>(NyAppUIConfig::Surface const&, std::optional<std::string> const& activator)>
        open_window_surface;
    // A float anchored to its activator.
    std::function<std::expected<void, NyAppUIError>(NyAppUIConfig::Surface const&, std::optional<std::string> const& activator)>
        open_independent_panel_surface;
    // An aside attached to its window.
    std::function<std::expected<void, NyAppUIError>(NyAppUIConfig::Surface const&)> open_attach_panel_surface;
    // A status-bar panel of its own for an activator's float: shows the page the core opened
    // in it (the app, its path, the page instance and the session), placed below the status
    // item; whether it shows. With these set the runtime asks the core for the page itself.
    std::function<bool(NyAppUIConfig::Surface const&, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, std::uint64_t session_id)>
        present_independent_panel;
    // Shows the panel again when its page is still alive; false when it must be opened anew.
    std::function<bool(NyAppUIConfig::Surface const&)> reshow_independent_panel;
    // Whether the activator float's panel is on the screen now (the user may have dismissed it).
    std::function<bool(std::string const& surface_id)> independent_panel_on_screen;
    // The core could not open the activator float's page (the failure's description): the
    // person is told, once its records are undone.
    std::function<void(NyAppUIConfig::Surface const&, std::string const& failure)> independent_panel_failed;
    // Takes a shown aside panel or surface window off the screen, keeping its content.
    std::function<void(NyAppUIConfig::Surface const&, NyAppUIConfig::Role effective_role)> hide_surface;
    // Drops what a surface shows (its panel, window or mini-app session).
    std::function<void(NyAppUIConfig::Surface const&)> discard_surface;
    // The chrome's toolbar and titlebar items; unset while there is no shell window.
    std::function<void(std::vector<NyAppUIActionItem> const& toolbar, std::vector<NyAppUIActionItem> const& titlebar)>
        update_chrome_actions;
    // Pops up the core's menu of a surface; a choice comes back through the callback. False when
    // the menu has no entries.
    std::function<bool(SurfaceMenuSnapshot const&,
        std::function<void(std::uint64_t revision, std::string const& surface_id, SurfaceMenuAction const& action)>)>
        present_surface_menu;
    // The shell's update callout: the update information is kept for the card a click on a
    // ready update opens. Unset while there is no shell window.
    std::function<void(shell::UpdateReadyInfo const& info, std::string const& app_name, shell::UpdateCalloutState state)>
        present_update_ready_callout;
    // Without a taskbar icon the notice waits in the status-bar item's menu: its update entry
    // opens the update card, or the store when the update comes from there. Unset while there
    // is no status-bar item.
    std::function<void(shell::UpdateReadyInfo const& info, bool opens_store)> present_update_ready_in_status_item;
    // Tells the user that the sidebar holds as many pins as it may.
    std::function<void()> show_pin_limit_alert;
    // The shell window while there is one; without it (runner mode) the window surface and
    // attach panel openers above answer instead.
    std::function<std::shared_ptr<AppUiShell>()> shell;
};

// A panel the core opened for a mini-app page that is not a declared aside.
struct RuntimeNyAppPanel {
    std::string app_id;
    std::string path;
    bool operator==(RuntimeNyAppPanel const&) const = default;
};

class NyAppAppUIRuntime : public std::enable_shared_from_this<NyAppAppUIRuntime> {
public:
    // Validates the declaration; its error is the construction's.
    static std::expected<std::shared_ptr<NyAppAppUIRuntime>, NyAppUIError> create(
        NyAppGeneratedBundleConfig const& bundle, SurfaceSwitcherBridge switcher, AppUiCore core, AppUiHost host);
    void set_surface_menu_bridge(std::shared_ptr<SurfaceMenuBridge> menus) { m_menus = std::move(menus); }

    // The core's menu of a main surface of the window, with the sidebar's main-area rows.
    std::optional<SurfaceMenuSnapshot> surface_menu(std::string const& surface_id, std::vector<MainAreaRow> const& rows) const;
    // A chosen menu entry: sent to the core as an intent of the menu's revision; surfaces it
    // closed lose their content and the switcher's active main is shown.
    void perform_surface_menu_action(std::uint64_t revision, std::string const& surface_id, SurfaceMenuAction const& action,
        std::optional<std::string> const& value);
    // The window chrome's context menu of a main surface: the core's menu, shown by the host, its
    // choice carried out as above while the runtime lives. False when nothing was shown.
    bool show_surface_menu(std::string const& surface_id, std::vector<MainAreaRow> const& rows);
    // The shell window's sidebar main-area rows; none without a shell.
    std::vector<MainAreaRow> main_area_rows() const;

    // The runtime most recently created, while it lives.
    static std::shared_ptr<NyAppAppUIRuntime> active();

    std::expected<void, NyAppUIError> start();
    std::expected<void, NyAppUIError> open_surface(std::string const& id, std::optional<std::string> const& activator = {});
    void open_surface_handling_error(std::string const& id, std::optional<std::string> const& activator = {});
    void refresh_chrome_actions();
    // A declared activator used (a toolbar or titlebar item, a status-bar entry): "openSurface"
    // opens its surface; "toggleSurface" hides it while it is visible and opens it otherwise.
    // An unknown id does nothing.
    void perform_activator(std::string const& id);
    // An activation of the running application (a later launch): the declared activators of the
    // application's activation when there are any; otherwise a shell window off the screen
    // comes back with the surface it showed, or the root surface opens when its content is not
    // there. Whether it was handled here: false leaves a shown (or minimised) window, or one the
    // runtime has no shell for, to be brought forward as the application does without a
    // declared interface.
    bool perform_app_activation();
    // The status-bar activators, one status-bar entry each.
    std::vector<NyAppUIConfig::Activator> const& menu_bar_activators() const { return m_menu_bar_activators; }
    // Where the sidebar header's Settings item leads; none when the application has no Settings.
    std::optional<NyAppStaticSettingsSource> const& static_settings_source() const { return m_static_settings_source; }
    // The core's notice of a host application update: the shell's callout, in the store's state
    // when the update opens the store. Whether a shell showed it.
    bool present_host_update_ready(shell::UpdateReadyInfo const& update);

    std::optional<std::string> const& graph_owner_app_id() const { return m_graph_owner_app_id; }
    NyAppGeneratedAppConfig const& app_config() const { return m_app_config; }
    NyAppUIConfig::Surface const& root_surface() const { return m_root_surface; }
    std::set<std::string>& visible_surface_ids() { return m_visible_surface_ids; }
    // The effective role: the core's override when it asked for one, else the declared role.
    NyAppUIConfig::Role effective_role(NyAppUIConfig::Surface const& surface) const;
    std::optional<NyAppUIConfig::Surface> surface(std::string const& id) const;
    std::set<std::string> const& opened_surface_ids() const { return m_opened_surface_ids; }

    // The surfaces the core manages by id: opened in the role and edge it asks for (only a
    // native terminal other than the root may change role, between main and aside), hidden
    // with their content kept, opened for a native instance, destroyed with their content.
    bool open_managed_surface(std::string const& id, std::optional<std::string> const& role,
        std::optional<std::string> const& edge);
    bool hide_managed_surface(std::string const& id, bool update_graph);
    bool open_managed_native_surface(std::string const& id, std::string const& capability,
        std::optional<std::string> const& instance_key, std::string const& role, std::optional<std::string> const& edge);
    bool destroy_managed_surface(std::string const& id, std::optional<std::string> const& role);
    // A visible surface comes forward: an aside's panel with the shell window, a main or an
    // unanchored float with the window, an activator's float with its panel. Nothing for a
    // surface off the screen.
    void bring_surface_to_front(std::string const& id);
    // The shell asks for an aside from outside its panel (its mini-app's group in the sidebar):
    // a shown one is hidden with the core's graph left alone, another one opened and brought
    // forward.
    void handle_aside_activate_request(std::string const& id);

    // An activator's chrome item, its icon beside the declaration file when one is there.
    NyAppUIActionItem action_item(NyAppUIConfig::Activator const& activator) const;

    // The shell window shows a declared main, a float without anchor or an aside the core made
    // a main: registered with the core as a main when it is not one yet, made the active main.
    std::expected<void, NyAppUIError> open_window_surface(
        NyAppUIConfig::Surface const& surface, std::optional<std::string> const& activator);

    // Main surfaces: the switcher's items for the sidebar, the user's activation, close and
    // rename (the core decides, the runtime follows), the successor the core chose, the main a
    // browser gives back, a terminal added beside a terminal main.
    std::vector<NyAppUIActionItem> main_sidebar_items(std::optional<SurfaceSwitcherSnapshot> const& snapshot) const;
    void activate_switcher_main(std::string const& id);
    bool close_main_surface(std::string const& id);
    // A main the person closed that the core keeps (a declared root main never closes) is left:
    // the core makes the main beside it the active one, which the main area then shows, as it
    // does after the main's first close. False when the core shows another main already.
    bool leave_main_surface(std::string const& id);
    bool add_surface_for_active_main();
    void commit_surface_rename(std::string const& surface_id, std::string const& title);
    void present_switcher_successor(SurfaceSwitcherSnapshot const& snapshot, std::string const& owner_app_id);
    // The browser gave the main area back: the core's active main comes into it again and the
    // core is told; the core's answer, false when nothing was restored.
    bool restore_active_main_provider();
    void did_activate_browser_main_surface(std::string const& id);
    // A surface's content goes: its session, terminal or browser tabs, and its overrides.
    void discard_main_surface_content(
        std::string const& id, std::optional<SurfaceSwitcherSnapshot::Content> const& previous_content);

    // Asides: a page the core opened in a panel (whether the runtime took it), a declared aside
    // opened through the core, its registration, its edge as a panel position.
    bool handle_opened_panel(std::string const& app_id, std::string const& path, std::string const& page_instance_id,
        std::uint64_t session_id, std::string const& panel_id);
    std::expected<void, NyAppUIError> open_attach_panel_surface(NyAppUIConfig::Surface const& surface);
    // An activator's float: its panel shown again while its page lives, else the core asked to
    // open the page in it, which the panel-open path then shows.
    std::expected<void, NyAppUIError> open_independent_panel_surface(
        NyAppUIConfig::Surface const& surface, std::optional<std::string> const& activator);
    // The activator's floats on screen; a click outside them or Escape hides them all, the core
    // told.
    std::vector<std::string> visible_independent_panel_ids() const;
    // The activator that last opened the float, which its panel hangs below.
    std::optional<std::string> independent_panel_source_activator(std::string const& surface_id) const
    {
        auto found = m_independent_panel_source_activator_ids.find(surface_id);
        return found == m_independent_panel_source_activator_ids.end() ? std::nullopt : std::optional(found->second);
    }
    void dismiss_independent_panels();
    // Whether the core is opening the page of an activator's float.
    bool independent_panel_opening() const { return !m_independent_panels_opening.empty(); }
    // The core's answer to the open numbered `open` of an activator's float: a failure undoes
    // what the open recorded, is logged and told to the person; success leaves the page to the
    // panel-open path.
    void independent_panel_open_answered(std::string const& surface_id, std::optional<std::string> const& activator,
        std::uint64_t open, std::optional<std::string> const& failure);
    std::expected<void, NyAppUIError> request_attach_panel_open_through_runtime(NyAppUIConfig::Surface const& surface);
    void register_host_aside_for_surface(NyAppUIConfig::Surface const& surface);
    // The terminal main's workspace in the shell's main area, its titles reaching the core.
    bool present_terminal_main(AppUiShell& shell, std::string const& id);
    std::optional<workspace::PanelPosition> panel_position(NyAppUIConfig::Surface const& surface) const;

    // Asides end and move: released when their mini-app closes or the user closes them, forgotten
    // when the shell promotes one into the main area, adopted when the core demotes the main
    // into an aside, collapsed out of a maximised slot or full screen.
    void release_aside_panel(std::string const& surface_id, std::optional<std::string> const& closing_app_id);
    bool close_aside_slot_child(std::string const& surface_id);
    // The mini-app an aside surface shows: a declared surface's, or that of a panel the core
    // opened; none for another id.
    std::optional<std::string> aside_app_id(std::string const& surface_id) const;
    void forget_promoted_aside(std::string const& surface_id);
    bool adopt_demoted_main(std::string const& surface_id, workspace::PanelPosition position);
    bool collapse_expanded_asides();
    std::map<std::string, RuntimeNyAppPanel> const& runtime_nyapp_panels() const { return m_runtime_nyapp_panels; }

    // The shell window's close box: the window goes off the screen, nothing is destroyed.
    void handle_root_window_close_request();
    // The shell window came after the launch opened the root surface without it (the
    // application makes its window once the core has started): the root's declared size,
    // resizability and window buttons apply to the window now.
    void shell_window_attached();

private:
    std::shared_ptr<AppUiShell> shell() const { return m_host.shell ? m_host.shell() : nullptr; }
    ManagedWindowPresentation window_presentation(NyAppUIConfig::Surface const& surface, NyAppUIConfig::Role role) const;
    // A surface menu's "pin" or "unpin": the shell pins the mini-app the surface shows.
    void pin_surface_app(std::string const& surface_id, bool pinned);
    void show_nyapp_main(AppUiShell& shell, std::string const& app_id);

    bool open_managed_surface_now(std::string const& id);
    void discard_terminal_surface_content(std::string const& id);
    void forget_overrides(std::string const& id);
    std::optional<NyAppUIConfig::Edge> effective_edge(NyAppUIConfig::Surface const& surface) const;

    NyAppAppUIRuntime(NyAppGeneratedBundleConfig const& bundle, ValidationResult validated, SurfaceSwitcherBridge switcher,
        AppUiCore core, AppUiHost host);

    NyAppGeneratedAppConfig m_app_config;
    NyAppUIConfig m_ui_config;
    std::filesystem::path m_ui_config_url;
    NyAppUIConfig::Surface m_root_surface;
    std::map<std::string, NyAppUIConfig::Surface> m_surface_by_id;
    std::set<std::string> m_declared_surface_ids;
    std::map<std::string, std::vector<std::string>> m_children_by_parent_id;
    std::vector<NyAppUIConfig::Activator> m_menu_bar_activators;
    std::vector<NyAppUIConfig::Activator> m_app_activation_activators;
    std::vector<NyAppUIConfig::Activator> m_sidebar_activators;
    std::vector<NyAppUIConfig::Activator> m_toolbar_activators;
    std::vector<NyAppUIConfig::Activator> m_titlebar_activators;
    std::set<std::string> m_visible_surface_ids;
    std::set<std::string> m_opened_surface_ids;
    std::map<std::string, NyAppUIConfig::Role> m_role_overrides;
    std::map<std::string, NyAppUIConfig::Edge> m_edge_overrides;
    std::map<std::string, std::string> m_native_instance_surface_ids;
    std::map<std::string, RuntimeNyAppPanel> m_runtime_nyapp_panels;
    std::map<std::string, std::string> m_independent_panel_source_activator_ids;
    // Activator floats whose page the core is opening, each with the number of its open: an
    // answer for one that is no longer awaited (sent away meanwhile, or opened again since) is
    // stale.
    std::map<std::string, std::uint64_t> m_independent_panels_opening;
    std::uint64_t m_independent_panel_opens = 0;
    std::optional<std::string> m_graph_owner_app_id;
    std::optional<NyAppStaticSettingsSource> m_static_settings_source;
    // Set while an activation is handled: an activation it sets off is not handled again.
    bool m_handling_app_activation = false;
    SurfaceSwitcherBridge m_switcher;
    std::shared_ptr<SurfaceMenuBridge> m_menus;
    AppUiCore m_core;
    AppUiHost m_host;
};

}
