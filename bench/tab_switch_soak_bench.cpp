// A soak of switching between long-lived browser tabs as a person does: three tabs of static
// pages in the tabbed Browser window of a real brevon (the shipped shell, its tabs in the
// sidebar), switched in turn by the real pointer on their sidebar rows and by Ctrl+Tab, fifty
// switches each way at a time. The baseline is the same three pages in bare WebKitWebViews of
// a GtkStack in a process of its own, switched as many times. Every 50 switches it reads each
// program's resident memory and address space and the engine's shared buffers it and its web
// processes map, and prints the slope of each over the switches after the first 50 (least
// squares) and the ratio of the end to the start. What a switch keeps shows as a slope: the
// window-sized buffer a switch once kept was about 5 MB. Needs a display (xvfb-run); `make soak`
// runs it with --fail-on-growth, which fails when brevon's or its web processes' buffers grew,
// or its resident memory by more than 64 KiB a switch.
//
// Usage: tab_switch_soak_bench [--fail-on-growth] [switches] (default 600)

#include "bench_measure.h"
#include "bench_pages.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/process_counts.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velmora::testing::Child;

// Switches between two readings; the first reading comes after as many, once every tab has been
// shown a few times.
constexpr int STRETCH = 50;
constexpr std::array<char const*, 3> TITLES { "Page A", "Page B", "Page C" };
// What `--fail-on-growth` lets brevon's resident memory grow by a switch.
constexpr double RSS_SLOPE_BOUND_KIB = 64;

// The pages, one for each title, at "/A", "/B" and "/C".
void tab_pages(httplib::Server& server)
{
    for (char const* title : TITLES)
        server.Get(fmt::format("/{}", title[5]), [title](httplib::Request const&, httplib::Response& response) {
            response.set_content(fmt::format("<!doctype html><title>{0}</title><h1>{0}</h1><p>{1}</p>", title,
                                     std::string(2000, title[5])),
                "text/html");
        });
}

std::string page_url(velmora::bench::ServedPages const& pages, char const* title)
{
    return pages.url(fmt::format("/{}", title[5]));
}

struct Sample {
    int switches = 0;
    double rss_kib = 0;
    double address_space_kib = 0;
    double buffers = 0;
    double web_buffers = 0;
};

Sample sample(pid_t pid, int switches)
{
    auto const counts = velmora::testing::process_counts(pid);
    return { switches, double(counts.rss_kib),
        double(velmora::bench::status_field("VmSize:", std::to_string(pid))) / 1024, double(counts.engine_buffers),
        double(counts.web_engine_buffers) };
}

// Runs the main loop for a while.
void turn_for(std::chrono::milliseconds length)
{
    for (auto const until = std::chrono::steady_clock::now() + length; std::chrono::steady_clock::now() < until;)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
}

// The least-squares slope of a figure over the switches.
double slope(std::vector<Sample> const& samples, double Sample::*figure)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto const& s : samples) {
        n += 1;
        sx += s.switches;
        sy += s.*figure;
        sxx += double(s.switches) * s.switches;
        sxy += s.switches * (s.*figure);
    }
    double const spread = n * sxx - sx * sx;
    return spread > 0 ? (n * sxy - sx * sy) / spread : 0;
}

// The bare views: this program run again with "--bare SWITCHES URL..." shows the pages in a
// stack of a window of its own, switches to the next every 100 ms once all have loaded, and
// says so every STRETCH switches.
int run_bare(int switches, std::vector<char const*> const& urls)
{
    gtk_init(nullptr, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 720);
    auto* stack = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(window), stack);
    int loaded = 0;
    std::vector<GtkWidget*> views;
    for (auto const* url : urls) {
        auto* view = webkit_web_view_new();
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
            *static_cast<int*>(done) += event == WEBKIT_LOAD_FINISHED;
        }),
            &loaded);
        gtk_stack_add_named(GTK_STACK(stack), view, url);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
        views.push_back(view);
    }
    gtk_widget_show_all(window);
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (loaded < int(views.size()) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    if (loaded < int(views.size())) {
        std::fprintf(stderr, "the bare views' pages did not load\n");
        return 1;
    }
    for (int done = 1; done <= switches; ++done) {
        gtk_stack_set_visible_child(GTK_STACK(stack), views[std::size_t(done) % views.size()]);
        turn_for(100ms);
        if (done % STRETCH == 0) {
            std::printf("switched %d times\n", done);
            std::fflush(stdout);
        }
    }
    // Waits to be read and ended.
    turn_for(30s);
    return 0;
}

// Reads the program at each mark its output gives, the number of switches made by then beside
// it; empty when a mark did not come.
std::vector<Sample> read_at_marks(Child& program, std::vector<std::pair<std::string, int>> const& marks)
{
    std::vector<Sample> samples;
    for (auto const& [mark, switches] : marks) {
        if (!program.wait_for_output(mark, 180s)) {
            std::fprintf(stderr, "no \"%s\" came:\n%s\n", mark.c_str(), program.output.c_str());
            return {};
        }
        samples.push_back(sample(program.pid, switches));
    }
    return samples;
}

