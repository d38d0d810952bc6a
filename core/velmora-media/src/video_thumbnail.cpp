// One frame of a video as a JPEG file: the file is decoded up to the requested time with an
// accurate seek, the frame is turned upright by its orientation tag, converted to RGB, scaled
// down to the limits and encoded with libjpeg; the file is written beside its place and renamed
// into it, so a reader never sees half a thumbnail. The whole of it, from the source's opening to
// the rename, runs on a thread of its own that the caller waits for 30 s at most: each step of
// the decoding has a deadline, but the stop of a pipeline whose read never returns has none.

#include <velmora/media/video_files.h>

#include "gst_support.h"

#include <velmora/media/pipeline_sources.h>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <jpeglib.h>

#include <algorithm>
#include <expected>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::media::video {

namespace {

using namespace detail;
namespace stdfs = std::filesystem;

// Each decoding wait gets this much on its own: reaching PAUSED, settling again after the seek,
// and pulling the frame. At time 0 there is no seek, so only two of the three waits happen.
constexpr std::chrono::seconds DECODE_DEADLINE { 10 };
// How long a caller waits for a whole extraction: its three decoding waits at most.
constexpr std::chrono::seconds EXTRACTION_BOUND { 3 * DECODE_DEADLINE };
// Frames beyond this many pixels are refused rather than held in memory.
constexpr std::uint64_t MAX_FRAME_PIXELS = 1ULL << 28;

platform::VideoThumbnailResult failure(std::string message)
{
    return { .success = false, .error = std::move(message) };
}

// Holds the decoded frame and the scaled one alike. The pixel vector has exactly width * height *
// 3 bytes, and the scaler and the encoder compute row offsets from that without checking.
struct Rgb {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // packed rows, 3 bytes a pixel
};

// Links the decoder's video pad to the conversion chain; other pads run into a sink of their
// own so their streams do not stall the file.
void on_pad_added(GstElement* decoder, GstPad* pad, gpointer data)
{
    auto* convert = static_cast<GstElement*>(data);
    // A pad may not have settled on its caps when it appears, so what it could carry is asked for
    // instead. Only the first structure's name decides whether it counts as video.
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    bool const video = caps && gst_caps_get_size(caps.get()) > 0
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "video/");
    GstPtr<GstPad> convert_sink(gst_element_get_static_pad(convert, "sink"));
    // The first video pad takes the chain. A second video stream finds the sink pad linked and
    // goes to a fakesink like audio does.
    if (video && !gst_pad_is_linked(convert_sink.get())) {
        gst_pad_link(pad, convert_sink.get());
        return;
    }
    auto* bin = GST_BIN(gst_element_get_parent(decoder));
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // With async off this sink takes no part in preroll, so the pipeline can reach PAUSED without
    // waiting for data on a side stream.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(bin, sink);
    // An element added to a running bin starts in the NULL state; it has to catch up with the
    // pipeline before it can accept data.
    gst_element_sync_state_with_parent(sink);
    GstPtr<GstPad> sink_pad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, sink_pad.get());
    gst_object_unref(bin);
}

