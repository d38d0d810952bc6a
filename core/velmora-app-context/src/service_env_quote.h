#pragma once

#include <string>
#include <string_view>

namespace velmora::app_context::detail {

// A value shown inside a message: in double quotes, with quotes, backslashes and control
// characters escaped, so that blanks and line breaks in a refused value stay visible.
std::string debug_quoted(std::string_view text);

}
