#pragma once

#include <string>
#include <string_view>

namespace velmora::ui {

// The scan reply the script API expects: {"scanResult": text, "scanType": format}.
std::string scan_reply_json(std::string_view text, std::string_view format);

}