// Prerolls the pipeline in PAUSED, seeks if asked, and copies the one frame waiting at the sink.
// The pipeline never goes to PLAYING. The result is tightly packed RGB, already upright, or an
// error text.
std::expected<Rgb, std::string> decode_frame(std::string const& uri, SourceRules rules, std::int64_t time_ms)
{
    // A new pipeline carries a floating reference; sinking it gives the smart pointer a real one
    // to release.
    GstPtr<GstElement> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("thumbnail"))));
    // What the file names for itself (a playlist's items) is read under the rules of the file.
    PipelineSources sources;
    // The watch and the rules are in place before the state change below makes the decoder open
    // anything.
    sources.watch(pipeline.get());
    sources.set_rules(std::move(rules));
    GstElement* decoder = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* flip = gst_element_factory_make("videoflip", nullptr);
    GstElement* convert_out = gst_element_factory_make("videoconvert", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!decoder || !convert || !flip || !convert_out || !sink) {
        // None of these is in the bin yet, so nobody owns them. Sinking the floating reference and
        // dropping it frees those that were made.
        for (auto* element : { decoder, convert, flip, convert_out, sink })
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        return std::unexpected("a video element is missing");
    }
    g_object_set(decoder, "uri", uri.c_str(), nullptr);
    // The automatic direction follows the stream's orientation tag, so a 1920x1080 frame tagged
    // for a quarter turn reaches the sink as 1080x1920 and the limits apply to the upright size.
    g_object_set(flip, "video-direction", GST_VIDEO_ORIENTATION_AUTO, nullptr);
    GstCapsPtr rgb(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", nullptr));
    // The caps force RGB, which the copy below relies on for its 3 bytes a pixel. One buffer
    // without dropping makes the decoder wait after a frame instead of decoding on.
    g_object_set(sink, "caps", rgb.get(), "sync", FALSE, "max-buffers", 1u, "drop", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), decoder, convert, flip, convert_out, sink, nullptr);
    if (!gst_element_link_many(convert, flip, convert_out, sink, nullptr))
        return std::unexpected("the frame chain could not be linked");
    // The decoder has no source pads until it knows the file's streams, so its link to the chain
    // is made from this signal during the change to PAUSED.
    g_signal_connect(decoder, "pad-added", G_CALLBACK(on_pad_added), convert);

    // Elements must be back in NULL before their last reference goes. Being declared after the
    // pipeline, this runs before the pipeline is released, on every return from here on.
    struct Stop {
        GstElement* pipeline;
        ~Stop() { gst_element_set_state(pipeline, GST_STATE_NULL); }
    } stop { pipeline.get() };
    if (auto error = change_state(pipeline.get(), GST_STATE_PAUSED, DECODE_DEADLINE))
        return std::unexpected(*error);
    // Time 0 takes the frame that preroll already produced, so a file that cannot seek still
    // yields its first picture.
    if (time_ms > 0) {
        // GStreamer counts in nanoseconds: 1500 ms becomes 1,500,000,000.
        auto const position = static_cast<gint64>(time_ms) * GST_MSECOND;
        if (!gst_element_seek_simple(pipeline.get(), GST_FORMAT_TIME,
                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position))
            return std::unexpected("the video cannot seek to the requested time");
        // The flush throws away the prerolled frame, so the pipeline must settle in PAUSED again
        // before the frame at the new position can be pulled.
        if (auto error = change_state(pipeline.get(), GST_STATE_PAUSED, DECODE_DEADLINE))
            return std::unexpected(*error);
    }
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(sink), static_cast<GstClockTime>(DECODE_DEADLINE.count()) * GST_SECOND);
    if (!sample)
        return std::unexpected(pending_error(pipeline.get()).value_or("no frame at the requested time"));
    // The mapped buffer belongs to the sample, so the sample is kept until the function returns,
    // after the unmap.
    struct SampleUnref {
        GstSample* sample;
        ~SampleUnref() { gst_sample_unref(sample); }
    } owned { sample };

    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return std::unexpected("the frame has no readable format");
    // Widened before multiplying, so large sides cannot wrap around and slip under the limit. A
    // 16384x16384 frame is exactly the limit and passes; its RGB copy takes 805,306,368 bytes.
    std::uint64_t const pixels = std::uint64_t(GST_VIDEO_INFO_WIDTH(&info)) * std::uint64_t(GST_VIDEO_INFO_HEIGHT(&info));
    if (pixels == 0 || pixels > MAX_FRAME_PIXELS)
        return std::unexpected("the frame size is out of range");
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ))
        return std::unexpected("the frame cannot be read");
    Rgb out { std::uint32_t(GST_VIDEO_INFO_WIDTH(&info)), std::uint32_t(GST_VIDEO_INFO_HEIGHT(&info)), {} };
    out.pixels.resize(std::size_t(out.width) * out.height * 3);
    auto const* data = static_cast<std::uint8_t const*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    int const stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Rows in the buffer may be padded: at width 101 a row holds 303 bytes while the stride may be
    // 304. Copying row by row drops the padding.
    for (std::uint32_t row = 0; row < out.height; ++row)
        std::copy_n(data + std::size_t(row) * stride, std::size_t(out.width) * 3, out.pixels.data() + std::size_t(row) * out.width * 3);
    gst_video_frame_unmap(&frame);
    return out;
}

