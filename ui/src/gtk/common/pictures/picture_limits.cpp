#include "picture_limits.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/media/image.h>

#include <algorithm>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GObjectPtr;

namespace {

// How much of a file's start is looked at to tell its kind.
constexpr std::size_t HEAD_BYTES = 1024;

bool is_jpeg(std::string_view head) { return head.starts_with("\xFF\xD8\xFF"); }

// Vector pictures have no pixel size of their own: they are drawn at the size asked for.
bool is_svg(std::string_view head) { return head.substr(0, HEAD_BYTES).find("<svg") != std::string_view::npos; }

PictureCheck check_size(std::expected<media::image::Size, std::string> const& size, std::string_view head)
{
    if (!size)
        return is_svg(head) ? PictureCheck::Fits : PictureCheck::NotAPicture;
    if (size->width == 0 || size->height == 0)
        return PictureCheck::NotAPicture;
    auto const pixels = std::int64_t(size->width) * size->height;
    auto const limit = is_jpeg(head) ? MAX_SCALED_PIXELS : MAX_WHOLE_PIXELS;
    return pixels > limit ? PictureCheck::TooLarge : PictureCheck::Fits;
}

}

PictureCheck check_picture(std::string_view bytes)
{
    return check_size(media::image::read_size_from_bytes(bytes), bytes);
}

}
