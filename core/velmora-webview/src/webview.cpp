#include <velmora/webview/webview.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/quote.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/bridge_transport.h>
#include <velmora/webview/ingress.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/session.h>

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace velmora::webview {

namespace {

constexpr char const* TARGET = "velmora_webview::webview";

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<WebView>> map;
};

Registry& registry()
{
    static auto* r = new Registry();
    return *r;
}

std::mutex s_last_urls_mutex;
std::map<std::string, std::string>& last_urls()
{
    static auto* map = new std::map<std::string, std::string>();
    return *map;
}

}

struct WebView::Callbacks {
    mutable std::shared_mutex lock;
    std::map<std::string, ContextualSchemeHandler> schemes;
    NavigationHandler navigation;
    NewWindowHandler new_window;
    DownloadHandler download;
    FileChooserHandler file_chooser;
};

Async<VoidResult> WebViewController::start_network_capture()
{
    return ready_async<VoidResult>(std::unexpected(WebViewError::generic("network capture is not implemented for this platform")));
}
Async<VoidResult> WebViewController::stop_network_capture() { return start_network_capture(); }
Async<VoidResult> WebViewController::clear_network_capture() { return start_network_capture(); }
Async<std::expected<std::vector<json::Value>, WebViewError>> WebViewController::network_entries()
{
    return ready_async<std::expected<std::vector<json::Value>, WebViewError>>(
        std::unexpected(WebViewError::generic("network capture is not implemented for this platform")));
}

WebView::WebView(std::string tag, NativeWebViewId native_id, EffectiveWebViewCreateOptions options,
    std::unique_ptr<PlatformWebView> inner, std::shared_ptr<BridgeTransport> transport)
    : m_tag(std::move(tag))
    , m_native_id(native_id)
    , m_options(std::move(options))
    , m_inner(std::move(inner))
    , m_transport(std::move(transport))
    , m_ingress(std::make_shared<WebMessageIngress>(m_tag))
    , m_callbacks(std::make_unique<Callbacks>())
{
}

WebView::~WebView()
{
    // The writer of the downstream stream ends; the platform part cleans itself up on the
    // main thread when it goes.
    if (m_transport)
        m_transport->close();
}

std::shared_ptr<WebViewDelegate> WebView::delegate() const
{
    std::shared_lock lock(m_delegate_lock);
    return m_delegate;
}

void WebView::set_delegate(std::shared_ptr<WebViewDelegate> delegate)
{
    std::unique_lock lock(m_delegate_lock);
    m_delegate = std::move(delegate);
}

void WebView::install_callbacks(PendingCallbacks callbacks)
{
    set_delegate(std::move(callbacks.delegate));
    std::unique_lock lock(m_callbacks->lock);
    m_callbacks->schemes = std::move(callbacks.scheme_handlers);
    m_callbacks->navigation = std::move(callbacks.navigation_handler);
    m_callbacks->new_window = std::move(callbacks.new_window_handler);
    m_callbacks->download = std::move(callbacks.download_handler);
    m_callbacks->file_chooser = std::move(callbacks.file_chooser_handler);
}

SchemeOutcome WebView::handle_contextual_scheme_request(std::string const& scheme, SchemeRequest const& request,
    SchemeRequestContext const& context)
{
    if (is_bridge_downstream_request(request)) {
        if (!m_transport)
            return std::nullopt;
        // The stream carries the page bridge's frames to the documents it serves, the
        // mini-apps' and the browser's own; a web page shown in the same view (a browser tab's)
        // read its answer with a synchronous request, and its request replaced their stream.
        if (!is_bridge_document_origin(request))
            return std::nullopt;
        return m_transport->connect(request);
    }
    ContextualSchemeHandler handler;
    {
        std::shared_lock lock(m_callbacks->lock);
        auto it = m_callbacks->schemes.find(scheme);
        if (it == m_callbacks->schemes.end())
            return std::nullopt;
        handler = it->second;
    }
    return handler(request, context);
}

bool WebView::call_navigation_handler(NavigationRequest const& request) const
{
    std::shared_lock lock(m_callbacks->lock);
    return m_callbacks->navigation && m_callbacks->navigation(request);
}

bool WebView::has_new_window_handler() const
{
    std::shared_lock lock(m_callbacks->lock);
    return static_cast<bool>(m_callbacks->new_window);
}

std::optional<NewWindowPolicy> WebView::call_new_window_handler(std::string const& url) const
{
    std::shared_lock lock(m_callbacks->lock);
    if (!m_callbacks->new_window)
        return std::nullopt;
    return m_callbacks->new_window(url);
}

