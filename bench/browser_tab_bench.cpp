// Opening a browser tab on a local page until it shows the page's title, against a bare
// WebKitWebView loading the same page in the same run until it has the same title: both stop
// at the same event, the title the tab reports being the view's. Prints the medians and their
// ratio, and
// the memory one more open tab costs (with its web process) against one more bare view. Needs
// a display (xvfb-run).

#include "bench_browser_host.h"
#include "bench_measure.h"

#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser/webview.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>

#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr int ROUNDS = 9;
// How many tabs, and later bare views, are held open at once; the memory growth is divided by this
// number.
constexpr int KEPT = 4;

// Runs the default GLib main context on the calling thread until `done` holds, which is tested
// before the deadline, so a condition already met returns true at once. False means the deadline
// passed. Callers that pass a condition that is never true use it as a timed wait that keeps
// events flowing.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        // FALSE makes the iteration non-blocking, so the deadline is still checked when no event
        // arrives. The short sleep happens only when nothing was dispatched, which avoids a busy
        // spin.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(100us);
    }
    return true;
}


// The time covers the open call and the event loop up to the first poll that sees the title. The
// tab stays open afterwards: the caller closes it by `key`.
double open_tab(std::string const& url, std::string const& key)
{
    auto start = bench::Clock::now();
    auto id = browser::open(url, key);
    if (!id || !pump_until([&] {
            auto info = browser::browser_tab_info(*id);
            return info && info->title == "bench";
        })) {
        std::fprintf(stderr, "tab did not load\n");
        std::exit(1);
    }
    return bench::ms_since(start);
}

// The title handler keeps a pointer to this struct, so it must stay at one address while its view
// can still emit the signal.
struct BareView {
    WebKitWebView* view = nullptr;
    bool titled = false;
};

double open_bare(std::string const& url, BareView& bare)
{
    auto start = bench::Clock::now();
    bare.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // A new widget starts with a floating reference and no container adopts this one, so it is
    // sunk here; the caller drops it with g_object_unref.
    g_object_ref_sink(bare.view);
    // Connected before the load starts, so the title change cannot be missed.
    g_signal_connect(bare.view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
        if (char const* title = webkit_web_view_get_title(view); title && std::string_view(title) == "bench")
            static_cast<BareView*>(data)->titled = true;
    }), &bare);
    webkit_web_view_load_uri(bare.view, url.c_str());
    if (!pump_until([&] { return bare.titled; })) {
        std::fprintf(stderr, "bare view did not load\n");
        std::exit(1);
    }
    return bench::ms_since(start);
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
    if (auto installed = install_bench_browser(); !installed) {
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        return 1;
    }

    httplib::Server server;
    server.Get("/page", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>bench</title><p>a local page</p>", "text/html");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    // Serves on its own thread because the main thread is busy pumping events. The port is already
    // bound, so the URL can be built without waiting for this thread.
    std::thread serving([&] { server.listen_after_bind(); });
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/page";

    // Warm both paths once (web process start, caches).
    BareView warm;
    open_bare(url, warm);
    open_tab(url, "warm");
    (void)browser::close("warm");
    g_object_unref(warm.view);

    std::vector<double> tabs, bares;
    for (int round = 0; round < ROUNDS; ++round) {
        tabs.push_back(open_tab(url, "round"));
        (void)browser::close("round");
        BareView bare;
        bares.push_back(open_bare(url, bare));
        g_object_unref(bare.view);
        // Lets work left by both closes run outside the next round's timing.
        pump_until([] { return false; }, 50ms);
    }
    auto tab_ms = bench::median(tabs), bare_ms = bench::median(bares);
    std::printf("open to the page's title: tab %.1f ms, bare view %.1f ms, ratio %s\n", tab_ms, bare_ms,
        bench::judged(tab_ms / bare_ms, bench::at_most(1.2)).c_str());

    pump_until([] { return false; }, 500ms);
    auto before_tabs = bench::tree_pss_kib();
    for (int i = 0; i < KEPT; ++i)
        open_tab(url, "kept-" + std::to_string(i));
    pump_until([] { return false; }, 1s);
    // Integer division: growth of 400000 KiB over 4 tabs gives 100000 KiB each.
    auto per_tab = (bench::tree_pss_kib() - before_tabs) / KEPT;
    for (int i = 0; i < KEPT; ++i)
        (void)browser::close("kept-" + std::to_string(i));
    // Gives the closed tabs time to go before the next baseline; memory released after it would
    // make the bare views look cheaper.
    pump_until([] { return false; }, 1s);

    auto before_bare = bench::tree_pss_kib();
    // Sized up front, since a growing vector would move elements whose addresses the title
    // handlers hold.
    std::vector<BareView> kept(KEPT);
    for (auto& bare : kept)
        open_bare(url, bare);
    pump_until([] { return false; }, 1s);
    auto per_bare = (bench::tree_pss_kib() - before_bare) / KEPT;
    std::printf("memory per open tab %ld KiB, per bare view %ld KiB, ratio %s\n", per_tab, per_bare,
        bench::judged(per_bare > 0 ? static_cast<double>(per_tab) / static_cast<double>(per_bare) : std::nan(""), bench::at_most(1.2))
            .c_str());
    for (auto& bare : kept)
        g_object_unref(bare.view);

    // Stopping the server ends the listen call, which lets the join return.
    server.stop();
    serving.join();
    return 0;
}
