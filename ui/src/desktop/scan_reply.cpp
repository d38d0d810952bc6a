/*
 * Builds the JSON reply for a scan from its text and format, escaping both so that quotes or
 * control characters in them cannot break the string.
 */
#include <velmora/ui/desktop/scan_reply.h>

#include <cstdio>

namespace velmora::ui {

namespace {

std::string escape_json(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

}

std::string scan_reply_json(std::string_view text, std::string_view format)
{
    return "{\"scanResult\":\"" + escape_json(text) + "\",\"scanType\":\"" + escape_json(format) + "\"}";
}

}
