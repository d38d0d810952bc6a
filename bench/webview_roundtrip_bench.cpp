// Page -> native -> page round trips through the web view layer against a bare WebKitWebView
// doing the same with WebKit's own calls, in the same run; prints p50/p99 and their ratios,
// the document-message throughput and the memory of one view. Needs a display (xvfb-run).

#include "bench_measure.h"

#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/session.h>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmora::webview;
using namespace std::chrono_literals;

namespace {

// Warm-up trips run while s_recording is false, so they leave no timestamps behind and never enter
// the percentiles.
constexpr int WARMUP = 200;
constexpr int ROUNDS = 3;
// A run of 1000 pings yields 999 intervals, so three rounds give 2997 samples for each side.
constexpr int PER_ROUND = 1000;
constexpr int THROUGHPUT = 20000;

// Drives the default GLib context on the calling thread, since callbacks queued there run only
// while something iterates it. The condition is tested first, so one that already holds returns
// true without dispatching anything. The result is false once the deadline passes; it is checked
// between iterations, so a long callback can overrun it.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // The iteration does not block, and the short sleep happens only when nothing was
        // dispatched. Busy periods therefore run at full speed, while an idle wait does not spin a
        // core.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(100us);
    }
    return true;
}

// The page side: `post` sends a ping, `recv` is resolved by whatever carries the answer back.
std::string page(std::string const& post, bool stream, std::string const& stream_url)
{
    // once() arms resolveNext before it pings, so an answer cannot arrive with nobody waiting for
    // it. run() awaits each trip before starting the next, which keeps a single ping outstanding.
    // Messages that arrive with no waiter still raise `received`, and countTo relies on that: it
    // measures from the count at its own start, so answers from earlier runs do not matter.
    std::string html = R"(<html><body><script>
let resolveNext = null; let received = 0;
window.__VelmoraRecvMessage = (m) => { received++; if (resolveNext) { const r = resolveNext; resolveNext = null; r(m); } };
function ping() { )" + post + R"(.postMessage('ping'); }
async function once() { const p = new Promise(r => resolveNext = r); ping(); await p; }
window.run = async (n) => { const times = []; for (let i = 0; i < n; i++) { const t0 = performance.now(); await once(); times.push(performance.now() - t0); } return times; };
window.countTo = (n) => new Promise(r => { const start = received; const check = () => { if (received - start >= n) r(received - start); else setTimeout(check, 1); }; check(); });
)";
    // Stream answers come as newline-separated JSON. `buf` keeps an incomplete tail until the next
    // chunk completes it, and lines without "nyff", such as a bare newline, are skipped. `last`
    // remembers the newest sequence number, so a fetch made after the stream ends asks to continue
    // from there.
    if (stream)
        html += R"(
let last = 0;
async function pumpStream() {
  for (;;) {
    const res = await fetch(')" + stream_url + R"(' + last + '&doc=bench');
    const reader = res.body.getReader(); const dec = new TextDecoder(); let buf = '';
    for (;;) { const { value, done } = await reader.read(); if (done) break; buf += dec.decode(value, { stream: true });
      let nl; while ((nl = buf.indexOf('\n')) >= 0) { const line = buf.slice(0, nl); buf = buf.slice(nl + 1);
        if (line.includes('"nyff"')) { const f = JSON.parse(line); last = f.nyff; window.__VelmoraRecvMessage(f.m); } } }
  }
}
window.__streamReady = true; pumpStream();
)";
    html += "</script></body></html>";
    return html;
}

// Page pings as the native side sees them: the interval between two is one whole cycle
// (native -> page -> native), timed with the monotonic clock instead of the page's coarse one.
std::mutex s_pings_mutex;
// Guarded by s_pings_mutex. One list serves both the layer and the raw side, so it has to be
// emptied between their runs.
std::vector<std::chrono::steady_clock::time_point> s_pings;
std::atomic<bool> s_recording { false };

// Both message handlers call this before they send their answer, so the two sides are stamped at
// the same point of the cycle.
void note_ping()
{
    if (!s_recording)
        return;
    std::lock_guard lock(s_pings_mutex);
    s_pings.push_back(std::chrono::steady_clock::now());
}

// Turns n timestamps into n - 1 gaps in milliseconds: stamps at 0, 2 and 5 ms give 2 and 3. No
// stamps or a single one give an empty list. Clearing the stamps keeps a gap from spanning the end
// of one run and the start of the next.
std::vector<double> take_intervals()
{
    std::lock_guard lock(s_pings_mutex);
    std::vector<double> out;
    for (std::size_t i = 1; i < s_pings.size(); ++i)
        out.push_back(std::chrono::duration<double, std::milli>(s_pings[i] - s_pings[i - 1]).count());
    s_pings.clear();
    return out;
}

