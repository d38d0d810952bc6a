// Construction of WebKit2GTK web views and the handlers of their signals: custom schemes,
// script messages, navigation, policy, dialogs, file choosers and state observation.

#include "gtk_internal.h"
#include "socket_input_stream.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/log/plain.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/bridge_transport.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/ingress.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/webview.h>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <expected>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::webview::gtk {

namespace {

constexpr char const* TARGET = "velmora_webview::apple::webview";
constexpr char const* SCHEME_TARGET = "velmora_webview::apple::schemehandler";
constexpr char const* INFO_KEY = "velmora-view-info";
constexpr char const* APP_CONTEXT_KEY = "velmora-app-context";

std::atomic<NativeNavigationKey> s_next_key { 1 };

using platform::GCharPtr;
using platform::GObjectPtr;
using platform::GObjectWatch;

bool visible_ascii(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// --- Custom schemes -------------------------------------------------------------------------

// A request past the bounds of what the handlers read, answered as a server answers one.
struct Refused {
    std::uint16_t status;
    char const* text;
};

std::expected<SchemeRequest, Refused> read_request(WebKitURISchemeRequest* request)
{
    SchemeRequest out;
    char const* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method) {
        VELMORA_LOG_WARN(SCHEME_TARGET, "HTTP method is null, defaulting to GET");
        method = "GET";
    }
    out.method = method;
    out.uri = scheme_request_address(request).value_or(WebValue::from_engine(WebValue::Kind::Address, "")).kept();
    auto headers = scheme_request_headers(request);
    if (!headers)
        return std::unexpected(Refused { 431, "Request Header Fields Too Large" });
    out.headers = std::move(*headers);
    auto body = scheme_request_body(request);
    if (!body)
        return std::unexpected(Refused { 413, "Content Too Large" });
    out.body = std::move(*body);
    return out;
}

void finish(WebKitURISchemeRequest* request, std::uint16_t status, std::vector<std::pair<std::string, std::string>> const& headers,
    std::string const& content_type, GInputStream* stream, gint64 length)
{
    auto held = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, length));
    auto* response = held.get();
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    auto* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : headers)
        soup_message_headers_replace(soup_headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, soup_headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_bytes(WebKitURISchemeRequest* request, std::uint16_t status, std::string const& content_type, std::string body)
{
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    finish(request, status, { { "Content-Type", content_type } }, content_type, stream.get(),
        static_cast<gint64>(body.size()));
}

void fail_request(WebKitURISchemeRequest* request, std::string const& message)
{
    finish_bytes(request, 500, "text/html; charset=UTF-8",
        "<html><body><h1>Error</h1><p>" + message + "</p></body></html>");
    VELMORA_LOG_ERROR(SCHEME_TARGET, "SchemeHandler error: {}", message);
}

// Copies `length` bytes of a file from `offset` into a socket, so that a range is streamed
// like any other body instead of being read into memory.
// `opened` is the file the handler checked, when it passed one; it is used instead of the path.
std::optional<int> stream_file_range(std::string const& path, std::shared_ptr<StreamFd> const& opened, std::uint64_t offset,
    std::uint64_t length, std::string& error)
{
    int file = opened ? opened->release() : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0 || ::lseek(file, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error = std::strerror(errno);
        if (file >= 0)
            ::close(file);
        return std::nullopt;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::strerror(errno);
        ::close(file);
        return std::nullopt;
    }
    bool const started = base::Thread::detached({ .name = "webview-file" }, [file, writer = fds[1], length]() {
            char buffer[65536];
            std::uint64_t left = length;
            while (left > 0) {
                auto n = ::read(file, buffer, std::min<std::uint64_t>(left, sizeof buffer));
                if (n <= 0)
                    break;
                std::size_t off = 0;
                while (off < static_cast<std::size_t>(n)) {
                    auto w = ::send(writer, buffer + off, static_cast<std::size_t>(n) - off, MSG_NOSIGNAL);
                    if (w <= 0) {
                        left = 0;
                        break;
                    }
                    off += static_cast<std::size_t>(w);
                }
                left = left > static_cast<std::uint64_t>(n) ? left - static_cast<std::uint64_t>(n) : 0;
            }
            ::close(file);
            ::close(writer);
        });
    if (!started) {
        error = "the thread could not be started";
        ::close(file);
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    return fds[0];
}

void send_response(WebKitURISchemeRequest* request, WebResourceResponse response)
{
    std::string content_type = "application/octet-stream";
    if (auto type = response.header("content-type"); type && visible_ascii(*type))
        content_type = std::string(*type);
    if (content_type == "text/html")
        content_type = "text/html; charset=UTF-8";

    std::optional<std::uint64_t> length;
    if (auto given = response.header("content-length"))
        length = std::strtoull(std::string(*given).c_str(), nullptr, 10);
    std::vector<std::pair<std::string, std::string>> headers { { "Content-Type", content_type } };
    for (auto const& [name, value] : response.headers)
        if (visible_ascii(value) && base::to_ascii_lower(name) != "content-type")
            headers.emplace_back(name, value);

    GObjectPtr<GInputStream> stream;
    std::visit(
        [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, BytesBody>) {
                auto* bytes = g_bytes_new(body.bytes.data(), body.bytes.size());
                stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
                g_bytes_unref(bytes);
                if (!length)
                    length = body.bytes.size();
            } else if constexpr (std::is_same_v<T, FileBody>) {
                if (body.opened && body.opened->get() >= 0) {
                    struct stat st {};
                    if (!length && ::fstat(body.opened->get(), &st) == 0)
                        length = static_cast<std::uint64_t>(st.st_size);
                    stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(body.opened->release(), TRUE));
                    return;
                }
                auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(body.path.c_str()));
                GError* error = nullptr;
                stream = GObjectPtr<GInputStream>::adopt(G_INPUT_STREAM(g_file_read(file.get(), nullptr, &error)));
                if (!stream) {
                    VELMORA_LOG_ERROR(SCHEME_TARGET, "Failed to open response file {}: {}", body.path.string(),
                        error ? error->message : "unknown error");
                    g_clear_error(&error);
                    return;
                }
                struct stat st {};
                if (!length && ::stat(body.path.c_str(), &st) == 0)
                    length = static_cast<std::uint64_t>(st.st_size);
            } else if constexpr (std::is_same_v<T, FileRangeBody>) {
                std::string error;
                auto fd = stream_file_range(body.path.string(), body.opened, body.offset, body.length, error);
                if (!fd) {
                    VELMORA_LOG_ERROR(SCHEME_TARGET, "Failed to open response file {}: {}", body.path.string(), error);
                    return;
                }
                stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(*fd, TRUE));
                if (!length)
                    length = body.length;
            } else {
                // A streamed body: WebKit reads the socket from the main loop as bytes arrive;
                // when the page stops the request the stream is released and the socket closed.
                stream = GObjectPtr<GInputStream>::adopt(socket_input_stream_new(body.fd->release()));
            }
        },
        response.body);
    if (!stream)
        return fail_request(request, "Failed to open response file");
    if (length && !response.header("content-length"))
        headers.emplace_back("Content-Length", std::to_string(*length));
    finish(request, response.status, headers, content_type, stream.get(), length ? static_cast<gint64>(*length) : -1);
}

