#pragma once

// The decoding itself, with nothing around it: what the picture loader runs in its own process
// for a picture that may be heavy, and in place for one its header proves cheap. It needs only
// GdkPixbuf, so that the small program that decodes in a process of its own carries nothing
// else.

#include "web_picture.h"

#include <string_view>

namespace velmora::ui::gtk {

// The picture the bytes hold, fitted as PictureFit says, turned upright when it is a
// photograph; none when they hold none or pass the fit's bounds. Any thread.
GObjectPtr<GdkPixbuf> decode_fitted(std::string_view bytes, PictureFit const& fit);

}
