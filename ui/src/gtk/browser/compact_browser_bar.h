#pragma once

// The compact browser bar on GTK: at the bottom of a browser view in a compact window, an
// address pill with its reload button above a row of large buttons (back, forward, reload in an
// aside, the downloads that run, new tab, the tabs with their count, dismiss), and the tab sheet
// the tabs button opens over the web container. It is passive: it shows what its owner pushes
// (and the downloads that run, which it follows itself as every browser bar does) and reports
// what the person does through its callbacks. Main thread only.

#include "gtk/common/core/gobject_ptr.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/shell/browser_tab_coordinator.h>

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace velmora::ui::gtk {

class GtkCompactBrowserBar {
public:
    // `sheet_layer` is the overlay the tab sheet opens in, over the web container.
    GtkCompactBrowserBar(shell::CompactBrowserBarMode mode, GtkWidget* sheet_layer);
    ~GtkCompactBrowserBar();
    GtkCompactBrowserBar(GtkCompactBrowserBar const&) = delete;
    GtkCompactBrowserBar& operator=(GtkCompactBrowserBar const&) = delete;

    GtkWidget* widget() const { return m_root; }
    void set_mode(shell::CompactBrowserBarMode mode);
    void update(shell::CompactBrowserBarState const& state);
    void toggle_tab_switcher();
    void dismiss_tab_switcher();
    // The pill's field takes the keyboard with its text selected.
    void focus_address();

    std::function<void()> on_back, on_forward, on_reload, on_downloads, on_new_tab, on_dismiss;
    std::function<void(std::string const&)> on_select_tab, on_close_tab, on_submit_address;

private:
    void apply_mode();
    void present_tab_switcher();

    shell::CompactBrowserBarMode m_mode;
    std::vector<shell::CompactBrowserTabItem> m_tabs;
    GObjectWatch<GtkWidget> m_sheet_layer;
    GObjectWatch<GtkWidget> m_root;
    GtkWidget* m_pill = nullptr;
    GtkWidget* m_address = nullptr;
    GtkWidget* m_address_reload = nullptr;
    GtkWidget* m_back = nullptr;
    GtkWidget* m_forward = nullptr;
    GtkWidget* m_row_reload = nullptr;
    GtkWidget* m_downloads = nullptr;
    GtkWidget* m_new_tab = nullptr;
    GtkWidget* m_tabs_button = nullptr;
    GtkWidget* m_badge = nullptr;
    GtkWidget* m_dismiss = nullptr;
    // The open tab sheet (its backdrop), none when closed.
    GObjectWatch<GtkWidget> m_sheet;
    base::ThreadChecker m_thread;
};

}
