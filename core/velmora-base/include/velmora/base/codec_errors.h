#pragma once

// The error paths of libjpeg and libpng. Both report a fatal error through a callback that must
// not return: these callbacks keep the library's text and jump back to the caller's setjmp, so
// the frames between that setjmp and a codec call must hold no object with a destructor.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

namespace velmora::base::codec {

// A progressive JPEG may repeat scans endlessly at a cost of a pass over the image each.
inline constexpr int JPEG_SCAN_LIMIT = 1000;

// libjpeg's error manager comes first: the library's pointer to it points at the whole.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// Fills the manager (errors keep their text and jump, warnings are not shown) and answers the
// pointer a codec struct's `err` takes.
jpeg_error_mgr* jpeg_errors(JpegErrors& errors);

// Makes a decompression whose `err` came from jpeg_errors fail, by the same path, once its
// input passes JPEG_SCAN_LIMIT scans. `progress` must outlive the decompression.
void limit_jpeg_scans(jpeg_decompress_struct& info, jpeg_progress_mgr& progress);

struct PngErrors {
    char message[256] = {};
};

// The error and warning functions of png_create_read_struct, with a PngErrors as its error
// pointer: an error keeps its text and jumps to png_jmpbuf; warnings are not shown.
void png_fail(png_structp png, png_const_charp message);
void png_quiet(png_structp png, png_const_charp message);

}
