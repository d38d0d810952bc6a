#pragma once

// The pixels of a screenshot, as a look is checked: the colours of a region, how often each
// occurs, and the contrast of two colours as the readability guidelines for text measure it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkWidget GtkWidget;

namespace velmora::testing {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    auto operator<=>(Rgb const&) const = default;
};

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class Screenshot {
public:
    // A PNG file; nothing when it cannot be read.
    static std::optional<Screenshot> load(std::filesystem::path const& file);
    // What the screen shows where the widget's window is, as a person sees it (in the
    // window's coordinates); nothing while it is not shown.
    static std::optional<Screenshot> of_window(GtkWidget* widget);

    int width() const;
    int height() const;
    Rgb pixel(int x, int y) const;
    // Each colour of the region (clipped to the picture) with the number of its pixels.
    std::map<Rgb, int> colours(PixelRect region) const;
    // The region's most frequent colour: the background of a plain area.
    Rgb most_common(PixelRect region) const;
    // Of the region's colours, the one with the highest contrast to `against`: the ink of text
    // drawn on that background.
    Rgb farthest_from(Rgb against, PixelRect region) const;
    PixelRect whole() const { return { 0, 0, width(), height() }; }

private:
    explicit Screenshot(GdkPixbuf* picture);
    std::shared_ptr<GdkPixbuf> m_picture;
};

// The relative luminance of an sRGB colour, 0 for black to 1 for white.
double relative_luminance(Rgb colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrast_ratio(Rgb a, Rgb b);

}
