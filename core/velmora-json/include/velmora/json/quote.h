#pragma once

// A text made into a JSON string in its own buffer, for a text of megabytes that goes on as a
// string literal (a page's message inside the script that hands it over): a quoted copy beside
// the text doubled what it cost at its peak.

#include <string>
#include <string_view>

namespace velmora::json {

// Makes `text` into `before`, then `text` as one JSON string escaped as `append_string` escapes
// it, then `after`. Where `text` is UTF-8 the bytes move within its buffer, grown once; false
// when it was not, and invalid bytes were replaced by U+FFFD as `append_string` replaces them.
bool quote_in_place(std::string& text, std::string_view before, std::string_view after);

}
