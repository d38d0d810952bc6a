#include <velmora/ui/gtk/common/icons.h>

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/base/files/file_beneath.h>
#include <velmora/media/image.h>
#include <velmora/ui/desktop/icons.h>
#include <velmora/ui/desktop/l10n.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

namespace velmora::ui::icons {

namespace fs = std::filesystem;

namespace {

constexpr int THUMBNAIL_MAX = 256;

// The host's own icons are read in the turn that builds the control showing them (a menu, a
// button, a window's icon), so they come from the folder the product ships, as raster
// renderings only: a vector drawing may draw for seconds, where a PNG of these bounds decodes in
// well under a millisecond. The shipped ones take a few hundred bytes to 2 KB.
constexpr std::size_t HOST_ICON_BYTES = 256 * 1024;
constexpr int HOST_ICON_SIDE = 512;

std::optional<fs::path> g_icons_dir;
using Image = gtk::GObjectPtr<GdkPixbuf>;

std::map<std::string, Image, std::less<>> g_named;
Image g_host;
Image g_default_mark;
bool g_default_loaded = false;

// One of the host's own icons: a regular file only, a raster picture whose header declares at
// most HOST_ICON_SIDE on each side (a drawing has no such header and is refused unread).
Image load(fs::path const& path)
{
    if (path.empty())
        return {};
    auto const bytes = base::read_regular_file(path, HOST_ICON_BYTES);
    if (!bytes)
        return {};
    auto const size = media::image::read_size_from_bytes(*bytes);
    if (!size || size->width == 0 || size->height == 0 || size->width > HOST_ICON_SIDE || size->height > HOST_ICON_SIDE)
        return {};
    return Image::adopt(nyapp::gtk::decode_picture(*bytes));
}

// A new reference for the caller to release.
GdkPixbuf* ref(GdkPixbuf* image) { return Image::ref(image).release(); }
GdkPixbuf* ref(Image const& image) { return ref(image.get()); }

GdkPixbuf* shared_named(std::string_view name)
{
    if (auto found = g_named.find(name); found != g_named.end())
        return found->second.get();
    std::string base(name);
    Image image = load(icons_dir() / (base + ".png"));
    if (!image)
        return nullptr;
    return g_named.emplace(base, std::move(image)).first->second.get();
}

}

void set_icons_dir(std::optional<fs::path> dir)
{
    g_icons_dir = std::move(dir);
    g_named.clear();
    g_host.reset();
    g_default_mark.reset();
    g_default_loaded = false;
}

fs::path icons_dir()
{
    return g_icons_dir ? *g_icons_dir : l10n::resource_dir() / "icons";
}

GdkPixbuf* image(std::string_view name, std::optional<std::pair<int, int>> size)
{
    GdkPixbuf* shared = shared_named(name);
    if (!shared)
        return nullptr;
    if (!size || size->first <= 0 || size->second <= 0)
        return ref(shared);
    return gdk_pixbuf_scale_simple(shared, size->first, size->second, GDK_INTERP_BILINEAR);
}

GdkPixbuf* menu_symbol(std::string_view name)
{
    return image(name, std::pair { 16, 16 });
}

GdkPixbuf* tinted(GdkPixbuf* icon, double red, double green, double blue)
{
    if (!icon)
        return nullptr;
    GdkPixbuf* copy = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    if (!copy)
        return nullptr;
    auto channel = [](double v) { return static_cast<guchar>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    guchar r = channel(red), g = channel(green), b = channel(blue);
    int width = gdk_pixbuf_get_width(copy), height = gdk_pixbuf_get_height(copy);
    int stride = gdk_pixbuf_get_rowstride(copy), n = gdk_pixbuf_get_n_channels(copy);
    guchar* pixels = gdk_pixbuf_get_pixels(copy);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * n;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return copy;
}

GdkPixbuf* tighten_opaque_bounds(GdkPixbuf* image)
{
    if (!image)
        return nullptr;
    auto crop = opaque_crop(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), gdk_pixbuf_get_rowstride(image),
        gdk_pixbuf_get_n_channels(image), gdk_pixbuf_get_has_alpha(image), gdk_pixbuf_read_pixels(image));
    if (!crop)
        return ref(image);
    auto const sub = Image::adopt(gdk_pixbuf_new_subpixbuf(image, crop->x, crop->y, crop->side, crop->side));
    if (!sub)
        return ref(image);
    GdkPixbuf* copy = gdk_pixbuf_copy(sub.get());
    return copy ? copy : ref(image);
}

GdkPixbuf* host_app_image()
{
    if (g_host)
        return ref(g_host);
    Image found;
    for (auto const& dir : { icons_dir(), icons_dir().parent_path() })
        if (!found)
            found = load(dir / "host-chrome.png");
    if (!found) {
        Image app_icon;
        if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
            char const* name = g_get_prgname();
            for (char const* candidate : { "app.brevon", name })
                if (!app_icon && candidate)
                    app_icon = Image::adopt(gtk_icon_theme_load_icon(theme, candidate, THUMBNAIL_MAX, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr));
        }
        if (app_icon)
            found = Image::adopt(tighten_opaque_bounds(app_icon.get()));
    }
    // A failed search is not remembered: the icon may be installed later.
    g_host = std::move(found);
    return ref(g_host);
}

GtkWidget* nyapp_icon(std::string const& icon_path, bool product, int side)
{
    auto const host = Image::adopt(host_app_image());
    if (!g_default_loaded) {
        g_default_mark = load(icons_dir() / "nyapp_default.png");
        g_default_loaded = true;
    }
    auto const pick = [&](NyAppIconSource source) -> GdkPixbuf* {
        switch (source) {
        case NyAppIconSource::HostApp:
            return host.get();
        case NyAppIconSource::DefaultMark:
            return g_default_mark.get();
        case NyAppIconSource::File:
        case NyAppIconSource::None:
            break;
        }
        return nullptr;
    };
    // What stands in while the file is read, and where it holds no picture: the icon chosen as
    // if the file had none.
    GtkWidget* image = nullptr;
    if (GdkPixbuf* standing = pick(choose_nyapp_icon(product, false, bool(host), bool(g_default_mark)))) {
        auto const scaled = Image::adopt(gdk_pixbuf_scale_simple(standing, side, side, GDK_INTERP_BILINEAR));
        image = gtk_image_new_from_pixbuf(scaled ? scaled.get() : standing);
    } else {
        image = gtk_image_new_from_icon_name("view-app-grid-symbolic", GTK_ICON_SIZE_LARGE_TOOLBAR);
    }
    if (icon_path.empty() || choose_nyapp_icon(product, true, bool(host), bool(g_default_mark)) != NyAppIconSource::File)
        return image;
    // A mini-app names its icon file: read and decoded off the main thread, so that a picture
    // that draws for seconds, or a FIFO, holds no window.
    gtk::web_picture_file_later(icon_path, side, image, [](GtkWidget* image, Image picture) {
        if (picture)
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture.get());
    }, gtk::PictureAsker::host());
    return image;
}

}
