#pragma once

// The pixels of a page's picture as a reading looks at them.

#include <velmora/webview/webview.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace velmora::browser::page {

// A pixel's colour over the white the view is drawn on, from the picture's premultiplied
// blue, green, red and alpha.
struct Rgb {
    int r = 255, g = 255, b = 255;
};

inline Rgb pixel_at(webview::PagePicture const& picture, int x, int y)
{
    auto const* p = picture.pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.stride) + static_cast<std::size_t>(x) * 4;
    int const under = 255 - p[3];
    return { p[2] + under, p[1] + under, p[0] + under };
}

// Colours told apart in sixteen steps a channel: what anti-aliasing and a picture's grain blur
// stays one colour.
inline int bin_of(Rgb c) { return ((c.r >> 4) << 8) | ((c.g >> 4) << 4) | (c.b >> 4); }

inline int distance(Rgb a, Rgb b) { return std::max({ std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b) }); }

}
