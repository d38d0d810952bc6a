#pragma once

// How a product command names itself in its help and usage lines: as the person starts it, the
// executable's name, "--cli" and the command.

#include <string>
#include <string_view>

namespace brevon::product_cli {

std::string usage_name(std::string_view command);

}
