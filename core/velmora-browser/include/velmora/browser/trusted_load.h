#pragma once

// Loading one of the browser's own pages into a tab's web view as a trusted document: the core
// reserves a trusted load in the web view layer, makes the document a fresh binding, records
// the reservation in the document sessions, injects the security policy and the bridge
// configuration with the binding into the page's HTML, attaches the tab's page and loads the
// HTML with the internal URL as its base. Only a document loaded this way can become the tab's
// active trusted document.

#include <velmora/browser/document_sessions.h>
#include <velmora/browser/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::webview {
class WebView;
}

namespace velmora::browser {

// The tab's page in the browser mini-app, as the trusted load uses it.
struct TrustedDocumentPage {
    std::optional<std::string> bridge_nonce;
    // Attaches the page to the web view (and detaches it again after a failed load).
    std::function<void(std::shared_ptr<webview::WebView> const&)> attach;
    std::function<void()> detach;
    // Tells the page that the trusted document bound to the authority is gone.
    std::function<void(DocumentMaterial const&)> revoke;
    // Whether the tab's current web view is still `webview` (the tab may have got a new one).
    std::function<bool(std::shared_ptr<webview::WebView> const&)> still_current;
};

std::expected<void, BrowserError> load_trusted_internal_document(std::shared_ptr<webview::WebView> const& webview,
    BrowserDocumentSessions& sessions, std::uint64_t session, std::uint64_t generation, std::string const& url,
    InternalPageTarget const& target, std::string const& page_html, TrustedDocumentPage const& page);

}
