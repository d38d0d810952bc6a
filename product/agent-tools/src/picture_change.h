#pragma once

// Whether two pictures of one part of a page show the same thing: the picture an approval asked
// about and the one taken again just before the approved act. Pixels that differ by a shade, a
// handful of pixels, or a text caret's thin upright line (which blinks on its own) are a
// picture's noise; anything more is what the person did not see.

#include <velmora/media/image.h>

#include <cstdint>
#include <optional>
#include <string>

namespace brevon::agent_tools::picture_change {

// A part of a picture, in its pixels.
struct Part {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// What tells `now` (a picture of `part` of `asked` alone) apart from that part of `asked`; none
// when it shows the same beyond a pixel's noise. Pictures of 8-bit RGB or RGBA only: any other,
// or a part of another size, is told apart.
std::optional<std::string> difference(velmora::media::image::Pixels const& asked, Part part, velmora::media::image::Pixels const& now);

}
