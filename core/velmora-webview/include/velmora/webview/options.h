#pragma once

// What a creator asks of a new web view, and the comparable summary kept with it.

#include <velmora/webview/scheme.h>
#include <velmora/webview/traits.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::webview {

struct PendingCallbacks {
    std::map<std::string, ContextualSchemeHandler> scheme_handlers;
    NavigationHandler navigation_handler;
    NewWindowHandler new_window_handler;
    DownloadHandler download_handler;
    FileChooserHandler file_chooser_handler;
    std::shared_ptr<WebViewDelegate> delegate;

    bool has_any() const;
};

struct WebViewCreateOptions {
    PendingCallbacks callbacks;
    SecurityProfile profile = SecurityProfile::StrictDefault;
    WebViewDataMode data_mode = WebViewDataMode::ProfileDefault;
    bool surface_owned = false;

    // Each setter answers the options by value, so that `options = std::move(options).on_...(...)`
    // keeps what was set before (a self move-assignment would empty the handler map).
    WebViewCreateOptions delegate(std::shared_ptr<WebViewDelegate> d) &&;
    WebViewCreateOptions on_contextual_scheme(std::string scheme, ContextualSchemeHandler handler) &&;
    WebViewCreateOptions on_file_chooser(FileChooserHandler handler) &&;
    WebViewCreateOptions on_navigation(NavigationHandler handler) &&;
    WebViewCreateOptions on_new_window(NewWindowHandler handler) &&;
    WebViewCreateOptions on_download(DownloadHandler handler) &&;
};

struct EffectiveWebViewCreateOptions {
    SecurityProfile profile = SecurityProfile::StrictDefault;
    WebViewDataMode data_mode = WebViewDataMode::ProfileDefault;
    std::vector<std::string> registered_schemes; // sorted, no duplicates
    bool has_navigation_handler = false;
    bool has_new_window_handler = false;
    bool has_download_handler = false;
    bool has_file_chooser_handler = false;
    bool has_delegate = false;
    bool surface_owned = false;

    static EffectiveWebViewCreateOptions of(WebViewCreateOptions const& options);
    // The debug form used in conflict messages.
    std::string debug() const;
    friend bool operator==(EffectiveWebViewCreateOptions const&, EffectiveWebViewCreateOptions const&) = default;
};

struct ProxyConfig {
    std::string host;
    std::vector<std::string> bypass;
    std::uint16_t port = 0;
    friend bool operator==(ProxyConfig const&, ProxyConfig const&) = default;
};
std::optional<ProxyConfig> configured_proxy_for_new_webviews();

// The process-wide default user agent of web views created later.
void set_user_agent_for_new_webviews(std::optional<std::string> user_agent);
std::optional<std::string> user_agent_for_new_webviews();

}
