#pragma once

// A short notice over a part of the window, such as "Link copied" over the sidebar after a
// pinned bookmark's link was copied: white semibold text on a dark translucent plate for a
// moment, one at a time (a new notice replaces the one shown). Main thread only.

#include <gtk/gtk.h>

#include <string>

namespace velmora::ui::gtk {

// Centred near the bottom of `over`; nothing while `over` is not on screen.
void show_sidebar_toast(GtkWidget* over, std::string const& text);

}
