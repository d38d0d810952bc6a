#include "gtk/common/widgets/tooltip_redraw.h"

#include <gtk/gtk.h>

namespace velmora::ui::gtk {

void redraw_under_leaving_tooltips()
{
    static bool const hooked = [] {
        // The signal is looked up on the widget class, which exists only once a widget was made:
        // held from here on, the start needs none made first.
        g_type_class_ref(GTK_TYPE_WINDOW);
        g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0,
            +[](GSignalInvocationHint*, guint, GValue const* values, gpointer) -> gboolean {
                auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
                if (!GTK_IS_WINDOW(widget) || gtk_window_get_type_hint(GTK_WINDOW(widget)) != GDK_WINDOW_TYPE_HINT_TOOLTIP)
                    return TRUE;
                if (auto* under = gtk_window_get_transient_for(GTK_WINDOW(widget)))
                    gtk_widget_queue_draw(GTK_WIDGET(under));
                return TRUE;
            },
            nullptr, nullptr);
        return true;
    }();
    (void)hooked;
}

}
