#pragma once

// The window that shows the built-in browser's tabs: each presented tab's own web view, one at
// a time, under the title of the tab it shows.

#include <optional>
#include <string>

namespace velmora::ui::gtk {

// Makes the tab the browser's active tab and shows its web view in the browser window (as soon
// as the web view exists); false for a tab the core does not have.
bool present_browser_tab(std::string const& tab_id);
// The core's tab list changed: the window drops the views of closed tabs, follows the active
// tab's title and hides once no presented tab is left.
void browser_tabs_changed();
// The browser window's title while it is shown.
std::optional<std::string> browser_window_title();

}
