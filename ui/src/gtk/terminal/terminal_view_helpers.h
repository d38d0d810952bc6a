#pragma once

// The small pieces the terminal's workspace view and its pane views both use.

#include <velmora/ui/terminal/frame_builder.h>

#include <gtk/gtk.h>

#include <cstddef>

namespace velmora::ui::gtk {

// Drops a widget from its container, keeping it alive for its owner.
inline void unparent(GtkWidget* widget)
{
    if (auto* parent = gtk_widget_get_parent(widget))
        gtk_container_remove(GTK_CONTAINER(parent), widget);
}

inline terminal::Colour blend(terminal::Colour const& from, terminal::Colour const& to, float fraction)
{
    terminal::Colour mixed {};
    for (std::size_t i = 0; i < 4; ++i)
        mixed[i] = from[i] + (to[i] - from[i]) * fraction;
    return mixed;
}

}
