#pragma once

// Pictures that come from web content (a site's icon above all) and are drawn by the user
// interface. A page chooses what such a picture declares: a few hundred bytes of vector picture
// or a well-compressed PNG may declare 30000 x 30000 pixels, gigabytes once decoded. So each is
// decoded here alone, at the size it is shown: the loader hears the declared size before any
// pixel is decoded, refuses a size past MAX_WEB_PICTURE_SIDE, and scales the rest to the shown
// side while it reads (a vector picture is drawn at that side, a raster one is scaled once it
// is read). Each picture is decoded once per shown side: the answer, a refusal too, is kept.

#include "gtk/common/core/gobject_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace velmora::ui::gtk {

// The longer side a web picture may declare; past it the picture is refused unread. A site's
// icon comes at most at a few hundred pixels, and a raster picture of this side costs 16 MB
// while it is read.
inline constexpr int MAX_WEB_PICTURE_SIDE = 2048;
// The bytes a web picture may take, as many as the favicon cache keeps of one icon.
inline constexpr std::size_t MAX_WEB_PICTURE_BYTES = 524'288;

// How a picture is fitted: as large as fits `width` x `height`, up or down, its proportions
// kept; refused unread past `most_side` declared or `most_bytes` of bytes.
struct PictureFit {
    int width;
    int height;
    int most_side = MAX_WEB_PICTURE_SIDE;
    std::size_t most_bytes = MAX_WEB_PICTURE_BYTES;
    // A photograph the person opened: its declared size is held to picture_limits.h's pixel
    // bounds in place of `most_side` (a JPEG, scaled while it is read, may declare far more),
    // it is turned upright, and it is not kept, being large.
    bool photo = false;
};

// The picture the bytes hold, fitted; none when they are no picture or pass the fit's bounds.
// The same bytes at the same fit decode once: the answer, a refusal too, is kept, and a decode
// that took longer than `budget` is kept as a refusal. Any thread; off the main thread wherever
// the bytes come from a page or a mini-app (see picture_loader.h).
GObjectPtr<GdkPixbuf> fitted_picture(std::string_view bytes, PictureFit const& fit,
    std::chrono::milliseconds budget = std::chrono::milliseconds::max());
// The kept answer of those bytes at that fit, when they were decoded before: a refusal is a
// kept answer of none.
std::optional<GObjectPtr<GdkPixbuf>> kept_picture(std::string_view bytes, PictureFit const& fit);

// Keeps what a decode made elsewhere (in a process of its own) of the bytes at that fit, as
// fitted_picture keeps its own answers: none is kept as a refusal. A photograph is not kept.
void keep_picture(std::string_view bytes, PictureFit const& fit, GObjectPtr<GdkPixbuf> const& picture);

// The picture the bytes hold, its longer side scaled to `side` pixels (its proportions kept);
// none when they are no picture, declare more than MAX_WEB_PICTURE_SIDE or exceed
// MAX_WEB_PICTURE_BYTES. The same bytes at the same side decode once. Any thread.
GObjectPtr<GdkPixbuf> web_picture(std::string_view bytes, int side);

}