bool WebView::call_download_handler(DownloadRequest const& request) const
{
    std::shared_lock lock(m_callbacks->lock);
    if (!m_callbacks->download)
        return false;
    m_callbacks->download(request);
    return true;
}

bool WebView::call_file_chooser_handler(FileChooserRequest const& request, std::function<void(FileChooserResult)> done) const
{
    std::shared_lock lock(m_callbacks->lock);
    return m_callbacks->file_chooser && m_callbacks->file_chooser(request, std::move(done));
}

VoidResult WebView::load_url(std::string const& url)
{
    {
        std::lock_guard lock(s_last_urls_mutex);
        last_urls()[m_tag] = url;
    }
    return m_inner->load_url(url);
}

void WebView::set_document_lines(std::string base_url, SourceLines lines)
{
    std::lock_guard lock(m_document_lines_lock);
    m_document_url = std::move(base_url);
    m_document_lines = std::move(lines);
}

std::string WebView::with_author_lines(std::string_view text) const
{
    std::lock_guard lock(m_document_lines_lock);
    return rewrite_document_lines(text, m_document_url, m_document_lines);
}

VoidResult WebView::load_data(std::string const& html, std::string const& base_url)
{
    return m_inner->load_data(html, base_url);
}

VoidResult WebView::exec_js(std::string const& script)
{
    m_inner->exec_js(script);
    return {};
}

Async<JsonResult> WebView::eval_js(std::string const& script)
{
    return then_async(
        m_inner->call_async_javascript_envelope(wrap_eval_script(script)),
        [](ScriptText text) -> JsonResult {
            VELMORA_TRY_VOID(text);
            return decode_eval_envelope(*text);
        },
        []() -> JsonResult { return std::unexpected(WebViewScriptError::webview_destroyed()); });
}

Async<JsonResult> WebView::eval_js_in_world(std::string const& script, std::string const& world)
{
    return then_async(
        m_inner->call_async_javascript_envelope_in_world(wrap_eval_script(script), world),
        [](ScriptText text) -> JsonResult {
            VELMORA_TRY_VOID(text);
            return decode_eval_envelope(*text);
        },
        []() -> JsonResult { return std::unexpected(WebViewScriptError::webview_destroyed()); });
}

Async<ScriptText> PlatformWebView::call_async_javascript_envelope_in_world(std::string const&, std::string const&)
{
    return ready_async<ScriptText>(std::unexpected(WebViewScriptError::unsupported("script worlds")));
}

Async<std::expected<std::optional<std::string>, WebViewError>> WebView::current_url() { return m_inner->current_url(); }

VoidResult WebView::post_message(std::string const& message) { return m_transport->post_message(message); }

namespace {

// A message past this goes to the page in pieces of about this size: the engine copies a script
// it is given, and again to send it to the page's process, so a message of megabytes in one
// script cost brevon its size three times over at once.
constexpr std::size_t MESSAGE_PIECE_BYTES = 1u << 20;

std::atomic<std::uint64_t> g_pieced_messages { 0 };

// The scripts that hand `message` to the page piece by piece, each piece ending on a character's
// end (a piece of a text that is not UTF-8 may not). Each is one call of the page's receiver
// with one JSON value, as the delivery of a single message is.
template<class Each>
void for_each_piece_script(std::string const& message, std::uint64_t id, Each const& each)
{
    constexpr std::string_view head = "__VelmoraRecvPiece([";
    std::size_t index = 0;
    for (std::size_t at = 0; at < message.size(); ++index) {
        std::size_t end = at + base::utf8_prefix(std::string_view(message).substr(at), MESSAGE_PIECE_BYTES).size();
        if (end == at)
            end = std::min(message.size(), at + MESSAGE_PIECE_BYTES);
        std::string script;
        script.reserve(head.size() + (end - at) + (end - at) / 8 + 64);
        script += head;
        script += std::to_string(id);
        script += ',';
        script += std::to_string(index);
        script += ',';
        json::append_string(script, std::string_view(message).substr(at, end - at));
        script += end == message.size() ? ",true])" : ",false])";
        at = end;
        each(std::move(script));
    }
}

}

