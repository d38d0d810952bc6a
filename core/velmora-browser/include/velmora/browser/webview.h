#pragma once

// Each browser tab's own web view: its creation with the tab's delegate, the "ny" and
// "velmora" schemes and the navigation, new-window, download and file-chooser handlers; the
// task that finishes a tab once its web view is ready; loading a URL into it and destroying
// it; and the delegate that turns the web view's events into tab updates, keeps the tab's
// trusted document in step with navigation, shows the load-error page and refuses every page
// frame that does not come from the trusted document.
//
// What the browser needs of its mini-app, its pages and the platform goes through the
// installed BrowserTabHost.

#include <velmora/browser/document_sessions.h>
#include <velmora/browser/downloads.h>
#include <velmora/browser/error.h>
#include <velmora/browser/inbound.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/scheme.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include <velmora/webview/scheme.h>
#include <velmora/webview/traits.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::webview {
class WebView;
}

namespace velmora::webview {
struct LoadErrorPage;
}

namespace velmora::browser {

enum class OpenUrlTarget : unsigned char { External, AsideBrowser, NewBrowserTab };

// The browser mini-app, its pages and the platform, as the tab web views use them.
class BrowserTabHost : public BrowserSchemeSource {
public:

    // The browser mini-app's current session, starting it when needed.
    virtual std::expected<std::uint64_t, BrowserError> browser_session() = 0;
    // The current session of a running mini-app.
    virtual std::optional<std::uint64_t> app_session(std::string const& app_id) = 0;
    virtual void publish_app_event(std::string const& app_id, std::string const& event, std::string const& payload) = 0;

    // The tab's page in the browser mini-app.
    virtual std::expected<void, BrowserError> notify_page_started(std::string const& tab_path, std::uint64_t session) = 0;
    virtual std::expected<void, BrowserError> notify_page_loaded(std::string const& tab_path, std::uint64_t session) = 0;
    virtual void detach_internal_tab_page(std::string const& tab_path) = 0;
    // Tells the tab's page that the trusted document bound to `authority` is gone.
    virtual std::expected<void, BrowserError> revoke_document(std::string const& tab_path, std::uint64_t session,
        DocumentMaterial const& authority)
        = 0;
    // Removes the tab's page from the browser mini-app (its web view detached first).
    virtual void remove_tab_page(std::string const& tab_path) = 0;
    // Waits until the tab's page service in the browser mini-app is ready for a document: a
    // tab's first document binds to it. The reason when it is not (or not within a bound);
    // blocks, so it is called where a wait is allowed.
    virtual std::expected<void, std::string> await_tab_page(std::string const& tab_path) = 0;
    // Loads an internal URL into the web view as a trusted document.
    virtual std::expected<void, BrowserError> load_internal_document(std::shared_ptr<webview::WebView> const& webview,
        std::string const& tab_path, std::uint64_t session, std::uint64_t generation, std::string const& url)
        = 0;
    // The page bridge of the tab's page for inbound frames; none when it cannot be resolved.
    virtual std::unique_ptr<InboundBridgePort> bridge_port(std::string const& tab_path, std::uint64_t session) = 0;

