/*
 * Makes a URL fit for the engine by escaping stray percent signs, then has GLib judge the result.
 */
#include <velmora/webview/engine_url.h>

#include <glib.h>

namespace velmora::webview {

std::expected<std::string, WebViewError> engine_url(std::string_view url)
{
    std::string out;
    out.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        // "100%" becomes "100%25", while "a%20b" stays unchanged.
        bool const escape = url[i] == '%' && i + 2 < url.size() && g_ascii_isxdigit(url[i + 1]) && g_ascii_isxdigit(url[i + 2]);
        if (url[i] == '%' && !escape)
            out += "%25";
        else
            out += url[i];
    }
    // GLib would stop reading at a NUL, so one is refused first.
    if (out.find('\0') != std::string::npos || !g_uri_is_valid(out.c_str(), G_URI_FLAGS_NONE, nullptr))
        return std::unexpected(WebViewError::generic("Invalid URL: " + std::string(url)));
    return out;
}

}
