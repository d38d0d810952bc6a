#pragma once

// The web view handle, its process-wide registry keyed by tag text, and the operations the
// rest of the system performs on a web view (WebViewController, WebViewInputController).
// Registry operations may be called on any thread; platform work runs on the main thread.

#include <velmora/json/value.h>
#include <velmora/webview/async.h>
#include <velmora/webview/options.h>
#include <velmora/webview/platform.h>
#include <velmora/webview/scheme.h>
#include <velmora/webview/source_lines.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace velmora::webview {

class BridgeTransport;
class WebMessageIngress;

using JsonResult = std::expected<json::Value, WebViewScriptError>;

// Decides whether an outbound document action may run (the page side's document gate).
class DocumentOutboundGate {
public:
    virtual ~DocumentOutboundGate() = default;
    virtual void with_active(std::function<void()> const& action) = 0;
};

struct ScreenshotRegion {
    enum class Kind : unsigned char { FullPage, Rect };
    Kind kind = Kind::Rect;
    double x = 0, y = 0, width = 0, height = 0, scroll_x = 0, scroll_y = 0;
};

class WebViewController {
public:
    virtual ~WebViewController() = default;
    virtual VoidResult load_url(std::string const& url) = 0;
    virtual VoidResult load_data(std::string const& html, std::string const& base_url) = 0;
    virtual VoidResult exec_js(std::string const& script) = 0;
    virtual Async<JsonResult> eval_js(std::string const& script) = 0;
    virtual Async<std::expected<std::optional<std::string>, WebViewError>> current_url() = 0;
    virtual VoidResult post_message(std::string const& message) = 0;
    // The message is given over: it can be megabytes, and the script that hands it to the page is
    // made in its buffer.
    virtual VoidResult post_message_to_document(DocumentGeneration generation,
        std::shared_ptr<DocumentOutboundGate> gate, std::string message) = 0;
    virtual VoidResult clear_browsing_data() = 0;
    virtual VoidResult set_user_agent_override(UserAgentOverride const& ua) = 0;
    virtual VoidResult reload() = 0;
    virtual VoidResult go_back() = 0;
    virtual VoidResult go_forward() = 0;
    virtual Async<std::expected<std::vector<WebViewCookie>, WebViewError>> list_cookies() = 0;
    virtual Async<VoidResult> set_cookie(WebViewCookieSetRequest request) = 0;
    virtual Async<VoidResult> delete_cookie(std::string const& name, std::string const& domain, std::string const& path) = 0;
    virtual Async<VoidResult> clear_cookies() = 0;
    virtual Async<std::expected<ClearSiteDataResult, WebViewError>> clear_site_data(std::string const& url,
        bool clear_cache, bool clear_site_data) = 0;
    virtual Async<PngResult> take_screenshot() = 0;
    virtual Async<PngResult> take_screenshot_region(ScreenshotRegion const& region) = 0;
    // The viewport with each mark's box and label drawn onto the picture: the page's document
    // is not touched, so the page neither sees nor styles them. `crop` cuts the picture to a
    // part of it; `whole_document` paints the whole document instead of the viewport, the marks
    // and the crop then in the document's CSS pixels.
    virtual Async<PngResult> take_marked_screenshot(std::vector<ScreenshotMark> marks, std::optional<SnapshotRect> crop,
        bool whole_document) = 0;
    virtual Async<VoidResult> start_network_capture();
    virtual Async<VoidResult> stop_network_capture();
    virtual Async<std::expected<std::vector<json::Value>, WebViewError>> network_entries();
    virtual Async<VoidResult> clear_network_capture();
};

class WebView final : public WebViewController, public std::enable_shared_from_this<WebView> {
public:
    WebView(std::string tag, NativeWebViewId native_id, EffectiveWebViewCreateOptions options,
        std::unique_ptr<PlatformWebView> inner, std::shared_ptr<BridgeTransport> transport);
    ~WebView() override;

    std::string const& tag() const { return m_tag; }
    NativeWebViewId native_id() const { return m_native_id; }
    EffectiveWebViewCreateOptions const& options() const { return m_options; }
    SecurityProfile profile() const { return m_options.profile; }
    std::shared_ptr<WebMessageIngress> const& ingress() const { return m_ingress; }
    std::shared_ptr<BridgeTransport> const& transport() const { return m_transport; }
    PlatformWebView& platform() { return *m_inner; }

    std::shared_ptr<WebViewDelegate> delegate() const;
    void set_delegate(std::shared_ptr<WebViewDelegate> delegate);
    // Installs the creator's callbacks (once, at registration).
    void install_callbacks(PendingCallbacks callbacks);

