#pragma once

// ny.getImageInfo and ny.compressImage: an image file the mini-app may read, measured from its
// header or re-encoded as a JPEG in the app's temp folder.

#include <velmora/script/engine/engine.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::media {

script::NativeFunction get_image_info();
script::NativeFunction compress_image();

// The MIME type named by a path's ending (lower-cased): ".jpg" "image/jpeg", ".png"
// "image/png", ..., and "image/jpeg" for anything else.
std::string_view image_type_for_path(std::string_view path);

// An image source as the app named it: the trimmed text, its file, and the path the script is
// told (its own text, or the file's ny:// address for an absolute path or a URL-like text).
struct ImageSource {
    std::string trimmed;
    std::filesystem::path file;
};
std::expected<ImageSource, script::ScriptError> resolve_image_source(nyapp::NyApp const& app, std::string_view path);
// The reported path; `api` names the call in the error ("getImageInfo").
std::expected<std::string, script::ScriptError> reported_image_path(
    nyapp::NyApp const& app, ImageSource const& source, std::string_view api);

}
