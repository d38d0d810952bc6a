#include "gst_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace velmora::media::video::detail {

std::optional<std::string> ensure_gstreamer()
{
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = std::string("GStreamer could not start: ") + (error ? error->message : "unknown error");
            g_clear_error(&error);
        }
    });
    return failure;
}

Location locate(std::string_view text)
{
    std::string const owned(text);
    if (owned.starts_with("file://")) {
        gchar* path = g_filename_from_uri(owned.c_str(), nullptr, nullptr);
        if (!path)
            return {};
        Location location { .parsed = true, .scheme = "file", .path = path };
        g_free(path);
        return location;
    }
    if (gchar* scheme = g_uri_parse_scheme(owned.c_str())) {
        Location location { .parsed = true, .scheme = scheme };
        g_free(scheme);
        return location;
    }
    return { .parsed = !owned.empty(), .scheme = "file", .path = owned };
}

std::string file_uri(std::string const& path)
{
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    if (!uri)
        return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

std::expected<SourceFile, std::string> SourceFile::open(std::string const& path)
{
    // Non-blocking, so that opening a fifo returns at once instead of waiting for a writer.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    return SourceFile(fd, "/proc/self/fd/" + std::to_string(fd));
}

SourceFile::SourceFile(int fd, std::string read_path)
    : m_fd(fd)
    , m_read_path(std::move(read_path))
{
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_read_path(std::move(other.m_read_path))
{
}

SourceFile::~SourceFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<std::string> pending_error(GstElement* pipeline)
{
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
    GstMessagePtr message(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
    if (!message)
        return std::nullopt;
    GError* error = nullptr;
    gst_message_parse_error(message.get(), &error, nullptr);
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

std::optional<std::string> change_state(GstElement* pipeline, GstState state, std::chrono::milliseconds deadline)
{
    if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE)
        return pending_error(pipeline).value_or("the pipeline refused to start");
    // The wait for the new state ends on the first error on the bus, a refused item's among
    // them, not at the deadline: a pipeline that cannot preroll would otherwise hold its thread
    // for the whole of it. Errors and the pipeline's own async-done are the only messages taken.
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline));
    auto const until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        GstState reached = GST_STATE_VOID_PENDING;
        auto const result = gst_element_get_state(pipeline, &reached, nullptr, 0);
        if (result == GST_STATE_CHANGE_FAILURE)
            return pending_error(pipeline).value_or("the pipeline failed");
        if (result != GST_STATE_CHANGE_ASYNC)
            break;
        auto const left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return pending_error(pipeline).value_or("timed out");
        auto const wait = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100));
        GstMessagePtr message(gst_bus_timed_pop_filtered(bus.get(),
            static_cast<GstClockTime>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count()),
            GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE)));
        if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message.get(), &error, nullptr);
            std::string text = error ? error->message : "unknown error";
            g_clear_error(&error);
            return text;
        }
    }
    if (auto error = pending_error(pipeline))
        return error;
    return std::nullopt;
}

std::uint32_t dimension(double value)
{
    if (!std::isfinite(value))
        return 0;
    double const rounded = std::abs(std::round(value));
    return static_cast<std::uint32_t>(std::min(rounded, double(std::numeric_limits<std::uint32_t>::max())));
}

namespace {

std::string_view structure_name(GstCaps const* caps)
{
    if (!caps || gst_caps_get_size(caps) == 0)
        return {};
    return gst_structure_get_name(gst_caps_get_structure(caps, 0));
}

int int_field(GstCaps const* caps, char const* field)
{
    int value = 0;
    gst_structure_get_int(gst_caps_get_structure(caps, 0), field, &value);
    return value;
}

}

std::string video_codec_type(GstCaps const* caps)
{
    auto const name = structure_name(caps);
    if (name == "video/x-h264")
        return "video/avc";
    if (name == "video/x-h265")
        return "video/hevc";
    if (name == "video/x-vp8")
        return "video/x-vnd.on2.vp8";
    if (name == "video/x-vp9")
        return "video/x-vnd.on2.vp9";
    if (name == "video/x-av1")
        return "video/av01";
    if (name == "video/mpeg" && int_field(caps, "mpegversion") == 4)
        return "video/mp4v-es";
    if (name == "image/jpeg")
        return "video/mjpeg";
    return {};
}

std::string audio_codec_type(GstCaps const* caps)
{
    auto const name = structure_name(caps);
    if (name == "audio/mpeg") {
        int const version = int_field(caps, "mpegversion");
        if (version == 2 || version == 4)
            return "audio/mp4a-latm";
        if (version == 1)
            return "audio/mpeg";
        return {};
    }
    if (name == "audio/x-opus")
        return "audio/opus";
    if (name == "audio/x-flac")
        return "audio/flac";
    if (name == "audio/x-alac")
        return "audio/alac";
    if (name == "audio/x-ac3")
        return "audio/ac3";
    if (name == "audio/x-eac3")
        return "audio/eac3";
    if (name == "audio/x-raw")
        return "audio/raw";
    return {};
}

std::string video_mime_type_for_extension(std::string_view extension)
{
    if (extension == "mp4" || extension == "m4v")
        return "video/mp4";
    if (extension == "mov")
        return "video/quicktime";
    if (extension == "webm")
        return "video/webm";
    if (extension == "mkv")
        return "video/x-matroska";
    if (extension == "avi")
        return "video/x-msvideo";
    if (extension == "3gp" || extension == "3gpp")
        return "video/3gpp";
    return {};
}

}
