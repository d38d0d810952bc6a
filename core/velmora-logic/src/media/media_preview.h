#pragma once

// ny.previewMedia: images and videos of the app (or http(s) addresses its domain policy allows)
// shown in the host's media viewer. The call answers at once with a handle whose `current`
// follows the item on screen, whose `onChange` listeners hear each change, and whose promises
// `presented` and `completed` tell whether the viewer came up and how it closed. An abort
// signal cancels the preview.

#include <velmora/platform/media.h>
#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::media {

script::NativeFunction preview_media();

// What the script is told of an item: the path as it passed it, and whether it is a video.
struct SourceMeta {
    std::string path;
    bool video = false;
};

enum class PreviewAdvance { Manual, Next, Loop };

// The argument of ny.previewMedia, checked: items and metas pair by index and are never empty.
struct ParsedPreview {
    std::vector<platform::PreviewMediaItem> items;
    std::vector<SourceMeta> metas;
    std::int32_t start_index = 0;
    PreviewAdvance advance = PreviewAdvance::Manual;
    bool show_index_indicator = false;
    JSObjectRef signal = nullptr;
};
std::expected<ParsedPreview, script::ScriptError> parse_preview_argument(
    JSContextRef ctx, nyapp::NyApp const& app, JSValueRef argument);

// Absent, "", "manual", "next" or "loop" (trimmed, any case); else "previewMedia invalid advance: {text}".
std::expected<PreviewAdvance, script::ScriptError> parse_advance(std::optional<std::string> const& text);
std::string_view to_word(PreviewAdvance advance);

// The index clamped into 0..count-1 (0 for no items).
std::uint32_t clamp_item_index(std::int64_t index, std::size_t count);

// The completion the viewer reports: {"reason", "lastIndex"} or [reason, lastIndex].
struct RawPreviewResult {
    std::string reason;
    std::int64_t last_index = 0;
};
std::expected<RawPreviewResult, std::string> decode_preview_result(std::string const& text);
// A change report: {"index"} or [index].
std::expected<std::int64_t, std::string> decode_preview_change(std::string const& text);

}