// The size the frame is scaled to: the smaller ratio of the given limits, never above 1.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height, std::int32_t max_width,
    std::int32_t max_height)
{
    // A limit of zero or less means that side is not limited; with neither set the frame keeps its
    // size.
    bool const by_width = max_width > 0;
    bool const by_height = max_height > 0;
    if ((!by_width && !by_height) || width == 0 || height == 0)
        return { width, height };
    double scale = by_width ? double(max_width) / width : double(max_height) / height;
    // The tighter limit wins and the proportions stay: 1920x1080 within 320x320 gives min(0.167,
    // 0.296), so 320x180.
    if (by_width && by_height)
        scale = std::min(double(max_width) / width, double(max_height) / height);
    if (scale >= 1)
        return { width, height };
    // A very flat frame could shrink to nothing: 4000x2 at width 320 has a height of 0.16, which
    // is raised to 1.
    return { std::max(1u, dimension(width * scale)), std::max(1u, dimension(height * scale)) };
}

// Area averaging: every output pixel is the mean of the source pixels it covers, which keeps
// a strong reduction free of aliasing.
Rgb scale_down(Rgb const& source, std::uint32_t width, std::uint32_t height)
{
    if (width == source.width && height == source.height)
        return source;
    Rgb out { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3) };
    for (std::uint32_t y = 0; y < height; ++y) {
        // Neighbouring spans meet without gap or overlap: 5 source rows onto 2 give rows 0-1 and
        // 2-4. The 64-bit product keeps large sides from overflowing, and the lower bound of one
        // row on the end keeps the divisor below from being zero.
        std::uint32_t const y0 = std::uint32_t(std::uint64_t(y) * source.height / height);
        std::uint32_t const y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * source.height / height));
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t const x0 = std::uint32_t(std::uint64_t(x) * source.width / width);
            std::uint32_t const x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * source.width / width));
            std::uint64_t sum[3] {};
            for (std::uint32_t sy = y0; sy < y1; ++sy)
                for (std::uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += source.pixels[(std::size_t(sy) * source.width + sx) * 3 + c];
            std::uint64_t const count = std::uint64_t(y1 - y0) * (x1 - x0);
            // Adding half the count rounds to nearest instead of down: a sum of 10 over 4 pixels
            // gives 3, not 2.
            for (int c = 0; c < 3; ++c)
                out.pixels[(std::size_t(y) * width + x) * 3 + c] = std::uint8_t((sum[c] + count / 2) / count);
        }
    }
    return out;
}

