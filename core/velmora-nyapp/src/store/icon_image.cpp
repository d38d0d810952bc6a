/*
 * Recognises PNG, JPEG and WebP data by its leading bytes and proves an image sound by decoding
 * all of it, returning only the dimensions and dropping the pixels. Each decoder reads the header
 * first, holds the size and estimated memory against DecodeLimits, and only then decodes. libpng
 * and libjpeg report errors by longjmp, so their loops live in functions that return a bool and
 * write text into the caller's buffers, while thin wrappers turn that into std::expected.
 */
#include "icon_image.h"

#include <velmora/base/codec_errors.h>

#include <fmt/format.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace velmora::nyapp::icon_image {

namespace {

// Memory of ancillary chunks (text, colour profiles) a PNG may make the decoder allocate.
constexpr png_alloc_size_t PNG_CHUNK_LIMIT = 8 * 1024 * 1024;

// Returns the refusal text, or nothing if the image fits. The sides are tested before the byte
// count, so an oversized side is what gets named when both are exceeded.
std::optional<std::string> over_limits(std::uint64_t width, std::uint64_t height, std::uint64_t decoded_bytes,
    DecodeLimits const& limits)
{
    if (width > limits.max_width || height > limits.max_height)
        return fmt::format("image is {} x {} pixels, more than the {} x {} allowed", width, height, limits.max_width,
            limits.max_height);
    if (decoded_bytes > limits.max_decoded_bytes)
        return fmt::format("image needs {} bytes to decode, more than the {} allowed", decoded_bytes,
            limits.max_decoded_bytes);
    return std::nullopt;
}

// --- PNG -------------------------------------------------------------------------------------

struct PngRun {
    // The decoder's error handlers receive a pointer to this member and leave their message in it,
    // so the run must outlive the decode.
    base::codec::PngErrors errors;
    std::string_view bytes;
    std::size_t offset = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length)
{
    auto* run = static_cast<PngRun*>(png_get_io_ptr(png));
    // The offset never passes the end, so the subtraction cannot wrap. With 100 bytes and offset
    // 90, a request for 12 exceeds the remaining 10; png_error then jumps away and the copy is not
    // reached.
    if (length > run->bytes.size() - run->offset)
        png_error(png, "file ends before the image does");
    std::memcpy(out, run->bytes.data() + run->offset, length);
    run->offset += length;
}

// Plain C control flow only between setjmp and the longjmp of an error: nothing here owns
// a C++ object with a destructor.
bool png_decode(PngRun& run, DecodeLimits const& limits, Dimensions& size, char* limit_message, std::size_t limit_size)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run.errors, base::codec::png_fail, base::codec::png_quiet);
    if (!png) {
        std::snprintf(run.errors.message, sizeof run.errors.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Set after setjmp and read by its error branch.
    png_bytep volatile row = nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(run.errors.message, sizeof run.errors.message, "out of memory");
        return false;
    }
    // Both create calls above report failure by returning null, so the jump target is needed only
    // from here on. A libpng error in any later call lands in this branch, which frees the row and
    // both structs.
    if (setjmp(png_jmpbuf(png))) {
        if (row)
            png_free(png, row);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &run, png_read_memory);
    // libpng now refuses oversized sides by itself while reading the header; the later over_limits
    // call adds the byte count.
    png_set_user_limits(png, limits.max_width, limits.max_height);
    png_set_chunk_malloc_max(png, PNG_CHUNK_LIMIT);
    png_read_info(png, info);
    png_uint_32 const width = png_get_image_width(png, info);
    png_uint_32 const height = png_get_image_height(png, info);
    // Decoded as 8- or 16-bit RGBA, the widest form an image can take.
    std::uint64_t const pixel_bytes = png_get_bit_depth(png, info) > 8 ? 8 : 4;
    {
        // Scoped so that the text is gone before the decoder may jump out of this frame.
        auto const refused = over_limits(width, height, std::uint64_t(width) * height * pixel_bytes, limits);
        if (refused)
            std::snprintf(limit_message, limit_size, "%s", refused->c_str());
    }
    // The first character serves as the flag: the buffer arrives zeroed and is written only on
    // refusal.
    if (limit_message[0] != '\0') {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    // Gives images without transparency an opaque alpha channel, so that each row really has the
    // RGBA form assumed for the limit.
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    int const passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Allocated after png_read_update_info, because the row size depends on the conversions
    // requested above. The pixels are not used, so one row is overwritten again and again, through
    // several passes when the image is interlaced.
    row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, row, nullptr);
    // Reads on to the closing chunk, so a file cut off after its pixel data fails too.
    png_read_end(png, nullptr);
    png_free(png, row);
    row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    size = { width, height };
    return true;
}

