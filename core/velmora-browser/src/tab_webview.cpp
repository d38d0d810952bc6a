/*
 * Finds the webview that belongs to a browser tab: the tab's path and session are checked against
 * the shared tab table first, and only a match is turned into the tag under which the webview is
 * looked up.
 */
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>

#include <velmora/webview/webview.h>

#include <fmt/format.h>

namespace velmora::browser {

webview::WebTag browser_webtag(std::string const& tab_path, std::uint64_t session)
{
    return webview::WebTag::make(BROWSER_APP_ID, tab_path, session);
}

std::expected<std::shared_ptr<webview::WebView>, BrowserError> browser_find_webview(std::string const& tab_path,
    std::uint64_t session)
{
    auto not_found = [&] {
        return std::unexpected(BrowserError::resource_not_found(fmt::format("browser tab not found: {}", tab_path)));
    };
    if (!tab_path.starts_with(TAB_PATH_PREFIX))
        return not_found();
    auto id = tab_path.substr(TAB_PATH_PREFIX.size());
    {
        // The lock lasts only for this block, so the webview lookup below runs without holding up
        // other users of the tab table.
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(id);
        if (found == tabs.end() || found->second.session_id != session)
            return not_found();
    }
    auto tag = browser_webtag(tab_path, session);
    if (auto webview = webview::find_webview(tag.text()))
        return webview;
    return std::unexpected(BrowserError::resource_not_found(fmt::format("browser webview not found: {}", tag.text())));
}

std::shared_ptr<webview::WebView> browser_find_webview_for_generation(std::string const& tab_id,
    std::string const& tab_path, std::uint64_t session, std::uint64_t generation)
{
    {
        // The generation is checked in a block of its own because browser_find_webview takes the
        // same non-recursive mutex, and calling it with this lock still held would deadlock.
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        auto found = tabs.find(tab_id);
        if (found == tabs.end() || found->second.session_id != session || found->second.generation != generation)
            return nullptr;
    }
    auto webview = browser_find_webview(tab_path, session);
    return webview ? *webview : nullptr;
}

}
