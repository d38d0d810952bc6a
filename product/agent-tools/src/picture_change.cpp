#include "picture_change.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace brevon::agent_tools::picture_change {

namespace {

// A shade apart in every channel: the same pixel painted again.
constexpr int SHADE = 40;
// At most this many pixels apart anywhere, or apart only within an upright line this narrow (a
// blinking caret), is noise.
constexpr std::size_t NOISE_PIXELS = 6;
constexpr std::uint32_t CARET_WIDTH = 3;

bool comparable(velmora::media::image::Pixels const& pixels)
{
    return pixels.sample_bytes == 1 && (pixels.channels == 3 || pixels.channels == 4)
        && pixels.data.size() == std::size_t(pixels.width) * pixels.height * pixels.channels;
}

}

std::optional<std::string> difference(velmora::media::image::Pixels const& asked, Part part, velmora::media::image::Pixels const& now)
{
    if (!comparable(asked) || !comparable(now))
        return "the picture could not be compared";
    if (part.width == 0 || part.height == 0 || part.x + part.width > asked.width || part.y + part.height > asked.height
        || now.width != part.width || now.height != part.height)
        return fmt::format("the picture is {} by {} pixels where it was {} by {}", now.width, now.height, part.width, part.height);
    std::size_t apart = 0;
    std::uint32_t left = part.width, right = 0, top = part.height, bottom = 0;
    for (std::uint32_t y = 0; y < part.height; ++y) {
        auto const* was = asked.data.data() + (std::size_t(part.y + y) * asked.width + part.x) * asked.channels;
        auto const* is = now.data.data() + std::size_t(y) * now.width * now.channels;
        for (std::uint32_t x = 0; x < part.width; ++x, was += asked.channels, is += now.channels) {
            // A missing alpha channel is opaque.
            int const was_alpha = asked.channels == 4 ? was[3] : 255, is_alpha = now.channels == 4 ? is[3] : 255;
            bool const same = std::abs(was[0] - is[0]) <= SHADE && std::abs(was[1] - is[1]) <= SHADE && std::abs(was[2] - is[2]) <= SHADE
                && std::abs(was_alpha - is_alpha) <= SHADE;
            if (same)
                continue;
            ++apart;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    if (apart <= NOISE_PIXELS || (apart > 0 && right - left < CARET_WIDTH))
        return std::nullopt;
    return fmt::format("{} pixels of the picture are otherwise, within {} by {}", apart, right - left + 1, bottom - top + 1);
}

}
