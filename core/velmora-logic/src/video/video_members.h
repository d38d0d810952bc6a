#pragma once

// The video members of `ny`: facts, thumbnails and compression of a mini-app's video files,
// and the context of a page's native video component.

#include <velmora/script/engine/engine.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::logic::video {

script::NativeFunction get_video_info();
script::NativeFunction extract_video_thumbnail();
script::NativeFunction compress_video();

// ny.createVideoContext and the methods of JSVideoContext.
script::NativeFunction create_video_context();
script::NativeFunction video_play();
script::NativeFunction video_pause();
script::NativeFunction video_stop();
script::NativeFunction video_seek();
script::NativeFunction video_request_full_screen();
script::NativeFunction video_exit_full_screen();
script::NativeFunction video_set_stream_source();
std::expected<void, script::ScriptError> illegal_video_context_constructor();

// The codec type a script sees for the one the user interface reported; none when the text
// names no codec this system knows.
std::optional<std::string> normalize_video_codec(std::string_view reported);

}
