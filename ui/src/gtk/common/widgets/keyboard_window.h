#pragma once

// Showing a window that takes the keyboard as it comes up (a dialog, a question).

#include <gtk/gtk.h>

namespace velmora::ui::gtk {

// Shows `window` and gives it the keyboard, with `focused` (when given) holding it. The keyboard
// is asked for again once the window is on screen: asked only before the window is mapped, the
// display may not give it the keys (with no window manager to), and they would go on to the
// window below while this one waits. The focus is taken once the window is shown: a focus set
// before left the containers on its way without their focus child, and the first Tab went round
// to the same widget. Main thread.
void show_with_keyboard(GtkWidget* window, GtkWidget* focused);

}
