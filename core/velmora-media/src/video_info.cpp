// Video facts through the discoverer: the first video stream's displayed size, rates, rotation
// and codec, the first audio stream's codec, the container type from the file name, and the
// file's size. The discoverer probes with a deadline, and the whole reading, from the file's
// opening to its size, runs on a thread of its own that the caller waits for 10 s at most, so a
// file that never finishes probing, or a pipeline that cannot stop, is an error answer instead
// of a hang.

#include <velmora/base/text/strings.h>
#include <velmora/media/video_files.h>

#include "gst_support.h"

#include <velmora/media/pipeline_sources.h>

#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

namespace velmora::media::video {

namespace {

using namespace detail;

constexpr GstClockTime PROBE_DEADLINE = 10 * GST_SECOND;
// How long a caller waits for the whole reading of a video's facts.
constexpr std::chrono::seconds INFO_BOUND { 10 };

platform::VideoInfoResult failure(std::string message)
{
    return { .success = false, .error = std::move(message) };
}

struct StreamList {
    GList* list = nullptr;
    ~StreamList() { gst_discoverer_stream_info_list_free(list); }
};

// The rotation a stream's orientation tag states: a pure turn, or none for a mirrored one. A
// stream without the tag is upright.
std::optional<int> rotation_of(GstTagList const* tags)
{
    gchar* orientation = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation))
        return 0;
    std::string const text = orientation;
    g_free(orientation);
    if (text == "rotate-0")
        return 0;
    if (text == "rotate-90")
        return 90;
    if (text == "rotate-180")
        return 180;
    if (text == "rotate-270")
        return 270;
    return std::nullopt;
}

std::uint64_t tag_bitrate(GstTagList const* tags)
{
    guint value = 0;
    if (tags && (gst_tag_list_get_uint(tags, GST_TAG_BITRATE, &value) || gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &value)))
        return value;
    return 0;
}

std::string lower_extension(std::string const& path)
{
    auto extension = std::filesystem::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    extension = base::to_ascii_lower(extension);
    return extension;
}

void fill_video(platform::VideoInfoResult& result, GstDiscovererVideoInfo* video, GstDiscovererInfo* info)
{
    auto* stream = GST_DISCOVERER_STREAM_INFO(video);
    double width = gst_discoverer_video_info_get_width(video);
    double height = gst_discoverer_video_info_get_height(video);
    GstTagList const* tags = gst_discoverer_stream_info_get_tags(stream);
    auto rotation = rotation_of(tags);
    if (rotation == 0 && !(tags && gst_tag_list_get_tag_size(tags, GST_TAG_IMAGE_ORIENTATION) > 0))
        rotation = rotation_of(gst_discoverer_info_get_tags(info));
    if (rotation == 90 || rotation == 270)
        std::swap(width, height);
    result.width = dimension(width);
    result.height = dimension(height);
    result.has_rotation = rotation.has_value();
    result.rotation = rotation.value_or(0);

    auto const duration = gst_discoverer_info_get_duration(info);
    result.duration_ms = GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<std::uint64_t>(std::llround(duration / 1e6)) : 0;

    std::uint64_t bitrate = gst_discoverer_video_info_get_bitrate(video);
    if (bitrate == 0)
        bitrate = tag_bitrate(tags);
    result.bitrate = bitrate;
    result.has_bitrate = bitrate > 0;

    auto const num = gst_discoverer_video_info_get_framerate_num(video);
    auto const denom = gst_discoverer_video_info_get_framerate_denom(video);
    if (num > 0 && denom > 0) {
        result.fps = static_cast<float>(double(num) / double(denom));
        result.has_fps = true;
    }
    GstCapsPtr caps(gst_discoverer_stream_info_get_caps(stream));
    result.video_codec = video_codec_type(caps.get());
}

platform::VideoInfoResult read_video_info(std::string_view uri)
{
    if (uri.empty())
        return failure("URI is empty");
    auto const location = locate(uri);
    if (!location.parsed)
        return failure("Invalid URI: " + std::string(uri));
    if (!location.is_file())
        return failure("Unsupported URI scheme: " + (location.scheme.empty() ? std::string("unknown") : location.scheme));
    if (auto broken = ensure_gstreamer())
        return failure(*broken);

    // What the file is not (missing, not media, corrupt, no regular file) shows as a file
    // without a video track.
    auto opened = SourceFile::open(location.path);
    if (!opened)
        return failure("No video track found");
    auto const source = file_uri(opened->read_path());
    GError* error = nullptr;
    GstPtr<GstDiscoverer> discoverer(gst_discoverer_new(PROBE_DEADLINE, &error));
    if (!discoverer) {
        std::string text = error ? error->message : "the discoverer could not start";
        g_clear_error(&error);
        return failure(std::move(text));
    }
    // What the file names for itself (a playlist's items) is read under the rules of the file.
    PipelineSources sources;
    sources.watch(discoverer.get());
    sources.set_rules(rules_for_file(location.path, opened->read_path()));
    GstPtr<GstDiscovererInfo> info(source.empty() ? nullptr : gst_discoverer_discover_uri(discoverer.get(), source.c_str(), &error));
    g_clear_error(&error);
    if (!info || gst_discoverer_info_get_result(info.get()) != GST_DISCOVERER_OK)
        return failure("No video track found");

    StreamList videos { gst_discoverer_info_get_video_streams(info.get()) };
    GstDiscovererVideoInfo* video = nullptr;
    for (GList* item = videos.list; item && !video; item = item->next)
        if (!gst_discoverer_video_info_is_image(GST_DISCOVERER_VIDEO_INFO(item->data)))
            video = GST_DISCOVERER_VIDEO_INFO(item->data);
    if (!video)
        return failure("No video track found");

    platform::VideoInfoResult result { .success = true };
    fill_video(result, video, info.get());
    result.mime_type = video_mime_type_for_extension(lower_extension(location.path));

    StreamList audios { gst_discoverer_info_get_audio_streams(info.get()) };
    if (audios.list) {
        result.has_audio = true;
        GstCapsPtr caps(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(audios.list->data)));
        result.audio_codec = audio_codec_type(caps.get());
    }

    std::error_code failed;
    auto const size = std::filesystem::file_size(opened->read_path(), failed);
    if (failed)
        return failure("Failed to read video file size");
    result.size = size;
    return result;
}

}

platform::VideoInfoResult get_video_info(std::string_view uri)
{
    auto answer = run_bounded<platform::VideoInfoResult>("video-info", INFO_BOUND,
        [uri = std::string(uri)] { return read_video_info(uri); });
    // What cannot be read in time shows as a file without a video track, as a probe that
    // passed its own deadline does.
    return answer ? std::move(*answer) : failure("No video track found");
}

}
