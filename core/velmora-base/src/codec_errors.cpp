/*
 * Turns libjpeg and libpng failures into a message in the caller's error record followed by a
 * longjmp, and drops warnings. The JPEG hooks jump through the record's own buffer, the PNG one
 * through the buffer libpng keeps, so the matching setjmp must come before any library call that
 * can fail.
 */
#include <velmora/base/codec_errors.h>

namespace velmora::base::codec {

namespace {

void jpeg_fail(j_common_ptr info)
{
    // `info->err` points at the `manager` member, so this cast needs it to stay first in
    // JpegErrors.
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings (a damaged but decodable stream) are not shown.
void jpeg_quiet(j_common_ptr, int) { }

void jpeg_progress(j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > JPEG_SCAN_LIMIT) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "image has more than %d scans", JPEG_SCAN_LIMIT);
        std::longjmp(errors->jump, 1);
    }
}

}

jpeg_error_mgr* jpeg_errors(JpegErrors& errors)
{
    auto* manager = jpeg_std_error(&errors.manager);
    manager->error_exit = jpeg_fail;
    manager->emit_message = jpeg_quiet;
    return manager;
}

void limit_jpeg_scans(jpeg_decompress_struct& info, jpeg_progress_mgr& progress)
{
    // `info` keeps only the pointer, so `progress` must outlive the decoding.
    progress.progress_monitor = jpeg_progress;
    info.progress = &progress;
}

void png_fail(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof errors->message, "%s", message ? message : "unknown PNG error");
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) { }

}