struct Stats {
    double p50 = 0, p99 = 0;
};

// Takes the samples by value because it sorts them; the list must not be empty. A percentile is
// the element at the truncated index q * size: with 2997 samples p50 reads index 1498 and p99
// reads index 2967. The min keeps the index within the list.
Stats stats(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
    return { at(0.50), at(0.99) };
}

// --- The layer ----------------------------------------------------------------------------

struct LayerDelegate final : WebViewDelegate {
    // Weak, so the delegate does not keep its view alive. It is filled in only after the session
    // exists; a ping arriving earlier fails to lock and is dropped.
    std::weak_ptr<WebView> view;
    bool stream = false;
    void on_navigation_event(NavigationEvent const& e) override
    {
        if (e.kind == NavigationEvent::Kind::Finished)
            loaded = true;
    }
    void on_web_content_process_terminated(NativeWebViewId, bool) override { }
    void handle_post_message(IncomingWebMessage message) override
    {
        auto webview = view.lock();
        if (!webview || message.body != "ping")
            return;
        note_ping();
        // Selects the downstream path under test. The stream variant passes JSON text, quotes
        // included, while the document variant passes the bare word and addresses the document
        // generation that the ping came from.
        if (stream)
            (void)webview->post_message("\"pong\"");
        else
            (void)webview->post_message_to_document(message.context.document_generation.value_or(0), nullptr, "pong");
    }
    void log(velmora::log::LogLevel, std::string const&) override { }
    std::atomic<bool> loaded { false };
};

// Hands the delegate back through the reference parameter and pumps the main context so the page
// load can progress before the view is returned.
std::shared_ptr<WebView> layer_view(std::string const& tag, bool stream, std::shared_ptr<LayerDelegate>& delegate)
{
    delegate = std::make_shared<LayerDelegate>();
    delegate->stream = stream;
    auto html = page("window.webkit.messageHandlers.Velmora", stream, "ny-apple://bridge/downstream?from=");
    // The handler answers any "ny" request with the same page. It captures the HTML by value
    // because it is called after this function's local setup has moved on, during the load.
    auto session = create_webview_session(tag, WebViewCreateOptions {}.delegate(delegate).on_contextual_scheme("ny",
        [html](SchemeRequest const&, SchemeRequestContext const&) -> SchemeOutcome {
            WebResourceResponse r;
            r.headers = { { "Content-Type", "text/html" } };
            r.body = BytesBody { html };
            return r;
        }));
    auto webview = **session.result();
    // Must come before load_url, so that the delegate can already reach the view when the page
    // starts to send messages.
    delegate->view = webview;
    (void)webview->load_url("ny://nyapp/bench/index.html");
    pump_until([&] { return delegate->loaded.load(); });
    return webview;
}

// Starts the page's run() and pumps until the promise settles. The returned times come from the
// page's clock; compare() ignores them and uses the native timestamps.
std::vector<double> layer_run(WebView& view, int n)
{
    auto pending = view.eval_js("return await window.run(" + std::to_string(n) + ")");
    pump_until([&] { return pending.status() != velmora::base::OneShotStatus::Pending; });
    auto result = pending.take();
    // Two levels can fail: an empty take() is reported as "closed", and a present result may carry
    // an error. Either one ends the benchmark with status 1.
    if (!result || !*result) {
        std::fprintf(stderr, "layer run failed: %s\n", result ? result->error().display().c_str() : "closed");
        std::exit(1);
    }
    return (*result)->get<std::vector<double>>();
}

// --- The raw baseline: a bare WebKitWebView ----------------------------------------------------

struct Raw {
    WebKitWebView* view = nullptr;
    bool stream = false;
    // The native end of the current stream's socket pair; -1 until the page's first fetch reaches
    // raw_scheme.
    int writer = -1;
    std::uint64_t seq = 0;
};
// The scheme handler is registered without user data, so it finds its state here. raw_view sets
// this before loading the page, whose script fetches the stream at once.
Raw* s_raw_stream = nullptr;