std::vector<Sample> measure_bare(char const* self, velmora::bench::ServedPages const& pages, int switches)
{
    std::vector<std::string> args { self, "--bare", std::to_string(switches) };
    for (char const* title : TITLES)
        args.push_back(page_url(pages, title));
    auto child = Child::spawn(args, { "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1" });
    std::vector<std::pair<std::string, int>> marks;
    for (int done = STRETCH; done <= switches; done += STRETCH)
        marks.emplace_back(fmt::format("switched {} times", done), done);
    auto samples = read_at_marks(child, marks);
    ::kill(child.pid, SIGTERM);
    child.wait_exit(30s);
    return samples;
}

std::vector<Sample> measure_brevon(velmora::bench::ServedPages const& pages, int switches)
{
    velmora::testing::TempDir const dir("velmora-tab-switch-soak");
    auto const& home = dir.path();
    nlohmann::json steps
        = nlohmann::json::array({ { { "eval", "document.body.dataset.page" }, { "expect", "first" } } });
    for (char const* title : TITLES)
        steps.push_back({ { "tab open", page_url(pages, title) }, { "unowned", true } });
    std::size_t shown = TITLES.size() - 1;
    auto const is_shown = [&] {
        return nlohmann::json { { "tab", { { "title", TITLES[shown] }, { "count", TITLES.size() } } } };
    };
    steps.push_back(is_shown());
    std::vector<std::pair<std::string, int>> marks;
    for (int done = 0; done < switches;) {
        // A stretch by the rows, the next by the keys (which switch while the keyboard is in
        // the page), and so on; each switch to the next tab, as Ctrl+Tab goes.
        bool const by_keys = (done / STRETCH) % 2 == 1;
        if (by_keys) {
            steps.push_back({ { "pointer", "click" }, { "on", "velmora-content-card" } });
            steps.push_back({ { "focus", "velmora-content-card" } });
        }
        for (int i = 0; i < STRETCH && done < switches; ++i, ++done) {
            shown = (shown + 1) % TITLES.size();
            steps.push_back(by_keys ? nlohmann::json { { "realKey", "<Control>Tab" } }
                                    : nlohmann::json { { "pointer", "click" }, { "label", TITLES[shown] } });
            steps.push_back(is_shown());
        }
        marks.emplace_back(fmt::format("UI step {} done", steps.size() - 1), done);
    }
    std::ofstream(home / "steps.json") << steps.dump();
    velmora::testing::SessionBus bus;
    auto brevon = Child::spawn({ BREVON_BIN },
        { bus.env(), "XDG_DATA_HOME=" + (home / "data").string(), "XDG_CACHE_HOME=" + (home / "cache").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(), "HOME=" + home.string(),
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE,
            "BREVON_UI_STEPS=" + (home / "steps.json").string() });
    auto samples = read_at_marks(brevon, marks);
    ::kill(brevon.pid, SIGTERM);
    brevon.wait_exit(30s);
    return samples;
}

void print(char const* who, std::vector<Sample> const& samples)
{
    auto const& first = samples.front();
    auto const& last = samples.back();
    std::printf(
        "%-12s after %d switches: RSS %.1f MiB, address space %.0f MiB, buffers %.0f (web processes %.0f); after %d: "
        "RSS %.1f MiB, address space %.0f MiB, buffers %.0f (web processes %.0f)\n",
        who, first.switches, first.rss_kib / 1024, first.address_space_kib / 1024, first.buffers, first.web_buffers,
        last.switches, last.rss_kib / 1024, last.address_space_kib / 1024, last.buffers, last.web_buffers);
    std::printf("%-12s slope a switch: RSS %+.1f KiB, address space %+.1f KiB, buffers %+.3f (web processes %+.3f)\n",
        who, slope(samples, &Sample::rss_kib), slope(samples, &Sample::address_space_kib),
        slope(samples, &Sample::buffers), slope(samples, &Sample::web_buffers));
}

}

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string_view(argv[1]) == "--bare")
        return run_bare(std::atoi(argv[2]), std::vector<char const*>(argv + 3, argv + argc));
    bool fail_on_growth = false;
    int switches = 600;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--fail-on-growth")
            fail_on_growth = true;
        else
            switches = std::max(3 * STRETCH, std::atoi(argv[i]));
    }
    velmora::bench::ServedPages const pages(tab_pages);
    if (!pages.ok())
        return 1;
    auto const bare = measure_bare(argv[0], pages, switches);
    auto const brevon = measure_brevon(pages, switches);
    if (bare.size() < 2 || brevon.size() < 2)
        return 1;
    print("bare engine:", bare);
    print("brevon:", brevon);
    double const brevon_ratio = brevon.back().rss_kib / brevon.front().rss_kib;
    double const bare_ratio = bare.back().rss_kib / bare.front().rss_kib;
    std::printf("RSS end/start: brevon %.2f, bare engine %.2f; brevon's over the bare engine's %.2fx\n", brevon_ratio,
        bare_ratio, brevon_ratio / bare_ratio);
    double const rss_slope = slope(brevon, &Sample::rss_kib);
    std::printf("brevon's RSS slope %s\n",
        velmora::bench::judged(rss_slope, velmora::bench::at_most(RSS_SLOPE_BOUND_KIB, " KiB a switch")).c_str());
    bool const grew = brevon.back().buffers > brevon.front().buffers + 4
        || brevon.back().web_buffers > brevon.front().web_buffers + 4 || rss_slope > RSS_SLOPE_BOUND_KIB;
    if (fail_on_growth && grew)
        std::fprintf(stderr, "brevon kept what the switches took\n");
    return fail_on_growth && grew ? 1 : 0;
}