// The manager must stay the first member, because the error handler gets only a pointer to it and
// casts that back to the whole struct.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// NB: libjpeg reports errors by calling this; the jump leaves C frames only.
[[noreturn]] void jpeg_fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(Rgb const& image, int quality)
{
    jpeg_compress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error(&errors.manager);
    // Set after jpeg_std_error, which fills in the defaults; the default handler would end the
    // process.
    errors.manager.error_exit = jpeg_fail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Any libjpeg error below lands here. The jump point is set before the compressor is created
    // because creation can fail too, and the zeroed struct can be destroyed even then.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; quality comes after
    // because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, std::max(quality, 1), TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (info.next_scanline < info.image_height) {
        auto* row = const_cast<JSAMPLE*>(image.pixels.data() + std::size_t(info.next_scanline) * image.width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Only after finishing are the buffer and its size final. libjpeg leaves this buffer to the
    // caller, so it is copied and then freed here.
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Returns nothing on success and the system's error text otherwise; the temporary file is removed
// on failure.
std::optional<std::string> write_atomically(stdfs::path const& target, std::vector<std::uint8_t> const& bytes)
{
    // The name is appended piece by piece: GCC 12 takes a literal joined onto a temporary string
    // for an overlapping copy.
    std::string const name = std::string(".").append(target.filename().string()).append(".XXXXXX");
    // The temporary file sits in the target's own directory because a rename cannot cross file
    // systems. For thumb.jpg it is .thumb.jpg. plus six characters.
    std::string pattern = (target.parent_path() / name).string();
    // mkstemp replaces the X characters in place, so pattern then holds the real name for the
    // rename. It creates the file readable by its owner alone, hence the wider mode set next.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return std::error_code(errno, std::generic_category()).message();
    ::fchmod(fd, 0644);
    std::size_t written = 0;
    // One write may take only part of the bytes, so the loop goes on from where the last one
    // stopped.
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) {
            // The text is taken before close and unlink, which may change errno.
            auto message = std::error_code(errno, std::generic_category()).message();
            ::close(fd);
            ::unlink(pattern.c_str());
            return message;
        }
        written += std::size_t(n);
    }
    ::close(fd);
    std::error_code failed;
    stdfs::rename(pattern, target, failed);
    if (failed) {
        ::unlink(pattern.c_str());
        return failed.message();
    }
    return std::nullopt;
}

platform::VideoThumbnailResult extract_thumbnail(std::string_view source_uri, std::int32_t quality,
    std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string_view output_path)
{
    if (source_uri.empty())
        return failure("source_uri is empty");
    if (output_path.empty())
        return failure("output_path is empty");
    auto const location = locate(source_uri);
    if (!location.parsed)
        return failure("Invalid source URI: " + std::string(source_uri));
    if (!location.is_file())
        return failure("Only local file URLs are supported for thumbnail extraction");

    stdfs::path const output { std::string(output_path) };
    // A bare file name has no parent and goes into the working directory, with nothing to create.
    if (!output.parent_path().empty()) {
        std::error_code failed;
        stdfs::create_directories(output.parent_path(), failed);
        if (failed)
            return failure("Failed to prepare output path: " + failed.message());
    }
    if (auto broken = ensure_gstreamer())
        return failure("Failed to decode frame: " + *broken);
    auto opened = SourceFile::open(location.path);
    if (!opened)
        return failure("Failed to decode frame: " + opened.error());
    auto const uri = file_uri(opened->read_path());
    if (uri.empty())
        return failure("Invalid source URI: " + std::string(source_uri));

    // A negative time counts as 0 and so takes the first frame without a seek.
    auto frame = decode_frame(uri, rules_for_file(location.path, opened->read_path()), std::max<std::int64_t>(time_ms, 0));
    if (!frame)
        return failure("Failed to decode frame: " + frame.error());
    auto const [width, height] = scaled_size(frame->width, frame->height, target_width, target_height);
    auto const image = scale_down(*frame, width, height);
    auto jpeg = encode_jpeg(image, std::clamp(quality, 0, 100));
    if (!jpeg)
        return failure("Failed to encode JPEG");
    if (auto error = write_atomically(output, *jpeg))
        return failure("Failed to write thumbnail: " + *error);
    // The reported size is that of the written picture, after turning and scaling.
    return { .success = true, .path = output.string(), .width = image.width, .height = image.height, .mime_type = "image/jpeg" };
}

}

platform::VideoThumbnailResult extract_video_thumbnail(std::string_view source_uri, std::int32_t quality,
    std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string_view output_path)
{
    // The views are copied into strings because the worker can still be running when the caller
    // has given up and its buffers are gone.
    auto answer = run_bounded<platform::VideoThumbnailResult>("video-frame", EXTRACTION_BOUND,
        [source = std::string(source_uri), quality, target_width, target_height, time_ms, output = std::string(output_path)] {
            return extract_thumbnail(source, quality, target_width, target_height, time_ms, output);
        });
    // An empty answer means the bound ran out; failures found in time come back as an answer with
    // their own text.
    return answer ? std::move(*answer) : failure("Failed to decode frame: timed out");
}

}
