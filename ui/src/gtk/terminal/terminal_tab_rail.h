#pragma once

// The strip of terminal tabs along the top of a terminal workspace: one tab view per tab (its
// title, the active and hover looks, a close button), the button that opens a new tab right
// after the last one, the workspace's pane buttons at the right end and, where the surface can
// be zoomed, its zoom button last; an inline editor renames a tab in place. The rail keeps no
// tab state beyond what it draws and hands every action to its owner. Main thread only.

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/terminal/tab_rail.h>

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::gtk {

class TerminalTabRailView {
public:
    TerminalTabRailView();
    ~TerminalTabRailView();
    TerminalTabRailView(TerminalTabRailView const&) = delete;
    TerminalTabRailView& operator=(TerminalTabRailView const&) = delete;

    GtkWidget* widget() const { return m_root.get(); }
    // Where the owner puts buttons of its own, between the free space and the zoom button.
    GtkWidget* accessories() const { return m_accessories; }

    std::vector<terminal::TabRailItem> const& items() const { return m_state.items(); }
    void set_items(std::vector<terminal::TabRailItem> items);
    // Starts renaming a tab in place; an unknown id changes nothing.
    void begin_editing(std::string const& tab_id);
    std::optional<std::string> const& editing_id() const { return m_state.editing_id(); }
    // The palette changed: the rail's colours are read again.
    void refresh_chrome_colors();
    void set_zoomed(bool zoomed);
    void set_shows_surface_zoom_control(bool shown);

    std::function<void(std::string const&)> on_select;
    std::function<void(std::string const&)> on_rename_request;
    std::function<void(std::string const&)> on_close;
    std::function<void()> on_new_tab;
    std::function<void()> on_toggle_surface_zoom;
    std::function<void(std::string const&, std::string const&)> on_commit_title;

    struct Tab;

private:
    void rebuild_tabs();
    void update_tab(Tab& tab, terminal::TabRailItem const& item);
    void commit_editor();
    void cancel_editing();
    void end_editing_views();
    void fit_tabs(int width);
    bool position_editor(GdkRectangle* allocation) const;

    GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_row = nullptr;
    GtkWidget* m_tabs = nullptr;
    GtkWidget* m_add = nullptr;
    GtkWidget* m_accessories = nullptr;
    GtkWidget* m_zoom = nullptr;
    GtkWidget* m_editor = nullptr;
    terminal::TabRailState m_state;
    std::map<std::string, std::unique_ptr<Tab>> m_views;
    bool m_shows_zoom = true;
    std::optional<bool> m_zoomed;
    int m_tab_width = int(terminal::TAB_PREFERRED_WIDTH);
    // The tabs take the width fitted in an allocation after it, on a later turn.
    LaterRun m_fit;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    base::ThreadChecker m_thread;
};

}
