#pragma once

// The shell window as the declared user-interface runtime drives it: its main area, the panels
// of its workspace, the mini-app sessions it shows and the sidebar's list of mains. The shell
// owns the widgets and their layout; the runtime decides which surfaces, items and icons there
// are. Main thread only.

#include <velmora/ui/workspace/workspace_manager.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bridge {
struct MainAreaRow;
}

namespace velmora::ui::app_ui {

struct NyAppUIActionItem;
struct NyAppStaticSettingsSource;
using MainAreaRow = bridge::MainAreaRow;

// What the shell window takes from the surface it shows in its main area.
struct ManagedWindowPresentation {
    std::string title;
    // Content size in points; none keeps the window's.
    std::optional<std::pair<double, double>> size;
    bool resizable = true;
    std::string role; // "main", "aside", "float"
    bool show_traffic_lights = true;
    bool operator==(ManagedWindowPresentation const&) const = default;
};

// How the shell window carries a presentation out. Sizes are in points; the levels are the
// platform's: normal, or floating above the other windows.
struct ManagedWindowPlan {
    enum class Level { normal, floating };
    std::optional<std::string> title;
    bool uses_panel_presentation = false;
    std::optional<std::pair<double, double>> content_size;
    bool resizable = false;
    // Set only when the plan sets them; an unbounded maximum is written as none with
    // `unbounded_maximum`.
    std::optional<std::pair<double, double>> minimum_size;
    std::optional<std::pair<double, double>> maximum_size;
    bool unbounded_maximum = false;
    bool traffic_lights_hidden = false;
    Level level = Level::normal;
    bool movable_by_background = false;
    // Kept out of the desktop's overviews and pagers, as a transient window.
    bool transient = false;
    bool operator==(ManagedWindowPlan const&) const = default;
};

// A titled main is resizable down to 480 x 480 points (or its own size where smaller) and up to
// any size; a fixed size is both bounds; an aside or float is never resizable; a float floats,
// moves by its background and stays out of overviews.
ManagedWindowPlan plan_managed_window(ManagedWindowPresentation const& presentation);

// What the shell gives up when its main mini-app moves into an aside.
struct DetachedMainNyApp {
    std::string path;
    std::optional<std::string> page_instance_id;
};

// The sidebar's main list reports the user's gestures through these.
struct ManagedMainSurfaceCallbacks {
    std::function<void(std::string const& surface_id)> on_activate;
    std::function<void(std::string const& surface_id)> on_close;
    std::function<bool()> on_add;
    // The row's context menu: whether a menu was shown.
    std::function<bool(std::string const& surface_id)> on_context_menu;
    std::function<void(std::string const& surface_id, std::string const& title)> on_rename;
};

class AppUiShell {
public:
    virtual ~AppUiShell() = default;

    // Shows the shell window and brings it forward.
    virtual void show() = 0;
    // Takes the shell window off the screen without closing it.
    virtual void order_out() = 0;
    // The shell window is on the screen, or minimised.
    virtual bool window_shown() const = 0;
    virtual void apply_managed_window_presentation(ManagedWindowPresentation const& presentation) = 0;

    // Docks the terminal surface's workspace at the panel position and shows it; false where
    // the shell has no terminal.
    virtual bool mount_terminal_aside(std::string const& /*panel_id*/, workspace::PanelPosition /*position*/) { return false; }
    // Shows the terminal surface's workspace in the main area: made on its first opening, taken
    // out of its panel (full screen off) when it was an aside, with a tab in any case;
    // `on_title` hears each later title of its active tab. The title it shows; none where the
    // shell has no terminal.
    struct TerminalMain {
        std::optional<std::string> active_title;
    };
    virtual std::optional<TerminalMain> present_terminal_main(
        std::string const& /*surface_id*/, std::function<void(std::string const& title)> /*on_title*/)
    {
        return std::nullopt;
    }
    virtual bool has_panel(std::string const& id) const = 0;
    virtual void register_panel(std::string const& id, workspace::PanelPosition position, double default_size) = 0;
    virtual void unregister_panel(std::string const& id) = 0;
    virtual void show_panel(std::string const& id) = 0;
    virtual void hide_panel(std::string const& id) = 0;
    virtual bool panel_fullscreen(std::string const& id) const = 0;
    virtual void set_panel_fullscreen(std::string const& id, bool enabled) = 0;

    // The session the core opened a mini-app's page in, kept for the app.
    virtual void store_session(std::string const& app_id, std::uint64_t session_id) = 0;
    virtual void mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id)
        = 0;
    // Gives up the main area's mini-app when it is `app_id`; none when it shows another.
    virtual std::optional<DetachedMainNyApp> detach_main_nyapp_for_aside(std::string const& app_id) = 0;
    // Ends the app's session, telling the core; the window stays and nothing else comes forward.
    virtual void close_session(std::string const& app_id) = 0;

    virtual std::optional<std::string> attached_main_app_id() const = 0;
    virtual bool has_tab(std::string const& app_id) const = 0;
    virtual void select_tab(std::string const& app_id) = 0;
    virtual void mount_nyapp_main_provider(std::string const& app_id) = 0;
    // A declared browser main: the window's browser shows the surface's tab (opened at `url`,
    // or blank, the first time); false where the window has no browser.
    virtual bool open_declared_browser_main(std::string const& surface_id, std::optional<std::string> const& url)
    {
        (void)surface_id, (void)url;
        return false;
    }
    // The declared browser main goes: its tabs close.
    virtual void close_declared_browser_main(std::string const& surface_id) { (void)surface_id; }

    // The sidebar's list of main surfaces, the active one marked.
    virtual void update_managed_main_surfaces(std::vector<NyAppUIActionItem> const& items,
        std::optional<std::string> const& active_id, ManagedMainSurfaceCallbacks callbacks)
        = 0;
    virtual void configure_static_settings_source(std::optional<NyAppStaticSettingsSource> const& source) = 0;
    virtual void set_managed_navigation_toolbar_visible(bool visible) = 0;

    // The rows of the sidebar's main area in display order, which the core's menu of a row
    // decides "Close Others" and "Close Tabs Below" from.
    virtual std::vector<MainAreaRow> main_area_rows() const = 0;
    // Closes the closable rows other than `around`, or with `below` those after it, and selects
    // the row that stays in front; mini-app group rows are never closed here.
    virtual void close_main_area_rows(std::string const& around, bool below) = 0;
    // Lets the user retitle the sidebar's row of a main surface in place; the new title comes
    // back through the row's `on_rename`. Nothing without such a row.
    virtual void begin_managed_rename(std::string const& surface_id) = 0;
    // The sidebar shows or hides itself by what it has to show (its pins among them).
    virtual void reconcile_sidebar_auto_hide() = 0;
};

}
