#include <velmora/base/try.h>
#include <velmora/platform/media.h>
#include <velmora/platform/platform.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include "host/forwarding.h"

namespace velmora::platform {

using detail::check;
using detail::hold;

std::expected<std::string, PlatformError> normalize_uri_to_path(std::string_view uri)
{
    auto trimmed = base::trim(uri);
    if (trimmed.empty())
        return std::unexpected(PlatformError::platform("URI is empty"));
    auto rest = trimmed;
    if (rest.starts_with("file://"))
        rest.remove_prefix(7);
    if (rest.find("://") != std::string_view::npos)
        return std::unexpected(PlatformError::platform(fmt::format("Unsupported URI scheme: {}", trimmed)));
    return std::string(rest);
}

Result Platform::preview_media(PreviewMediaRequest const& request) const
{
    if (request.sources.empty())
        return std::unexpected(PlatformError::platform("previewMedia requires at least one item"));
    return check(ui().preview_media(request), "Failed to preview media on Linux platform");
}

Result Platform::cancel_preview_media(std::uint64_t callback_id) const
{
    return check(ui().cancel_preview_media(callback_id), "Failed to cancel preview media on Linux platform");
}

void Platform::pick_media(
    PickMediaRequest const& request, Done<std::string> done, std::optional<std::chrono::milliseconds> deadline) const
{
    native_call(
        [ui = hold(m_ui), request](std::uint64_t id) -> Result {
            return check(ui->pick_media(request.count, request.media_type, request.source_types, request.camera,
                             request.max_duration, id),
                "Failed to start media selection on Linux platform");
        },
        std::move(done), deadline);
}

Result Platform::save_image_to_photos_album(std::string const&) const
{
    return std::unexpected(PlatformError::platform("save_image_to_photos_album is only supported on iOS"));
}

Result Platform::save_video_to_photos_album(std::string const&) const
{
    return std::unexpected(PlatformError::platform("save_video_to_photos_album is only supported on iOS"));
}

Result Platform::copy_album_media_to_file(std::string const&, std::string const&) const
{
    return std::unexpected(PlatformError::platform("copy_album_media_to_file is only supported on iOS"));
}

Result Platform::compress_video(
    CompressVideoRequest const& r, std::uint64_t progress_callback_id, std::uint64_t result_callback_id) const
{
    CompressVideoArgs args {
        .source_uri = r.source_uri,
        .quality = r.quality,
        .bitrate_kbps = r.bitrate_kbps.value_or(0),
        .fps = r.fps.value_or(0),
        .resolution_ratio = r.resolution_ratio.value_or(0.0f),
        .output_path = r.output_path,
        .progress_callback_id = progress_callback_id,
        .callback_id = result_callback_id,
    };
    return check(ui().compress_video(args), "compress_video failed to start");
}

Result Platform::cancel_compress_video(std::uint64_t callback_id) const
{
    return check(ui().cancel_compress_video(callback_id), "cancel_compress_video: no running job");
}

std::expected<VideoInfoResult, PlatformError> Platform::get_video_info(std::string const& uri) const
{
    auto info = ui().get_video_info(uri);
    if (!info.success)
        return std::unexpected(PlatformError::platform("get_video_info failed"));
    return info;
}

std::expected<VideoThumbnailResult, PlatformError> Platform::extract_video_thumbnail(
    ExtractVideoThumbnailRequest const& r) const
{
    auto result = ui().extract_video_thumbnail(r.source_uri, r.quality, r.target_width.value_or(0),
        r.target_height.value_or(0), r.time_ms.value_or(-1), r.output_path);
    if (!result.success)
        return std::unexpected(PlatformError::platform("extract_video_thumbnail failed"));
    return result;
}

std::unique_ptr<VideoPlayerHandle> Platform::bind_player(std::string const& component_id) const
{
    return std::make_unique<VideoPlayerHandle>(component_id, hold(m_ui));
}

VideoPlayerHandle::VideoPlayerHandle(std::string component_id, std::shared_ptr<UiCallbacks> ui)
    : m_component_id(std::move(component_id))
    , m_ui(hold(ui))
{
}

Result VideoPlayerHandle::dispatch(VideoCommand const& command) const
{
    return check(m_ui->dispatch_video_command(m_component_id, command),
        fmt::format("Failed to dispatch {}", video_command_name(command)));
}

}
