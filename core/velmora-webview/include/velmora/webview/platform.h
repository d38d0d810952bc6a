#pragma once

// The seam between the toolkit-neutral web view layer and a platform backend (the WebKit2GTK
// one, or a test double). A backend builds one PlatformWebView per web view on the main
// thread; the handle forwards operations to it. Every method may be called on any thread
// unless marked: the backend hops to the main thread itself.

#include <velmora/webview/async.h>
#include <velmora/webview/cookies.h>
#include <velmora/webview/error.h>
#include <velmora/webview/tag.h>
#include <velmora/webview/traits.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::webview {

using ScriptText = std::expected<std::string, WebViewScriptError>;
using PngResult = std::expected<std::string, WebViewError>;
using VoidResult = std::expected<void, WebViewError>;
using InputResult = std::expected<void, WebViewInputError>;

struct SnapshotRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A box and its label drawn onto a viewport picture, in CSS pixels of the viewport.
struct ScreenshotMark {
    double x = 0, y = 0, width = 0, height = 0;
    std::string label;
    std::uint32_t rgb = 0; // 0xRRGGBB
};

// A page as the engine paints it, apart from what the person is shown: 32-bit
// premultiplied pixels, blue, green, red and alpha in memory order, `stride` bytes a row, at
// `scale` picture pixels a CSS pixel.
struct PagePicture {
    int width = 0, height = 0, stride = 0;
    double scale = 1;
    std::shared_ptr<std::uint8_t const> pixels;
};
using PictureResult = std::expected<PagePicture, WebViewError>;

// The document a view shows, as the engine reports it in the turn it is asked: its address and
// the origin the engine gives that address (none for a page with no origin of its own).
struct ShownDocument {
    std::optional<std::string> url;
    std::optional<std::string> origin;
};

// An approved input's check, made on the main thread in the very turn that sends the input's
// events and before any of them, of the document the view shows then: false sends nothing, and
// the input fails NavigationChanged. An empty guard sends unchecked.
using InputGuard = std::function<bool(ShownDocument const&)>;

// The moves through a view's history the engine makes by itself.
enum class ViewMove : unsigned char { Reload, Back, Forward };

inline constexpr auto EVAL_TIMEOUT = std::chrono::seconds(10);
inline constexpr auto SNAPSHOT_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto FULL_PAGE_TIMEOUT = std::chrono::seconds(15);
inline constexpr auto SITE_DATA_CLEAR_TIMEOUT = std::chrono::seconds(60);
inline constexpr auto SITE_DATA_QUERY_TIMEOUT = std::chrono::seconds(10);

class PlatformWebView {
public:
    virtual ~PlatformWebView() = default;

    virtual VoidResult load_url(std::string const& url) = 0;
    virtual VoidResult load_data(std::string const& html, std::string const& base_url) = 0;
    virtual void exec_js(std::string const& script) = 0;
    // Runs `body` as the body of an asynchronous function in the page; its returned text, or
    // the platform's error. Times out after EVAL_TIMEOUT.
    virtual Async<ScriptText> call_async_javascript_envelope(std::string const& body) = 0;
    // The same in the named script world of the top document: it shares the page's DOM but
    // not its globals, so the page's own scripts cannot see or replace what runs there.
    // A backend without script worlds answers Unsupported.
    virtual Async<ScriptText> call_async_javascript_envelope_in_world(std::string const& body, std::string const& world);
    // Evaluates `script` and yields its value's text form. Times out after EVAL_TIMEOUT.
    virtual Async<ScriptText> eval_js_raw_string(std::string const& script) = 0;
    // Main thread only: evaluates a script in the current document, result ignored. The script is
    // given over: a page's message in it can be megabytes.
    virtual void evaluate_in_document(std::string script) = 0;
    virtual Async<std::expected<std::optional<std::string>, WebViewError>> current_url() = 0;
    virtual void reload() = 0;
    virtual void go_back() = 0;
    virtual void go_forward() = 0;
    // Main thread only: the document the view shows in this turn, and the move made in this
    // very turn rather than a later one, so that a caller can check the one and make the other
    // with no navigation between them.
    virtual ShownDocument shown_document() = 0;
    virtual void move_now(ViewMove move) = 0;
    virtual void set_user_agent(std::optional<std::string> user_agent) = 0;
    // Loads a host-generated document and returns the engine key its navigation will carry.
    virtual std::expected<NativeNavigationKey, WebViewError> load_trusted_data(std::string const& html,
        std::string const& base_url) = 0;

