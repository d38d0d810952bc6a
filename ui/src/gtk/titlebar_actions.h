#pragma once

// The declared user interface's titlebar items on GTK: buttons at the end of the shell window's
// header bar, rebuilt whenever the runtime works the chrome's actions out again. Main thread only.

#include <velmora/ui/app_ui/runtime.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::ui::gtk {

// Shows the items in the header bar of the active shell's window (the application's window
// without a shell); a window without a header bar shows none. A click performs the item's id.
void show_titlebar_actions(std::vector<app_ui::NyAppUIActionItem> const& items, std::function<void(std::string const&)> perform);

}