void handle_scheme_request(WebKitURISchemeRequest* request, gpointer)
{
    auto* view = webkit_uri_scheme_request_get_web_view(request);
    auto read = read_request(request);
    if (!read) {
        auto const address = scheme_request_address(request);
        VELMORA_LOG_WARN(SCHEME_TARGET, "Refusing scheme request {}: {}", address ? address->logged() : std::string(), read.error().text);
        return finish_bytes(request, read.error().status, "text/plain", read.error().text);
    }
    auto scheme_request = std::move(*read);
    std::string scheme = scheme_request.uri.substr(0, scheme_request.uri.find("://"));
    VELMORA_LOG_INFO(SCHEME_TARGET, "Processing {}:// request: {} {}", scheme, scheme_request.method, WebValue::logged(scheme_request.uri));
    auto* info = view ? view_info(view) : nullptr;
    std::shared_ptr<WebView> webview = info ? find_webview_by_native_view_id(info->tag, info->native_id) : nullptr;
    SchemeOutcome answer;
    if (webview) {
        try {
            answer = webview->handle_contextual_scheme_request(scheme, scheme_request, { info->native_id, std::nullopt });
        } catch (std::exception const& e) {
            return fail_request(request, std::string("Scheme handler failed: ") + e.what());
        }
    } else {
        VELMORA_LOG_DEBUG(SCHEME_TARGET, "Dropping scheme request from stale Apple WebView webtag={} (scheme={} url={})",
            info ? info->tag : std::string(), scheme, WebValue::logged(scheme_request.uri));
        if (is_bridge_downstream_request(scheme_request))
            answer = downstream_shutdown_response(scheme_request);
    }
    if (!answer) {
        VELMORA_LOG_WARN(SCHEME_TARGET, "No handler for {} {}, sending 404", scheme_request.method, WebValue::logged(scheme_request.uri));
        return finish_bytes(request, 404, "text/plain", "Not Found");
    }
    VELMORA_LOG_DEBUG(SCHEME_TARGET, "Got response from scheme handler, status: {}", answer->status);
    send_response(request, std::move(*answer));
}

// --- Script messages ------------------------------------------------------------------------

struct ChannelClosure {
    WebKitWebView* view;
    std::string channel;
};

void on_channel_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* closure = static_cast<ChannelClosure*>(data);
    auto* info = view_info(closure->view);
    if (!info)
        return;
    ScriptMessage message;
    message.channel = closure->channel;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value && jsc_value_is_string(value))
        message.body = script_text(value);
    // WebKit2GTK reports neither the posting frame nor its origin: the page URL stands in for
    // the frame URL and the main frame is assumed.
    if (auto uri = view_address(closure->view))
        message.frame_url = std::move(*uri).kept();
    message.frame = FrameKind::Main;
    try {
        receive_script_message(info->tag, info->native_id, std::move(message));
    } catch (std::exception const& e) {
        VELMORA_LOG_ERROR(TARGET, "script message handling failed: {}", e.what());
    }
}

// --- Navigation -----------------------------------------------------------------------------

void submit(ViewInfo* info, NativeSignal const& signal) { normalizer::submit(info->tag, info->native_id, signal); }

// The view's first load committed or ended: what was held for it goes out, in order.
void release_held_scripts(WebKitWebView* view, ViewInfo* info)
{
    info->committed = true;
    for (auto& send : std::exchange(info->held_scripts, {}))
        send(view);
}

// The document the scripts were sent to has gone: none of them is answered by it.
void end_document_scripts(ViewInfo* info)
{
    for (auto& [owed, end] : std::exchange(info->document_scripts, {}))
        end();
}

bool is_web_address(std::string_view url);

// The engine does not connect to the ports other services keep (1, 7, 25, ...): a load of such
// an address starts, then commits an empty document in its place, with no failure. The load
// failed, and ends as every failed load does: the owner hears of the failure, and the view shows
// the words for it at the address asked for, as the engine's own page for a failure does.
bool ended_at_blank_document(WebKitWebView* view, ViewInfo* info)
{
    static constexpr char const* WHY = "The web engine does not connect to this address's port, which is kept for other services";
    auto const uri = view_address(view);
    if (!info->provisional || !is_web_address(info->started_url) || !uri || std::move(*uri).kept() != "about:blank")
        return false;
    info->provisional = false;
    policy::EngineFailure failure;
    failure.message = WHY;
    failure.url = info->started_url;
    failure.kind = LoadErrorKind::Network;
    VELMORA_LOG_WARN(TARGET, "Apple navigation ended at an empty document webtag={} url={}", info->tag,
        WebValue::logged(info->started_url));
    submit(info, NativeSignal::completed(info->current_key, policy::failure_result(info->tag, failure)));
    info->terminal_sent = true;
    release_held_scripts(view, info);
    auto const page = fmt::format("<html><body>{}</body></html>", WHY);
    webkit_web_view_load_alternate_html(view, page.c_str(), info->started_url.c_str(), nullptr);
    return true;
}

// Once a navigation commits, the engine goes on drawing the page before until the new one
// paints: behind an answer that stalled, or a stylesheet the new page waits on, the old site's
// last picture stayed for as long as they did (7 s and more), under the new site's address in
// the field and the site line. A browser tab's view shows the old picture a moment at most:
// then, until the new document says from the browser's own world that it was painted (its
// answer parsed and its stylesheets in) or the load ends, the view is laid over with the
// page's ground.
constexpr auto OLD_PICTURE_MOMENT = std::chrono::milliseconds(300);
constexpr char const* FIRST_PAINT_WORLD = "velmora-first-paint";
constexpr char const* FIRST_PAINT_CHANNEL = "velmoraFirstPaint";

bool is_browser_tab(ViewInfo const& info) { return info.tag.starts_with("app.velmora.browser:"); }

void set_covered(WebKitWebView* view, ViewInfo& info, bool covered)
{
    if (info.covered == covered)
        return;
    info.covered = covered;
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    if (!static_cast<ViewInfo*>(data)->covered)
        return FALSE;
    GdkRGBA ground { 1, 1, 1, 1 };
    webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(widget), &ground);
    cairo_set_source_rgb(cr, ground.red, ground.green, ground.blue);
    cairo_paint(cr);
    return FALSE;
}

void on_first_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    auto* info = view_info(view);
    if (!info)
        return;
    info->first_painted = true;
    set_covered(view, *info, false);
}

void install_first_paint_word(WebKitWebView* view)
{
    auto* manager = webkit_web_view_get_user_content_manager(view);
    auto* script = webkit_user_script_new_for_world(std::string(user_scripts::first_paint_world()).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, FIRST_PAINT_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    auto const signal = fmt::format("script-message-received::{}", FIRST_PAINT_CHANNEL);
    g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(on_first_paint), view, GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_in_world(manager, FIRST_PAINT_CHANNEL, FIRST_PAINT_WORLD);
}

void cover_old_picture(WebKitWebView* view, ViewInfo& info)
{
    info.first_painted = false;
    platform::post_to_main_after(OLD_PICTURE_MOMENT, [held = GObjectPtr<WebKitWebView>::ref(view), commit = info.commits] {
        auto* still = view_info(held.get());
        if (still && still->commits == commit && !still->first_painted && webkit_web_view_is_loading(held.get()))
            set_covered(held.get(), *still, true);
    });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    switch (event) {
    case WEBKIT_LOAD_STARTED: {
        NativeNavigationKey key;
        if (!info->promised_keys.empty()) {
            key = info->promised_keys.front();
            info->promised_keys.pop_front();
        } else {
            key = next_navigation_key();
        }
        info->current_key = key;
        info->terminal_sent = false;
        info->provisional = true;
        std::string url;
        if (auto uri = view_address(view))
            url = std::move(*uri).kept();
        else
            url = last_requested_url(info->tag).value_or("about:blank");
        info->started_url = url;
        submit(info, NativeSignal::started(key, url));
        break;
    }
    case WEBKIT_LOAD_REDIRECTED:
        break;
    case WEBKIT_LOAD_COMMITTED:
        if (ended_at_blank_document(view, info))
            break;
        info->provisional = false;
        info->refused_redirect.reset();
        ++info->commits;
        end_document_scripts(info);
        if (auto uri = view_address(view))
            info->document_url = std::move(*uri).kept();
        info->activation.new_document();
        if (is_browser_tab(*info)) {
            cover_old_picture(view, *info);
            // A document of the browser's own scheme takes no entry of the tab's history: it
            // stands under the entry of the web page it was shown over, and the engine keeps a
            // document it leaves under the entry it stands under. One left for itself loaded anew
            // (the Downloads page kept when its tab was sent to a download) was kept under that
            // web page's entry, and Back showed it again in the web page's place. So no own
            // document is kept when left; a web page is, as ever.
            bool const own = base::to_ascii_lower(std::string_view(info->document_url).substr(0, 8)) == "velmora:";
            webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view), !own);
        }
        submit(info, NativeSignal::committed(info->current_key));
        release_held_scripts(view, info);
        break;
    case WEBKIT_LOAD_FINISHED:
        info->provisional = false;
        set_covered(view, *info, false);
        release_held_scripts(view, info);
        if (!info->terminal_sent) {
            auto uri = view_address(view);
            submit(info, NativeSignal::completed(info->current_key,
                             NativeNavigationResult::finished(uri ? std::move(*uri).kept() : "about:blank")));
        }
        info->terminal_sent = true;
        break;
    }
}

