#include <velmora/ui/app_ui/web_surface_navigation.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace velmora::ui::app_ui {

namespace {

// The URL's scheme in lower case; empty when the text has none.
std::string navigation_scheme(std::string_view url)
{
    auto const colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url.front())))
        return {};
    std::string scheme(url.substr(0, colon));
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

}

bool allow_web_surface_navigation(std::string const& url, bool url_callback, bool new_window, WebSurfaceLinks const& links)
{
    if (url.empty())
        return false;
    if (links.offer_url_callback && links.offer_url_callback(url))
        return false;
    if (url_callback && new_window) {
        open_url_surface_new_window(url, links);
        return false;
    }
    auto const scheme = navigation_scheme(url);
    if (scheme == "http" || scheme == "https")
        return true;
    if (scheme == "file")
        return !url_callback;
    if (links.open_with_desktop)
        links.open_with_desktop(url);
    return false;
}

void open_url_surface_new_window(std::string const& url, WebSurfaceLinks const& links)
{
    if (links.offer_url_callback && links.offer_url_callback(url))
        return;
    static constexpr std::array<std::string_view, 6> KEPT { "file", "content", "about", "data", "blob", "javascript" };
    auto const scheme = navigation_scheme(url);
    if (scheme.empty() || std::ranges::find(KEPT, scheme) != KEPT.end())
        return;
    if (links.open_with_desktop)
        links.open_with_desktop(url);
}

}
