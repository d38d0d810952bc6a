#pragma once

// Choosing and cutting a mini-app's icon.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::ui::icons {

// The square an application icon is cut down to so that transparent margins do not shrink it.
struct CropSquare {
    int x = 0;
    int y = 0;
    int side = 0;
    bool operator==(CropSquare const&) const = default;
};

// The square around the pixels whose alpha is 16 or more, centred on them and kept inside the
// image; none (leave the image as it is) for an image without alpha, with fewer than 4
// channels, without an opaque pixel, or whose opaque part already covers 95 % of its larger
// side. `pixels` holds `height` rows of `rowstride` bytes, alpha last in each pixel.
std::optional<CropSquare> opaque_crop(
    int width, int height, int rowstride, int channels, bool has_alpha, std::uint8_t const* pixels);

// Where a mini-app's icon comes from, given what could be loaded. A mini-app shown with the
// product's own icon prefers the host application's image.
enum class NyAppIconSource { HostApp, File, DefaultMark, None };
NyAppIconSource choose_nyapp_icon(bool product, bool file_loaded, bool host_available, bool default_available);

}
