#pragma once

// What the browser's bars (the browser view's toolbar, the compact bar, the docked browser's
// header) share of their buttons' look.

#include <gtk/gtk.h>

namespace velmora::ui::gtk {

// A disabled button is drawn faint as well as insensitive.
void set_button_enabled(GtkWidget* button, bool enabled);

}
