// A mini-app page in a real web view against a bare WebKitWebView, in the same run. Needs a
// display (xvfb-run).
//
// - page -> logic -> page: the page awaits a logic method's answer (page bridge, logic worker,
//   bridge back to the page);
// - page -> core -> page: the page awaits a host route's answer;
// - the raw baselines, both in a bare web view: a script message handler answered by
//   evaluation; and the transport's own floor, a request to a custom scheme answered through a
//   streamed response (a socket the answer is written to), as the bridge answers a page.
// Each cycle is timed natively (the page's own clock is coarse): the page posts a tick on a
// handler of its own after every answer, and the interval between two ticks is one whole cycle.
// After a warm-up of each, the two sides run in short alternating rounds; the pooled p50 and
// p99 are compared, and the spread of the per-round p50 ratios shows how steady the machine was.
// Also the time from opening the page to its load finished against loading the same document
// into a bare web view to the same event (and, a line apart, the page to its bridge ready), and the resident memory (this process and its web processes)
// per open page against one bare web view.

#include "workers/worker_fixture.h"

#include "bench_measure.h"

#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/session.h>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <sys/socket.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using namespace std::chrono_literals;

namespace {

constexpr int WARMUP = 200;
constexpr int ROUNDS = 24;
constexpr int PER_ROUND = 150;
constexpr int OPENS = 8;

bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    // The loop sleeps in poll and wakes on its sources, as an application's main loop does (a
    // loop that polls and naps would add its nap to every main-thread hop, and the page's path
    // has more of them than the baseline's); a periodic wake-up keeps the deadline in sight.
    auto until = std::chrono::steady_clock::now() + deadline;
    auto wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool finished = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            finished = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wake);
    return finished;
}

// --- Native ticks -------------------------------------------------------------------------

std::mutex s_ticks_mutex;
std::vector<std::chrono::steady_clock::time_point> s_ticks;
bool s_recording = false;

void note_tick()
{
    if (!s_recording)
        return;
    std::lock_guard lock(s_ticks_mutex);
    s_ticks.push_back(std::chrono::steady_clock::now());
}

std::vector<double> take_intervals()
{
    std::lock_guard lock(s_ticks_mutex);
    std::vector<double> out;
    for (std::size_t i = 1; i < s_ticks.size(); ++i)
        out.push_back(std::chrono::duration<double, std::milli>(s_ticks[i] - s_ticks[i - 1]).count());
    s_ticks.clear();
    return out;
}

void on_tick(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { note_tick(); }

void add_tick_handler(WebKitWebView* view)
{
    auto* manager = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(manager, "script-message-received::benchtick", G_CALLBACK(on_tick), nullptr);
    webkit_user_content_manager_register_script_message_handler(manager, "benchtick");
}

struct Stats {
    double p50 = 0, p99 = 0;
};

Stats stats(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
    return { at(0.50), at(0.99) };
}

double median(std::vector<double> samples) { return stats(std::move(samples)).p50; }

// Resident memory of this process and every process below it (the web processes), in KiB.
long tree_rss_kib()
{
    std::map<int, int> parent;
    std::map<int, long> rss;
    long const page_kib = sysconf(_SC_PAGESIZE) / 1024;
    if (auto* dir = opendir("/proc")) {
        while (auto* entry = readdir(dir)) {
            int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid);
            parent[pid] = ppid;
            std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
            long size = 0, resident = 0;
            statm >> size >> resident;
            rss[pid] = resident * page_kib;
        }
        closedir(dir);
    }
    std::set<int> tree { static_cast<int>(getpid()) };
    for (bool grew = true; grew;) {
        grew = false;
        for (auto const& [pid, ppid] : parent)
            if (tree.contains(ppid) && tree.insert(pid).second)
                grew = true;
    }
    long total = 0;
    for (int pid : tree)
        total += rss[pid];
    return total;
}

// --- The mini-app -------------------------------------------------------------------------

constexpr char const* LOGIC = R"JS(
__registerPage("pages/bench/index.html", {
    data: { ready: true },
    echo(value) { return value; },
});
)JS";

// The page's loops: each awaits one call and then ticks.
constexpr char const* PAGE_SCRIPT = R"JS(
window.runCalls = async (method, n) => {
    const tick = window.webkit.messageHandlers.benchtick;
    for (let i = 0; i < n; i++) { await nyPage.call(method, { i }); tick.postMessage(0); }
    return n;
};
)JS";

std::string page_document()
{
    return std::string(R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>bench</p>
<script src="ny://assets/bridge-runtime.js"></script><script>)")
        + PAGE_SCRIPT + "</script></body></html>";
}

