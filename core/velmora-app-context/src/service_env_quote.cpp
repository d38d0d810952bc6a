/*
 * Builds the quoted form byte by byte: common specials get two-character escapes, other control
 * bytes a hexadecimal form.
 */
#include "service_env_quote.h"

#include <fmt/core.h>

namespace velmora::app_context::detail {

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += '"';
    return out;
}

}
