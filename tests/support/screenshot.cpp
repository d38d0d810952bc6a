/*
 * Takes a picture from an image file or from the screen area of a shown window and answers
 * questions about its colours. The region queries build on each other: colours() counts what
 * pixel() reads, and most_common() and farthest_from() choose from that count, the latter by
 * contrast_ratio().
 */
#include <velmora/testing/screenshot.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace velmora::testing {

// Takes over the caller's reference to the picture; the deleter drops it.
Screenshot::Screenshot(GdkPixbuf* picture)
    : m_picture(picture, [](GdkPixbuf* held) { g_object_unref(held); })
{
}

std::optional<Screenshot> Screenshot::load(std::filesystem::path const& file)
{
    GError* error = nullptr;
    auto* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!picture) {
        g_clear_error(&error);
        return std::nullopt;
    }
    return Screenshot(picture);
}

std::optional<Screenshot> Screenshot::of_window(GtkWidget* widget)
{
    auto* window = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
    if (!window)
        return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    // Copied from the root window at the toplevel's place, so the picture holds what the screen
    // shows there, including anything lying over the window.
    auto* picture = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(window), gdk_window_get_height(window));
    if (!picture)
        return std::nullopt;
    return Screenshot(picture);
}

int Screenshot::width() const { return gdk_pixbuf_get_width(m_picture.get()); }

int Screenshot::height() const { return gdk_pixbuf_get_height(m_picture.get()); }

Rgb Screenshot::pixel(int x, int y) const
{
    auto* picture = m_picture.get();
    x = std::clamp(x, 0, width() - 1);
    y = std::clamp(y, 0, height() - 1);
    // Rows are stepped by the rowstride, as padding can make a row longer than its pixels.
    auto const* at = gdk_pixbuf_read_pixels(picture) + std::ptrdiff_t(y) * gdk_pixbuf_get_rowstride(picture)
        + std::ptrdiff_t(x) * gdk_pixbuf_get_n_channels(picture);
    return { at[0], at[1], at[2] };
}

std::map<Rgb, int> Screenshot::colours(PixelRect region) const
{
    std::map<Rgb, int> counted;
    // Only the part of the region inside the picture counts: x = -5 with width 20 covers columns 0
    // to 14. A region wholly outside gives an empty map.
    int const left = std::max(0, region.x), top = std::max(0, region.y);
    int const right = std::min(width(), region.x + region.width), bottom = std::min(height(), region.y + region.height);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            ++counted[pixel(x, y)];
    return counted;
}

Rgb Screenshot::most_common(PixelRect region) const
{
    auto const counted = colours(region);
    auto best = std::ranges::max_element(counted, {}, [](auto const& entry) { return entry.second; });
    return best == counted.end() ? Rgb {} : best->first;
}

Rgb Screenshot::farthest_from(Rgb against, PixelRect region) const
{
    Rgb found = against;
    // 1 is the lowest ratio possible, so a region holding no colour but `against`, or no pixels,
    // returns `against`.
    double best = 1;
    for (auto const& [colour, count] : colours(region))
        if (double const ratio = contrast_ratio(colour, against); ratio > best) {
            best = ratio;
            found = colour;
        }
    return found;
}

double relative_luminance(Rgb colour)
{
    auto linear = [](std::uint8_t channel) {
        double const c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b);
}

double contrast_ratio(Rgb a, Rgb b)
{
    auto const la = relative_luminance(a), lb = relative_luminance(b);
    // White and black give (1 + 0.05) / (0 + 0.05) = 21, in either order; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}
