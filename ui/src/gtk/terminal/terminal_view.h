#pragma once

// The GTK views of a terminal surface: the workspace (tab rail over the active tab's tree of
// panes, split with GtkPaned) and its panes (a canvas with the session's frames, or the state
// of a session that could not start). The workspace's state lives in its toolkit-neutral model.

#include "terminal_tab_rail.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/terminal/canvas.h>
#include <velmora/ui/terminal/runtime.h>
#include <velmora/ui/terminal/workspace_model.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velmora::ui::gtk {

class TerminalPaneView;

// The start-up reading of the terminal settings, in the application's current look; the
// settings themselves are dropped, each pane reads them again.
void load_terminal_settings_at_start();

class TerminalWorkspaceView {
public:
    // The panes' sessions run on `runtime`: the core's in the product.
    TerminalWorkspaceView(std::string surface_id, terminal::Presentation presentation,
        terminal::TerminalRuntime runtime = terminal::core_terminal_runtime());
    ~TerminalWorkspaceView();
    TerminalWorkspaceView(TerminalWorkspaceView const&) = delete;
    TerminalWorkspaceView& operator=(TerminalWorkspaceView const&) = delete;

    GtkWidget* widget() const { return m_root.get(); }
    terminal::TerminalWorkspaceModel& model() { return *m_model; }
    void focus_active_terminal();
    // The host hides or discards the surface: stray key-downs no longer reach its panes.
    void disarm_input() { m_model->disarm_input(); }

    std::function<void()> on_request_close_panel;
    std::function<void(bool)> on_toggle_surface_zoom;
    std::function<void(std::string const& title)> on_active_title_changed;

private:
    void build_rail();
    void rebuild_rail();
    void rebuild_content();
    GtkWidget* node_widget(terminal::PaneNode const& node, terminal::TerminalTab const& tab);
    void begin_rename(std::string const& tab_id);
    terminal::PaneGeometry geometry_of(std::string const& pane_id) const;
    void apply_chrome();
    // The window-wide monitors of presses and key-downs, on the toplevel that shows the workspace.
    void attach_monitors();
    void detach_monitors();
    void local_mouse_down(GtkGesture* gesture, double x, double y);
    bool local_key_down(GdkEventKey* event);

    GObjectPtr<GtkWidget> m_root;
    std::unique_ptr<TerminalTabRailView> m_rail;
    GtkWidget* m_content = nullptr;
    std::map<std::string, std::unique_ptr<TerminalPaneView>> m_panes;
    std::unique_ptr<terminal::TerminalWorkspaceModel> m_model;
    LaterRun m_timer;
    GObjectWatch<GtkWidget> m_toplevel;
    GObjectPtr<GtkGesture> m_press_monitor;
    gulong m_key_monitor = 0;
    gulong m_focus_monitor = 0;
    std::function<void()> m_remove_chrome_listener;
    std::uint64_t m_visual_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The main thread, the only one the view is used on.
    base::ThreadChecker m_thread;
};

}
