/*
 * Decides whether a web view may follow a link itself; a false result means the link was dropped
 * or offered to the callback or the desktop instead.
 */
#include <velmora/ui/app_ui/web_surface_navigation.h>

#include <velmora/ui/app_ui/surface_presenter.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora::ui::app_ui {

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
    if (supports_web_surface_url(url, url_callback))
        return true;
    // Has to come before the desktop step, so that a file address from a URL surface is dropped
    // and not opened outside.
    if (url_callback && url_scheme(url) == "file")
        return false;
    if (links.open_with_desktop)
        links.open_with_desktop(url);
    return false;
}

void open_url_surface_new_window(std::string const& url, WebSurfaceLinks const& links)
{
    if (links.offer_url_callback && links.offer_url_callback(url))
        return;
    static constexpr std::array<std::string_view, 6> KEPT { "file", "content", "about", "data", "blob", "javascript" };
    auto const scheme = url_scheme(url);
    // A link with no scheme or a listed one goes no further; another, such as mailto, reaches the
    // desktop if that hook is set.
    if (scheme.empty() || std::ranges::find(KEPT, scheme) != KEPT.end())
        return;
    if (links.open_with_desktop)
        links.open_with_desktop(url);
}

}
