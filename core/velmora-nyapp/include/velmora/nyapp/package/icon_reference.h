#pragma once

// Whether an icon reference names a file of the mini-app's own package.

#include <string_view>

namespace velmora::nyapp {

// Whether an icon reference names a file of the app's own package, rather than an outside
// address: a "ny://" address, or a relative path whose components are plain names or ".".
// Addresses with any other scheme (letter first, then letters, digits, "+", "-", "."),
// absolute paths, ".." and blank text are not. White space around the text is ignored.
bool is_declared_icon_reference(std::string_view text);

}
