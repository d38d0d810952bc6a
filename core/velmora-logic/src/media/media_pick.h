#pragma once

// ny.pickMedia, ny.saveImageToPhotosAlbum and ny.saveVideoToPhotosAlbum, and the pieces of
// picking that can be checked on their own: the plan made of the options and the reading of
// the chooser's answer.

#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::media {

script::NativeFunction pick_media();
script::NativeFunction save_image_to_photos_album();
script::NativeFunction save_video_to_photos_album();

struct PickMediaOptions {
    std::optional<std::uint32_t> count;
    std::optional<std::vector<std::string>> media_type;
    std::optional<std::vector<std::string>> source_type;
    std::optional<std::string> camera;
    std::optional<double> max_duration; // seconds
};

enum class PickKind { Image, Video, Mix };
enum class PickSource { Album, Camera };
std::string_view to_word(PickKind kind); // "image", "video", "mix"

// What the chooser is asked for once the source is known.
struct PickMediaRequestPlan {
    std::uint32_t count = 9;
    PickKind kind = PickKind::Mix;
    PickSource source = PickSource::Album;
    bool front_camera = false;
    std::optional<std::uint32_t> max_duration;
};
struct PickPlan {
    PickMediaRequestPlan plan;
    std::vector<PickSource> sources; // in first-seen order, never empty
};
// Unknown tokens are the invalid-parameter error "pickMedia invalid mediaType token \"x\"".
std::expected<PickPlan, script::ScriptError> plan_pick(PickMediaOptions const& options);

// One chosen item as the chooser reports it: an object {"uri", "fileType", "isOriginal",
// "fileExt"} or the same values in an array of one to four.
struct MediaKey {
    std::string uri;
    std::string file_type = "image";
    bool is_original = true;
    std::optional<std::string> file_ext;
};
std::expected<std::vector<MediaKey>, script::ScriptError> parse_media_keys(std::string const& text);
std::string_view default_kind();
// The path's ny:// address, or "pickMedia failed to convert output path to ny:// uri".
std::expected<std::string, script::ScriptError> response_path_for_media(nyapp::NyApp const& app, std::filesystem::path const& path);

}
