#pragma once

// What the shell window's files share to build their widgets. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace velmora::ui::gtk {
class GtkNyAppShell;
}

namespace velmora::ui::gtk::shell_widgets {

// The collapsed rail's buttons are squares of this size.
constexpr int RAIL_BUTTON_SIZE = 32;

// A click of `button` runs `work` with the shell while the shell lives.
void on_clicked(GtkWidget* button, std::weak_ptr<GtkNyAppShell> shell, std::function<void(GtkNyAppShell&)> work);
// Destroys every child of `container`.
void clear_children(GtkWidget* container);

}
