// libtiff, opened on the first TIFF picture decoded.

#include <tiffio.h>

#include "forward.h"

#include <cstdarg>

namespace {
constexpr velmora::base::lazy::Library LIBTIFF { "libtiff.so.6" };
}

// TIFFVGetField fits the macro because its va_list is an ordinary named parameter. TIFFGetField
// below relies on that line and needs no look-up of its own.
VELMORA_LAZY_FORWARD(LIBTIFF, void, TIFFClose, (TIFF * a0), (a0))
VELMORA_LAZY_FORWARD(LIBTIFF, TIFF *, TIFFOpenExt, (const char * a0, const char * a1, TIFFOpenOptions * a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBTIFF, TIFFOpenOptions *, TIFFOpenOptionsAlloc, (void), ())
VELMORA_LAZY_FORWARD(LIBTIFF, void, TIFFOpenOptionsFree, (TIFFOpenOptions * a0), (a0))
VELMORA_LAZY_FORWARD(LIBTIFF, void, TIFFOpenOptionsSetMaxSingleMemAlloc, (TIFFOpenOptions * a0, tmsize_t a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBTIFF, int, TIFFReadRGBAImageOriented, (TIFF * a0, uint32_t a1, uint32_t a2, uint32_t * a3, int a4, int a5), (a0, a1, a2, a3, a4, a5))
VELMORA_LAZY_FORWARD(LIBTIFF, TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler a0), (a0))
VELMORA_LAZY_FORWARD(LIBTIFF, TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler a0), (a0))
VELMORA_LAZY_FORWARD(LIBTIFF, int, TIFFVGetField, (TIFF * a0, uint32_t a1, va_list a2), (a0, a1, a2))

// A field's values come as variable arguments; libtiff's own va_list form reads them.
extern "C" int TIFFGetField(TIFF* tiff, uint32_t tag, ...)
{
    std::va_list arguments;
    va_start(arguments, tag);
    // This goes through the forwarder above, which opens libtiff if nothing has yet. The library
    // takes the pointers to fill from the list, so afterwards the list may only be ended, not read
    // again. The result is 1 when the tag is present and 0 when it is not.
    int const result = TIFFVGetField(tiff, tag, arguments);
    va_end(arguments);
    return result;
}
