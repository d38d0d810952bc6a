// libheif, opened on the first HEIF picture decoded.

#include <libheif/heif.h>

#include "forward.h"

namespace {
// A picture that fails to decode is reported through a heif_error, but a library that cannot be
// opened is not: the first call below then ends the process in give_up, before there is any
// heif_error to look at.
constexpr velmora::base::lazy::Library LIBHEIF { "libheif.so.1" };
}

// Three of these return struct heif_error by value. How such a struct travels back is part of the
// calling convention, so the result type given here has to be exactly the library's. Contexts,
// image handles and images are released separately, each by the function for its own kind.
VELMORA_LAZY_FORWARD(LIBHEIF, struct heif_context*, heif_context_alloc, (void), ())
VELMORA_LAZY_FORWARD(LIBHEIF, void, heif_context_free, (struct heif_context* a0), (a0))
VELMORA_LAZY_FORWARD(LIBHEIF, struct heif_error, heif_context_get_primary_image_handle, (struct heif_context* a0, struct heif_image_handle** a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBHEIF, struct heif_error, heif_context_read_from_file, (struct heif_context* a0, const char* a1, const struct heif_reading_options* a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBHEIF, void, heif_context_set_maximum_image_size_limit, (struct heif_context* a0, int a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBHEIF, struct heif_error, heif_decode_image, (const struct heif_image_handle* a0, struct heif_image** a1, enum heif_colorspace a2, enum heif_chroma a3, const struct heif_decoding_options* a4), (a0, a1, a2, a3, a4))
VELMORA_LAZY_FORWARD(LIBHEIF, int, heif_image_get_height, (const struct heif_image* a0, enum heif_channel a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBHEIF, const uint8_t*, heif_image_get_plane_readonly, (const struct heif_image* a0, enum heif_channel a1, int* a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBHEIF, int, heif_image_get_width, (const struct heif_image* a0, enum heif_channel a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBHEIF, int, heif_image_handle_get_height, (const struct heif_image_handle* a0), (a0))
VELMORA_LAZY_FORWARD(LIBHEIF, int, heif_image_handle_get_width, (const struct heif_image_handle* a0), (a0))
VELMORA_LAZY_FORWARD(LIBHEIF, int, heif_image_handle_has_alpha_channel, (const struct heif_image_handle* a0), (a0))
VELMORA_LAZY_FORWARD(LIBHEIF, void, heif_image_handle_release, (const struct heif_image_handle* a0), (a0))
VELMORA_LAZY_FORWARD(LIBHEIF, void, heif_image_release, (const struct heif_image* a0), (a0))
