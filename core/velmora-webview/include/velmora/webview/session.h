#pragma once

// Creation sessions: a web view is requested on any thread, built on the main thread, and
// handed back through the session. A second request for a tag reuses the registered web view
// when its summary is equal and it brings no callbacks; otherwise it fails.

#include <velmora/webview/webview.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::webview {

using SessionResult = std::expected<std::shared_ptr<WebView>, WebViewError>;

class WebViewSession {
public:
    struct Signals;
    explicit WebViewSession(std::string tag, std::shared_ptr<Signals> signals);
    std::string const& tag() const { return m_tag; }
    // The settled result, waiting at most `timeout` (less once the process quits: see
    // base::host_shutdown_token); none while still pending. Must not be called on the main
    // thread before the construction had a chance to run there.
    std::optional<SessionResult> wait_ready(std::chrono::milliseconds timeout) const;
    // Calls `then` once, on a host executor worker, with the settled result, or with none
    // when `timeout` passes first. No thread waits meanwhile: the main thread may be slow to
    // build the view, and a waiting thread would be taken from every app's host work. When
    // the host executor shuts down first, `then` is dropped uncalled.
    using ReadyContinuation = std::move_only_function<void(std::optional<SessionResult>)>;
    void when_ready(std::chrono::milliseconds timeout, ReadyContinuation then) const;
    // The result when already settled.
    std::optional<SessionResult> result() const;

private:
    std::string m_tag;
    std::shared_ptr<Signals> m_signals;
};

WebViewSession create_webview_session(std::string const& tag, WebViewCreateOptions options);

struct WebViewBuilder {
    // Options for a mini-app page: strict profile, no handlers.
    static WebViewBuilder strict(std::string tag);
    WebViewBuilder&& delegate(std::shared_ptr<WebViewDelegate> d) &&;
    WebViewSession create() &&;

    std::string tag;
    WebViewCreateOptions options;
};

// Permission to load one host-generated document into one registered web view, so that its
// navigation is admitted as trusted. Dropping it unused revokes the intent.
class TrustedDataLoadReservation {
public:
    static std::expected<TrustedDataLoadReservation, WebViewError> reserve(std::shared_ptr<WebView> webview);
    TrustedDataLoadReservation(TrustedDataLoadReservation&&) noexcept;
    TrustedDataLoadReservation& operator=(TrustedDataLoadReservation&&) = delete;
    ~TrustedDataLoadReservation();

    // Loads the document and binds its navigation to the intent; the engine key on success.
    std::expected<NativeNavigationKey, WebViewError> load(std::string const& html, std::string const& base_url);
    std::optional<TrustedLoadIntent> intent() const { return m_intent; }

private:
    TrustedDataLoadReservation(TrustedLoadIntent intent, std::shared_ptr<WebView> webview);
    std::optional<TrustedLoadIntent> m_intent;
    std::shared_ptr<WebView> m_webview;
};

// Internal to the layer: the bookkeeping destroy_webview_if_matches uses.
namespace session_detail {
void remove_ready_session_of(std::string const& tag, WebView const* webview);
}

}