// The baseline's page: a ping answered by evaluation, then a tick, as the page does above.
constexpr char const* RAW_DOCUMENT = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>bench</p><script>
let resolveNext = null;
window.__rawAnswer = () => { const r = resolveNext; resolveNext = null; if (r) r(); };
window.runCalls = async (method, n) => {
    const tick = window.webkit.messageHandlers.benchtick;
    for (let i = 0; i < n; i++) {
        await new Promise((r) => { resolveNext = r; window.webkit.messageHandlers.raw.postMessage(JSON.stringify({ i })); });
        tick.postMessage(0);
    }
    return n;
};
</script></body></html>)";

// The streamed floor's page: as the bridge's, it keeps one request to the scheme open and reads
// the answers from its streamed body, one line each; its pings go up through a message handler.
constexpr char const* STREAMED_DOCUMENT = R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><p>bench</p><script>
let resolveNext = null;
window.downstreamOpen = false;
fetch('rawstream://page/down').then((response) => {
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    window.downstreamOpen = true;
    const pump = () => reader.read().then((chunk) => {
        if (chunk.done) return;
        buffer += decoder.decode(chunk.value, { stream: true });
        let end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            JSON.parse(buffer.slice(0, end));
            buffer = buffer.slice(end + 1);
            const r = resolveNext; resolveNext = null; if (r) r();
        }
        pump();
    });
    pump();
});
window.runCalls = async (method, n) => {
    const tick = window.webkit.messageHandlers.benchtick;
    for (let i = 0; i < n; i++) {
        await new Promise((r) => { resolveNext = r; window.webkit.messageHandlers.rawstream.postMessage(JSON.stringify({ i })); });
        tick.postMessage(0);
    }
    return n;
};
</script></body></html>)";

class EchoRoute final : public HostHandler {
public:
    HostOperation call(HostInvocationContext, std::optional<std::string> input, CancelSignal) const override
    {
        return [input = std::move(input)](HostCompletion done) {
            auto value = json::parse(input.value_or("null"));
            done(serialize_result(value ? *value : json::Value()));
        };
    }
};

// Runs `window.runCalls(method, n)` in a web view and waits for it.
bool run_calls(WebKitWebView* view, std::string const& method, int n)
{
    bool done = false;
    bool ok = false;
    struct Ctx {
        bool* done;
        bool* ok;
    } ctx { &done, &ok };
    auto body = "return await window.runCalls('" + method + "', " + std::to_string(n) + ")";
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Ctx*>(data);
            GError* error = nullptr;
            auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (error) {
                std::fprintf(stderr, "run failed: %s\n", error->message);
                g_error_free(error);
            }
            if (value) {
                *c->ok = true;
                g_object_unref(value);
            }
            *c->done = true;
        },
        &ctx);
    return pump_until([&] { return done; }) && ok;
}

// --- The bare web view ----------------------------------------------------------------------

struct Raw {
    WebKitWebView* view = nullptr;
    bool loaded = false;
};

void raw_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    static char const script[] = "window.__rawAnswer()";
    webkit_web_view_evaluate_javascript(static_cast<Raw*>(data)->view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Raw* raw_view(std::string const& html)
{
    auto* raw = new Raw();
    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::raw", G_CALLBACK(raw_message), raw);
    webkit_user_content_manager_register_script_message_handler(manager, "raw");
    raw->view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
        "is-ephemeral", TRUE, nullptr)));
    g_object_unref(manager);
    add_tick_handler(raw->view);
    g_signal_connect(raw->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        if (e == WEBKIT_LOAD_FINISHED)
            static_cast<Raw*>(d)->loaded = true;
    }), raw);
    webkit_web_view_load_html(raw->view, html.c_str(), "rawbench://page/");
    if (!pump_until([&] { return raw->loaded; }, 20s))
        std::fprintf(stderr, "raw page did not load\n");
    return raw;
}

// The streamed floor: the page's one request to the scheme is answered at once with a socket as
// its streamed body, which WebKit reads from the main loop as it reads the bridge's; every ping
// the page posts is answered by a line written to the socket's other end.
struct Streamed {
    Raw raw;
    int answers = -1; // the socket's end the answers are written to
};

