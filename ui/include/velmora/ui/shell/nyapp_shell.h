#pragma once

// The shell window as the rest of the user interface reaches it: the declared user-interface
// runtime, the layout reconciler and the surface presenter call these operations on the active
// shell, which wraps every panel change in its window frame preservation and forwards it to
// its workspace manager. Main thread only.

#include <velmora/ui/shell/shell_configuration.h>
#include <velmora/ui/shell/window_frame_keeper.h>
#include <velmora/ui/workspace/workspace_manager.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora::ui::shell {

enum class NyAppShellStartupBehavior {
    // The shell opens the Home mini-app itself.
    automaticHome,
    // The declared user interface decides what the window shows; closing the window is only a
    // request passed to `on_managed_window_close_requested`.
    managedByAppUI,
    // An embedding host drives the shell.
    manual,
};

class NyAppShell {
public:
    virtual ~NyAppShell() = default;

    virtual NyAppShellStartupBehavior startup_behavior() const = 0;
    virtual std::shared_ptr<workspace::WorkspaceManager> workspace_manager() const = 0;
    // The toolkit's window (a GtkWindow*).
    virtual void* window() const = 0;

    NyAppShellConfiguration const& configuration() const { return m_configuration; }
    // Stores the configuration and applies what changed of the sidebar, the toolbar and the
    // content card's chrome; the window-button placement, the panel layout and the two colours
    // travel with it.
    virtual void update_configuration(NyAppShellConfiguration configuration) { m_configuration = std::move(configuration); }

    virtual void show_panel(std::string const& id, bool animated) = 0;
    virtual void hide_panel(std::string const& id, bool animated, bool update_card_edges) = 0;
    virtual void set_panel_fullscreen(std::string const& id, bool enabled) = 0;
    virtual void unregister_panel(std::string const& id) = 0;
    // Shows the mini-app's page in the panel: its aside page view controller, made when it has
    // none. Nothing happens without a session of the app or a registered panel.
    virtual void mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id)
        = 0;
    // Makes `content` (a toolkit view) the one view of the panel container.
    virtual void attach_panel_content_view(void* content, workspace::LoadingContentView& container) = 0;
    // Command-Option-backslash: the core toggles the mini-app aside; whether the key was used.
    virtual bool toggle_nyapp_aside_from_keyboard() = 0;

    // A change signal for the mini-app's chrome (its tab bar changed, or only its sidebar group
    // needs a refresh): applied with the others of the same main-loop pass.
    virtual void schedule_host_chrome_sync(std::string const& app_id, bool tab_bar_changed) { (void)app_id, (void)tab_bar_changed; }
    // Redraws the mini-app's navigation bar where it is shown: in its aside when it lives in
    // one (the main toolbar is left alone), else in the main area's toolbar when it is the main
    // mini-app.
    virtual void refresh_navigation_bar(std::string const& app_id) { (void)app_id; }
    // An embedding host's strip above the content (a toolkit view), `height` tall; none or a
    // height of 0 collapses it.
    virtual void set_top_accessory(void* view, double height) { (void)view, (void)height; }
    // Shows or hides the window's own close, minimise and maximise buttons.
    virtual void set_traffic_lights_visible(bool visible) { (void)visible; }
    // What a drop in the sidebar asks for: a group from its place in the list to a drop slot (0
    // before the first group, the count after the last), or a pin tile among the tiles.
    virtual void move_sidebar_group(std::size_t from, std::size_t slot) { (void)from, (void)slot; }
    virtual void move_pin_tile(std::size_t from, std::size_t slot) { (void)from, (void)slot; }

    // The width class of the shell's surface ("compact", "medium" or "expanded") that the
    // core's layout plan last named; it starts as "expanded".
    std::string const& surface_size_class() const { return m_surface_size_class; }
    // Whether the compact size class also swaps the browser's toolbar for its compact bar. A
    // desktop window narrowed that far is its own small device, so it starts on; an embedding
    // host that keeps the toolbar turns it off.
    virtual void set_device_compact_projection_enabled(bool enabled) { m_device_compact_projection_enabled = enabled; }
    // Whether the sidebar's browser section shows its header (and its new-tab button) as the
    // embedding host's browser root.
    virtual void set_browser_root_visible(bool visible) { (void)visible; }
    // Whether the browser offers its page actions (bookmark, pin, the bookmarks page, the page
    // menu); an embedding host with its own hides them.
    virtual void set_browser_page_actions_visible(bool visible) { (void)visible; }

    std::function<void()> on_managed_window_close_requested;
    std::function<void(std::string const& panel_id)> on_aside_nyapp_closed;
    // Told before the main area shows another mini-app.
    std::function<void()> on_main_will_switch;
    // The user went back to a main from the sidebar: a maximised or full-screen aside gives the
    // main area back; whether one did.
    std::function<bool()> on_restore_maximized_aside;

protected:
    NyAppShellConfiguration m_configuration = NyAppShellConfiguration::for_declared_user_interface();
    std::string m_surface_size_class = "expanded";
    // Off until an embedding host switches it on: a narrow desktop window keeps its toolbar.
    bool m_device_compact_projection_enabled = false;
};

// The most recently created shell, until its window closes.
std::shared_ptr<NyAppShell> active_shell_ref();
void set_active_shell_ref(std::shared_ptr<NyAppShell> shell);

// Which window is the application's main window. The shell window, managed by the declared user
// interface, whose runtime starts with the application; or the mini-app window alone (runner
// mode), in which the declaration is only checked and the core's Home mini-app is shown.
enum class MainWindow { shell, nyappWindow };

// The one rule, decided once at start-up. A development run (`development_app_id`, the mini-app
// VELMORA_NYAPP_PATH names) is runner mode unless the declaration's main surface shows that
// very mini-app: the shipped declaration names the product's own mini-apps, not the one under
// development. `declared_main_app_id` is the app of the declaration's initial main surface.
MainWindow choose_main_window(
    std::optional<std::string> const& declared_main_app_id, std::optional<std::string> const& development_app_id);

// The start-up's decision, for the window once it is made; runner mode until start-up decided.
MainWindow main_window();
void set_main_window(MainWindow window);

// The diagnostic lines of the shell ("[Velmora][Shell] ") and the workspace ("[Velmora][Workspace] "):
// to the log when NY_TERMINAL_DEBUG_LOGS is "1", to standard output when NY_TERMINAL_STDOUT_LOGS
// is "1", read at every line. Errors always go to the log and into the core's log at level 4.
ShellLog shell_log();
workspace::WorkspaceLog workspace_log();

}
