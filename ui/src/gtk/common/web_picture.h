#pragma once

// Pictures that come from web content (a site's icon above all) and are drawn by the user
// interface. A page chooses what such a picture declares: a few hundred bytes of vector picture
// or a well-compressed PNG may declare 30000 x 30000 pixels, gigabytes once decoded. So each is
// decoded here alone, at the size it is shown: the loader hears the declared size before any
// pixel is decoded, refuses a size past MAX_WEB_PICTURE_SIDE, and scales the rest to the shown
// side while it reads (a vector picture is drawn at that side, a raster one is scaled once it
// is read). Each picture is decoded once per shown side: the answer, a refusal too, is kept.

#include "gobject_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

typedef struct _GtkWidget GtkWidget;

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace velmora::ui::gtk {

// The longer side a web picture may declare; past it the picture is refused unread. A site's
// icon comes at most at a few hundred pixels, and a raster picture of this side costs 16 MB
// while it is read.
inline constexpr int MAX_WEB_PICTURE_SIDE = 2048;
// The bytes a web picture may take, as many as the favicon cache keeps of one icon.
inline constexpr std::size_t MAX_WEB_PICTURE_BYTES = 524'288;

// The picture the bytes hold, its longer side scaled to `side` pixels (its proportions kept);
// none when they are no picture, declare more than MAX_WEB_PICTURE_SIDE or exceed
// MAX_WEB_PICTURE_BYTES. The same bytes at the same side decode once. Any thread.
GObjectPtr<GdkPixbuf> web_picture(std::string_view bytes, int side);
// The same for a picture file the favicon cache keeps, read under MAX_WEB_PICTURE_BYTES.
GObjectPtr<GdkPixbuf> web_picture_file(std::filesystem::path const& path, int side);

// For an icon file a mini-app names, which may sit on a slow disk or be no regular file at all:
// the file is read off the main thread (base::read_regular_file_off_thread, as a toast's picture
// is, under MAX_WEB_PICTURE_BYTES), then decoded on the main thread at `side`, and `shown` gets
// `owner` and the picture, or no picture when the file holds none; nothing when `owner` went
// meanwhile. The picture the file gave last time `shown` gets at once as well, so that a view
// built again does not stand blank meanwhile. Main thread only.
using PictureShown = std::move_only_function<void(GtkWidget* owner, GObjectPtr<GdkPixbuf> picture)>;
void web_picture_file_later(std::filesystem::path path, int side, GtkWidget* owner, PictureShown shown);
// An image of `side` pixels that shows the icon file once it is read, and goes when the file
// holds no picture.
GtkWidget* later_icon(std::filesystem::path path, int side);

}