void open_downstream(WebKitURISchemeRequest* request, gpointer data)
{
    auto* streamed = static_cast<Streamed*>(data);
    int ends[2];
    if (streamed->answers >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no downstream");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    streamed->answers = ends[1];
    GInputStream* stream = g_unix_input_stream_new(ends[0], TRUE);
    auto* response = webkit_uri_scheme_response_new(stream, -1);
    webkit_uri_scheme_response_set_content_type(response, "application/x-ndjson");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void streamed_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data)
{
    static char const answer[] = "{\"ok\":true}\n";
    if (::write(static_cast<Streamed*>(data)->answers, answer, sizeof answer - 1) < 0)
        std::fprintf(stderr, "the streamed answer was not written\n");
}

// One bare web view of the streamed floor, with its own web context for its scheme.
Streamed* streamed_view()
{
    auto* streamed = new Streamed();
    auto* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "rawstream", open_downstream, streamed, nullptr);
    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::rawstream", G_CALLBACK(streamed_message), streamed);
    webkit_user_content_manager_register_script_message_handler(manager, "rawstream");
    streamed->raw.view = WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr)));
    g_object_unref(manager);
    g_object_unref(context);
    add_tick_handler(streamed->raw.view);
    g_signal_connect(streamed->raw.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        if (e == WEBKIT_LOAD_FINISHED)
            static_cast<Raw*>(d)->loaded = true;
    }), &streamed->raw);
    webkit_web_view_load_html(streamed->raw.view, STREAMED_DOCUMENT, "rawstream://page/");
    if (!pump_until([&] { return streamed->raw.loaded && streamed->answers >= 0; }, 20s))
        std::fprintf(stderr, "the streamed floor's page did not open its downstream\n");
    return streamed;
}

void destroy_streamed(Streamed* streamed)
{
    g_object_unref(streamed->raw.view);
    if (streamed->answers >= 0)
        ::close(streamed->answers);
    delete streamed;
}

void destroy_raw(Raw* raw)
{
    g_object_unref(raw->view);
    delete raw;
}

// --- Comparison ---------------------------------------------------------------------------

void compare(char const* what, std::function<bool(int)> page, std::function<bool(int)> raw, double goal)
{
    if (!page(WARMUP) || !raw(WARMUP)) {
        std::fprintf(stderr, "%s: warm-up failed\n", what);
        std::exit(1);
    }
    auto measure = [&](std::function<bool(int)> const& calls, std::vector<double>& into) {
        s_recording = true;
        bool ok = calls(PER_ROUND);
        s_recording = false;
        auto intervals = take_intervals();
        if (!ok) {
            std::fprintf(stderr, "%s: a round failed\n", what);
            std::exit(1);
        }
        into.insert(into.end(), intervals.begin(), intervals.end());
        return median(std::move(intervals));
    };
    // Short rounds, the two sides taking turns and each going first in every other round, so
    // that a change in the machine's load falls on both alike.
    std::vector<double> a, b, round_ratios;
    for (int round = 0; round < ROUNDS; ++round) {
        double x = 0, y = 0;
        if (round % 2 == 0) {
            x = measure(page, a);
            y = measure(raw, b);
        } else {
            y = measure(raw, b);
            x = measure(page, a);
        }
        round_ratios.push_back(x / y);
    }
    auto l = stats(a), r = stats(b);
    std::sort(round_ratios.begin(), round_ratios.end());
    std::printf("%-22s page p50 %.3f ms p99 %.3f ms | raw p50 %.3f ms p99 %.3f ms | ratio p99 %.2fx, p50 %s "
                "(%zu cycles a side; per-round p50 ratios: median %.2fx, middle half %.2f-%.2fx)\n",
        what, l.p50, l.p99, r.p50, r.p99, l.p99 / r.p99, velmora::bench::judged(l.p50 / r.p50, velmora::bench::at_most(goal)).c_str(), a.size(),
        round_ratios[round_ratios.size() / 2], round_ratios[round_ratios.size() / 4],
        round_ratios[round_ratios.size() * 3 / 4]);
}

}

