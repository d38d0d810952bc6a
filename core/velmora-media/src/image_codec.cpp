// Decoding by extension, Lanczos resampling and JPEG output on top of the system's codecs.
// The decoders check an image's declared size against the byte limit before they allocate
// its pixels; the libjpeg and libpng error paths jump back with setjmp, so the frames between
// setjmp and a codec call hold no object with a destructor.

#include <velmora/base/text/strings.h>
#include <velmora/media/image.h>

#include <velmora/base/codec_errors.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <numbers>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#if VELMORA_MEDIA_HEIF
#include <libheif/heif.h>
#endif

namespace velmora::media::image {

namespace {

using Decoded = std::expected<Pixels, DecodeError>;

std::unexpected<DecodeError> decode_error(std::string text)
{
    return std::unexpected(DecodeError { DecodeError::Kind::Decode, std::move(text) });
}

std::unexpected<DecodeError> too_large_error(std::string text)
{
    return std::unexpected(DecodeError { DecodeError::Kind::TooLarge, std::move(text) });
}

std::unexpected<DecodeError> open_error(std::string text)
{
    return std::unexpected(DecodeError { DecodeError::Kind::Open, std::move(text) });
}

std::optional<std::string> over_limit(std::uint64_t width, std::uint64_t height, std::uint64_t pixel_bytes, std::uint64_t limit)
{
    if (width == 0 || height == 0)
        return std::string("image has no pixels");
    if (width * height > limit / pixel_bytes)
        return fmt::format("image of {} x {} pixels needs more than the {} bytes allowed to decode", width, height, limit);
    return std::nullopt;
}

// Memory of ancillary PNG chunks (text, colour profiles) the decoder may allocate.
constexpr png_alloc_size_t PNG_CHUNK_LIMIT = 8 * 1024 * 1024;

// The largest of 8, 4 and 2 that leaves each side of the source, rounded up as the decoders
// round it, at least the target's; 1 when none does or there is no target.
unsigned shrink_for(std::uint64_t width, std::uint64_t height, Size at_least)
{
    if (at_least.width == 0 || at_least.height == 0)
        return 1;
    for (unsigned const factor : { 8u, 4u, 2u })
        if ((width + factor - 1) / factor >= at_least.width && (height + factor - 1) / factor >= at_least.height)
            return factor;
    return 1;
}

// ---- JPEG

using JpegRun = base::codec::JpegErrors;

bool jpeg_decode(JpegRun& run, std::FILE* file, std::uint64_t limit, Size at_least, Pixels& out, bool& too_large)
{
    jpeg_decompress_struct info;
    jpeg_progress_mgr progress;
    info.err = base::codec::jpeg_errors(run);
    if (setjmp(run.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = static_cast<long>(limit);
    base::codec::limit_jpeg_scans(info, progress);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        std::snprintf(run.message, sizeof run.message, "CMYK JPEG images are not supported");
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    {
        std::uint64_t const channels = info.num_components == 1 ? 1 : 3;
        // A progressive image keeps every coefficient: two bytes a sample more.
        auto refused = over_limit(info.image_width, info.image_height, channels * (info.progressive_mode ? 3 : 1), limit);
        if (refused) {
            std::snprintf(run.message, sizeof run.message, "%s", refused->c_str());
            too_large = info.image_width != 0 && info.image_height != 0;
            jpeg_destroy_decompress(&info);
            return false;
        }
    }
    // The inverse DCT at 1/2, 1/4 or 1/8 of the size: it reads the same coefficients and
    // writes a fraction of the pixels.
    info.scale_num = 1;
    info.scale_denom = shrink_for(info.image_width, info.image_height, at_least);
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.channels = static_cast<std::uint8_t>(info.output_components);
    out.sample_bytes = 1;
    out.data.resize(std::size_t(out.width) * out.height * out.channels);
    std::size_t const stride = std::size_t(out.width) * out.channels;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data.data() + std::size_t(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

Decoded decode_jpeg(std::FILE* file, std::uint64_t limit, Size at_least)
{
    JpegRun run;
    Pixels out;
    bool too_large = false;
    if (!jpeg_decode(run, file, limit, at_least, out, too_large))
        return too_large ? too_large_error(run.message) : decode_error(run.message);
    return out;
}

// ---- PNG: palette and low-bit grey expanded; 16-bit samples and alpha kept.

using PngRun = base::codec::PngErrors;

bool png_decode(PngRun& run, std::FILE* file, std::uint64_t limit, Pixels& out, bool& too_large)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run, base::codec::png_fail, base::codec::png_quiet);
    if (!png) {
        std::snprintf(run.message, sizeof run.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(run.message, sizeof run.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // Sides are held by the byte limit below rather than by a fixed count.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(png, PNG_CHUNK_LIMIT);
    png_read_info(png, info);
    {
        // Checked from the header, before png_read_update_info: that call allocates the row
        // buffers by the declared width, gigabytes for a file of a few bytes. The layout is the
        // one the expansion below gives: palette to RGB, transparency to an alpha channel.
        int const colour = png_get_color_type(png, info);
        bool const alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        std::uint64_t const channels = ((colour & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1) + (alpha ? 1 : 0);
        std::uint64_t const sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
        auto refused = over_limit(png_get_image_width(png, info), png_get_image_height(png, info), channels * sample_bytes, limit);
        if (refused) {
            std::snprintf(run.message, sizeof run.message, "%s", refused->c_str());
            too_large = png_get_image_width(png, info) != 0 && png_get_image_height(png, info) != 0;
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
    }
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_swap(png); // native byte order on this little-endian target
    int const passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::uint32_t const width = png_get_image_width(png, info);
    std::uint32_t const height = png_get_image_height(png, info);
    std::uint8_t const channels = png_get_channels(png, info);
    std::uint8_t const sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
    {
        auto refused = over_limit(width, height, std::uint64_t(channels) * sample_bytes, limit);
        if (refused) {
            std::snprintf(run.message, sizeof run.message, "%s", refused->c_str());
            too_large = width != 0 && height != 0;
            png_destroy_read_struct(&png, &info, nullptr);
            return false;
        }
    }
    out.width = width;
    out.height = height;
    out.channels = channels;
    out.sample_bytes = sample_bytes;
    std::size_t const stride = std::size_t(width) * channels * sample_bytes;
    if (png_get_rowbytes(png, info) != stride) {
        std::snprintf(run.message, sizeof run.message, "unexpected PNG row layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    out.data.resize(stride * height);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y)
            png_read_row(png, out.data.data() + std::size_t(y) * stride, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Decoded decode_png(std::FILE* file, std::uint64_t limit)
{
    PngRun run;
    Pixels out;
    bool too_large = false;
    if (!png_decode(run, file, limit, out, too_large))
        return too_large ? too_large_error(run.message) : decode_error(run.message);
    return out;
}

// ---- WebP

Decoded decode_webp(std::FILE* file, std::uint64_t limit, Size at_least)
{
    if (std::fseek(file, 0, SEEK_END) != 0)
        return decode_error("cannot read the file");
    long const length = std::ftell(file);
    std::rewind(file);
    if (length < 0 || std::uint64_t(length) > limit)
        return length < 0 ? decode_error("cannot read the file") : too_large_error("WebP file is larger than the decoding limit");
    // The size comes from the first chunks: it is checked before the pixels are allocated,
    // and before the rest of the file is read when the start holds it.
    constexpr std::size_t HEADER_BYTES = 4096;
    std::vector<std::uint8_t> bytes(std::min(static_cast<std::size_t>(length), HEADER_BYTES));
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return decode_error("cannot read the file");
    WebPBitstreamFeatures features;
    auto const read_rest = [&] {
        std::size_t const start = bytes.size();
        bytes.resize(static_cast<std::size_t>(length));
        return std::fread(bytes.data() + start, 1, bytes.size() - start, file) == bytes.size() - start;
    };
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA && bytes.size() < static_cast<std::size_t>(length)) {
        if (!read_rest())
            return decode_error("cannot read the file");
        status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    }
    if (status != VP8_STATUS_OK)
        return decode_error("not a WebP image");
    std::uint8_t const channels = features.has_alpha ? 4 : 3;
    if (auto refused = over_limit(std::uint32_t(features.width), std::uint32_t(features.height), channels, limit))
        return features.width > 0 && features.height > 0 ? too_large_error(*refused) : decode_error(*refused);
    if (bytes.size() < static_cast<std::size_t>(length) && !read_rest())
        return decode_error("cannot read the file");
    Pixels out;
    out.width = static_cast<std::uint32_t>(features.width);
    out.height = static_cast<std::uint32_t>(features.height);
    out.channels = channels;
    if (unsigned const shrink = shrink_for(out.width, out.height, at_least); shrink > 1) {
        // The decoder's own scaler averages the source pixels under each output pixel as it
        // writes the rows, so the whole-size picture never exists.
        out.width = (out.width + shrink - 1) / shrink;
        out.height = (out.height + shrink - 1) / shrink;
        out.data.resize(std::size_t(out.width) * out.height * channels);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            return decode_error("WebP decoder version mismatch");
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(out.width);
        config.options.scaled_height = static_cast<int>(out.height);
        config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = out.data.data();
        config.output.u.RGBA.stride = static_cast<int>(out.width * channels);
        config.output.u.RGBA.size = out.data.size();
        status = WebPDecode(bytes.data(), bytes.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK)
            return decode_error("WebP data is corrupt");
        return out;
    }
    out.data.resize(std::size_t(out.width) * out.height * channels);
    int const stride = static_cast<int>(out.width * channels);
    auto* decoded = features.has_alpha
        ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride)
        : WebPDecodeRGBInto(bytes.data(), bytes.size(), out.data.data(), out.data.size(), stride);
    if (!decoded)
        return decode_error("WebP data is corrupt");
    return out;
}

// ---- TIFF: through libtiff's RGBA reader; the alpha channel is kept only when the file has one.

Decoded decode_tiff(std::filesystem::path const& path, std::uint64_t limit)
{
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    // libtiff's own buffers (strip and tile tables, a strip's bytes) are held to the limit too.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return decode_error("not a readable TIFF image");
    std::uint32_t width = 0, height = 0;
    std::uint16_t extra = 0;
    std::uint16_t* extra_types = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    bool const alpha = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extra_types) == 1 && extra > 0;
    if (auto refused = over_limit(width, height, 4, limit)) {
        TIFFClose(tiff);
        return width != 0 && height != 0 ? too_large_error(*refused) : decode_error(*refused);
    }
    // The RGBA words are read into the pixels' own buffer and packed in place, front to back
    // (a pixel's bytes never land past its word), so the image is held once.
    Pixels out;
    out.width = width;
    out.height = height;
    out.channels = alpha ? 4 : 3;
    std::size_t const count = std::size_t(width) * height;
    out.data.resize(count * 4);
    int const ok = TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(out.data.data()), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tiff);
    if (!ok)
        return decode_error("TIFF data is corrupt or of an unsupported kind");
    std::uint8_t* bytes = out.data.data();
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t p;
        std::memcpy(&p, bytes + i * 4, sizeof p);
        bytes[at++] = static_cast<std::uint8_t>(TIFFGetR(p));
        bytes[at++] = static_cast<std::uint8_t>(TIFFGetG(p));
        bytes[at++] = static_cast<std::uint8_t>(TIFFGetB(p));
        if (alpha)
            bytes[at++] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    out.data.resize(at);
    return out;
}

#if VELMORA_MEDIA_HEIF
Decoded decode_heif(std::filesystem::path const& path, std::uint64_t limit)
{
    heif_context* context = heif_context_alloc();
    // The library's own bound on an image's pixel count (the square of the side given),
    // checked while it reads the file: the fewest bytes a pixel can take here is three.
    heif_context_set_maximum_image_size_limit(context, static_cast<int>(std::min<double>(std::sqrt(double(limit) / 3), 0x7FFFFFFF)));
    auto const fail = [&](std::string text) {
        heif_context_free(context);
        return decode_error(std::move(text));
    };
    heif_error error = heif_context_read_from_file(context, path.c_str(), nullptr);
    if (error.code != heif_error_Ok)
        return fail(error.message);
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(context, &handle);
    if (error.code != heif_error_Ok)
        return fail(error.message);
    bool const alpha = heif_image_handle_has_alpha_channel(handle);
    std::uint8_t const channels = alpha ? 4 : 3;
    auto refused = over_limit(std::uint32_t(heif_image_handle_get_width(handle)),
        std::uint32_t(heif_image_handle_get_height(handle)), channels, limit);
    if (refused) {
        bool const sized = heif_image_handle_get_width(handle) > 0 && heif_image_handle_get_height(handle) > 0;
        heif_image_handle_release(handle);
        if (!sized)
            return fail(*refused);
        heif_context_free(context);
        return too_large_error(*refused);
    }
    heif_image* image = nullptr;
    error = heif_decode_image(handle, &image, heif_colorspace_RGB, alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
        nullptr);
    heif_image_handle_release(handle);
    if (error.code != heif_error_Ok)
        return fail(error.message);
    Pixels out;
    out.width = static_cast<std::uint32_t>(heif_image_get_width(image, heif_channel_interleaved));
    out.height = static_cast<std::uint32_t>(heif_image_get_height(image, heif_channel_interleaved));
    out.channels = channels;
    int stride = 0;
    std::uint8_t const* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    std::size_t const row = std::size_t(out.width) * channels;
    if (plane) {
        out.data.resize(row * out.height);
        for (std::uint32_t y = 0; y < out.height; ++y)
            std::memcpy(out.data.data() + y * row, plane + std::size_t(y) * static_cast<std::size_t>(stride), row);
    }
    heif_image_release(image);
    if (!plane)
        return fail("HEIF image has no pixel plane");
    heif_context_free(context);
    return out;
}
#endif

std::string lower_extension(std::filesystem::path const& path)
{
    auto extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    extension = base::to_ascii_lower(extension);
    return extension;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// ---- Lanczos-3

double lanczos3(double x)
{
    x = std::abs(x);
    if (x < 1e-12)
        return 1.0;
    if (x >= 3.0)
        return 0.0;
    double const px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The filter along one axis: for an output position, the first contributing input and the
// normalised weights of the inputs from there. Widened when shrinking, so no input is skipped.
class Filter {
public:
    Filter(std::uint32_t in, std::uint32_t out)
        : m_in(in)
        , m_ratio(double(in) / out)
        , m_scale(std::max(m_ratio, 1.0))
        , m_support(3.0 * m_scale)
        , m_span(std::min<std::size_t>(static_cast<std::size_t>(std::ceil(m_support * 2)) + 1, std::size_t(in) + 1))
    {
    }

    // The most weights one position can have.
    std::size_t span() const { return m_span; }

    struct Taps {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };

    // Writes the weights of position `o` to `weights` (room for span() of them).
    Taps weights(std::uint32_t o, float* weights) const
    {
        double const centre = (o + 0.5) * m_ratio;
        auto const left = static_cast<std::int64_t>(std::floor(centre - m_support));
        auto const right = static_cast<std::int64_t>(std::ceil(centre + m_support));
        std::int64_t const begin = std::max<std::int64_t>(left, 0);
        std::int64_t const end = std::min<std::int64_t>(right, m_in);
        double sum = 0;
        std::size_t n = 0;
        for (std::int64_t i = begin; i < end && n < m_span; ++i, ++n) {
            double const w = lanczos3((i + 0.5 - centre) / m_scale);
            weights[n] = static_cast<float>(w);
            sum += w;
        }
        if (sum != 0)
            for (std::size_t k = 0; k < n; ++k)
                weights[k] = static_cast<float>(weights[k] / sum);
        return { static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(n) };
    }

private:
    std::uint32_t m_in;
    double m_ratio;
    double m_scale;
    double m_support;
    std::size_t m_span;
};

// Weights of every output column, made once when they fit in this many bytes. They number
// about six times the input's width when shrinking, so for an extreme strip they are made
// again for each row instead.
constexpr std::uint64_t WEIGHT_TABLE_BYTES = 16 * 1024 * 1024;

// What a resample holds besides its source and output: the ring of horizontally filtered
// rows (as many as the vertical filter spans, at most the source's height), one source row in
// floats, the column weights and the row weights.
struct ResampleScratch {
    std::size_t ring_rows = 0;
    bool table = false;
    double bytes = 0; // in double: a caller's target may be any size
};

ResampleScratch resample_scratch(Pixels const& src, Size target)
{
    Filter const horizontal(src.width, target.width);
    Filter const vertical(src.height, target.height);
    ResampleScratch s;
    s.ring_rows = std::min<std::size_t>(vertical.span(), src.height);
    double const row_floats = double(target.width) * src.channels;
    double const source_row = (double(src.width) * src.channels + 1) * sizeof(float);
    double const table = double(target.width) * double(horizontal.span() * sizeof(float) + sizeof(Filter::Taps));
    s.table = table <= WEIGHT_TABLE_BYTES;
    s.bytes = double(s.ring_rows) * row_floats * sizeof(float) + source_row
        + (s.table ? table : double(2 * horizontal.span() * sizeof(float))) + double(vertical.span() * (sizeof(float) + sizeof(float*)));
    return s;
}

// Four floats handled as one: a pixel of three or four channels, or four samples of a row. Each
// lane adds its products in the same order as a sum of its own would, so the result is the
// same bit for bit; the compiler makes of it whatever the processor has.
using Lanes = float __attribute__((vector_size(16)));

Lanes load_lanes(float const* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A filtered sum to a sample: rounded half away from zero, within the sample's range. Truncate
// and compare the rest, which is exact for a value the sample can hold, where `std::round` is
// a library call for every sample.
template<class Sample>
Sample to_sample(float sum, float top)
{
    float const v = std::clamp(sum, 0.0f, top);
    auto const whole = static_cast<std::uint32_t>(v);
    return static_cast<Sample>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Rows are filtered horizontally as the vertical filter first needs them, into a ring that
// holds only the rows one output row reads: the vertical filter's start never moves back. A
// source row is made floats once before it is filtered: each sample feeds several outputs, and
// converting it at every tap took most of a thumbnail's resample.
template<class Sample>
void resample(Pixels const& src, Pixels& dst, ResampleScratch const& scratch)
{
    std::size_t const c = src.channels;
    auto const* in = reinterpret_cast<Sample const*>(src.data.data());
    auto* out = reinterpret_cast<Sample*>(dst.data.data());
    float const top = static_cast<float>(std::numeric_limits<Sample>::max());
    Filter const horizontal(src.width, dst.width);
    Filter const vertical(src.height, dst.height);
    std::size_t const hspan = horizontal.span();

    std::vector<Filter::Taps> columns;
    std::vector<float> column_weights;
    if (scratch.table) {
        columns.resize(dst.width);
        column_weights.resize(std::size_t(dst.width) * hspan);
        for (std::uint32_t x = 0; x < dst.width; ++x)
            columns[x] = horizontal.weights(x, column_weights.data() + std::size_t(x) * hspan);
    } else {
        column_weights.resize(2 * hspan); // a pair of outputs at a time
    }

    std::size_t const row_floats = std::size_t(dst.width) * c;
    std::size_t const ring_rows = scratch.ring_rows;
    std::vector<float> ring(ring_rows * row_floats);
    // One float past the row: a three-channel pixel is read as four lanes, the fourth unused.
    std::vector<float> source_row(std::size_t(src.width) * c + 1);
    // The channel count is a constant of each form, so that a pixel's sums stay in registers:
    // with it read at run time they went through memory at every tap.
    auto const filter_row_of = [&]<std::size_t C>(std::uint32_t y) {
        Sample const* row = in + std::size_t(y) * src.width * C;
        for (std::size_t i = 0; i < std::size_t(src.width) * C; ++i)
            source_row[i] = static_cast<float>(row[i]);
        float* mid = ring.data() + (y % ring_rows) * row_floats;
        auto const taps_of = [&](std::uint32_t x, float*& w) {
            if (scratch.table) {
                w = column_weights.data() + std::size_t(x) * hspan;
                return columns[x];
            }
            w = column_weights.data() + (x % 2) * hspan;
            return horizontal.weights(x, w);
        };
        auto const one = [&](Filter::Taps taps, float const* w, float* to) {
            float const* p = source_row.data() + std::size_t(taps.first) * C;
            if constexpr (C >= 3) {
                Lanes sum = {};
                for (std::uint32_t k = 0; k < taps.count; ++k, p += C)
                    sum += w[k] * load_lanes(p);
                for (std::size_t i = 0; i < C; ++i)
                    to[i] = sum[i];
            } else {
                float a0 = 0, a1 = 0;
                for (std::uint32_t k = 0; k < taps.count; ++k, p += C) {
                    a0 += w[k] * p[0];
                    if constexpr (C > 1)
                        a1 += w[k] * p[1];
                }
                to[0] = a0;
                if constexpr (C > 1)
                    to[1] = a1;
            }
        };
        // Two neighbouring outputs at a time where they have as many taps: each sum waits on its
        // previous add, so two sums side by side keep the processor busy in the same time.
        std::uint32_t x = 0;
        for (; x + 1 < dst.width; x += 2) {
            float *wa, *wb;
            auto const ta = taps_of(x, wa);
            auto const tb = taps_of(x + 1, wb);
            float* to = mid + std::size_t(x) * C;
            if constexpr (C >= 3) {
                if (ta.count == tb.count) {
                    float const* pa = source_row.data() + std::size_t(ta.first) * C;
                    float const* pb = source_row.data() + std::size_t(tb.first) * C;
                    Lanes sa = {}, sb = {};
                    for (std::uint32_t k = 0; k < ta.count; ++k, pa += C, pb += C) {
                        sa += wa[k] * load_lanes(pa);
                        sb += wb[k] * load_lanes(pb);
                    }
                    for (std::size_t i = 0; i < C; ++i) {
                        to[i] = sa[i];
                        to[C + i] = sb[i];
                    }
                    continue;
                }
            }
            one(ta, wa, to);
            one(tb, wb, to + C);
        }
        if (x < dst.width) {
            float* w;
            auto const t = taps_of(x, w);
            one(t, w, mid + std::size_t(x) * C);
        }
    };
    auto const filter_row = [&](std::uint32_t y) {
        switch (c) {
        case 1: return filter_row_of.template operator()<1>(y);
        case 2: return filter_row_of.template operator()<2>(y);
        case 3: return filter_row_of.template operator()<3>(y);
        default: return filter_row_of.template operator()<4>(y);
        }
    };

    std::vector<float> row_weights(vertical.span());
    std::vector<float const*> rows(vertical.span());
    constexpr std::size_t L = sizeof(Lanes) / sizeof(float);
    std::uint32_t filtered = 0; // rows of the source filtered so far
    for (std::uint32_t y = 0; y < dst.height; ++y) {
        auto const taps = vertical.weights(y, row_weights.data());
        for (; filtered < taps.first + taps.count; ++filtered)
            filter_row(filtered);
        for (std::uint32_t k = 0; k < taps.count; ++k)
            rows[k] = ring.data() + ((taps.first + k) % ring_rows) * row_floats;
        Sample* row = out + std::size_t(y) * row_floats;
        // Four blocks of lanes at a time, their sums held in registers across the taps.
        std::size_t i = 0;
        for (; i + 4 * L <= row_floats; i += 4 * L) {
            Lanes s0 = {}, s1 = {}, s2 = {}, s3 = {};
            for (std::uint32_t k = 0; k < taps.count; ++k) {
                float const* r = rows[k] + i;
                float const w = row_weights[k];
                s0 += w * load_lanes(r);
                s1 += w * load_lanes(r + L);
                s2 += w * load_lanes(r + 2 * L);
                s3 += w * load_lanes(r + 3 * L);
            }
            for (std::size_t j = 0; j < L; ++j) {
                row[i + j] = to_sample<Sample>(s0[j], top);
                row[i + L + j] = to_sample<Sample>(s1[j], top);
                row[i + 2 * L + j] = to_sample<Sample>(s2[j], top);
                row[i + 3 * L + j] = to_sample<Sample>(s3[j], top);
            }
        }
        for (; i < row_floats; ++i) {
            float sum = 0;
            for (std::uint32_t k = 0; k < taps.count; ++k)
                sum += row_weights[k] * rows[k][i];
            row[i] = to_sample<Sample>(sum, top);
        }
    }
}

// ---- JPEG output

using JpegWrite = base::codec::JpegErrors;

bool jpeg_encode(JpegWrite& run, Pixels const& pixels, int quality, std::FILE* out)
{
    jpeg_compress_struct info;
    info.err = base::codec::jpeg_errors(run);
    if (setjmp(run.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = pixels.width;
    info.image_height = pixels.height;
    info.input_components = pixels.channels;
    info.in_color_space = pixels.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    for (int i = 0; i < info.num_components; ++i) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    info.write_JFIF_header = TRUE;
    jpeg_start_compress(&info, TRUE);
    std::size_t const stride = std::size_t(pixels.width) * pixels.channels;
    while (info.next_scanline < info.image_height) {
        // libjpeg takes rows as writable pointers but only reads them.
        JSAMPROW row = const_cast<JSAMPLE*>(pixels.data.data() + std::size_t(info.next_scanline) * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}

std::expected<Pixels, DecodeError> decode_file(std::filesystem::path const& file, std::uint64_t byte_limit)
{
    return decode_file(file, byte_limit, Size {});
}

std::expected<Pixels, DecodeError> decode_file(std::filesystem::path const& file, std::uint64_t byte_limit, Size at_least)
{
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle)
        return open_error(std::strerror(errno));
    auto const extension = lower_extension(file);
    if (extension == "jpg" || extension == "jpeg")
        return decode_jpeg(handle.get(), byte_limit, at_least);
    if (extension == "png")
        return decode_png(handle.get(), byte_limit);
    if (extension == "webp")
        return decode_webp(handle.get(), byte_limit, at_least);
    if (extension == "tif" || extension == "tiff")
        return decode_tiff(file, byte_limit);
#if VELMORA_MEDIA_HEIF
    if (extension == "heic" || extension == "heif" || extension == "avif")
        return decode_heif(file, byte_limit);
#endif
    return decode_error(fmt::format("no decoder for the file extension \"{}\"", extension));
}

std::expected<Pixels, DecodeError> decode_png_bytes(std::string_view bytes, std::uint64_t byte_limit)
{
    if (bytes.empty())
        return decode_error("no picture bytes");
    // Read through a stream over the bytes, so that the one PNG reader serves files and memory.
    std::unique_ptr<std::FILE, FileCloser> handle(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
    if (!handle)
        return open_error(std::strerror(errno));
    return decode_png(handle.get(), byte_limit);
}

std::optional<Size> fitted_size(Size source, std::optional<std::uint32_t> max_width, std::optional<std::uint32_t> max_height)
{
    std::uint32_t const w = max_width.value_or(0), h = max_height.value_or(0); // 0: no limit
    double const W = source.width, H = source.height;
    auto const truncate = [](double v) { return std::clamp(std::trunc(v), 0.0, 4294967295.0); };
    double tw = W, th = H;
    if (w != 0 && h != 0) {
        double const s = std::min(w / W, h / H);
        if (s < 1) {
            tw = truncate(W * s);
            th = truncate(H * s);
        }
    } else if (w != 0) {
        if (w < source.width) {
            tw = w;
            th = truncate(H * w / W);
        }
    } else if (h != 0) {
        if (h < source.height) {
            tw = truncate(W * h / H);
            th = h;
        }
    }
    if (tw == W && th == H)
        return std::nullopt;
    // A side truncated to nothing would make the fit collapse to 1 x 1 (a 4000 x 1 strip
    // limited to 10 wide): the box keeps at least one pixel each way.
    tw = std::max(tw, 1.0);
    th = std::max(th, 1.0);
    double const r = std::min(tw / W, th / H);
    auto const side = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, 4294967295.0)); };
    return Size { side(W * r), side(H * r) };
}

std::expected<Pixels, std::string> resample_lanczos3(Pixels const& source, Size target, std::uint64_t byte_limit)
{
    if (source.width == 0 || source.height == 0 || target.width == 0 || target.height == 0)
        return std::unexpected(fmt::format("cannot resample {} x {} pixels to {} x {}", source.width, source.height,
            target.width, target.height));
    // A pixel's sums are kept for at most four channels, and the rows are read by the size the
    // header gives: anything else would be read or written past its end.
    if (source.channels < 1 || source.channels > 4 || (source.sample_bytes != 1 && source.sample_bytes != 2))
        return std::unexpected(fmt::format("cannot resample pixels of {} channels of {} bits", source.channels,
            source.sample_bytes * 8));
    std::uint64_t const pixel_bytes = std::uint64_t(source.channels) * source.sample_bytes;
    if (source.data.size() != std::uint64_t(source.width) * source.height * pixel_bytes)
        return std::unexpected(std::string("pixel data does not match the image size"));
    auto const scratch = resample_scratch(source, target);
    double const output = double(target.width) * target.height * double(pixel_bytes);
    if (output + scratch.bytes > double(byte_limit))
        return std::unexpected(fmt::format("resampling to {} x {} pixels needs more than the {} bytes allowed", target.width,
            target.height, byte_limit));
    Pixels out;
    out.width = target.width;
    out.height = target.height;
    out.channels = source.channels;
    out.sample_bytes = source.sample_bytes;
    out.data.resize(std::size_t(target.width) * target.height * pixel_bytes);
    if (source.sample_bytes == 2)
        resample<std::uint16_t>(source, out, scratch);
    else
        resample<std::uint8_t>(source, out, scratch);
    return out;
}

std::expected<void, std::string> encode_jpeg(Pixels const& pixels, int quality, std::FILE* out)
{
    if (pixels.sample_bytes != 1 || (pixels.channels != 1 && pixels.channels != 3))
        return std::unexpected(fmt::format("unsupported pixel layout: {} channels of {} bits; only 8-bit grey or RGB can be encoded",
            pixels.channels, pixels.sample_bytes * 8));
    if (pixels.width < 1 || pixels.width > 65535 || pixels.height < 1 || pixels.height > 65535)
        return std::unexpected(fmt::format("image size {} x {} is outside 1..65535", pixels.width, pixels.height));
    if (pixels.data.size() != std::size_t(pixels.width) * pixels.height * pixels.channels)
        return std::unexpected(std::string("pixel data does not match the image size"));
    JpegWrite run;
    if (!jpeg_encode(run, pixels, std::clamp(quality, 1, 100), out))
        return std::unexpected(std::string(run.message));
    return {};
}

}
