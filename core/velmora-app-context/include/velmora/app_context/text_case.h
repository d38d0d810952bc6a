#pragma once

// Text in capitals by Unicode's own mappings, the same in every locale: GLib's and the C
// library's follow the process's locale, in which a Turkish one writes "i" as a dotted capital.

#include <string>
#include <string_view>

namespace velmora::app_context {

// Every letter of the UTF-8 text in its upper case ("ß" becomes "SS"); bytes that are not UTF-8
// become U+FFFD.
std::string to_upper_case(std::string_view text);

}
