#pragma once

// The background of a tab in the shell's tab strips on GTK: an event box that paints the tab's
// shape (bridged tab or chip) under its child in the host theme's colours, resolved for the
// desktop's current look at every paint, and keeps its own hover state. Main thread only.

#include <velmora/ui/shell/chrome_tab_row.h>

#include <gtk/gtk.h>

#include <functional>

namespace velmora::ui::gtk {

// A new row around `child`; `on_hover_changed` hears each change of the hover state.
GtkWidget* chrome_tab_row_new(GtkWidget* child, shell::ChromeTabRowState state, std::function<void(bool)> on_hover_changed = {});

}
