#include "picture_limits.h"
#include "gobject_ptr.h"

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

namespace {

// A loader that scales what it reads down to MAX_DECODED_SIDE on the longer side.
GObjectPtr<GdkPixbufLoader> scaling_loader()
{
    auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer) {
        int const side = std::max({ width, height, 1 });
        if (side > MAX_DECODED_SIDE)
            gdk_pixbuf_loader_set_size(self, std::max(1, int(std::int64_t(width) * MAX_DECODED_SIDE / side)),
                std::max(1, int(std::int64_t(height) * MAX_DECODED_SIDE / side)));
    }), nullptr);
    return loader;
}

// Closes the loader whatever the writes gave (a loader is always closed before it goes) and
// takes its picture when they all went well; the loader goes once it is closed.
GdkPixbuf* finish(GObjectPtr<GdkPixbufLoader> const loader, bool written, GError** error)
{
    bool const closed = gdk_pixbuf_loader_close(loader.get(), written && error && !*error ? error : nullptr);
    return GObjectPtr<GdkPixbuf>::ref(written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr)
        .release();
}

}

GdkPixbuf* decode_picture(std::string_view bytes)
{
    auto loader = scaling_loader();
    auto const* data = reinterpret_cast<guchar const*>(bytes.data());
    bool const written = gdk_pixbuf_loader_write(loader.get(), data, bytes.size(), nullptr);
    return finish(std::move(loader), written, nullptr);
}

}
