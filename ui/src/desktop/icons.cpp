/*
 * Finds the square that holds an icon's visible pixels and picks the source an icon is taken from.
 * The crop is given only when it trims enough to matter and fits the picture.
 */
#include <velmora/ui/desktop/icons.h>

#include <algorithm>

namespace velmora::ui::icons {

std::optional<CropSquare> opaque_crop(
    int width, int height, int rowstride, int channels, bool has_alpha, std::uint8_t const* pixels)
{
    if (!has_alpha || channels < 4 || width < 1 || height < 1 || !pixels)
        return std::nullopt;
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        auto const* row = pixels + static_cast<std::ptrdiff_t>(y) * rowstride;
        for (int x = 0; x < width; ++x) {
            // Nearly transparent pixels, with alpha below 16, count as empty, so a faint shadow
            // does not widen the box.
            if (row[x * channels + channels - 1] < 16)
                continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0)
        return std::nullopt;
    int side = std::max(right - left + 1, bottom - top + 1);
    // A square of 95% of the longer side or more is not worth a crop: at 100 pixels, 95 is left
    // alone and 94 is cropped.
    if (20LL * side >= 19LL * std::max(width, height))
        return std::nullopt;
    // Centres the square on the content, then keeps it inside the picture. Columns 10 to 29 and
    // rows 10 to 19 give side 20, x 10 and y 5.
    int x = std::clamp((left + right + 1 - side) / 2, 0, std::max(0, width - side));
    int y = std::clamp((top + bottom + 1 - side) / 2, 0, std::max(0, height - side));
    if (side > width || side > height)
        return std::nullopt;
    return CropSquare { x, y, side };
}

NyAppIconSource choose_nyapp_icon(bool product, bool file_loaded, bool host_available, bool default_available)
{
    // A product prefers the host's icon to a loaded file; for others the file comes first.
    if (product && host_available)
        return NyAppIconSource::HostApp;
    if (file_loaded)
        return NyAppIconSource::File;
    if (!product && host_available)
        return NyAppIconSource::HostApp;
    return default_available ? NyAppIconSource::DefaultMark : NyAppIconSource::None;
}

}