// Backs the response with a socket pair: WebKit reads one end for as long as it stays open, and
// raw_message writes answers into the other.
void raw_scheme(WebKitURISchemeRequest* request, gpointer)
{
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // A new fetch replaces the previous stream; closing the old writer lets its reader see the end
    // of the data.
    if (s_raw_stream->writer >= 0)
        close(s_raw_stream->writer);
    s_raw_stream->writer = fds[1];
    (void)!write(fds[1], "\n", 1); // fetch() resolves once the first bytes exist
    // TRUE gives the descriptor to the stream object, which closes it. The response length of -1
    // below means unknown, as the body has no fixed end.
    auto* stream = g_unix_input_stream_new(fds[0], TRUE);
    auto* response = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_content_type(response, "application/x-ndjson");
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void raw_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    auto* raw = static_cast<Raw*>(data);
    note_ping();
    if (raw->stream) {
        // The first answer is {"nyff":1,"m":"pong"} and a newline; the page cuts lines at the
        // newline and resolves its waiter with `m`. MSG_NOSIGNAL turns a write to a closed reader
        // into an error return instead of a SIGPIPE that would end the process.
        auto line = "{\"nyff\":" + std::to_string(++raw->seq) + ",\"m\":\"pong\"}\n";
        (void)!send(raw->writer, line.data(), line.size(), MSG_NOSIGNAL);
    } else {
        static char const script[] = "window.__VelmoraRecvMessage('pong')";
        webkit_web_view_evaluate_javascript(raw->view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

// The returned object stays allocated because the message signal holds a pointer to it as its user
// data.
Raw* raw_view(bool stream)
{
    auto* raw = new Raw();
    raw->stream = stream;
    auto* manager = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can be emitted without a listener.
    g_signal_connect(manager, "script-message-received::raw", G_CALLBACK(raw_message), raw);
    webkit_user_content_manager_register_script_message_handler(manager, "raw");
    // A new widget starts with a floating reference; sinking it makes this code the owner, since
    // the view is not placed in a container.
    raw->view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
        "is-ephemeral", TRUE, nullptr)));
    g_object_unref(manager);
    if (stream)
        s_raw_stream = raw;
    auto html = page("window.webkit.messageHandlers.raw", stream, "rawbench://stream/?from=");
    std::atomic<bool> loaded { false };
    auto id = g_signal_connect(raw->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        if (e == WEBKIT_LOAD_FINISHED)
            *static_cast<std::atomic<bool>*>(d) = true;
    }), &loaded);
    webkit_web_view_load_html(raw->view, html.c_str(), "rawbench://page/");
    if (!pump_until([&] { return loaded.load(); }, 10s))
        std::fprintf(stderr, "raw page did not load\n");
    // The handler points at `loaded` on this stack frame, so it must be gone before the function
    // returns.
    g_signal_handler_disconnect(raw->view, id);
    return raw;
}

// The page returns its times as one JSON string, which is parsed back into numbers here. Pumping
// keeps this frame, and the locals that the callback writes to, in place while the call is
// pending.
std::vector<double> raw_run(Raw& raw, int n)
{
    std::string text;
    bool done = false;
    struct Ctx {
        std::string* text;
        bool* done;
    } ctx { &text, &done };
    auto body = "return JSON.stringify(await window.run(" + std::to_string(n) + "))";
    webkit_web_view_call_async_javascript_function(raw.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Ctx*>(data);
            GError* error = nullptr;
            auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // The callback sets `done` on failure as well as on success, so the pump does not wait
            // out its deadline after a script error.
            if (error) {
                std::fprintf(stderr, "raw run failed: %s\n", error->message);
                g_error_free(error);
            }
            if (value) {
                gchar* s = jsc_value_to_string(value);
                *c->text = s;
                g_free(s);
                g_object_unref(value);
            }
            *c->done = true;
        },
        &ctx);
    pump_until([&] { return done; });
    return nlohmann::json::parse(text).get<std::vector<double>>();
}

// Layer and raw runs alternate within each round, so slow drift in machine load falls on both
// sides. Recording is on only around a run, and the stamps are taken right after it, before the
// other side adds its own.
void compare(char const* what, std::function<std::vector<double>(int)> layer, std::function<std::vector<double>(int)> raw)
{
    layer(WARMUP);
    raw(WARMUP);
    std::vector<double> a, b;
    for (int round = 0; round < ROUNDS; ++round) {
        s_recording = true;
        layer(PER_ROUND);
        s_recording = false;
        auto x = take_intervals();
        s_recording = true;
        raw(PER_ROUND);
        s_recording = false;
        auto y = take_intervals();
        a.insert(a.end(), x.begin(), x.end());
        b.insert(b.end(), y.begin(), y.end());
    }
    auto l = stats(a), r = stats(b);
    // Ratios are layer over raw: 0.6 ms against 0.4 ms prints 1.50x, and a value above 1 means the
    // layer is slower.
    std::printf("%-34s layer p50 %.3f ms p99 %.3f ms | raw p50 %.3f ms p99 %.3f ms | ratio p50 %.2fx p99 %.2fx\n", what,
        l.p50, l.p99, r.p50, r.p99, l.p50 / r.p50, l.p99 / r.p99);
}

}