bool is_web_address(std::string_view url)
{
    auto const scheme = base::to_ascii_lower(url.substr(0, url.find(':')));
    return scheme == "http" || scheme == "https";
}

// GLib and WebKit error domains give the class of a failure; the message decides otherwise.
policy::EngineFailure classify(GError const* error, char const* failing_uri)
{
    policy::EngineFailure failure;
    failure.message = error && error->message ? error->message : "unknown error";
    if (failing_uri)
        failure.url = WebValue::from_engine(WebValue::Kind::Address, failing_uri).kept();
    if (!error)
        return failure;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED:
            failure.cancelled = true;
            break;
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
            failure.kind = LoadErrorKind::NotFound;
            break;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
            failure.kind = LoadErrorKind::InvalidUrl;
            break;
        default:
            break;
        }
    } else if (error->domain == WEBKIT_POLICY_ERROR
        && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
        failure.cancelled = true;
    } else if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT
        && failing_uri && !is_web_address(failing_uri)) {
        // The engine's word for a redirect it blocks to an address of another kind (data:) is
        // that of a restricted port, which names no port here.
        failure.kind = LoadErrorKind::Refused;
    } else if (error->domain == G_RESOLVER_ERROR) {
        failure.kind = LoadErrorKind::Dns;
    } else if (error->domain == G_TLS_ERROR) {
        failure.kind = LoadErrorKind::Security;
    } else if (error->domain == G_IO_ERROR) {
        if (error->code == G_IO_ERROR_TIMED_OUT)
            failure.kind = LoadErrorKind::Timeout;
        else if (error->code == G_IO_ERROR_CANCELLED)
            failure.cancelled = true;
        else if (error->code == G_IO_ERROR_HOST_NOT_FOUND)
            failure.kind = LoadErrorKind::Dns;
        else if (error->code == G_IO_ERROR_NOT_FOUND)
            failure.kind = LoadErrorKind::NotFound;
        else if (error->code == G_IO_ERROR_CONNECTION_REFUSED || error->code == G_IO_ERROR_NETWORK_UNREACHABLE
            || error->code == G_IO_ERROR_HOST_UNREACHABLE)
            failure.kind = LoadErrorKind::Network;
    }
    return failure;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    info->provisional = false;
    auto failure = classify(error, failing_uri);
    // The main load ended at the redirect the policy refused it: a refusal, naming where the
    // site sent it. Had that redirect been a frame's, the load would have gone on.
    if (auto refused = std::exchange(info->refused_redirect, std::nullopt); refused && failure.cancelled) {
        failure.cancelled = false;
        failure.kind = LoadErrorKind::Refused;
        failure.url = *refused;
        failure.message = "The site sent this page on to an address a web page may not open";
    }
    submit(info, NativeSignal::completed(info->current_key, policy::failure_result(info->tag, failure)));
    info->terminal_sent = true;
    release_held_scripts(view, info);
    // A browser tab shows a refusal in a document of its own; the engine's page for the failure
    // came after it and put the engine's words for it in its place.
    return info->profile == SecurityProfile::BrowserRelaxed && failure.kind == LoadErrorKind::Refused;
}

gboolean on_load_failed_tls(
    WebKitWebView* view, gchar* failing_uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    release_held_scripts(view, info);
    policy::EngineFailure failure;
    failure.message = "TLS certificate error";
    failure.url = WebValue::from_engine(WebValue::Kind::Address, failing_uri).kept();
    failure.kind = LoadErrorKind::Security;
    submit(info, NativeSignal::completed(info->current_key, policy::failure_result(info->tag, failure)));
    info->terminal_sent = true;
    return FALSE;
}

// The engine drops some navigations it will not follow without a word to the view: a server's
// redirect to a file is cancelled in the network layer, and the view stayed on its provisional
// load with no document, answering nothing. The failure of its main resource tells of it: once
// the view's own failure has had time to come, a load still provisional ends as failed.
constexpr auto DROPPED_LOAD_GRACE = std::chrono::milliseconds(500);

void on_main_resource_failed(WebKitWebResource* resource, GError* error, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    auto* info = view_info(view);
    if (!info || !info->provisional || !info->current_key || webkit_web_view_get_main_resource(view) != resource
        || !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return;
    auto const key = *info->current_key;
    auto url = resource_address(resource).value_or(WebValue::from_engine(WebValue::Kind::Address, "")).kept();
    platform::post_to_main_after(DROPPED_LOAD_GRACE, [held = GObjectPtr<WebKitWebView>::ref(view), key, url] {
        auto* info = view_info(held.get());
        if (!info || !info->provisional || info->terminal_sent || (info->current_key && info->current_key != key))
            return;
        VELMORA_LOG_WARN(TARGET, "Apple navigation dropped by the engine webtag={} url={}", info->tag, WebValue::logged(url));
        // The engine may also have ended the page's web process under the load (a file's
        // address gets a process of its own), which cancelled it for the owner: the failure
        // then comes as a load of its own, so that the owner hears it.
        if (!info->current_key) {
            info->current_key = next_navigation_key();
            submit(info, NativeSignal::started(*info->current_key, url));
        }
        policy::EngineFailure failure;
        failure.message = "The site sent this page on to an address a web page may not open";
        failure.url = url;
        failure.kind = LoadErrorKind::Refused;
        info->provisional = false;
        submit(info, NativeSignal::completed(info->current_key, policy::failure_result(info->tag, failure)));
        info->terminal_sent = true;
        release_held_scripts(held.get(), info);
    });
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer data)
{
    // Only a provisional load's own resource matters; the connection goes with the view.
    if (static_cast<ViewInfo*>(data)->provisional)
        g_signal_connect_object(resource, "failed", G_CALLBACK(on_main_resource_failed), view, GConnectFlags(0));
}

// Set once the application ends its web processes: nobody is to bring a page back then.
bool s_ending_web_processes = false;

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    // No page comes to paint over the last picture.
    static_cast<ViewInfo*>(data)->covered = false;
    if (s_ending_web_processes)
        return;
    auto* info = static_cast<ViewInfo*>(data);
    info->current_key.reset();
    end_document_scripts(info);
    policy::web_process_terminated(info->tag, info->native_id, info->committed && !info->provisional);
}

// The engine writes an address it was given in its own form (a trailing '/', lower-case scheme
// and host), so the host's load is known again by that form.
std::string address_form(std::string_view url)
{
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return base::to_ascii_lower(url);
}

// Who set the navigation going. WebKit2GTK tells a page's own navigations from the host's by
// neither its type nor its gesture flag (a script's `location` and the host's load are both
// "other"), so the host's loads are noted as they are asked for and known again here.
NavigationInitiator initiator_of(ViewInfo* info, WebKitNavigationAction* action, std::string const& url)
{
    if (webkit_navigation_action_is_redirect(action))
        return NavigationInitiator::Document;
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationInitiator::History;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        if (info->host_load && address_form(*info->host_load) == address_form(url)) {
            info->host_load.reset();
            return NavigationInitiator::Host;
        }
        return NavigationInitiator::Document;
    default:
        return NavigationInitiator::Document;
    }
}

