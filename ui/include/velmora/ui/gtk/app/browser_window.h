#pragma once

// The window that shows the built-in browser's tabs: each presented tab's own web view, one at
// a time, under the title of the tab it shows.

#include <velmora/platform/ui_callbacks.h>

#include <cstddef>
#include <optional>
#include <string>

namespace velmora::ui::gtk {

// Makes the tab the browser's active tab and shows its web view in the browser window (as soon
// as the web view exists); false for a tab the core does not have.
bool present_browser_tab(std::string const& tab_id);
// The core's tab list changed: the shell window's browser drops the tabs the list no longer
// holds, and the browser window the views of closed tabs, hiding once no presented tab is left.
// The window's title follows the shown page's own web view.
void browser_tabs_changed(platform::BrowserTabList const& tabs);
// The browser window's title while it is shown.
std::optional<std::string> browser_window_title();

// The shell window's browser shows the tab and gives its web view the keyboard, for synthetic
// input; none without a shell window's browser.
std::optional<bool> prepare_browser_tab_for_input(std::string const& tab_id);
// The built-in browser's own self-target open of a web address goes to the tab the shell
// shows; whether the shell's browser took it.
bool consume_browser_self_navigation(std::string const& url);

// The shell window's browser, for the tests that drive the running application: the background
// tabs idle at least that long lose their web views as memory pressure would take them (how
// many did), and how many tabs are without a web view; none without a shell window's browser.
std::optional<std::size_t> discard_idle_browser_tabs(double min_idle_seconds);
std::optional<std::size_t> discarded_browser_tab_count();

}
