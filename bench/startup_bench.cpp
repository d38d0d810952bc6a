// Cold start: the real `brevon`, started with fresh private data, cache and configuration
// folders, until the frame that shows the Home page's data (its logic's greeting) has been
// painted; against the floor, a bare WebKit2GTK window (this program with `--bare`) of the size
// brevon's window had, loading the Home page's HTML from its file until its first frame has been
// painted (a page drawn on fewer pixels keeps smaller buffers and paints sooner). Runs alternate, RUNS
// each; prints both medians and the ratio, and each one's memory once idle (the process and its
// web processes, proportional), with the figure of every process of the last run. Needs a display: run under xvfb-run. `startup_bench [brevon...]`
// starts the named brevon programs instead of the one built beside it, each in turn after the
// bare window, so that two builds meet the same load and the same floor.
// Goals: at most 1.15x the floor's time and 1.2x its memory.

#include "bench_measure.h"

#include "brevon_env.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmora::bench::median;
using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

constexpr int RUNS = 5;
constexpr auto IDLE = std::chrono::seconds(2);
constexpr char const* PAINTED = "painted at ";
constexpr char const* PAINTED_END = " end\n";

// Resolves once the frame after the current one has been painted, with the time in
// milliseconds since the epoch; the same wait the application's first-page report makes.
constexpr char const* AFTER_PAINT = R"JS(
await new Promise((resolve) => { requestAnimationFrame(() => resolve()); setTimeout(resolve, 100); });
await new Promise((resolve) => setTimeout(resolve, 0));
return performance.timeOrigin + performance.now();
)JS";

double epoch_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// --- The floor: a bare window -------------------------------------------------------------

void painted(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::printf("no paint: %s\n", error ? error->message : "");
        std::exit(1);
    }
    std::printf("%s%.3f%s", PAINTED, jsc_value_to_double(value), PAINTED_END);
    std::fflush(stdout);
    g_object_unref(value);
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_FINISHED)
        webkit_web_view_call_async_javascript_function(view, AFTER_PAINT, -1, nullptr, nullptr, nullptr, nullptr, painted, nullptr);
}

int run_bare(char const* html, int width, int height)
{
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    auto uri = "file://" + std::filesystem::absolute(html).string();
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}

// --- The runs -----------------------------------------------------------------------------

struct Size {
    int width = 1000;
    int height = 700;
};

struct Run {
    double ms = 0;
    long kib = 0;
    long anonymous_kib = 0; // the tree's pages that no file backs, which other programs do not move
    std::vector<std::pair<std::string, long>> processes;
    Size window; // brevon's main window, as its first page report lists it
};

// A run that failed, said on stderr already. Thrown rather than exiting, so that the children
// and the private session bus are ended on the way out.
struct RunFailed {};

// Waits the idle time, takes the memory of `child`'s tree into `run` and ends it.
void idle_memory_then_end(Child& child, Run& run)
{
    std::this_thread::sleep_for(IDLE);
    run.processes = velmora::bench::tree_pss_by_process(child.pid);
    run.kib = 0;
    for (auto const& [name, kib] : run.processes)
        run.kib += kib;
    run.anonymous_kib = 0;
    for (auto pid : velmora::bench::process_tree(child.pid))
        run.anonymous_kib += velmora::bench::anonymous_kib(pid);
    ::kill(child.pid, SIGTERM);
    if (!child.wait_exit(std::chrono::seconds(30))) {
        std::fprintf(stderr, "did not end on SIGTERM:\n%s\n", child.output.c_str());
        throw RunFailed {};
    }
}

std::string fmt_run(std::string const& label, Run const& run)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s %.0f ms, %ld KiB", label.c_str(), run.ms, run.kib);
    return text;
}

std::string breakdown(Run const& run)
{
    std::string text;
    for (auto const& [name, kib] : run.processes)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(kib) + " KiB";
    return text;
}

Run run_brevon(std::string const& program, SessionBus const& bus)
{
    TempDir home("startup-bench");
    auto const report = home.path() / "report";
    double const start = epoch_ms();
    auto brevon = Child::spawn({ program }, brevon_env(bus, home.path(), { "BREVON_FIRST_PAGE_REPORT=" + report.string() }));
    if (!brevon.wait_for_output("First page report written", std::chrono::seconds(60))) {
        std::fprintf(stderr, "brevon showed no Home page:\n%s\n", brevon.output.c_str());
        throw RunFailed {};
    }
    auto page = nlohmann::json::parse(read_file(report / "page.json"), nullptr, false);
    if (!page.is_object() || !page.contains("shownAt")) {
        std::fprintf(stderr, "no first page time: %s\n", read_file(report / "page.json").c_str());
        throw RunFailed {};
    }
    Run run;
    run.ms = page["shownAt"].get<double>() - start;
    auto windows = nlohmann::json::parse(read_file(report / "windows.json"), nullptr, false);
    if (windows.is_array())
        for (auto const& window : windows)
            if (window.value("main", false))
                run.window = { window.value("width", run.window.width), window.value("height", run.window.height) };
    idle_memory_then_end(brevon, run);
    return run;
}

