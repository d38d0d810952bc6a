#pragma once

// What a picture may cost when GdkPixbuf reads it. A JPEG is scaled down while it is read, so
// even a large photograph costs only the size it is shown at; every other format (PNG above
// all) is decoded whole before it is scaled, so the size its header declares is what it costs,
// and that is held to what a scaled picture may take. The header is read before anything is
// decoded.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::ui::nyapp::gtk {

// The longer side a picture is decoded to at most: more is never shown.
inline constexpr int MAX_DECODED_SIDE = 4096;
// The longer side a picture shown in a preview window is scaled to.
inline constexpr int PREVIEW_SIDE = 1024;
// A JPEG, scaled while it is read, may declare at most this many pixels.
inline constexpr std::int64_t MAX_SCALED_PIXELS = 100'000'000;
// Any other format may declare at most what a picture of the largest decoded side holds.
inline constexpr std::int64_t MAX_WHOLE_PIXELS = std::int64_t { MAX_DECODED_SIDE } * MAX_DECODED_SIDE;

enum class PictureCheck { Fits, NotAPicture, TooLarge };

// From a picture's bytes in memory (only its header is read).
PictureCheck check_picture(std::string_view bytes);

// Decodes a picture that passed the check, scaled down to MAX_DECODED_SIDE on its longer side;
// none when the bytes do not decode. Any thread.
GdkPixbuf* decode_picture(std::string_view bytes);

}
