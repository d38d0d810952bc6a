#pragma once

// The user interface's images on GTK. Functions answer a new reference the caller owns (held
// in the binding's GObjectPtr, which releases it), or null; main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct _GdkPixbuf;
struct _GtkWidget;

namespace velmora::ui::icons {

// The folder the named icons, the default mini-app mark and the host chrome image come from;
// "icons" in the user interface's resource directory unless a test sets another.
void set_icons_dir(std::optional<std::filesystem::path> dir);
std::filesystem::path icons_dir();

// A named icon: "<name>.png" in the icons folder (the PNG rendering the bundle ships beside each
// drawing), read in the calling turn under a small byte and pixel bound. Named icons are templates: draw them through tinted() in the current foreground colour. With a size
// whose width and height are both above 0, a copy of that size; the shared icon is untouched.
_GdkPixbuf* image(std::string_view name, std::optional<std::pair<int, int>> size = std::nullopt);
// A 16 by 16 copy of a named icon for menu items.
_GdkPixbuf* menu_symbol(std::string_view name);
// A copy of a template icon drawn in one colour, its alpha kept.
_GdkPixbuf* tinted(_GdkPixbuf* icon, double red, double green, double blue);

// The application's icon: "host-chrome.png" among the icons or in their parent folder (used as it
// is), else the desktop's icon for the application with its transparent margins trimmed. Kept
// once found.
_GdkPixbuf* host_app_image();
// The square-trimmed copy of an image (a new reference to the same image when nothing is cut).
_GdkPixbuf* tighten_opaque_bounds(_GdkPixbuf* image);
// An image of a mini-app's icon at `side` x `side`, from the core's display-icon answer (its file
// path and whether the mini-app is shown with the product's icon): the host's icon or the default
// mark at once, and the file's picture in their place once it is read and decoded off the main
// thread (see gtk/common/pictures/picture_loader.h); the generic symbol when none of them is there.
_GtkWidget* nyapp_icon(std::string const& icon_path, bool product, int side);

}
