#include <velmora/ui/gtk/common/icons.h>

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
std::map<std::string, GdkPixbuf*, std::less<>> g_named;
std::map<std::string, GdkPixbuf*> g_files;
GdkPixbuf* g_host = nullptr;
GdkPixbuf* g_default_mark = nullptr;
bool g_default_loaded = false;

GdkPixbuf* load(fs::path const& path)
{
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec))
        return nullptr;
    return gdk_pixbuf_new_from_file(path.c_str(), nullptr);
}

GdkPixbuf* ref(GdkPixbuf* image)
{
    return image ? GDK_PIXBUF(g_object_ref(image)) : nullptr;
}

GdkPixbuf* shared_named(std::string_view name)
{
    if (auto found = g_named.find(name); found != g_named.end())
        return found->second;
    std::string base(name);
    GdkPixbuf* image = load(icons_dir() / (base + ".png"));
    if (!image)
        image = load(icons_dir() / (base + ".svg"));
    if (image)
        g_named.emplace(base, image);
    return image;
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
    for (auto& [name, image] : g_named)
        g_object_unref(image);
    g_named.clear();
    if (g_host)
        g_object_unref(g_host);
    g_host = nullptr;
    if (g_default_mark)
        g_object_unref(g_default_mark);
    g_default_mark = nullptr;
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

GdkPixbuf* image_from_file(fs::path const& path)
{
    if (path.empty())
        return nullptr;
    auto key = file_key(path);
    if (auto found = g_files.find(key); found != g_files.end())
        return ref(found->second);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return nullptr;
    GdkPixbuf* loaded = nullptr;
    if (is_vector(path)) {
        loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    } else {
        // Only ever scaled down: a small icon keeps its own size.
        int width = 0, height = 0;
        gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
        loaded = width > THUMBNAIL_MAX || height > THUMBNAIL_MAX
            ? gdk_pixbuf_new_from_file_at_size(path.c_str(), THUMBNAIL_MAX, THUMBNAIL_MAX, nullptr)
            : gdk_pixbuf_new_from_file(path.c_str(), nullptr);
        if (loaded) {
            // Photos carry their orientation beside the pixels.
            GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(loaded);
            g_object_unref(loaded);
            loaded = upright;
        }
    }
    if (!loaded)
        return nullptr;
    g_files.emplace(key, loaded);
    return ref(loaded);
}

GdkPixbuf* tighten_opaque_bounds(GdkPixbuf* image)
{
    if (!image)
        return nullptr;
    auto crop = opaque_crop(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), gdk_pixbuf_get_rowstride(image),
        gdk_pixbuf_get_n_channels(image), gdk_pixbuf_get_has_alpha(image), gdk_pixbuf_read_pixels(image));
    if (!crop)
        return ref(image);
    GdkPixbuf* sub = gdk_pixbuf_new_subpixbuf(image, crop->x, crop->y, crop->side, crop->side);
    if (!sub)
        return ref(image);
    GdkPixbuf* copy = gdk_pixbuf_copy(sub);
    g_object_unref(sub);
    return copy ? copy : ref(image);
}

GdkPixbuf* host_app_image()
{
    if (g_host)
        return ref(g_host);
    GdkPixbuf* found = nullptr;
    for (auto const& dir : { icons_dir(), icons_dir().parent_path() })
        for (char const* file : { "host-chrome.png", "host-chrome.svg" })
            if (!found)
                found = load(dir / file);
    if (!found) {
        GdkPixbuf* app_icon = nullptr;
        if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
            char const* name = g_get_prgname();
            for (char const* candidate : { "app.brevon", name })
                if (!app_icon && candidate)
                    app_icon = gtk_icon_theme_load_icon(theme, candidate, THUMBNAIL_MAX, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
        }
        if (app_icon) {
            found = tighten_opaque_bounds(app_icon);
            g_object_unref(app_icon);
        }
    }
    // A failed search is not remembered: the icon may be installed later.
    g_host = found;
    return ref(g_host);
}

GdkPixbuf* nyapp_image(std::string const& icon_path, bool product)
{
    GdkPixbuf* file = image_from_file(icon_path);
    GdkPixbuf* host = host_app_image();
    if (!g_default_loaded) {
        g_default_mark = load(icons_dir() / "nyapp_default.png");
        g_default_loaded = true;
    }
    GdkPixbuf* chosen = nullptr;
    switch (choose_nyapp_icon(product, file != nullptr, host != nullptr, g_default_mark != nullptr)) {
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
    if (file)
        g_object_unref(file);
    if (host)
        g_object_unref(host);
    return chosen;
}

}