// A download the page starts: its first may go without the person, each further one only
// with a gesture the person gave the page, as other browsers limit a page's downloads.
bool admits_download(ViewInfo* info, std::string const& url)
{
    if (info->profile != SecurityProfile::BrowserRelaxed)
        return true;
    auto refusal = info->activation.refuse_download(std::chrono::steady_clock::now());
    if (!refusal)
        return true;
    VELMORA_LOG_INFO(TARGET, "Browser download refused webtag={} url={} reason={} refused={}", info->tag, WebValue::logged(url), *refusal,
        info->activation.refused_downloads());
    return false;
}

// --- A navigation's address, read off the main thread -----------------------------------------

// The engine gives a navigation's address only whole, and converts all of it anew on each read.
// A page at a megabyte address that moves its fragment fifty times a second would have the main
// thread, where every one of the engine's messages waits, convert a megabyte for each move: the
// messages queue behind it, each with its own megabyte address. So where the document shown has
// an address longer than what is kept of one, a navigation's address is read on a worker while
// the view's decisions wait, as they do for a hold, in the order they were asked; once it is
// read, the navigation is asked again and checked on the main thread like any other. The
// navigations asked meanwhile are read together, in one read of their own: a page that goes on
// moving has all that waited decided with each read, however busy the main thread is.

// What a worker read of a navigation's address (an std::optional<WebValue>), kept on its decision.
GQuark read_address_quark()
{
    static GQuark const quark = g_quark_from_static_string("velmora-read-address");
    return quark;
}

std::optional<WebValue> const* read_address(WebKitPolicyDecision* decision)
{
    return static_cast<std::optional<WebValue> const*>(g_object_get_qdata(G_OBJECT(decision), read_address_quark()));
}

WebKitURIRequest* navigation_request(WebKitPolicyDecision* decision)
{
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return action ? webkit_navigation_action_get_request(action) : nullptr;
}

// A navigation waiting to be decided whose address is to be read first.
bool waits_for_its_address(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    return view_address_cut(view) && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !read_address(decision)
        && navigation_request(decision);
}

struct AddressReads {
    struct One {
        // Its own reference, so that the decision held is known again by its address.
        platform::GObjectPtr<WebKitPolicyDecision> decision;
        // Let go on the main thread only, with the read: the engine's request shares its
        // strings with the main thread's.
        platform::GObjectPtr<WebKitURIRequest> request;
        std::optional<WebValue> address;
    };
    platform::GObjectWeak<WebKitWebView> view;
    std::vector<One> reads;
};

void decide_held(WebKitWebView* view, ViewInfo* info);

void addresses_read(std::shared_ptr<AddressReads> const& done)
{
    auto const view = done->view.lock();
    auto* info = view.get() ? view_info(view.get()) : nullptr;
    // A view that went meanwhile refused its waiting decisions as it went, these with them.
    if (!info)
        return;
    for (auto& read : done->reads) {
        auto* decision = read.decision.get();
        if (std::ranges::any_of(info->held_navigations, [&](auto const& held) { return held.first == decision; }))
            g_object_set_qdata_full(G_OBJECT(decision), read_address_quark(), new std::optional<WebValue>(std::move(read.address)),
                [](gpointer address) { delete static_cast<std::optional<WebValue>*>(address); });
    }
    if (info->navigation_holds > 0 && --info->navigation_holds == 0)
        decide_held(view.get(), info);
}

// Holds the view's decisions until the addresses of these navigations are read, on one of the
// host's workers. The read goes back to the main thread ahead of the engine's messages: the
// decisions it ends are what they wait on.
void read_addresses_off_main_thread(WebKitWebView* view, ViewInfo* info, std::vector<WebKitPolicyDecision*> const& decisions)
{
    hold_navigations(info);
    auto reads = std::make_shared<AddressReads>(AddressReads { platform::GObjectWeak<WebKitWebView>(view), {} });
    for (auto* decision : decisions)
        reads->reads.push_back({ platform::GObjectPtr<WebKitPolicyDecision>::ref(decision),
            platform::GObjectPtr<WebKitURIRequest>::ref(navigation_request(decision)), std::nullopt });
    base::host_executor()->spawn([reads]() mutable {
        for (auto& read : reads->reads)
            read.address = request_address(read.request.get());
        // Handed over whole: the reads are let go on the main thread.
        platform::post_to_main_ahead([reads = std::move(reads)] { addresses_read(reads); });
    });
}

// Asks again, in the order first asked, each held decision up to the first navigation whose
// address is still to be read: every handler of the view then decides as it would have, and the
// engine's own default decides what none of them does (a response it cannot show is not shown,
// an attachment is downloaded). That navigation and all after it wait on, and every one among
// them still to be read is read together.
void decide_held(WebKitWebView* view, ViewInfo* info)
{
    auto held = std::exchange(info->held_navigations, {});
    auto const unread = std::ranges::find_if(held, [&](auto const& entry) { return waits_for_its_address(view, entry.first, entry.second); });
    std::vector<std::pair<WebKitPolicyDecision*, WebKitPolicyDecisionType>> const waiting(unread, held.end());
    held.erase(unread, held.end());
    for (auto [decision, type] : held) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(view, "decide-policy", decision, type, &handled);
        g_object_unref(decision);
    }
    if (waiting.empty())
        return;
    // After any that a hold taken as they were decided keeps: those were asked before these.
    info->held_navigations.insert(info->held_navigations.end(), waiting.begin(), waiting.end());
    std::vector<WebKitPolicyDecision*> reads;
    for (auto [decision, type] : waiting)
        if (waits_for_its_address(view, decision, type))
            reads.push_back(decision);
    read_addresses_off_main_thread(view, info, reads);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    // A navigation let go before the key was checked may not have told its start yet: the engine
    // loads another site's page in a process of its own, whose word can come after the answer
    // of the document shown. Its page cannot take the place of that document before its
    // response is let go, so responses wait with the navigations.
    if ((type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        && info->navigation_holds > 0) {
        info->held_navigations.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)), type);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (waits_for_its_address(view, decision, type)) {
            info->held_navigations.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)), type);
            read_addresses_off_main_thread(view, info, { decision });
            return TRUE;
        }
        policy::NavigationAction input;
        auto const* read = read_address(decision);
        if (auto uri = read ? *read : action_address(action))
            input.url = std::move(*uri).kept();
        auto navigation_type = webkit_navigation_action_get_navigation_type(action);
        input.user_gesture = navigation_type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
            || navigation_type == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED
            || navigation_type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
        input.redirect = webkit_navigation_action_is_redirect(action);
        // WebKit2GTK asks about the navigations of every frame and names none. A redirect may be
        // the main frame's only while the main frame's load is provisional: one that comes to a
        // committed page is a frame's, and is judged as the frame's, never as the tab's. One
        // refused while the load is provisional is told of as the load's only once the load
        // itself ends for it (below); a frame's, however often, leaves the load going.
        input.main_frame = !input.redirect || info->provisional;
        input.initiator = initiator_of(info, action, input.url.value_or(""));
        // Known only where no frame could have asked: the host's own load of the view, and a
        // redirect that came to a committed page. Any other is judged as the main frame's.
        input.main_frame_known = !input.main_frame || (!input.redirect && input.initiator == NavigationInitiator::Host);
        input.document_url = info->document_url;
        if (!input.redirect)
            info->navigation_by_host = input.initiator != NavigationInitiator::Document;
        auto verdict = policy::navigation_action(info->tag, info->native_id, info->intercept_https, input, info->pending_download);
        // A navigation of its own starts anew what the load may have been refused.
        if (!input.redirect)
            info->refused_redirect.reset();
        if (verdict == policy::Decision::Cancel) {
            if (input.redirect && info->provisional)
                info->refused_redirect = input.url.value_or("");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        ++info->allowed_navigations;
        return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        auto* response = webkit_response_policy_decision_get_response(response_decision);
        auto address = response_address(response);
        if (!address)
            return FALSE;
        policy::NavigationResponse input;
        input.url = std::move(*address).kept();
        input.can_show_mime_type = webkit_response_policy_decision_is_mime_type_supported(response_decision);
        auto& r = input.request;
        r.url = input.url;
        if (auto length = webkit_uri_response_get_content_length(response); length > 0)
            r.expected_length = length;
        if (auto const* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(view)))
            r.user_agent = ua;
        if (auto disposition = response_disposition(response))
            r.content_disposition = std::move(*disposition).kept();
        if (auto mime = response_mime_type(response))
            r.mime_type = std::move(*mime).kept();
        if (auto name = response_suggested_name(response))
            r.suggested_file_name = std::move(*name).kept();
        if (auto page = view_address(view))
            r.source_page_url = std::move(*page).kept();
        // What the person asked the view to load is theirs to download; what the page asked
        // for counts against the page.
        policy::DownloadGate gate;
        if (!info->navigation_by_host)
            gate = [info](std::string const& url) { return admits_download(info, url); };
        if (policy::navigation_response(info->tag, info->native_id, input, info->pending_download, gate)
            == policy::Decision::Cancel) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

}