    // Routes a custom-scheme request: the downstream stream to the transport, anything else
    // to the owner's handler of `scheme`; none when nobody answers. Main thread.
    SchemeOutcome handle_contextual_scheme_request(std::string const& scheme, SchemeRequest const& request,
        SchemeRequestContext const& context);
    // The owner's handlers; each false / none when absent.
    bool call_navigation_handler(NavigationRequest const& request) const;
    std::optional<NewWindowPolicy> call_new_window_handler(std::string const& url) const;
    bool has_new_window_handler() const;
    bool call_download_handler(DownloadRequest const& request) const;
    bool call_file_chooser_handler(FileChooserRequest const& request, std::function<void(FileChooserResult)> done) const;
    // The lines the host inserted into the document it loads next at `base_url`, so what the
    // page's console reports of that document names the author's lines; any thread.
    void set_document_lines(std::string base_url, SourceLines lines);
    std::string with_author_lines(std::string_view text) const;

    // WebViewController
    VoidResult load_url(std::string const& url) override;
    VoidResult load_data(std::string const& html, std::string const& base_url) override;
    VoidResult exec_js(std::string const& script) override;
    Async<JsonResult> eval_js(std::string const& script) override;
    // Evaluates `script` as eval_js does, in the named script world (see PlatformWebView).
    Async<JsonResult> eval_js_in_world(std::string const& script, std::string const& world);
    Async<std::expected<std::optional<std::string>, WebViewError>> current_url() override;
    VoidResult post_message(std::string const& message) override;
    VoidResult post_message_to_document(DocumentGeneration generation, std::shared_ptr<DocumentOutboundGate> gate,
        std::string message) override;
    VoidResult clear_browsing_data() override;
    VoidResult set_user_agent_override(UserAgentOverride const& ua) override;
    VoidResult reload() override;
    VoidResult go_back() override;
    VoidResult go_forward() override;
    Async<std::expected<std::vector<WebViewCookie>, WebViewError>> list_cookies() override;
    Async<VoidResult> set_cookie(WebViewCookieSetRequest request) override;
    Async<VoidResult> delete_cookie(std::string const& name, std::string const& domain, std::string const& path) override;
    Async<VoidResult> clear_cookies() override;
    Async<std::expected<ClearSiteDataResult, WebViewError>> clear_site_data(std::string const& url, bool clear_cache,
        bool clear_site_data) override;
    Async<PngResult> take_screenshot() override;
    Async<PngResult> take_screenshot_region(ScreenshotRegion const& region) override;
    Async<PngResult> take_marked_screenshot(std::vector<ScreenshotMark> marks, std::optional<SnapshotRect> crop,
        bool whole_document) override;
    // The whole document, or what the view shows, as the engine paints it, in pixels; nothing
    // the person sees changes.
    Async<PictureResult> take_page_picture(bool whole_document);

    // Trusted input (WebViewInputController). A web view in a window takes the native path;
    // otherwise (and always for click and fill) the page script fall-backs run.
    Async<InputResult> click(std::string const& selector, std::optional<std::int64_t> index, bool force);
    // With a guard, the key or the scroll is sent only in a main-loop turn where the guard holds
    // of the document shown then (NavigationChanged otherwise, having sent nothing), and a view
    // with no window, whose input would be a script sent to the page, refuses it as unsupported.
    Async<InputResult> press(std::string const& key, std::optional<std::string> selector, std::optional<std::int64_t> index,
        InputGuard guard = {});
    Async<InputResult> scroll(double dx, double dy, InputGuard guard = {});
    Async<InputResult> scroll_to(std::string const& selector, std::optional<std::int64_t> index);
    Async<InputResult> type_text(std::string const& selector, std::optional<std::int64_t> index, std::string const& text,
        bool replace);
    Async<InputResult> fill(std::string const& selector, std::optional<std::int64_t> index, std::string const& text);

private:
    struct Callbacks;
    std::string m_tag;
    NativeWebViewId m_native_id;
    EffectiveWebViewCreateOptions m_options;
    std::unique_ptr<PlatformWebView> m_inner;
    std::shared_ptr<BridgeTransport> m_transport;
    std::shared_ptr<WebMessageIngress> m_ingress;
    mutable std::shared_mutex m_delegate_lock;
    std::shared_ptr<WebViewDelegate> m_delegate;
    std::unique_ptr<Callbacks> m_callbacks;
    mutable std::mutex m_document_lines_lock;
    std::string m_document_url;
    SourceLines m_document_lines;
};

// Registry.
std::shared_ptr<WebView> find_webview(std::string const& tag);
std::shared_ptr<WebView> find_webview_by_native_view_id(std::string const& tag, NativeWebViewId native_id);
std::vector<std::string> list_webviews();
// Registers `webview` under its tag, replacing (and releasing) an earlier handle.
void register_webview(std::shared_ptr<WebView> webview);
// Destroys `webview`; registry, normaliser and session entries are removed only where they
// still belong to this very instance. Its ingress is closed in every case.
void destroy_webview_if_matches(std::string const& tag, std::shared_ptr<WebView> const& webview);

// The last URL passed to load_url for a tag.
std::optional<std::string> last_requested_url(std::string const& tag);

// Page-side helpers of the evaluation envelope.
std::string wrap_eval_script(std::string const& script);
JsonResult decode_eval_envelope(std::string const& text);

}