    virtual Async<std::expected<std::vector<WebViewCookie>, WebViewError>> list_cookies() = 0;
    virtual Async<VoidResult> set_cookie(WebViewCookieSetRequest request) = 0;
    virtual Async<VoidResult> delete_cookie(std::string name, std::string domain, std::string path) = 0;
    virtual Async<VoidResult> clear_cookies() = 0;
    virtual Async<std::expected<ClearSiteDataResult, WebViewError>> clear_site_data(std::string host, bool cache,
        bool site_data) = 0;
    virtual void clear_browsing_data() = 0;

    virtual Async<PngResult> snapshot(std::optional<SnapshotRect> rect) = 0;
    virtual Async<PngResult> full_page_snapshot() = 0;
    // The viewport (or, `whole_document`, the whole document) with the marks drawn onto the
    // picture itself, never into the page, cut to `crop` where one is given; the marks and the
    // crop are in CSS pixels of that picture.
    virtual Async<PngResult> marked_snapshot(std::vector<ScreenshotMark> marks, std::optional<SnapshotRect> crop, bool whole_document) = 0;
    // The whole document painted into a picture of its own, or what the view shows, in its
    // pixels; a backend that cannot answers Unsupported. The engine paints the whole document
    // as if the window were as large as it: what is fixed in the window lies against the
    // document's edges there, and what sticks lies where it is laid out.
    virtual Async<PictureResult> page_picture(bool whole_document);

    // Trusted input primitives (native path).
    virtual Async<bool> is_window_attached() = 0;
    virtual Async<InputResult> focus_for_input() = 0;
    // A named key (a platform key value) or, with keyval 0, the characters of `text`; sent
    // only when `guard` holds in the turn that sends them.
    virtual Async<InputResult> post_key(unsigned keyval, std::string text, InputGuard guard) = 0;
    virtual Async<InputResult> post_click(double x, double y) = 0;
    virtual Async<InputResult> post_scroll(double dx, double dy, InputGuard guard) = 0;
};

// What the construction knows of a request.
struct PlatformViewRequest {
    std::string tag;
    NativeWebViewId native_id = 0;
    SecurityProfile profile = SecurityProfile::StrictDefault;
    WebViewDataMode data_mode = WebViewDataMode::ProfileDefault;
    // The mini-app run the view's page belongs to (its app id and session, from the tag): the
    // strict views of one run share one non-persistent store, and no other run's.
    std::string app_run;
    std::vector<std::string> schemes; // custom schemes to serve, sorted, "ny-apple" included
    bool has_new_window_handler = false;
    std::optional<std::string> user_agent;
};

enum class DataKinds : unsigned char { Cache, SiteData };

class WebViewBackend {
public:
    virtual ~WebViewBackend() = default;
    // Main thread only.
    virtual std::expected<std::unique_ptr<PlatformWebView>, WebViewError> create(PlatformViewRequest const& request) = 0;

    // The shared default store (any thread; the backend hops to the main thread).
    virtual Async<VoidResult> clear_default_store(DataKinds kinds, std::optional<std::uint64_t> since_unix_ms);
    virtual Async<std::expected<std::uint64_t, WebViewError>> count_default_store(DataKinds kinds);
    virtual Async<std::expected<std::uint64_t, WebViewError>> count_default_cookies();
};

// The backend creation sessions build with; none installed makes every creation fail.
void install_backend(std::shared_ptr<WebViewBackend> backend);
std::shared_ptr<WebViewBackend> installed_backend();

}