    // The platform.
    virtual void open_url(std::string const& url, OpenUrlTarget target) = 0;
    virtual void open_aside_surface(std::string const& owner_appid, std::string const& url) = 0;
    // `ended` hears how the download ended, a refusal before it started included.
    virtual void start_download(std::string const& tab_id, webview::DownloadRequest const& request, DownloadEnded ended = {}) = 0;
    virtual bool choose_files(webview::FileChooserRequest const& request,
        std::function<void(webview::FileChooserResult)> done)
        = 0;
    virtual void store_favicon(std::string const& page_url, std::string const& bytes) = 0;
};

void install_browser_tab_host(std::shared_ptr<BrowserTabHost> host);
std::shared_ptr<BrowserTabHost> browser_tab_host();

// The delegate of one tab web view.
class BrowserTabDelegate final : public webview::WebViewDelegate,
                                 public std::enable_shared_from_this<BrowserTabDelegate> {
public:
    BrowserTabDelegate(std::string tab_id, UrlCallbackCell url_callback,
        std::shared_ptr<BrowserDocumentSessions> sessions, std::uint64_t session, std::uint64_t generation,
        bool ephemeral, std::chrono::steady_clock::time_point created);

    std::string const& tab_id() const { return m_tab_id; }
    std::string const& tab_path() const { return m_tab_path; }
    std::optional<webview::NativeWebViewId> native_view() const;
    void set_native_view(webview::NativeWebViewId view);
    BrowserInboundDiagnostics const& diagnostics() const { return m_inbound.diagnostics(); }
    bool showing_load_error() const;

    void on_navigation_event(webview::NavigationEvent const& event) override;
    void on_webview_state_change(webview::WebViewStateChange const& change) override;
    void on_trusted_document_admitted(webview::TrustedDocumentAdmitted const& admission) override;
    void on_web_content_process_terminated(webview::NativeWebViewId native_id, bool document_shown) override;
    void on_document_restored(webview::NativeWebViewId native_id, std::string const& url) override;
    void handle_post_message(webview::IncomingWebMessage message) override;
    void log(log::LogLevel level, std::string const& message) override;

    void revoke_document_authority(DocumentMaterial const& authority);
    // "restored internal", "restored document", "terminated renderer" or "kept document".
    void schedule_trusted_internal_reload(std::string url, std::string reason);
    // Shows, in place of the tab's document, that a redirect to `url` (empty: an address the
    // engine does not name) was refused, under the address the load started at.
    void show_refused_navigation(std::string const& url);
    // Shows, in place of the tab's document, that the page at `url` stopped; its retry opens it.
    void show_stopped_page(std::string const& url);

private:
    void on_started(webview::NavigationEvent const& event);
    void on_finished(webview::NavigationEvent const& event);
    void on_failed(webview::NavigationEvent const& event);
    void on_abandoned(webview::NavigationEvent const& event);
    void inject_document_scripts();
    // Shows the load-error document; `url` (when not empty) becomes the tab's address.
    void show_error_document(std::string const& url, webview::LoadErrorPage const& page);

    std::string m_tab_id;
    std::string m_tab_path;
    UrlCallbackCell m_url_callback;
    std::shared_ptr<BrowserDocumentSessions> m_sessions;
    std::uint64_t m_session;
    std::uint64_t m_generation;
    bool m_ephemeral;

    mutable std::mutex m_view_mutex;
    std::optional<webview::NativeWebViewId> m_native_view;

    struct NavigationState {
        webview::NavigationProgress progress;
        bool load_error = false;
        bool trusted_navigation = false;
        // The address whose error document was just asked for: the engine starts that document's
        // load under the failed address, not the document's own.
        std::optional<std::string> error_document_for;
        // The refused address the engine had moved on to, which it may start the document
        // under instead.
        std::optional<std::string> error_document_at;
        // The address the load under way started at: a refused redirect names the tab by it.
        std::string started_url;
        // The trusted document the tab shows, by its address, once its load finished.
        std::optional<std::string> trusted_shown;
        // The navigation whose start revoked that document's authority, and the document's
        // address. Ended by the engine before it replaced the document (handed over as a
        // download, stopped), it leaves the document shown but cut off from the host: its calls
        // refused, its watches ended. The document is then loaded anew.
        std::optional<std::pair<webview::NavigationId, std::string>> revoked_by;
    };
    mutable std::mutex m_navigation_mutex;
    NavigationState m_navigation;

    InboundFrameHandler m_inbound;
};

// Requests the tab's web view; returns once the creation is started. The ready task finishes
// the tab on the host executor.
std::expected<void, BrowserError> browser_create_webview(std::string const& tab_path, std::uint64_t session,
    std::string const& tab_id, std::uint64_t generation, bool ephemeral, UrlCallbackCell url_callback);
std::expected<void, BrowserError> browser_load_url(std::string const& tab_path, std::uint64_t session,
    std::uint64_t generation, std::string const& url);
void browser_destroy_webview_if_matches(std::string const& tab_path, std::uint64_t session,
    std::shared_ptr<webview::WebView> const& webview);

// The tab operations' environment over real web views and the installed host.
class WebViewTabEnvironment final : public BrowserTabEnvironment {
public:
    std::expected<std::uint64_t, BrowserError> ensure_browser_session() override;
    std::optional<std::uint64_t> running_app_session(std::string const& app_id) override;
    std::expected<void, BrowserError> create_webview(std::string const& tab_path, std::uint64_t session,
        std::string const& tab_id, std::uint64_t generation, bool ephemeral, UrlCallbackCell url_callback) override;
    std::expected<void, BrowserError> load_url(std::string const& tab_path, std::uint64_t session,
        std::uint64_t generation, std::string const& url) override;
    std::expected<void, BrowserError> reload_webview(std::string const& tab_path, std::uint64_t session) override;
    void release_tab(std::string const& tab_id, std::string const& tab_path, std::uint64_t session,
        std::uint64_t generation) override;
    void publish_app_event(std::string const& app_id, std::string const& event, std::string const& payload) override;
    std::optional<std::expected<void, webview::WebViewError>> set_webview_user_agent(std::string const& tab_path,
        std::uint64_t session, std::optional<std::string> const& user_agent) override;
};

}
