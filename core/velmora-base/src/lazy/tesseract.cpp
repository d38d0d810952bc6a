// The OCR engine (Tesseract, the Leptonica picture library it reads from, and the OpenMP
// runtime it threads with), opened on the first picture whose words are read: together they
// bring libcurl, libarchive and libtiff along, which a start that shows no question needs none
// of.

#include <leptonica/allheaders.h>
#include <tesseract/capi.h>

#include "forward.h"

namespace {
// The three libraries have separate entries in the table of handles, and each is opened by the
// first call to one of its own functions: pixReadMem asks for Leptonica without asking for the
// engine. The handles are not closed again, so a library once loaded stays until the process ends.
constexpr velmora::base::lazy::Library LIBTESSERACT { "libtesseract.so.5" };
// dlopen does not load a library twice under one soname. If the engine has already brought this
// one in as a dependency, the handle refers to that same copy, and a PIX made through a forwarder
// below belongs to the code the engine itself calls.
constexpr velmora::base::lazy::Library LIBLEPT { "liblept.so.5" };
// Settings made through this handle count only if they reach the runtime the engine uses. An
// engine linked against this soname shares the one loaded copy, whichever of the two was opened
// first, and because the handle is kept, the runtime is not unloaded between the setting and the
// recognition.
constexpr velmora::base::lazy::Library LIBGOMP { "libgomp.so.1" };
}

// Results pass through unchanged, so callers meet two conventions: TessBaseAPIInit2 and
// TessBaseAPIRecognize return 0 for success, while the BOOL functions return nonzero. Ownership is
// the library's too: text from TessResultIteratorGetUTF8Text goes to TessDeleteText and a result
// iterator to TessResultIteratorDelete, but the const page iterator is only a view of its result
// iterator and is not deleted. pixDestroy and boxDestroy take the address of the caller's pointer,
// which they set to null.
VELMORA_LAZY_FORWARD(LIBTESSERACT, TessBaseAPI*, TessBaseAPICreate, (), ())
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessBaseAPIDelete, (TessBaseAPI * a0), (a0))
VELMORA_LAZY_FORWARD(LIBTESSERACT, int, TessBaseAPIInit2, (TessBaseAPI * a0, const char* a1, const char* a2, TessOcrEngineMode a3),
    (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBTESSERACT, BOOL, TessBaseAPISetVariable, (TessBaseAPI * a0, const char* a1, const char* a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessBaseAPISetPageSegMode, (TessBaseAPI * a0, TessPageSegMode a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessBaseAPISetImage2, (TessBaseAPI * a0, struct Pix* a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessBaseAPISetSourceResolution, (TessBaseAPI * a0, int a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, int, TessBaseAPIRecognize, (TessBaseAPI * a0, ETEXT_DESC* a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, TessResultIterator*, TessBaseAPIGetIterator, (TessBaseAPI * a0), (a0))
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessBaseAPIClear, (TessBaseAPI * a0), (a0))
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessDeleteText, (const char* a0), (a0))
VELMORA_LAZY_FORWARD(LIBTESSERACT, void, TessResultIteratorDelete, (TessResultIterator * a0), (a0))
VELMORA_LAZY_FORWARD(LIBTESSERACT, BOOL, TessResultIteratorNext, (TessResultIterator * a0, TessPageIteratorLevel a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, char*, TessResultIteratorGetUTF8Text, (const TessResultIterator* a0, TessPageIteratorLevel a1),
    (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, float, TessResultIteratorConfidence, (const TessResultIterator* a0, TessPageIteratorLevel a1),
    (a0, a1))
VELMORA_LAZY_FORWARD(LIBTESSERACT, const TessPageIterator*, TessResultIteratorGetPageIteratorConst, (const TessResultIterator* a0),
    (a0))
VELMORA_LAZY_FORWARD(LIBTESSERACT, BOOL, TessPageIteratorBoundingBox,
    (const TessPageIterator* a0, TessPageIteratorLevel a1, int* a2, int* a3, int* a4, int* a5), (a0, a1, a2, a3, a4, a5))

VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixReadMem, (const l_uint8* a0, size_t a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBLEPT, void, pixDestroy, (PIX * *a0), (a0))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixCreate, (l_int32 a0, l_int32 a1, l_int32 a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBLEPT, l_uint32*, pixGetData, (PIX * a0), (a0))
VELMORA_LAZY_FORWARD(LIBLEPT, l_int32, pixGetWpl, (const PIX* a0), (a0))
VELMORA_LAZY_FORWARD(LIBLEPT, l_int32, pixGetWidth, (const PIX* a0), (a0))
VELMORA_LAZY_FORWARD(LIBLEPT, l_int32, pixGetHeight, (const PIX* a0), (a0))
VELMORA_LAZY_FORWARD(LIBLEPT, BOX*, boxCreate, (l_int32 a0, l_int32 a1, l_int32 a2, l_int32 a3), (a0, a1, a2, a3))
VELMORA_LAZY_FORWARD(LIBLEPT, void, boxDestroy, (BOX * *a0), (a0))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixClipRectangle, (PIX * a0, BOX* a1, BOX** a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixConvertTo8, (PIX * a0, l_int32 a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBLEPT, l_ok, pixGetAverageMasked,
    (PIX * a0, PIX* a1, l_int32 a2, l_int32 a3, l_int32 a4, l_int32 a5, l_float32* a6), (a0, a1, a2, a3, a4, a5, a6))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixInvert, (PIX * a0, PIX* a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixScaleGrayLI, (PIX * a0, l_float32 a1, l_float32 a2), (a0, a1, a2))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixCopy, (PIX * a0, const PIX* a1), (a0, a1))
VELMORA_LAZY_FORWARD(LIBLEPT, PIX*, pixAddBorder, (PIX * a0, l_int32 a1, l_uint32 a2), (a0, a1, a2))

// The engine's threads are OpenMP's: the reading service keeps it to one. The runtime's header
// declares these as throwing nothing, which a definition here need not repeat.
VELMORA_LAZY_FORWARD(LIBGOMP, void, omp_set_num_threads, (int a0), (a0))
VELMORA_LAZY_FORWARD(LIBGOMP, void, omp_set_max_active_levels, (int a0), (a0))