void hold_navigations(ViewInfo* info) { ++info->navigation_holds; }

void release_navigations(WebKitWebView* view, ViewInfo* info)
{
    if (info->navigation_holds == 0 || --info->navigation_holds > 0)
        return;
    decide_held(view, info);
}

namespace {

// --- Downloads the engine starts itself -----------------------------------------------------

// What the engine was about to download, in the terms of the owner's download handler.
policy::EngineDownload engine_download_of(WebKitDownload* download, WebKitWebView* view, char const* suggested)
{
    policy::EngineDownload out;
    auto& r = out.request;
    if (auto uri = download_address(download))
        r.url = std::move(*uri).kept();
    if (auto* request = webkit_download_get_request(download)) {
        if (auto const* method = webkit_uri_request_get_http_method(request))
            out.method = method;
    }
    if (auto* response = webkit_download_get_response(download)) {
        if (auto length = webkit_uri_response_get_content_length(response); length > 0)
            r.expected_length = length;
        if (auto mime = response_mime_type(response))
            r.mime_type = std::move(*mime).kept();
        if (auto disposition = response_disposition(response))
            r.content_disposition = std::move(*disposition).kept();
    }
    // The engine's name already weighs the link's download attribute, the response's
    // disposition and the address.
    if (suggested && *suggested)
        r.suggested_file_name = WebValue::from_engine(WebValue::Kind::Name, suggested).kept();
    if (auto const* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(view)))
        r.user_agent = ua;
    if (auto page = view_address(view))
        r.source_page_url = std::move(*page).kept();
    return out;
}

// Hands the engine's download to the view's owner with the cookies the page's own request
// carried: the download path fetches the file again, and a site that keeps its files behind a
// session would refuse that fetch without them.
void hand_over_engine_download(WebKitWebView* view, policy::EngineDownload download)
{
    struct Job {
        GObjectPtr<WebKitWebView> view;
        policy::EngineDownload download;
    };
    auto* cookies = webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
    auto const url = download.request.url;
    webkit_cookie_manager_get_cookies(cookies, url.c_str(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Job> job(static_cast<Job*>(data));
            GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            std::string header;
            for (auto* item = list; item; item = item->next) {
                auto* cookie = static_cast<SoupCookie*>(item->data);
                header += fmt::format("{}{}={}", header.empty() ? "" : "; ", soup_cookie_get_name(cookie), soup_cookie_get_value(cookie));
            }
            g_list_free_full(list, [](gpointer c) { soup_cookie_free(static_cast<SoupCookie*>(c)); });
            if (!header.empty())
                job->download.request.eighth = std::move(header);
            // The view may have closed meanwhile: then nobody asks for the file any more.
            if (auto* info = view_info(job->view.get()))
                policy::engine_download(info->tag, info->native_id, job->download);
        },
        new Job { GObjectPtr<WebKitWebView>::ref(view), std::move(download) });
}

gboolean on_download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer)
{
    // The engine never writes a download itself: left to its default it saved into the home
    // folder, listed nowhere, and a suggested name that was taken in the Downloads folder had
    // that file removed and nothing saved. Cancelled here, before any destination exists.
    webkit_download_cancel(download);
    auto* view = webkit_download_get_web_view(download);
    if (auto* info = view ? view_info(view) : nullptr) {
        auto asked = engine_download_of(download, view, suggested);
        if (admits_download(info, asked.request.url))
            hand_over_engine_download(view, std::move(asked));
    } else {
        VELMORA_LOG_INFO(TARGET, "Apple engine download without a web view refused");
    }
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_set_allow_overwrite(download, FALSE);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_decide_destination), nullptr);
}

// Browser tabs share the browser's context; its downloads are watched once, with its first tab.
void watch_engine_downloads(WebKitWebContext* context)
{
    static constexpr char const* WATCHED_KEY = "velmora-downloads-watched";
    if (g_object_get_data(G_OBJECT(context), WATCHED_KEY))
        return;
    g_object_set_data(G_OBJECT(context), WATCHED_KEY, GINT_TO_POINTER(1));
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

// A page never gets a second platform web view; the request may load in the asking one.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    auto uri = action_address(action);
    if (!uri)
        return nullptr;
    if (info->profile == SecurityProfile::BrowserRelaxed && !info->activation.take_new_window()) {
        VELMORA_LOG_DEBUG(TARGET, "Browser new window refused webtag={} reason=one_per_gesture", info->tag);
        return nullptr;
    }
    if (auto target = policy::new_window(info->tag, info->native_id, std::move(*uri).kept()))
        webkit_web_view_load_uri(view, target->c_str());
    return nullptr;
}

OwnPageDialogPresenter& own_page_dialog_presenter()
{
    static OwnPageDialogPresenter presenter;
    return presenter;
}

// Whether the view is one of the browser's tabs, and the site of a web page it shows (empty for
// a page of the browser's own scheme).
std::optional<std::string> browser_tab_site(WebKitWebView* view, ViewInfo const& info)
{
    if (!is_browser_tab(info))
        return std::nullopt;
    if (auto uri = view_address(view); uri && base::to_ascii_lower(std::string_view(uri->kept()).substr(0, 8)) == "velmora:")
        return std::string();
    return view_origin(view).value_or("");
}

