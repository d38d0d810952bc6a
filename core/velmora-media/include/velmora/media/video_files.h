#pragma once

// The host's video capability over GStreamer: facts about a local video file, one frame of it
// as a JPEG file, and re-encoding it as an MP4 (H.264) file while progress and the outcome go
// to the core's callbacks. Every failure comes back as a message, never as an exception; a
// corrupt or hostile file is an error answer, and every wait on the media framework is bounded.

#include <velmora/platform/ui_callbacks.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::media::video {

// Reads the file at a plain path or a "file://" URL. Thread: any; blocks while the file is probed.
platform::VideoInfoResult get_video_info(std::string_view uri);

// Decodes the frame at `time_ms` (0 when negative), scales it down to fit the limits (0 or
// less: no limit on that side; never enlarged), and writes it as a JPEG of `quality` (0 to 100)
// to `output_path`, replacing any file there. Thread: any; blocks while the frame is decoded.
platform::VideoThumbnailResult extract_video_thumbnail(std::string_view source_uri, std::int32_t quality,
    std::int32_t target_width, std::int32_t target_height, std::int64_t time_ms, std::string_view output_path);

// How a compression reports: (callback id, success flag, JSON text).
using Report = std::function<void(std::uint64_t callback_id, bool ok, std::string text)>;

// The export settings a request chooses: the largest frame (none keeps the source's size) and
// the encoder's rate. The bit rate, frame rate and ratio of a request only choose among these.
struct ExportPreset {
    std::string name; // "640x480", "medium", "highest"
    std::optional<std::uint32_t> max_width;
    std::optional<std::uint32_t> max_height;
    std::uint32_t bitrate_kbps = 0;
    bool operator==(ExportPreset const&) const = default;
};
ExportPreset select_export_preset(std::string_view quality, std::uint32_t bitrate_kbps, std::uint32_t fps,
    float resolution_ratio);

// The running compressions, by result callback id. Each runs on its own thread; progress goes
// to the progress id every 0.25 s as {"progress":N}, the outcome to the result id once, always
// with the success flag set ({"success":false,"error":...} for a failure). Whoever removes a
// job first owns its outcome: the job's end reports it, a cancellation silences it.
class Compressions {
public:
    explicit Compressions(Report report);
    ~Compressions();
    Compressions(Compressions const&) = delete;
    Compressions& operator=(Compressions const&) = delete;

    // Always true: every failure, a bad argument included, is reported before it returns.
    bool compress(platform::CompressVideoArgs const& args);
    // True when a running job was found and stopped; its output goes 0.5 s later. Reports nothing.
    bool cancel(std::uint64_t callback_id);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}
