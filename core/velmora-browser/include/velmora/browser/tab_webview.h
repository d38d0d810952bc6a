#pragma once

// Finding a tab's web view. Every tab has at most one web view, registered in the web view
// layer under "app.velmora.browser:/tabs/{id}#{session}", so that web views of one tab in
// different browser sessions have different tags.

#include <velmora/browser/error.h>
#include <velmora/webview/tag.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace velmora::webview {
class WebView;
}

namespace velmora::browser {

webview::WebTag browser_webtag(std::string const& tab_path, std::uint64_t session);
// The web view of the tab at `tab_path` while the tab's session is `session`.
// ResourceNotFound "browser tab not found: {path}" or "browser webview not found: {tag}".
std::expected<std::shared_ptr<webview::WebView>, BrowserError> browser_find_webview(std::string const& tab_path,
    std::uint64_t session);
// The same only while the tab's generation token is (session, generation); null otherwise.
std::shared_ptr<webview::WebView> browser_find_webview_for_generation(std::string const& tab_id,
    std::string const& tab_path, std::uint64_t session, std::uint64_t generation);

}
