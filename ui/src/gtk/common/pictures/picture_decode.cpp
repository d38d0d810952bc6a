#include "picture_decode.h"

#include "picture_limits.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace velmora::ui::gtk {

namespace {

struct PictureFitting {
    PictureFit fit;
    bool refused = false;
};

bool within_bound(int width, int height, PictureFit const& fit, GdkPixbufFormat* format)
{
    if (width <= 0 || height <= 0)
        return false;
    if (!fit.photo)
        return width <= fit.most_side && height <= fit.most_side;
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    bool const jpeg = name && std::string_view(name) == "jpeg";
    g_free(name);
    return std::int64_t(width) * height <= (jpeg ? nyapp::gtk::MAX_SCALED_PIXELS : nyapp::gtk::MAX_WHOLE_PIXELS);
}

// The size a picture of that size is shown at: as large as fits the box, up or down, its
// proportions kept.
std::pair<int, int> fitted(int width, int height, PictureFit const& fit)
{
    // Scaled by the smaller of the two ratios, compared without rounding.
    bool const by_width = std::int64_t(fit.width) * height <= std::int64_t(fit.height) * width;
    if (by_width)
        return { fit.width, std::max(1, int(std::int64_t(height) * fit.width / width)) };
    return { std::max(1, int(std::int64_t(width) * fit.height / height)), fit.height };
}

// Told the declared size before the loader decodes anything: a size past the bound is refused
// (a zero size makes the loader stop), any other is fitted into the shown box.
void fit_declared_size(GdkPixbufLoader* loader, gint width, gint height, gpointer data)
{
    auto& fitting = *static_cast<PictureFitting*>(data);
    if (!within_bound(width, height, fitting.fit, gdk_pixbuf_loader_get_format(loader))) {
        fitting.refused = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    auto const [shown_width, shown_height] = fitted(width, height, fitting.fit);
    gdk_pixbuf_loader_set_size(loader, shown_width, shown_height);
}

}

GObjectPtr<GdkPixbuf> decode_fitted(std::string_view bytes, PictureFit const& fit)
{
    PictureFitting fitting { fit };
    auto const loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(fit_declared_size), &fitting);
    bool const written
        = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), nullptr);
    // Closed whatever the write gave: a loader is never let go open.
    bool const closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    // NB: a vector picture refused by its size still answers a picture of one pixel.
    if (!written || !closed || fitting.refused)
        return {};
    auto picture = GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
    if (!picture)
        return {};
    // A format whose reader tells no size is decoded as it is: past the bound it is refused
    // still, else fitted now.
    int width = gdk_pixbuf_get_width(picture.get());
    int height = gdk_pixbuf_get_height(picture.get());
    if (!within_bound(width, height, fit, gdk_pixbuf_loader_get_format(loader.get())))
        return {};
    if (fit.photo)
        picture = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_apply_embedded_orientation(picture.get()));
    if (!picture)
        return {};
    width = gdk_pixbuf_get_width(picture.get());
    height = gdk_pixbuf_get_height(picture.get());
    auto const [shown_width, shown_height] = fitted(width, height, fit);
    if (width == shown_width && height == shown_height)
        return picture;
    return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(picture.get(), shown_width, shown_height, GDK_INTERP_BILINEAR));
}

}

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GObjectPtr;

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
