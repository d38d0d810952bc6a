#pragma once

// The requests of the media services: previews, picking and compressing media, video thumbnails
// and the native video player.

#include <velmora/platform/error.h>
#include <velmora/platform/ui_callbacks.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::platform {

enum class PreviewMediaType { Image, Video };
enum class ObjectFit { Cover, Contain, Fill, Fit };

struct PreviewMediaItem {
    std::string path; // a file path or an http(s) URL
    PreviewMediaType media_type = PreviewMediaType::Image;
    std::optional<std::uint16_t> rotate;
    std::optional<ObjectFit> object_fit;
    std::optional<std::uint64_t> duration_ms;
};

struct PreviewMediaRequest {
    std::vector<PreviewMediaItem> sources;
    // As the script asked, not yet clamped into the item range.
    std::int32_t start_index = 0;
    std::string advance;
    bool show_index_indicator = false;
    // Where the user interface reports the outcome, the presentation and index changes.
    std::uint64_t callback_id = 0;
    std::uint64_t presented_callback_id = 0;
    std::uint64_t change_callback_id = 0;
};

// The request object sent to the media preview: {"sources":[{"path","media_type" (0 image,
// 1 video),"rotate","object_fit","durationMs"}...],"startIndex","advance","showIndexIndicator"},
// in that order, absent values written as null.
std::expected<std::string, PlatformError> preview_media_payload(PreviewMediaRequest const& request);

struct PickMediaRequest {
    std::uint32_t count = 1;
    std::string media_type; // "image", "video" or "mix"
    std::vector<std::string> source_types; // "album", "camera"
    std::string camera; // "front" or empty
    std::optional<std::uint32_t> max_duration;
};

struct CompressVideoRequest {
    std::string source_uri;
    std::optional<std::string> quality;
    std::optional<std::uint32_t> bitrate_kbps;
    std::optional<std::uint32_t> fps;
    std::optional<float> resolution_ratio;
    std::string output_path;
};

struct ExtractVideoThumbnailRequest {
    std::string source_uri;
    std::int32_t quality = 100; // 0 to 100
    std::optional<std::int32_t> target_width;
    std::optional<std::int32_t> target_height;
    std::optional<std::int64_t> time_ms;
    std::string output_path;
};

// A file-system path for a URI: trimmed, "file://" removed; another scheme is refused.
std::expected<std::string, PlatformError> normalize_uri_to_path(std::string_view uri);

}