// Hands the page's alert, confirm, prompt or leave question to the user interface's dialog; the
// page waits for the answer, which the engine lets come later while the dialog object is held.
// A web page's dialog names the document that asks: the tab's site, or an embedded page's.
bool ask_through_own_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, std::string site)
{
    auto const& presenter = own_page_dialog_presenter();
    auto const type = webkit_script_dialog_get_dialog_type(dialog);
    if (!presenter)
        return false;
    bool const leave = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    OwnPageDialog asked;
    asked.kind = type == WEBKIT_SCRIPT_DIALOG_CONFIRM || leave ? OwnPageDialog::Kind::Confirm
        : type == WEBKIT_SCRIPT_DIALOG_PROMPT                  ? OwnPageDialog::Kind::Prompt
                                                               : OwnPageDialog::Kind::Alert;
    // The engine's words for a leave question are its own, none of the page's.
    asked.message = leave ? std::string("Leave this page? Changes you made may not be saved.") : dialog_message(dialog).shown();
    if (asked.kind == OwnPageDialog::Kind::Prompt)
        asked.default_text = dialog_default_text(dialog).shown();
    webkit_script_dialog_ref(dialog);
    auto held = std::shared_ptr<WebKitScriptDialog>(dialog, [](WebKitScriptDialog* d) {
        webkit_script_dialog_close(d);
        webkit_script_dialog_unref(d);
    });
    auto present = [view, held, asked = std::move(asked)](std::string site) mutable {
        auto const& presenter = own_page_dialog_presenter();
        asked.site = std::move(site);
        presenter(view, asked, [held, kind = asked.kind](std::optional<std::string> answer) mutable {
            if (!held)
                return;
            if (kind == OwnPageDialog::Kind::Confirm)
                webkit_script_dialog_confirm_set_confirmed(held.get(), answer.has_value());
            // A prompt left unanswered gives the page null, as the engine's does.
            if (kind == OwnPageDialog::Kind::Prompt && answer)
                webkit_script_dialog_prompt_set_text(held.get(), answer->c_str());
            held.reset();
        });
    };
    // The browser's own page names no site; a web page's dialog waits to be told who asks.
    if (site.empty())
        present(std::move(site));
    else
        name_dialog_speaker(view, leave, std::move(site), std::move(present));
    return true;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    if (policy::shows_dialogs(info->tag, info->native_id)) {
        if (auto site = browser_tab_site(view, *info); site && ask_through_own_dialog(view, dialog, std::move(*site)))
            return TRUE;
        return FALSE; // WebKit's own modal dialog
    }
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        VELMORA_LOG_INFO(TARGET, "Apple suppressed JavaScript alert in strict profile webtag={}", info->tag);
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        VELMORA_LOG_INFO(TARGET, "Apple suppressed JavaScript confirm in strict profile webtag={}", info->tag);
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        VELMORA_LOG_INFO(TARGET, "Apple suppressed JavaScript prompt in strict profile webtag={}", info->tag);
        break;
    }
    return TRUE;
}

// A press or a key given to the page. Events the host synthesises for its own input
// (automation) come marked as sent: the engine takes them as gestures, so they may open a
// window as a person's press does, but they give the page no print or download. A double
// click's extra event is no gesture of its own.
gboolean on_person_input(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto& activation = static_cast<ViewInfo*>(data)->activation;
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
        activation.note_gesture();
    if (!event->any.send_event)
        activation.note_input(std::chrono::steady_clock::now());
    return FALSE;
}

// A page's print shows the window-modal print dialog, which holds the whole window: only for a
// page the person is looking at and just gave a gesture, one dialog at a time. The dialog is
// run here rather than by the engine so that its end is known.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    if (info->profile != SecurityProfile::BrowserRelaxed)
        return FALSE;
    auto refusal = info->activation.refuse_print(gtk_widget_is_drawable(GTK_WIDGET(view)), std::chrono::steady_clock::now());
    if (refusal) {
        VELMORA_LOG_INFO(TARGET, "Browser print refused webtag={} reason={}", info->tag, *refusal);
        return TRUE;
    }
    VELMORA_LOG_INFO(TARGET, "Browser print dialog shown webtag={}", info->tag);
    // The dialog's own loop may see the tab closed: the view is held, and its notes looked up again.
    auto held = GObjectPtr<WebKitWebView>::ref(view);
    auto* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
    if (auto* still = view_info(view))
        still->activation.print_closed();
    return TRUE;
}

gboolean on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer data)
{
    auto* info = static_cast<ViewInfo*>(data);
    FileChooserRequest input;
    input.accept = take_file_input_hint(info->native_id);
    input.allows_multiple = webkit_file_chooser_request_get_select_multiple(request);
    input.allows_directories = false; // WebKit2GTK does not ask for directories
    if (auto uri = view_address(view))
        input.page_url = std::move(*uri).kept();
    auto webview = find_webview_by_native_view_id(info->tag, info->native_id);
    if (!webview) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto complete = [held = GObjectPtr<WebKitFileChooserRequest>::ref(request), answered](FileChooserResult result) {
        if (answered->exchange(true))
            return;
        platform::dispatch_on_main([held, result = std::move(result)]() {
            auto* request = held.get();
            std::vector<std::string> paths;
            if (result.kind == FileChooserResult::Kind::Failed)
                VELMORA_LOG_WARN(TARGET, "Apple file chooser failed: {}", result.message);
            if (result.kind == FileChooserResult::Kind::Selected)
                for (auto const& file : result.files) {
                    if (file.url && !base::is_blank(*file.url)) {
                        GCharPtr path(g_filename_from_uri(std::string(base::trim(*file.url)).c_str(), nullptr, nullptr));
                        if (path)
                            paths.emplace_back(path.get());
                    } else if (file.path && !base::is_blank(*file.path)) {
                        paths.emplace_back(base::trim(*file.path));
                    }
                }
            if (result.kind == FileChooserResult::Kind::Selected) {
                std::vector<gchar const*> list;
                for (auto const& p : paths)
                    list.push_back(p.c_str());
                list.push_back(nullptr);
                webkit_file_chooser_request_select_files(request, list.data());
            } else {
                webkit_file_chooser_request_cancel(request);
            }
        });
    };
    if (!webview->call_file_chooser_handler(input, complete)) {
        VELMORA_LOG_WARN(TARGET, "Apple file chooser requested without handler webtag={}", info->tag);
        complete(FileChooserResult {});
    }
    return TRUE;
}

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data)
{
    if (auto uri = view_address(view))
        submit(static_cast<ViewInfo*>(data), NativeSignal::url_changed(std::move(*uri).kept()));
}

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto title = view_title(view);
    std::optional<std::string> text;
    if (title && !title->empty())
        text = std::move(*title).kept();
    submit(static_cast<ViewInfo*>(data), NativeSignal::title_changed(text));
}

void on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer data)
{
    auto* view = static_cast<WebKitWebView*>(data);
    if (auto* info = view_info(view))
        submit(info, NativeSignal::history_changed(webkit_web_view_can_go_back(view), webkit_web_view_can_go_forward(view)));
}

// --- Construction ---------------------------------------------------------------------------

// The schemes served so far and the mini-app runs' contexts, under one lock: a context made
// later takes every listed scheme itself.
std::mutex s_schemes_mutex;
std::set<std::string> s_registered_schemes;

// The scheme's handler, and fetch() of it allowed, in one context.
void register_scheme_in(WebKitWebContext* context, std::string const& scheme)
{
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_scheme_request, nullptr, nullptr);
    // Streamed answers are read by fetch(), which needs the scheme CORS-enabled and secure.
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// The ephemeral web context of each mini-app run (app id and session) with a strict view open.
// Asked for one strict view on the default context ("is-ephemeral"), WebKit made a website
// data store for that view alone and kept it after the view had gone (a thread and a few
// descriptors each), so opening and closing pages leaked them until the process died. One
// store shared by every mini-app would not do either: all their pages have the one origin
// ny://nyapp, so each app would read the local storage and databases of all the others. The
// views of a run hold its context; it goes with the run's last view, and its store with it.
std::map<std::string, std::unique_ptr<GObjectWatch<WebKitWebContext>>> s_app_contexts;

// A new reference to the context of `run`, made when the run has none.
WebKitWebContext* app_context(std::string const& run)
{
    std::lock_guard lock(s_schemes_mutex);
    if (auto found = s_app_contexts.find(run); found != s_app_contexts.end())
        return WEBKIT_WEB_CONTEXT(g_object_ref(found->second->get()));
    auto* context = webkit_web_context_new_ephemeral();
    for (auto const& scheme : s_registered_schemes)
        register_scheme_in(context, scheme);
    s_app_contexts.emplace(run, std::make_unique<GObjectWatch<WebKitWebContext>>(context, [run] {
        std::lock_guard lock(s_schemes_mutex);
        s_app_contexts.erase(run);
    }));
    return context;
}