int main(int argc, char** argv)
{
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    platform::mark_main_thread();
    webview::install_backend(webview::gtk::make_backend());
    register_host_route("bench", "echo", std::make_shared<EchoRoute>());

    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    auto app = workers.app(LOGIC);
    if (!app)
        return 1;
    auto root = app->nyapp_dir();
    std::filesystem::create_directories(root / "pages" / "bench");
    auto document = page_document();
    std::ofstream(root / "pages" / "bench" / "index.html") << document;
    std::filesystem::create_directories(workers.bed.dir.path() / "bundle");
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/resources/bridge-runtime.js",
        workers.bed.dir.path() / "bundle" / "bridge-runtime.js", std::filesystem::copy_options::overwrite_existing);
    if (!workers.pool->create_app_svc(app)) {
        std::fprintf(stderr, "no logic service\n");
        return 1;
    }
    app->session().set_status(NyAppSessionStatus::Opened);
    auto services = pages::make_page_services();

    // Opens the bench page and waits for its bridge; the page, or null. `loaded_ms`, when
    // given, is the time from the call to the page's web view finishing its load, the event the
    // bare view stops at.
    auto open_page = [&](double* loaded_ms = nullptr) -> std::shared_ptr<pages::Page> {
        auto const start = std::chrono::steady_clock::now();
        auto opened = services->get_or_create_page(app, "pages/bench/index.html", "");
        if (!opened)
            return nullptr;
        auto page = std::dynamic_pointer_cast<pages::Page>(NyApps::get_page_by_instance_id_str(*app, opened->instance_id));
        if (!page)
            return nullptr;
        if (loaded_ms) {
            // Load events come through the main loop, which has not run since the view began
            // its load: connected here, the handler sees its end.
            struct Load {
                std::chrono::steady_clock::time_point start;
                std::optional<double> ms;
            } load { start, std::nullopt };
            auto* view = WEBKIT_WEB_VIEW(webview::gtk::native_widget(page->webview()->platform()));
            auto* on_load = +[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                auto* load = static_cast<Load*>(d);
                if (e == WEBKIT_LOAD_FINISHED && !load->ms)
                    load->ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load->start).count();
            };
            auto const handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &load);
            bool const finished = pump_until([&] { return load.ms.has_value(); }, 30s);
            g_signal_handler_disconnect(view, handler);
            if (!finished)
                return nullptr;
            *loaded_ms = *load.ms;
        }
        if (!pump_until([&] { return page->bridge().is_ready(); }, 30s))
            return nullptr;
        return page;
    };
    auto close_page = [&](std::shared_ptr<pages::Page> const& page) {
        (void)services->dispose_page_instance(app, page->instance_id(), PageCloseReason::AppClosed);
        pump_until([] { return false; }, 100ms);
    };

    // The first views pay for starting the engine and the logic; measure the ones after them.
    auto* warm_raw = raw_view(RAW_DOCUMENT);
    if (auto warm = open_page())
        close_page(warm);

    // Open to the load finished, and to the bridge ready, against a bare load of the same
    // document to its load finished.
    std::vector<double> loaded_ms, open_ms, bare_ms;
    for (int i = 0; i < OPENS; ++i) {
        auto start = std::chrono::steady_clock::now();
        double loaded = 0;
        auto page = open_page(&loaded);
        if (!page) {
            std::fprintf(stderr, "the page did not become ready\n");
            return 1;
        }
        open_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        loaded_ms.push_back(loaded);
        close_page(page);
        start = std::chrono::steady_clock::now();
        auto* bare = raw_view(document);
        bare_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        destroy_raw(bare);
        pump_until([] { return false; }, 100ms);
    }
    auto open_median = median(open_ms), loaded_median = median(loaded_ms), bare_median = median(bare_ms);

    // Memory: one open page against one bare web view, after both settled.
    pump_until([] { return false; }, 1s);
    auto before = tree_rss_kib();
    auto page = open_page();
    if (!page) {
        std::fprintf(stderr, "the page did not become ready\n");
        return 1;
    }
    pump_until([] { return false; }, 1s);
    auto page_kib = tree_rss_kib() - before;
    before = tree_rss_kib();
    auto* raw = raw_view(RAW_DOCUMENT);
    pump_until([] { return false; }, 1s);
    auto raw_kib = tree_rss_kib() - before;

    auto* page_view = WEBKIT_WEB_VIEW(webview::gtk::native_widget(page->webview()->platform()));
    add_tick_handler(page_view);
    auto raw_calls = [&](int n) { return run_calls(raw->view, "raw", n); };
    auto* streamed = streamed_view();
    auto streamed_calls = [&](int n) { return run_calls(streamed->raw.view, "raw", n); };
    std::printf("against a bare view answered by evaluation:\n");
    compare("page -> logic -> page", [&](int n) { return run_calls(page_view, "echo", n); }, raw_calls, 1.5);
    compare("page -> core -> page", [&](int n) { return run_calls(page_view, "host.bench.echo", n); }, raw_calls, 1.2);
    std::printf("against a bare view answered through a streamed scheme response (the transport's floor):\n");
    compare("page -> logic -> page", [&](int n) { return run_calls(page_view, "echo", n); }, streamed_calls, 1.3);
    compare("page -> core -> page", [&](int n) { return run_calls(page_view, "host.bench.echo", n); }, streamed_calls, 1.2);
    std::printf("%-22s page %.1f ms | bare load %.1f ms | ratio %s (medians of %d; both to load finished)\n", "open -> loaded",
        loaded_median, bare_median, velmora::bench::judged(loaded_median / bare_median, velmora::bench::at_most(1.3)).c_str(), OPENS);
    std::printf("%-22s page %.1f ms | bare load %.1f ms | ratio %.2fx (the page to its bridge ready, the bare view to load "
                "finished: not the same event)\n",
        "open -> ready", open_median, bare_median, open_median / bare_median);
    std::printf("%-22s page %ld KiB | bare view %ld KiB | ratio %s (this process and its web processes)\n", "memory per view",
        page_kib, raw_kib,
        velmora::bench::judged(raw_kib > 0 ? static_cast<double>(page_kib) / raw_kib : std::nan(""), velmora::bench::at_most(1.2)).c_str());

    close_page(page);
    destroy_streamed(streamed);
    destroy_raw(raw);
    destroy_raw(warm_raw);
    return 0;
}
