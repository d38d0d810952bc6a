#pragma once

// The reply of a code scan as the script API expects it.

#include <string>
#include <string_view>

namespace velmora::ui {

// The scan reply the script API expects: {"scanResult": text, "scanType": format}.
std::string scan_reply_json(std::string_view text, std::string_view format);

}