class GtkBackend final : public WebViewBackend {
public:
    Async<VoidResult> clear_default_store(DataKinds kinds, std::optional<std::uint64_t> since_unix_ms) override
    {
        auto [sender, receiver] = base::make_oneshot<VoidResult>();
        auto slot = std::make_shared<OnceSlot<VoidResult>>(std::move(sender));
        platform::post_to_main([slot, kinds, since_unix_ms]() {
            GTimeSpan span = 0; // everything
            if (since_unix_ms) {
                auto now_us = g_get_real_time();
                auto since_us = static_cast<gint64>(*since_unix_ms) * 1000;
                span = now_us > since_us ? now_us - since_us : 1;
            }
            if (kinds == DataKinds::Cache)
                forget_memory_caches(default_manager(), span);
            webkit_website_data_manager_clear(default_manager(), types_of(kinds), span, nullptr,
                [](GObject*, GAsyncResult*, gpointer data) {
                    std::unique_ptr<std::shared_ptr<OnceSlot<VoidResult>>> slot(static_cast<std::shared_ptr<OnceSlot<VoidResult>>*>(data));
                    (*slot)->send({});
                },
                new std::shared_ptr<OnceSlot<VoidResult>>(slot));
        });
        return std::move(receiver);
    }

    Async<std::expected<std::uint64_t, WebViewError>> count_default_store(DataKinds kinds) override
    {
        using R = std::expected<std::uint64_t, WebViewError>;
        auto [sender, receiver] = base::make_oneshot<R>();
        auto slot = std::make_shared<OnceSlot<R>>(std::move(sender));
        platform::post_to_main([slot, kinds]() {
            webkit_website_data_manager_fetch(default_manager(), types_of(kinds), nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<OnceSlot<R>>> slot(static_cast<std::shared_ptr<OnceSlot<R>>*>(data));
                    GError* error = nullptr;
                    GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
                    if (error) {
                        (*slot)->send(std::unexpected(WebViewError::generic(error->message)));
                        g_error_free(error);
                        return;
                    }
                    (*slot)->send(static_cast<std::uint64_t>(g_list_length(records)));
                    g_list_free_full(records, [](gpointer r) { webkit_website_data_unref(static_cast<WebKitWebsiteData*>(r)); });
                },
                new std::shared_ptr<OnceSlot<R>>(slot));
        });
        return std::move(receiver);
    }

    Async<std::expected<std::uint64_t, WebViewError>> count_default_cookies() override
    {
        using R = std::expected<std::uint64_t, WebViewError>;
        auto [sender, receiver] = base::make_oneshot<R>();
        auto slot = std::make_shared<OnceSlot<R>>(std::move(sender));
        platform::post_to_main([slot]() {
            webkit_cookie_manager_get_all_cookies(webkit_website_data_manager_get_cookie_manager(default_manager()), nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::shared_ptr<OnceSlot<R>>> slot(static_cast<std::shared_ptr<OnceSlot<R>>*>(data));
                    GError* error = nullptr;
                    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
                    if (error) {
                        (*slot)->send(std::unexpected(WebViewError::generic(error->message)));
                        g_error_free(error);
                        return;
                    }
                    (*slot)->send(static_cast<std::uint64_t>(g_list_length(list)));
                    g_list_free_full(list, [](gpointer c) { soup_cookie_free(static_cast<SoupCookie*>(c)); });
                },
                new std::shared_ptr<OnceSlot<R>>(slot));
        });
        return std::move(receiver);
    }

private:
    static WebKitWebsiteDataManager* default_manager() { return default_website_data_manager(); }

    static WebKitWebsiteDataTypes types_of(DataKinds kinds) { return kinds == DataKinds::Cache ? STORE_CACHE_TYPES : SITE_DATA_TYPES; }

public:
    std::expected<std::unique_ptr<PlatformWebView>, WebViewError> create(PlatformViewRequest const& request) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        for (auto const& scheme : request.schemes)
            register_scheme(scheme);
        bool const strict = request.profile == SecurityProfile::StrictDefault;
        // A strict view's context is its run's, which is ephemeral itself; a private browser
        // tab gets a store of its own, in memory, on the browser's context.
        auto owned_context = GObjectPtr<WebKitWebContext>::adopt(strict ? app_context(request.app_run) : nullptr);
        WebKitWebContext* context = strict ? owned_context.get() : browser_context();
        if (!strict)
            watch_engine_downloads(context);
        bool const ephemeral = !strict && request.data_mode == WebViewDataMode::Ephemeral;
        auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
        auto* widget = new_web_view([&]() -> void* {
            return g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
                "is-ephemeral", ephemeral ? TRUE : FALSE, nullptr);
        });
        content.reset();
        if (!widget) {
            VELMORA_LOG_ERROR(TARGET, "Failed to allocate WebKitWebView");
            return std::unexpected(WebViewError::generic("Failed to allocate WebKitWebView"));
        }
        // Ours until the platform view takes a reference of its own.
        auto const held = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(widget));
        auto* view = held.get();
        // The view keeps its run's context until it is finalised: its data takes our reference
        // and its destroy notify releases it.
        if (strict)
            g_object_set_data_full(G_OBJECT(view), APP_CONTEXT_KEY, owned_context.release(), g_object_unref);

        if (auto proxy = configured_proxy_for_new_webviews(); proxy && request.profile == SecurityProfile::BrowserRelaxed) {
            std::vector<char const*> ignore;
            for (auto const& rule : proxy->bypass)
                if (!base::is_blank(rule))
                    ignore.push_back(rule.c_str());
            ignore.push_back(nullptr);
            auto uri = fmt::format("http://{}:{}", proxy->host, proxy->port);
            auto* settings = webkit_network_proxy_settings_new(uri.c_str(), ignore.data());
            webkit_website_data_manager_set_network_proxy_settings(webkit_web_view_get_website_data_manager(view),
                WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
            webkit_network_proxy_settings_free(settings);
        }

        auto* settings = webkit_web_view_get_settings(view);
        // A browser tab's page opens a window only on a person's gesture (WebKit's own pop-up
        // rule): a page in a background tab that opens one on a timer gets none.
        webkit_settings_set_javascript_can_open_windows_automatically(settings,
            request.profile != SecurityProfile::BrowserRelaxed && request.has_new_window_handler);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        // No page is inspectable unless the application turns web debugging on (a development
        // run): the user interface then makes the views it shows so, a browser tab's included.
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        if (request.user_agent)
            webkit_settings_set_user_agent(settings, request.user_agent->c_str());

        auto* info = new ViewInfo();
        info->tag = request.tag;
        info->native_id = request.native_id;
        info->profile = request.profile;
        info->intercept_https = request.profile == SecurityProfile::StrictDefault;
        g_object_set_data_full(G_OBJECT(view), INFO_KEY, info, [](gpointer p) { delete static_cast<ViewInfo*>(p); });

        install_user_scripts(view, request.profile);
        auto* manager = webkit_web_view_get_user_content_manager(view);
        for (auto channel : { BRIDGE_CHANNEL, CONSOLE_CHANNEL, LIFECYCLE_CHANNEL, FILE_INPUT_CHANNEL }) {
            if (channel == CONSOLE_CHANNEL && request.profile != SecurityProfile::StrictDefault)
                continue;
            auto* closure = new ChannelClosure { view, std::string(channel) };
            auto signal = "script-message-received::" + closure->channel;
            g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_channel_message), closure,
                [](gpointer p, GClosure*) { delete static_cast<ChannelClosure*>(p); }, GConnectFlags(0));
            webkit_user_content_manager_register_script_message_handler(manager, closure->channel.c_str());
        }
        connect_view_signals(view, info);
        return make_platform_view(view);
    }

private:
    base::ThreadChecker m_thread;
};

}

ViewInfo* view_info(WebKitWebView* view)
{
    return static_cast<ViewInfo*>(g_object_get_data(G_OBJECT(view), INFO_KEY));
}

NativeNavigationKey next_navigation_key() { return s_next_key.fetch_add(1); }

