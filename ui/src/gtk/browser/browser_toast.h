#pragma once

// The look of the browser's short messages over its page ("Link copied", a download that
// failed): white semibold text on a round, nearly black plate of its own, so the text reads
// the same on a light page as on a dark one. The label's own box carries the plate.

#include "gtk/common/gobject_ptr.h"

#include <gtk/gtk.h>

namespace velmora::ui::gtk {

inline void style_browser_toast(GtkWidget* label)
{
    auto const style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(),
        "label { background-color: rgba(0, 0, 0, 0.78); border-radius: 14px; padding: 6px 14px;"
        " color: white; font-weight: 600; font-size: 12pt; }",
        -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}
