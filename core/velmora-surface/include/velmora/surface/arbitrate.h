#pragma once

// When two initial URLs name the same page: browser surfaces are merged by their
// normalised initial URL, compared byte for byte.

#include <velmora/surface/model.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::surface {

// The initial URL of a browser surface that may be found again by it.
std::optional<std::string> web_url(Surface const& surface);
// Lower-case scheme and host, default port dropped, "/" for an empty path; nothing else.
std::string normalize_initial_url(std::string_view url);
bool is_default_port(std::string_view scheme, std::string_view port);

}
