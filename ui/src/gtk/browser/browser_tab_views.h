#pragma once

// The GTK faces of the browser's tabs: a tab's WebKitWebView as the coordinator borrows it
// (with the context menu of a browser page), the favicon loader over it, and the system's
// memory pressure. Main thread only.

#include <velmora/ui/shell/browser_tab_coordinator.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::gtk {

// Shows a short message to the person over a tab (a download of its menu that failed).
using TellTab = std::function<void(std::string const& tab_id, std::string const& message)>;

// The core's tab web views; the first lookup of a web view gives it the browser's context menu,
// whose "Open Link in New Tab" opens the link through `open_in_new_tab`, and whose download
// tells the tab through `tell` when it fails.
std::shared_ptr<shell::BrowserTabWebViews> make_browser_tab_web_views(
    std::function<bool(std::string const& url)> open_in_new_tab, TellTab tell = {});

// The WebKit widget of a borrowed tab web view (a GtkWidget*).
void* browser_tab_widget(shell::BrowserTabWebView& view);

std::shared_ptr<shell::BrowserFaviconLoader> make_browser_favicon_loader(std::shared_ptr<nyapp::Scheduler> scheduler);

// GMemoryMonitor when a desktop service backs it (the low-memory monitor on the system bus, or
// the portal inside a sandbox), else a reading of /proc/pressure/memory every few seconds.
std::shared_ptr<shell::MemoryPressureSource> make_memory_pressure_source(std::shared_ptr<nyapp::Scheduler> scheduler);

// The core's browser exports.
std::shared_ptr<shell::BrowserCorePort> make_browser_core_port();

// The alert every pin refused for the shell's pin limit shows, over the window of `near`.
void show_shell_pin_limit_alert(GtkWidget* near);

}