// The bare window gets the environment brevon gets, its session bus included: the toolkit and
// the engine look for the accessibility bus through it, and a window without a bus skips a wait
// that every desktop session pays.
Run run_bare_window(char const* self, std::string const& html, Size size, SessionBus const& bus)
{
    TempDir home("startup-bench-bare");
    double const start = epoch_ms();
    auto bare = Child::spawn({ self, "--bare", html, std::to_string(size.width), std::to_string(size.height) },
        brevon_env(bus, home.path(), {}));
    if (!bare.wait_for_output(PAINTED_END, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the bare window painted nothing:\n%s\n", bare.output.c_str());
        throw RunFailed {};
    }
    auto const at = bare.output.find(PAINTED) + std::string(PAINTED).size();
    Run run;
    run.ms = std::stod(bare.output.substr(at)) - start;
    idle_memory_then_end(bare, run);
    return run;
}

}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string(argv[1]) == "--bare")
        return run_bare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::vector<std::string> programs(argv + 1, argv + argc);
    if (programs.empty())
        programs.push_back(BREVON_BIN);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    SessionBus bus;
    if (!bus.ok()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    std::string const html = VELMORA_SOURCE_DIR "/resources/app.brevon.home/pages/home/index.html";
    std::vector<double> bare_ms, bare_kib, bare_anonymous;
    std::vector<std::vector<double>> ours_ms(programs.size()), ours_kib(programs.size()), ours_anonymous(programs.size());
    Run last_bare;
    std::vector<Run> last_ours(programs.size());
    try {
        for (int i = 0; i < RUNS; ++i) {
            // The brevon runs come first: the bare window takes the size of the first one's.
            std::string line;
            Size size;
            for (std::size_t p = 0; p < programs.size(); ++p) {
                auto ours = run_brevon(programs[p], bus);
                line += fmt_run("; brevon " + std::to_string(p + 1), ours);
                if (p == 0)
                    size = ours.window;
                ours_ms[p].push_back(ours.ms);
                ours_kib[p].push_back(static_cast<double>(ours.kib));
                ours_anonymous[p].push_back(static_cast<double>(ours.anonymous_kib));
                last_ours[p] = ours;
            }
            auto bare = run_bare_window(argv[0], html, size, bus);
            std::printf("run %d: bare window %dx%d %.0f ms, %ld KiB%s\n", i + 1, size.width, size.height, bare.ms, bare.kib,
                line.c_str());
            bare_ms.push_back(bare.ms);
            bare_kib.push_back(static_cast<double>(bare.kib));
            bare_anonymous.push_back(static_cast<double>(bare.anonymous_kib));
            last_bare = bare;
            std::fflush(stdout);
        }
    } catch (RunFailed const&) {
        return 1;
    }
    std::printf("cold start to the first painted page, medians of %d alternate runs:\n", RUNS);
    std::printf("  bare WebKit2GTK window             %8.0f ms %8.0f KiB idle\n", median(bare_ms), median(bare_kib));
    std::printf("    processes of the last run: %s\n", breakdown(last_bare).c_str());
    for (std::size_t p = 0; p < programs.size(); ++p) {
        double const ratio = median(ours_ms[p]) / median(bare_ms);
        double const memory = median(ours_kib[p]) / median(bare_kib);
        std::printf("  brevon %zu (Home page with its data) %8.0f ms %8.0f KiB idle: %s\n", p + 1, median(ours_ms[p]),
            median(ours_kib[p]), programs[p].c_str());
        std::printf("    processes of the last run: %s\n", breakdown(last_ours[p]).c_str());
        std::printf("    ratio %.2fx time, %.2fx memory; goals <= 1.15x time: %s, <= 1.2x memory: %s\n", ratio, memory,
            ratio <= 1.15 ? "met" : "NOT met", memory <= 1.2 ? "met" : "NOT met");
        // The proportional figure splits shared library pages with every other program that maps
        // them at the time, so it moves with the machine's load; the anonymous pages do not.
        std::printf("    anonymous pages only (not the headline): %.0f KiB against %.0f KiB, %.2fx\n", median(ours_anonymous[p]),
            median(bare_anonymous), median(ours_anonymous[p]) / median(bare_anonymous));
    }
    return 0;
}
