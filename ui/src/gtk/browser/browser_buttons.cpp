/*
 * Sets a button's sensitivity and opacity together: 1.0 enabled, 0.35 disabled.
 */
#include "browser_buttons.h"

namespace velmora::ui::gtk {

void set_button_enabled(GtkWidget* button, bool enabled)
{
    gtk_widget_set_sensitive(button, enabled);
    gtk_widget_set_opacity(button, enabled ? 1.0 : 0.35);
}

}
