#pragma once

// The video members of `ny`: facts, thumbnails and compression of a mini-app's video files,
// and the context of a page's native video component.

#include <velmora/script/engine.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::logic::video {

script::NativeFunction get_video_info();
script::NativeFunction extract_video_thumbnail();
script::NativeFunction compress_video();

// The codec type a script sees for the one the user interface reported; none when the text
// names no codec this system knows.
std::optional<std::string> normalize_video_codec(std::string_view reported);

}
