/*
 * Finds icons on disk or in the icon theme, keeps them in process-wide caches and picks the one a
 * nyapp shows. The public functions that return a GdkPixbuf give the caller a reference to
 * release, or null when there is no picture; that reference may be to the cached image itself, so
 * its pixels must not be written to. The caches have no lock of their own.
 */
#include <velmora/ui/gtk/common/icons.h>

#include "gobject_ptr.h"
#include "picture_limits.h"
#include "picture_loader.h"

#include <velmora/ui/desktop/icons.h>
#include <velmora/ui/desktop/l10n.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

namespace velmora::ui::icons {

namespace fs = std::filesystem;

namespace {

constexpr int THUMBNAIL_MAX = 256;

std::optional<fs::path> g_icons_dir;
using Image = gtk::GObjectPtr<GdkPixbuf>;

// The transparent comparison lets find() take a string_view without building a string.
std::map<std::string, Image, std::less<>> g_named;
std::map<std::string, Image> g_files;
Image g_host;
Image g_default_mark;
// Tells "not tried yet" from "tried and not found", which a null g_default_mark alone cannot.
bool g_default_loaded = false;

Image load(fs::path const& path)
{
    if (path.empty())
        return {};
    return gtk::picture_file_now(path, nyapp::gtk::MAX_DECODED_SIDE);
}

// A new reference for the caller to release.
GdkPixbuf* ref(GdkPixbuf* image) { return Image::ref(image).release(); }
GdkPixbuf* ref(Image const& image) { return ref(image.get()); }

// The pointer is borrowed from g_named and lasts until set_icons_dir clears the map. A name found
// as neither PNG nor SVG is not remembered, so the next call looks on disk again.
GdkPixbuf* shared_named(std::string_view name)
{
    if (auto found = g_named.find(name); found != g_named.end())
        return found->second.get();
    std::string base(name);
    Image image = load(icons_dir() / (base + ".png"));
    if (!image)
        image = load(icons_dir() / (base + ".svg"));
    if (!image)
        return nullptr;
    return g_named.emplace(base, std::move(image)).first->second.get();
}

bool is_vector(fs::path const& path)
{
    auto ext = path.extension().string();
    return ext == ".svg" || ext == ".svgz" || ext == ".pdf";
}

}

void set_icons_dir(std::optional<fs::path> dir)
{
    g_icons_dir = std::move(dir);
    // What was looked up through the icons directory is dropped here; g_files stays, as its
    // entries come from paths the callers gave.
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
    // Without a usable size the shared image itself is handed out, not a copy. Otherwise both
    // sides are taken literally: a 32x16 icon asked for at 16x16 comes out squeezed, not
    // letterboxed.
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
    // Always a new pixbuf, so the cached icon keeps its colours; FALSE means that no colour is
    // turned transparent, and alpha already there is carried over.
    GdkPixbuf* copy = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    if (!copy)
        return nullptr;
    // Adding 0.5 rounds to nearest before the cast truncates: 0.5 gives 128, and 1.0 gives 255.5,
    // cut to 255.
    auto channel = [](double v) { return static_cast<guchar>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
    guchar r = channel(red), g = channel(green), b = channel(blue);
    int width = gdk_pixbuf_get_width(copy), height = gdk_pixbuf_get_height(copy);
    int stride = gdk_pixbuf_get_rowstride(copy), n = gdk_pixbuf_get_n_channels(copy);
    guchar* pixels = gdk_pixbuf_get_pixels(copy);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows may be padded, so they are stepped by the rowstride. The fourth byte, alpha, is
            // left alone, which keeps the icon's shape.
            guchar* p = pixels + y * stride + x * n;
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    return copy;
}

GdkPixbuf* image_from_file(fs::path const& path)
{
    if (path.empty())
        return nullptr;
    auto key = file_key(path);
    if (auto found = g_files.find(key); found != g_files.end())
        return ref(found->second);
    // A vector icon at its own size; any other only ever scaled down, so that a small icon keeps
    // its own size. Read as a regular file only: an icon named by a mini-app may be a FIFO.
    Image loaded = gtk::picture_file_now(path, is_vector(path) ? nyapp::gtk::MAX_DECODED_SIDE : THUMBNAIL_MAX);
    if (!loaded)
        return nullptr;
    return ref(g_files.emplace(key, std::move(loaded)).first->second);
}

// Does not take over the caller's reference: the result is a cropped copy or, when nothing can be
// cropped, a further reference to the same image.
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
    // A sub-pixbuf shares its parent's pixels and keeps the parent alive; the copy lets the full
    // image go.
    GdkPixbuf* copy = gdk_pixbuf_copy(sub.get());
    return copy ? copy : ref(image);
}

GdkPixbuf* host_app_image()
{
    if (g_host)
        return ref(g_host);
    Image found;
    // The first hit wins: PNG then SVG in the icons directory, then the same two in its parent.
    for (auto const& dir : { icons_dir(), icons_dir().parent_path() })
        for (char const* file : { "host-chrome.png", "host-chrome.svg" })
            if (!found)
                found = load(dir / file);
    if (!found) {
        Image app_icon;
        if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
            // May be null when no program name is set, hence the test on `candidate` below.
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

GdkPixbuf* nyapp_image(std::string const& icon_path, bool product)
{
    // Both are fetched before choosing, since the choice depends on which exist. These owners
    // release theirs on return, so the chosen image gets a reference of its own.
    auto const file = Image::adopt(image_from_file(icon_path));
    auto const host = Image::adopt(host_app_image());
    if (!g_default_loaded) {
        g_default_mark = load(icons_dir() / "nyapp_default.png");
        g_default_loaded = true;
    }
    GdkPixbuf* chosen = nullptr;
    switch (choose_nyapp_icon(product, bool(file), bool(host), bool(g_default_mark))) {
    case NyAppIconSource::HostApp:
        chosen = ref(host);
        break;
    case NyAppIconSource::File:
        chosen = ref(file);
        break;
    case NyAppIconSource::DefaultMark:
        chosen = ref(g_default_mark);
        break;
    case NyAppIconSource::None:
        break;
    }
    return chosen;
}

}
