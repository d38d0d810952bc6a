#pragma once

// A window drawn light or dark whatever the toolkit's theme: its menu bar, and every menu and
// popover it opens, take the palette of the window's own scheme. The toolkit has one theme for
// the whole process, so a window whose content chose the other scheme (a mini-app that prefers
// light on a dark desktop) showed the theme's menu bar and menus in the scheme it did not
// choose, beside a header and a page in the one it did. Each window has its own: two windows
// of opposite schemes side by side are each drawn in theirs. Main thread only.

#include <gtk/gtk.h>

#include <optional>

namespace velmora::ui::desktop {

// Draws `window` in the light (false) or dark (true) scheme; none follows the theme again.
void set_window_scheme(GtkWindow* window, std::optional<bool> dark);

// The colour of a keyboard focus mark drawn by hand in `widget`'s window: the selection colour
// halfway to the ink, of the window's scheme where it has one, else of the theme.
GdkRGBA focus_ring_colour(GtkWidget* widget);

}
