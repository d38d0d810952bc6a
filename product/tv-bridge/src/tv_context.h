#pragma once

// How a logic context's install calls turn the path a script names into a file the app may read.

#include "bridge.h"

#include <filesystem>
#include <functional>

namespace velmora::script {
class Context;
}

namespace brevon::tv_bridge {

// A real path, or the resolver's refusal as its text.
using PathResolver = std::function<std::expected<std::filesystem::path, std::string>(std::string const& path)>;
// Replaces the app's own resolution (the member installs that one for the app it serves).
void set_path_resolver(velmora::script::Context& context, PathResolver resolve);

}
