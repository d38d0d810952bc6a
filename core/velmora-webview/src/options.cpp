/*
 * Collects the callbacks and settings a web view is created with, and keeps process-wide defaults
 * for new ones. The builder methods fill in the options and pass them along the chain, and
 * EffectiveWebViewCreateOptions reduces the result to plain values and yes/no flags that can be
 * printed. The proxy and the user agent each sit behind their own lock and are handed out as
 * copies, so a later change does not reach a caller that has already read them.
 */
#include <velmora/webview/options.h>

#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace velmora::webview {

bool PendingCallbacks::has_any() const
{
    return !scheme_handlers.empty() || navigation_handler || new_window_handler || download_handler
        || file_chooser_handler || delegate;
}

// Like the other builder methods, this works only on a temporary or moved options object and moves
// it into the result, so the object it was called on should not be used afterwards.
WebViewCreateOptions WebViewCreateOptions::delegate(std::shared_ptr<WebViewDelegate> d) &&
{
    callbacks.delegate = std::move(d);
    return std::move(*this);
}

// A second handler for the same scheme replaces the first.
WebViewCreateOptions WebViewCreateOptions::on_contextual_scheme(std::string scheme, ContextualSchemeHandler handler) &&
{
    callbacks.scheme_handlers[std::move(scheme)] = std::move(handler);
    return std::move(*this);
}

WebViewCreateOptions WebViewCreateOptions::on_file_chooser(FileChooserHandler handler) &&
{
    callbacks.file_chooser_handler = std::move(handler);
    return std::move(*this);
}

WebViewCreateOptions WebViewCreateOptions::on_navigation(NavigationHandler handler) &&
{
    callbacks.navigation_handler = std::move(handler);
    return std::move(*this);
}

WebViewCreateOptions WebViewCreateOptions::on_new_window(NewWindowHandler handler) &&
{
    callbacks.new_window_handler = std::move(handler);
    return std::move(*this);
}

WebViewCreateOptions WebViewCreateOptions::on_download(DownloadHandler handler) &&
{
    callbacks.download_handler = std::move(handler);
    return std::move(*this);
}

// Records only whether each callback is present, so the summary does not keep handlers or the
// delegate alive.
EffectiveWebViewCreateOptions EffectiveWebViewCreateOptions::of(WebViewCreateOptions const& options)
{
    EffectiveWebViewCreateOptions summary;
    summary.profile = options.profile;
    summary.data_mode = options.data_mode;
    for (auto const& [scheme, handler] : options.callbacks.scheme_handlers)
        summary.registered_schemes.push_back(scheme); // the map keeps them sorted and unique
    summary.has_navigation_handler = static_cast<bool>(options.callbacks.navigation_handler);
    summary.has_new_window_handler = static_cast<bool>(options.callbacks.new_window_handler);
    summary.has_download_handler = static_cast<bool>(options.callbacks.download_handler);
    summary.has_file_chooser_handler = static_cast<bool>(options.callbacks.file_chooser_handler);
    summary.has_delegate = static_cast<bool>(options.callbacks.delegate);
    summary.surface_owned = options.surface_owned;
    return summary;
}

std::string EffectiveWebViewCreateOptions::debug() const
{
    std::string schemes;
    // The separator is left out while the text is still empty: the schemes a and b become "a", "b"
    // between the brackets.
    for (auto const& scheme : registered_schemes)
        schemes += fmt::format("{}\"{}\"", schemes.empty() ? "" : ", ", scheme);
    return fmt::format("EffectiveWebViewCreateOptions {{ profile: {}, data_mode: {}, registered_schemes: [{}], "
                       "has_navigation_handler: {}, has_new_window_handler: {}, has_download_handler: {}, "
                       "has_file_chooser_handler: {}, has_delegate: {}, surface_owned: {} }}",
        profile_name(profile), data_mode_name(data_mode), schemes, has_navigation_handler, has_new_window_handler,
        has_download_handler, has_file_chooser_handler, has_delegate, surface_owned);
}

namespace {
std::shared_mutex s_proxy_lock;
std::optional<ProxyConfig> s_proxy;
std::mutex s_ua_lock;
std::optional<std::string> s_user_agent;
}

std::optional<ProxyConfig> configured_proxy_for_new_webviews()
{
    std::shared_lock lock(s_proxy_lock);
    return s_proxy;
}

// Passing no value clears the setting.
void set_user_agent_for_new_webviews(std::optional<std::string> user_agent)
{
    std::lock_guard lock(s_ua_lock);
    s_user_agent = std::move(user_agent);
}

std::optional<std::string> user_agent_for_new_webviews()
{
    std::lock_guard lock(s_ua_lock);
    return s_user_agent;
}

}