int main(int argc, char** argv)
{
    // Has to be set before the first web view, because web processes are launched with the
    // environment as it stands then.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    velmora::platform::mark_main_thread();
    install_backend(gtk::make_backend());
    auto* context = webkit_web_context_get_default();
    // Registered on the default context, which the raw views use because they are built without
    // naming another.
    webkit_web_context_register_uri_scheme(context, "rawbench", raw_scheme, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "rawbench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "rawbench");

    // The first web view pays for starting the engine; measure the ones after it.
    auto* warm = raw_view(false);
    (void)warm;
    std::shared_ptr<LayerDelegate> warm_delegate;
    auto warm_layer = layer_view("bench:/warm#1", false, warm_delegate);
    auto before = velmora::bench::tree_pss_kib();
    std::shared_ptr<LayerDelegate> eval_delegate, stream_delegate;
    auto eval_view = layer_view("bench:/eval#1", false, eval_delegate);
    // Each reading is a difference from a baseline taken just before, so the raw figure excludes
    // the layer view that was created first.
    auto layer_kib = velmora::bench::tree_pss_kib() - before;
    before = velmora::bench::tree_pss_kib();
    auto* raw_eval = raw_view(false);
    auto raw_kib = velmora::bench::tree_pss_kib() - before;
    compare("ingress + evaluation round trip", [&](int n) { return layer_run(*eval_view, n); },
        [&](int n) { return raw_run(*raw_eval, n); });

    auto stream_view = layer_view("bench:/stream#1", true, stream_delegate);
    auto* raw_stream = raw_view(true);
    compare("ingress + downstream stream round trip", [&](int n) { return layer_run(*stream_view, n); },
        [&](int n) { return raw_run(*raw_stream, n); });

    // Document messages per second: posted from a worker as page owners do.
    auto counted = eval_view->eval_js("return await window.countTo(" + std::to_string(THROUGHPUT) + ")");
    auto generation = normalizer::current_document_binding(eval_view->native_id()).value_or(0);
    auto start = std::chrono::steady_clock::now();
    // The immediate join blocks this thread until the worker has posted everything. The main
    // context is pumped only afterwards, so the measured time covers posting as well as delivery.
    std::thread([&] {
        for (int i = 0; i < THROUGHPUT; ++i)
            (void)eval_view->post_message_to_document(generation, nullptr, "m");
    }).join();
    pump_until([&] { return counted.status() != velmora::base::OneShotStatus::Pending; });
    double layer_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool raw_done = false;
    std::string raw_count;
    struct Ctx {
        bool* done;
    } ctx { &raw_done };
    auto count_body = "return await window.countTo(" + std::to_string(THROUGHPUT) + ")";
    // Mirrors the layer side: the counter is requested first, then the clock starts, then the
    // messages go out. The returned count is released unread, as only its arrival matters.
    webkit_web_view_call_async_javascript_function(raw_eval->view, count_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            if (auto* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
                g_object_unref(v);
            *static_cast<Ctx*>(data)->done = true;
        },
        &ctx);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < THROUGHPUT; ++i)
        webkit_web_view_evaluate_javascript(raw_eval->view, "__VelmoraRecvMessage(\"m\")",
            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    pump_until([&] { return raw_done; });
    double raw_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Rates are messages over seconds, but the ratio compares times: 0.5 s against 0.4 s prints
    // 40000 and 50000 per second with 1.25x.
    std::printf("document messages: layer %.0f per second, raw %.0f per second (ratio %.2fx of raw time)\n",
        THROUGHPUT / layer_seconds, THROUGHPUT / raw_seconds, layer_seconds / raw_seconds);
    std::printf("memory of one view (this process and its web processes, proportional): layer %ld KiB, raw %ld KiB\n",
        layer_kib, raw_kib);

    destroy_webview_if_matches(warm_layer->tag(), warm_layer);
    destroy_webview_if_matches(eval_view->tag(), eval_view);
    destroy_webview_if_matches(stream_view->tag(), stream_view);
    return 0;
}