VoidResult WebView::post_message_to_document(DocumentGeneration generation, std::shared_ptr<DocumentOutboundGate> gate,
    std::string message)
{
    // The message is escaped in its own buffer, into the script that hands it over: a JSON value
    // of it, its literal, the script joined from that and a copy escaped beside it were each one
    // more of a message that can be megabytes (the bookmarks page's view of a full store). A
    // larger one is held once, and each piece's script made only as it goes.
    //
    // The script is nothing but a call of a global function with one JSON value, which the
    // engine reads as data and calls without compiling a program. A program it compiles stays in
    // its code cache with its text and each string literal in it: wrapped in a guard or a
    // function, 470 bookmark adds of 32 KB addresses kept some 50 MB in the page's process for
    // good. (A view that offers the inspector, in a development run, has every script compiled.)
    // A document without the receiver (not a bridge page) throws a reference error nobody hears,
    // as the guard's silence did.
    std::optional<std::uint64_t> pieced;
    if (message.size() > MESSAGE_PIECE_BYTES) {
        pieced = g_pieced_messages.fetch_add(1);
    } else {
        json::quote_in_place(message, "__VelmoraRecvMessage(", ")");
    }
    platform::dispatch_on_main([tag = m_tag, native_id = m_native_id, generation, gate = std::move(gate),
                                   message = std::move(message), pieced]() mutable {
        auto normalizer = normalizer::normalizer_for(tag);
        if (!normalizer || normalizer->native_id() != native_id)
            return;
        normalizer->with_committed_generation(generation, [&] {
            auto webview = find_webview_by_native_view_id(tag, native_id);
            if (!webview)
                return;
            // Given over: a script is evaluated once, and may be as large as the message.
            auto evaluate = [&](std::string script) {
                auto run = [&] { webview->platform().evaluate_in_document(std::move(script)); };
                if (gate)
                    gate->with_active(run);
                else
                    run();
            };
            if (pieced)
                for_each_piece_script(message, *pieced, evaluate);
            else
                evaluate(std::move(message));
        });
        // A message of megabytes was made and let go by several threads, each of whose heaps
        // keeps such blocks for the next rather than hand them back: a few lists of a full
        // bookmark store stayed resident for the run, some 15 MB each.
        if (pieced) {
            message = std::string();
            ::malloc_trim(0);
        }
    });
    return {};
}

VoidResult WebView::clear_browsing_data()
{
    m_inner->clear_browsing_data();
    return {};
}

VoidResult WebView::set_user_agent_override(UserAgentOverride const& ua)
{
    if (auto valid = ua.validate(); !valid)
        return valid;
    m_inner->set_user_agent(ua.custom);
    return {};
}

VoidResult WebView::reload()
{
    m_inner->reload();
    return {};
}

VoidResult WebView::go_back()
{
    m_inner->go_back();
    return {};
}

VoidResult WebView::go_forward()
{
    m_inner->go_forward();
    return {};
}

Async<std::expected<std::vector<WebViewCookie>, WebViewError>> WebView::list_cookies() { return m_inner->list_cookies(); }

Async<VoidResult> WebView::set_cookie(WebViewCookieSetRequest request)
{
    if (auto valid = validate_cookie_set_request(request); !valid)
        return ready_async<VoidResult>(std::unexpected(valid.error()));
    return m_inner->set_cookie(std::move(request));
}

Async<VoidResult> WebView::delete_cookie(std::string const& name, std::string const& domain, std::string const& path)
{
    return m_inner->delete_cookie(name, domain, base::is_blank(path) ? std::string("/") : path);
}

Async<VoidResult> WebView::clear_cookies() { return m_inner->clear_cookies(); }

Async<std::expected<ClearSiteDataResult, WebViewError>> WebView::clear_site_data(std::string const& url,
    bool clear_cache, bool clear_site_data)
{
    auto host = site_data_host(url, clear_cache, clear_site_data);
    if (!host)
        return ready_async<std::expected<ClearSiteDataResult, WebViewError>>(std::unexpected(host.error()));
    return m_inner->clear_site_data(*host, clear_cache, clear_site_data);
}

Async<PngResult> WebView::take_screenshot() { return m_inner->snapshot(std::nullopt); }

Async<PngResult> WebView::take_marked_screenshot(std::vector<ScreenshotMark> marks, std::optional<SnapshotRect> crop, bool whole_document)
{
    return m_inner->marked_snapshot(std::move(marks), crop, whole_document);
}

Async<PictureResult> WebView::take_page_picture(bool whole_document) { return m_inner->page_picture(whole_document); }

Async<PictureResult> PlatformWebView::page_picture(bool)
{
    return ready_async<PictureResult>(std::unexpected(WebViewError::unsupported("this web view paints no page picture")));
}

Async<PngResult> WebView::take_screenshot_region(ScreenshotRegion const& region)
{
    if (region.kind == ScreenshotRegion::Kind::FullPage)
        return m_inner->full_page_snapshot();
    return m_inner->snapshot(SnapshotRect { region.x - region.scroll_x, region.y - region.scroll_y, region.width, region.height });
}

std::shared_ptr<WebView> find_webview(std::string const& tag)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.map.find(tag);
    return it == r.map.end() ? nullptr : it->second;
}