std::expected<Dimensions, std::string> decode_png(std::string_view bytes, DecodeLimits const& limits)
{
    PngRun run { .bytes = bytes };
    char limit_message[256] = {};
    Dimensions size;
    if (png_decode(run, limits, size, limit_message, sizeof limit_message))
        return size;
    // A refusal by limit leaves the libpng message unset, so this text is looked at first.
    if (limit_message[0] != '\0')
        return std::unexpected(std::string(limit_message));
    return std::unexpected(std::string(run.errors.message));
}

// --- JPEG ------------------------------------------------------------------------------------

using JpegRun = base::codec::JpegErrors;

bool jpeg_decode(JpegRun& run, std::string_view bytes, DecodeLimits const& limits, Dimensions& size,
    char* limit_message, std::size_t limit_size)
{
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress;
    // The error manager and the jump target must be in place before jpeg_create_decompress, which
    // can already raise an error.
    info.err = base::codec::jpeg_errors(run);
    if (setjmp(run.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The library's own allocations are bounded too (it has no backing store to spill to).
    info.mem->max_memory_to_use = static_cast<long>(limits.max_decoded_bytes);
    base::codec::limit_jpeg_scans(info, progress);
    jpeg_mem_src(&info, reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    {
        // A progressive image keeps every coefficient of the image: two bytes a sample.
        std::uint64_t const samples = std::uint64_t(info.image_width) * info.image_height * info.num_components;
        auto const refused = over_limits(info.image_width, info.image_height,
            samples * (info.progressive_mode ? 2 : 1), limits);
        if (refused)
            std::snprintf(limit_message, limit_size, "%s", refused->c_str());
    }
    if (limit_message[0] != '\0') {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    // The row comes from the library's image pool, which is released along with the decompressor,
    // so the error branch has nothing of its own to free.
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
        info.output_width * info.output_components, 1);
    // jpeg_read_scanlines advances output_scanline, which ends the loop; each call overwrites the
    // same row.
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, row, 1);
    jpeg_finish_decompress(&info);
    size = { info.output_width, info.output_height };
    jpeg_destroy_decompress(&info);
    return true;
}

std::expected<Dimensions, std::string> decode_jpeg(std::string_view bytes, DecodeLimits const& limits)
{
    JpegRun run;
    char limit_message[256] = {};
    Dimensions size;
    if (jpeg_decode(run, bytes, limits, size, limit_message, sizeof limit_message))
        return size;
    if (limit_message[0] != '\0')
        return std::unexpected(std::string(limit_message));
    return std::unexpected(std::string(run.message));
}

// --- WebP ------------------------------------------------------------------------------------

std::string_view webp_status_text(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
        return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
        return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
        return "suspended";
    case VP8_STATUS_USER_ABORT:
        return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "not enough data";
    default:
        return "unknown error";
    }
}

std::expected<Dimensions, std::string> decode_webp(std::string_view bytes, DecodeLimits const& limits)
{
    auto const* data = reinterpret_cast<std::uint8_t const*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return std::unexpected(std::string("decoder version mismatch"));
    // Parses only the header, so the limits are applied before memory for the pixels is allocated.
    if (auto status = WebPGetFeatures(data, bytes.size(), &config.input); status != VP8_STATUS_OK)
        return std::unexpected(std::string(webp_status_text(status)));
    auto const width = std::uint64_t(config.input.width);
    auto const height = std::uint64_t(config.input.height);
    // RGBA output takes four bytes a pixel: 512 x 512 gives 1,048,576.
    if (auto refused = over_limits(width, height, width * height * 4, limits))
        return std::unexpected(std::move(*refused));
    config.output.colorspace = MODE_RGBA;
    auto const status = WebPDecode(data, bytes.size(), &config);
    // Frees the library's pixel buffer before the status is tested, so both outcomes release it.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return std::unexpected(std::string(webp_status_text(status)));
    return Dimensions { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
}

}

// Looks at the signature only; a match does not mean the rest can be decoded.
std::optional<RasterFormat> sniff(std::string_view bytes)
{
    if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
        return RasterFormat::Png;
    if (bytes.starts_with("\xFF\xD8\xFF"))
        return RasterFormat::Jpeg;
    // Bytes 4 to 7 hold the RIFF size and are skipped. The length check comes first because substr
    // throws when its start lies past the end.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return RasterFormat::WebP;
    return std::nullopt;
}

std::expected<Dimensions, std::string> decode(RasterFormat format, std::string_view bytes, DecodeLimits const& limits)
{
    switch (format) {
    case RasterFormat::Png:
        return decode_png(bytes, limits);
    case RasterFormat::Jpeg:
        return decode_jpeg(bytes, limits);
    case RasterFormat::WebP:
        return decode_webp(bytes, limits);
    }
    // Reached only if the format holds a value outside the three cases.
    return std::unexpected(std::string("unknown format"));
}

}
