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

// The sidebar's tooltips: the text's width and 12 points on either side, from 72 to 240 points.
constexpr int TOOLTIP_INSET = 12;
constexpr int TOOLTIP_MIN_WIDTH = 72;
constexpr int TOOLTIP_MAX_WIDTH = 240;

// Gives `widget` the sidebar's tooltip of `text` (none when empty), in place of the toolkit's
// own, which neither narrows nor shortens a long line.
void set_sidebar_tooltip(GtkWidget* widget, std::string const& text);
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
