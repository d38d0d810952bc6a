#pragma once

// What the shell window's files share to build their widgets. Main thread only.

#include <velmora/ui/app_ui/runtime.h>

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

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
// One style of its own for a widget, replacing the one it had.
void set_widget_css(GtkWidget* widget, std::string const& css);
// A 14-point image of the item's icon file, else of its built-in symbol.
GtkWidget* action_image(app_ui::NyAppUIActionItem const& item);
// In the rail the sidebar's rows show their icons only: titles, values and close buttons go.
void show_row_texts(GtkWidget* widget, bool shown);

}
