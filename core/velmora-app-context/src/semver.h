#pragma once

#include <string_view>

namespace velmora::app_context {

// Semantic Versioning 2.0.0: major.minor.patch without leading zeros, then an optional
// pre-release ("-" and dot-separated identifiers) and build ("+" and identifiers) part.
// Numeric parts must fit 64 bits.
bool is_semantic_version(std::string_view text);

}