std::shared_ptr<WebView> find_webview_by_native_view_id(std::string const& tag, NativeWebViewId native_id)
{
    auto webview = find_webview(tag);
    return webview && webview->native_id() == native_id ? webview : nullptr;
}

std::vector<std::string> list_webviews()
{
    std::vector<std::string> tags;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto const& [tag, webview] : r.map)
            tags.push_back(tag);
    }
    std::stable_sort(tags.begin(), tags.end());
    return tags;
}

void register_webview(std::shared_ptr<WebView> webview)
{
    std::shared_ptr<WebView> replaced;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto& slot = r.map[webview->tag()];
        replaced = std::exchange(slot, std::move(webview));
    }
    // The replaced handle is released outside the lock.
}

void destroy_webview_if_matches(std::string const& tag, std::shared_ptr<WebView> const& webview)
{
    if (!webview)
        return;
    webview->ingress()->close();
    std::shared_ptr<WebView> removed;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.map.find(tag);
        if (it == r.map.end() || it->second != webview)
            return;
        removed = std::move(it->second);
        r.map.erase(it);
    }
    // Each page instance has a tag of its own, so the view's last requested URL is forgotten
    // with it: kept, every page opened and closed left its entry behind.
    {
        std::lock_guard lock(s_last_urls_mutex);
        last_urls().erase(tag);
    }
    if (auto normalizer = normalizer::remove_if_native(tag, webview->native_id()))
        normalizer->submit(NativeSignal::destroyed());
    session_detail::remove_ready_session_of(tag, webview.get());
    webview->set_delegate(nullptr);
}

std::optional<std::string> last_requested_url(std::string const& tag)
{
    std::lock_guard lock(s_last_urls_mutex);
    auto it = last_urls().find(tag);
    return it == last_urls().end() ? std::nullopt : std::optional(it->second);
}

namespace {

bool statement_form(std::string_view script)
{
    auto trimmed = base::trim(script);
    static constexpr std::string_view prefixes[] = { "const ", "let ", "var ", "if ", "for ", "while ", "try ",
        "return ", "return;", "function " };
    for (auto prefix : prefixes)
        if (trimmed.starts_with(prefix))
            return true;
    return trimmed == "return";
}

}

std::string wrap_eval_script(std::string const& script)
{
    std::string wrapped = statement_form(script) ? "await (async () => { " + script + " })()" : "await (" + script + ")";
    // This engine's stack holds only the frames, not the "Error: message" line, so the error's
    // own text leads unless the stack already begins with it.
    return "let __nyR; try { const __nyV = " + wrapped
        + "; __nyR = JSON.stringify({ok:true, value: __nyV === undefined ? null : __nyV}); } catch (e) { "
          "const __nyT = String(e), __nyS = e && e.stack ? String(e.stack) : ''; "
          "__nyR = JSON.stringify({ok:false, error: __nyS && !__nyS.startsWith(__nyT) ? __nyT + '\\n' + __nyS : __nyS || __nyT}); } "
          "return __nyR;";
}

namespace {
struct EvalEnvelope {
    bool ok = false;
    json::Value value;
    std::optional<std::string> error;
};
}

JsonResult decode_eval_envelope(std::string const& text)
{
    auto fail = [](std::string const& reader) {
        return std::unexpected(WebViewScriptError::platform("Failed to decode JavaScript result envelope: " + reader));
    };
    auto parsed = json::parse(text);
    if (!parsed)
        return fail(parsed.error().text());
    EvalEnvelope envelope;
    json::RecordReader record(*parsed, "struct EvalEnvelope");
    record.required("ok", envelope.ok);
    record.defaulted("value", envelope.value);
    record.optional("error", envelope.error);
    if (auto done = record.finish(); !done)
        return fail(done.error().text());
    if (envelope.ok)
        return envelope.value;
    return std::unexpected(WebViewScriptError::javascript(envelope.error.value_or("JavaScript evaluation failed")));
}

namespace detail {

// Delivers normaliser outputs to the delegate of the web view they belong to.
void deliver_to_delegate(EventNormalizer const& source, NormalizerOutput const& output)
{
    auto webview = find_webview_by_native_view_id(source.tag(), source.native_id());
    if (!webview)
        return;
    auto delegate = webview->delegate();
    if (!delegate)
        return;
    std::visit(
        [&](auto const& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, NavigationEvent>)
                delegate->on_navigation_event(item);
            else if constexpr (std::is_same_v<T, WebViewStateChange>)
                delegate->on_webview_state_change(item);
            else if constexpr (std::is_same_v<T, DocumentCommitted>)
                delegate->on_document_committed(source.native_id(), item.generation, item.navigation);
            else
                delegate->on_trusted_document_admitted(item);
        },
        output);
}

}

}
