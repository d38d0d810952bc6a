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