namespace {

constexpr char const* ENGINE_CHILDREN_KEY = "velmora-engine-children";

// Text views the engine parented to a view of ours; each entry is cleared if its widget goes
// first.
struct EngineChildren {
    std::list<GObjectWatch<GtkWidget>> widgets;
};

// The views being made now: the engine's children are parented inside their construction,
// before the view is handed back, so the view they are parented to is not known yet.
std::vector<GObjectPtr<GtkWidget>>* s_children_being_made = nullptr;

gboolean record_engine_child(GSignalInvocationHint*, guint, GValue const* values, gpointer)
{
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    // Held until the view is made, so that it is still there to be looked at then.
    if (s_children_being_made && GTK_IS_TEXT_VIEW(widget) && WEBKIT_IS_WEB_VIEW(gtk_widget_get_parent(widget)))
        s_children_being_made->push_back(GObjectPtr<GtkWidget>::ref(widget));
    return TRUE;
}

void release_engine_children(GtkWidget* view, gpointer data)
{
    auto* children = static_cast<EngineChildren*>(data);
    // Still the view's child: the engine did not let it go itself, and the view is still
    // whole, so unparenting it now drops the reference the view's parenting took.
    for (auto const& widget : children->widgets)
        if (widget && gtk_widget_get_parent(widget) == view)
            gtk_widget_unparent(widget);
}

// Every view made through new_web_view and not yet finalised, each watched until it goes; main
// thread.
std::map<WebKitWebView*, std::unique_ptr<GObjectWatch<WebKitWebView>>>& live_views()
{
    static auto* views = new std::map<WebKitWebView*, std::unique_ptr<GObjectWatch<WebKitWebView>>>;
    return *views;
}

void track_live_view(void* made)
{
    if (!made || !WEBKIT_IS_WEB_VIEW(made))
        return;
    auto* view = WEBKIT_WEB_VIEW(made);
    if (auto [entry, added] = live_views().try_emplace(view); added)
        entry->second = std::make_unique<GObjectWatch<WebKitWebView>>(view, [view] { live_views().erase(view); });
}

// The processes this one started directly whose name is the engine's web process's (the kernel
// keeps 15 bytes of it). Sandboxed, a web process runs below the engine's launcher, which ends
// it with this process; without the sandbox it is a child of ours and nothing else ends it.
std::vector<pid_t> web_process_children()
{
    std::vector<pid_t> found;
    auto const self = ::getpid();
    auto* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (auto* entry = ::readdir(proc)) {
        char* end = nullptr;
        auto const pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        std::ifstream in(fmt::format("/proc/{}/stat", pid));
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        auto const open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == self && state != "Z" && stat.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

}

void end_web_processes()
{
    s_ending_web_processes = true;
    // A copy: ending a process may let go of views.
    std::vector<WebKitWebView*> views;
    for (auto const& [view, watch] : live_views())
        views.push_back(view);
    for (auto* view : views)
        webkit_web_view_terminate_web_process(view);
    for (auto pid : web_process_children()) {
        VELMORA_LOG_INFO(TARGET, "Ending web process {} left by a closed web view", pid);
        ::kill(pid, SIGKILL);
    }
}

void* new_web_view(std::function<void*()> const& make)
{
    static guint const parent_set = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
    std::vector<GObjectPtr<GtkWidget>> made;
    auto* outer = std::exchange(s_children_being_made, &made);
    gulong const hook = g_signal_add_emission_hook(parent_set, 0, record_engine_child, nullptr, nullptr);
    void* view = make();
    track_live_view(view);
    g_signal_remove_emission_hook(parent_set, hook);
    s_children_being_made = outer;
    auto children = std::make_unique<EngineChildren>();
    // Each one looked at is let go at once: the children list keeps the view's own.
    for (auto& widget : made) {
        if (view && gtk_widget_get_parent(widget.get()) == GTK_WIDGET(view))
            children->widgets.emplace_back(widget.get());
        widget.reset();
    }
    if (children->widgets.empty())
        return view;
    g_signal_connect(view, "destroy", G_CALLBACK(release_engine_children), children.get());
    g_object_set_data_full(G_OBJECT(view), ENGINE_CHILDREN_KEY, children.release(),
        [](gpointer p) { delete static_cast<EngineChildren*>(p); });
    return view;
}

void forget_memory_caches(WebKitWebsiteDataManager* manager, GTimeSpan span, GList* records)
{
    if (records)
        webkit_website_data_manager_remove(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, records, nullptr, nullptr, nullptr);
    else
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, span, nullptr, nullptr, nullptr);
}

void set_own_page_dialog_presenter(OwnPageDialogPresenter presenter) { own_page_dialog_presenter() = std::move(presenter); }

WebKitWebsiteDataManager* default_website_data_manager()
{
    // WebKit readies a context's data manager with the context's first web view, and a fetch
    // or clear before that crashes (a cache cleared before any browser tab was opened, now that
    // the mini-apps' pages have contexts of their own): the browser's context gets a view of its
    // own that never loads anything.
    static GtkWidget* const first = GTK_WIDGET(g_object_ref_sink(
        new_web_view([]() -> void* { return webkit_web_view_new_with_context(browser_context()); })));
    (void)first;
    return webkit_web_context_get_website_data_manager(browser_context());
}

void register_scheme(std::string const& scheme)
{
    std::lock_guard lock(s_schemes_mutex);
    if (!s_registered_schemes.insert(scheme).second)
        return;
    register_scheme_in(browser_context(), scheme);
    for (auto const& [run, context] : s_app_contexts)
        register_scheme_in(context->get(), scheme);
    VELMORA_LOG_INFO(TARGET, "Successfully registered scheme `{}`", scheme);
}

void install_user_scripts(WebKitWebView* view, SecurityProfile profile)
{
    auto* manager = webkit_web_view_get_user_content_manager(view);
    auto add = [&](std::string_view source, bool all_frames) {
        auto* script = webkit_user_script_new(std::string(source).c_str(),
            all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    bool const strict = profile == SecurityProfile::StrictDefault;
    if (strict)
        add(user_scripts::console_forwarder(), true);
    add(user_scripts::bfcache_notice(), false);
    add(user_scripts::file_input_hint(), true);
    if (!strict)
        add(user_scripts::page_console_recorder(), false);
    if (profile == SecurityProfile::BrowserRelaxed) {
        install_dialog_speaker(view);
        install_first_paint_word(view);
    }
    add(user_scripts::input_helper_installer(), true);
    if (strict)
        add(user_scripts::desktop_class_and_style(), false);
}

void connect_view_signals(WebKitWebView* view, ViewInfo* info)
{
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), info);
    g_signal_connect_after(view, "draw", G_CALLBACK(draw_cover), info);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), info);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_tls), info);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), info);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), info);
    g_signal_connect(view, "create", G_CALLBACK(on_create), info);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), info);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), info);
    g_signal_connect(view, "print", G_CALLBACK(on_print), info);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), info);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_person_input), info);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_person_input), info);
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), info);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), info);
    g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed", G_CALLBACK(on_history_changed), view);
    bound_tooltips(view);
}

void note_host_load(WebKitWebView* view, std::string const& url)
{
    if (auto* info = view_info(view))
        info->host_load = url;
}

void send_script(WebKitWebView* view, std::function<void(WebKitWebView*)> send)
{
    auto* info = view_info(view);
    if (!info)
        return; // the view is being destroyed: a script sent now would keep it
    if (!info->committed) {
        info->held_scripts.push_back(std::move(send));
        return;
    }
    send(view);
}

void on_main(WebKitWebView* view, std::function<void(WebKitWebView*)> step, bool always_queue)
{
    // Held until the step has run, or until the job goes unrun with the main loop.
    auto job = [held = GObjectPtr<WebKitWebView>::ref(view), step = std::move(step)]() { step(held.get()); };
    if (always_queue)
        platform::post_to_main(std::move(job));
    else
        platform::dispatch_on_main(std::move(job));
}

std::shared_ptr<WebViewBackend> make_backend() { return std::make_shared<GtkBackend>(); }

}
