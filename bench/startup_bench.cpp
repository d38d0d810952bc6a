// Cold start: the real `brevon`, started with fresh private data, cache and configuration
// folders, until the frame that shows the Home page's data (its logic's greeting) has been
// painted; against the floor, a bare WebKit2GTK window (this program with `--bare`) whose page
// area has the size Home's page had in brevon's window, loading the Home page's HTML from a file
// with what it shows: its styles, its own script, and the data Home's logic publishes put in by a
// script of the page in place of the page bridge, so that the page fills in the same greeting and
// sections (a page drawn on fewer pixels, or with less on it, keeps smaller buffers and paints
// sooner; on a software rasteriser the width alone changes the work: where the right column of
// 512-pixel tiles is not a power of two wide, the compositor compiles two programs more, and a
// bare window 1076 pixels wide, Home's width, paints its page about 110 ms later than one of
// brevon's outer width, 1088, which this floor had). Both sides are timed to the same event by
// the same script, the one the application's first page report evaluates: the greeting is in the
// document and the frame after it has been painted. Runs alternate, RUNS each; prints both
// medians and the ratio, and each one's memory once idle (the process and its web processes,
// proportional), with the figure of every process of the last run and how much of its own
// executable each brevon keeps resident. A second, labelled line times the bare window with the
// page's HTML alone (no data, no greeting), the floor this bench once had. Needs a display: run
// under xvfb-run.
// `startup_bench [brevon...]` starts the named brevon programs instead of the one built beside
// it, each in turn after the bare window, so that two builds meet the same load and the same floor.
// Where OpenGL is software only brevon has its pages painted with the processor: the floor's
// window then paints so too, and the bare window as the engine paints by default (through that
// OpenGL) is a second, labelled line.
// Goals: at most 1.15x the floor's time in every round and 1.1x its memory.

#include "bench_measure.h"

#include "brevon_env.h"
#include "brevon_scripts.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/webview/gtk_backend.h>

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

// The page's HTML alone: the application's wait for the frame after the one on screen, with
// the time in milliseconds since the epoch and whether both frames came before the fallback.
constexpr char const* AFTER_PAINT = R"JS(
const frame = () => new Promise((resolve) => { requestAnimationFrame(() => resolve(true)); setTimeout(() => resolve(false), 2000); });
const greetingAt = performance.timeOrigin + performance.now();
const framePainted = (await frame()) && (await frame());
return { shownAt: performance.timeOrigin + performance.now(), framePainted, navigationAt: performance.timeOrigin, greetingAt };
)JS";

// The page with its data: the application's own wait, a null while the document has no page data yet.
std::string const SHOWN = std::string("return (") + brevon::js::first_page_shown + ");";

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

enum class Wait { greeting, load };

gboolean read_page(gpointer view);

void page_read(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::printf("no paint: %s\n", error ? error->message : "");
        std::exit(1);
    }
    if (!jsc_value_is_object(value)) {
        // The new document has no page data yet: look again, as the application's report does.
        g_object_unref(value);
        g_timeout_add(20, read_page, source);
        return;
    }
    auto number = [value](char const* name) {
        JSCValue* member = jsc_value_object_get_property(value, name);
        double const read = jsc_value_to_double(member);
        g_object_unref(member);
        return read;
    };
    JSCValue* frame = jsc_value_object_get_property(value, "framePainted");
    std::printf("%s%.3f frame %d navigation %.3f greeting %.3f%s", PAINTED, number("shownAt"),
        jsc_value_to_boolean(frame) ? 1 : 0, number("navigationAt"), number("greetingAt"), PAINTED_END);
    std::fflush(stdout);
    g_object_unref(frame);
    g_object_unref(value);
}

gboolean read_page(gpointer view)
{
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), SHOWN.c_str(), -1, nullptr, nullptr, nullptr,
        nullptr, page_read, nullptr);
    return G_SOURCE_REMOVE;
}

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto const wait = static_cast<Wait>(GPOINTER_TO_INT(data));
    // The page's own script fills the greeting in while the document is parsed; the wait starts
    // as soon as that document exists, as the application's report looks as soon as its page does.
    if (wait == Wait::greeting && event == WEBKIT_LOAD_COMMITTED)
        read_page(view);
    if (wait == Wait::load && event == WEBKIT_LOAD_FINISHED)
        webkit_web_view_call_async_javascript_function(view, AFTER_PAINT, -1, nullptr, nullptr, nullptr, nullptr, page_read, nullptr);
}

int run_bare(char const* html, int width, int height, Wait wait)
{
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), GINT_TO_POINTER(static_cast<int>(wait)));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    auto uri = "file://" + std::filesystem::absolute(html).string();
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_main();
    return 0;
}

// Home's page as the bare window loads it: the page bridge's script tag replaced by the script
// that gives the page its logic's data, inline so that the floor fetches nothing more. Empty when
// the page no longer has that tag.
std::string page_with_data(std::string const& html, std::string const& data_script)
{
    std::string const tag = R"(<script src="ny://assets/bridge-runtime.js"></script>)";
    auto const at = html.find(tag);
    if (at == std::string::npos)
        return {};
    return html.substr(0, at) + "<script>\n" + data_script + "</script>" + html.substr(at + tag.size());
}

// --- The runs -----------------------------------------------------------------------------

struct Size {
    int width = 1000;
    int height = 700;
};

struct Run {
    double ms = 0;
    double navigation_ms = -1; // when the page's document began to load; -1 when not told
    double greeting_ms = -1;   // when the greeting was in the document; -1 when not told
    bool frame_painted = false; // the wait saw a frame, not only its fallback
    long kib = 0;
    long anonymous_kib = 0; // the tree's pages that no file backs, which other programs do not move
    long executable_kib = 0; // the resident pages of the program's own file
    std::vector<std::pair<std::string, long>> processes;
    Size window; // Home's page area in brevon's main window, as its first page report gives it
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
    run.executable_kib = velmora::bench::executable_rss_kib(child.pid);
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
    char text[160];
    std::snprintf(text, sizeof text, "%s %.0f ms%s, %ld KiB", label.c_str(), run.ms, run.frame_painted ? "" : " (no frame)",
        run.kib);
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
    run.frame_painted = page.value("framePainted", false);
    // A brevon built before its report gave these leaves them untold.
    if (page.contains("navigationAt") && page.contains("greetingAt")) {
        run.navigation_ms = page["navigationAt"].get<double>() - start;
        run.greeting_ms = page["greetingAt"].get<double>() - start;
    }
    if (page.contains("viewWidth") && page.contains("viewHeight")) {
        run.window = { page["viewWidth"].get<int>(), page["viewHeight"].get<int>() };
    } else {
        // A brevon built before its report gave its page's size: its main window's.
        auto windows = nlohmann::json::parse(read_file(report / "windows.json"), nullptr, false);
        if (windows.is_array())
            for (auto const& window : windows)
                if (window.value("main", false))
                    run.window = { window.value("width", run.window.width), window.value("height", run.window.height) };
    }
    idle_memory_then_end(brevon, run);
    return run;
}

// The bare window gets the environment brevon gets, its session bus included: the toolkit and
// the engine look for the accessibility bus through it, and a window without a bus skips a wait
// that every desktop session pays.
// `processor` has its pages painted with the processor, as brevon has them where OpenGL is
// software only.
Run run_bare_window(
    char const* self, std::filesystem::path const& html, Wait wait, Size size, bool processor, SessionBus const& bus)
{
    TempDir home("startup-bench-bare");
    auto env = brevon_env(bus, home.path(), {});
    if (processor)
        env.push_back(std::string(velmora::webview::gtk::PROCESSOR_PAINTING) + "=1");
    double const start = epoch_ms();
    auto bare = Child::spawn({ self, wait == Wait::greeting ? "--bare" : "--bare-html", html.string(),
                                 std::to_string(size.width), std::to_string(size.height) },
        env);
    if (!bare.wait_for_output(PAINTED_END, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the bare window painted nothing:\n%s\n", bare.output.c_str());
        throw RunFailed {};
    }
    auto const at = bare.output.find(PAINTED) + std::string(PAINTED).size();
    Run run;
    double shown = 0, navigation = 0, greeting = 0;
    int frame = 0;
    if (std::sscanf(bare.output.c_str() + at, "%lf frame %d navigation %lf greeting %lf", &shown, &frame, &navigation, &greeting) != 4) {
        std::fprintf(stderr, "the bare window's timing does not read: %s\n", bare.output.c_str());
        throw RunFailed {};
    }
    run.ms = shown - start;
    run.frame_painted = frame == 1;
    run.navigation_ms = navigation - start;
    run.greeting_ms = greeting - start;
    idle_memory_then_end(bare, run);
    return run;
}

// The medians of one program's runs.
struct Series {
    std::vector<double> ms, navigation_ms, greeting_ms, kib, anonymous, executable;
    int fallbacks = 0; // runs whose wait ended on its fallback, with no frame seen
    Run last;

    void add(Run const& run)
    {
        ms.push_back(run.ms);
        navigation_ms.push_back(run.navigation_ms);
        greeting_ms.push_back(run.greeting_ms);
        kib.push_back(static_cast<double>(run.kib));
        anonymous.push_back(static_cast<double>(run.anonymous_kib));
        executable.push_back(static_cast<double>(run.executable_kib));
        fallbacks += run.frame_painted ? 0 : 1;
        last = run;
    }
};

// Where the time to the frame went: the medians of when the document began to load, when the
// greeting was in it, and when the frame that shows it was on screen.
std::string phases(Series const& series)
{
    if (std::ranges::any_of(series.navigation_ms, [](double ms) { return ms < 0; }))
        return "its first page report does not say when the document and the greeting came";
    char text[160];
    std::snprintf(text, sizeof text, "document at %.0f ms, greeting in it at %.0f ms, on screen at %.0f ms",
        median(series.navigation_ms), median(series.greeting_ms), median(series.ms));
    return text;
}

// A timing whose frame wait ended on its fallback measured less than a painted frame: say so.
std::string fallback_note(Series const& series)
{
    if (series.fallbacks == 0)
        return {};
    return " (" + std::to_string(series.fallbacks) + " of " + std::to_string(series.ms.size())
        + " runs saw no frame within the wait's fallback: they time less than a painted frame)";
}

// A labelled line comparing `ours` with a floor other than the headline's.
std::string against(std::string const& floor_label, Series const& ours, Series const& floor)
{
    char text[512];
    std::snprintf(text, sizeof text, "    against %s: %.0f ms %.0f KiB, %.2fx time, %.2fx memory%s\n", floor_label.c_str(),
        median(floor.ms), median(floor.kib), median(ours.ms) / median(floor.ms), median(ours.kib) / median(floor.kib),
        fallback_note(floor).c_str());
    return text;
}

}

int main(int argc, char** argv)
{
    if (argc == 5 && (std::string(argv[1]) == "--bare" || std::string(argv[1]) == "--bare-html"))
        return run_bare(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
            std::string(argv[1]) == "--bare" ? Wait::greeting : Wait::load);
    std::vector<std::string> programs(argv + 1, argv + argc);
    if (programs.empty())
        programs.push_back(BREVON_BIN);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    std::filesystem::path const home_html = VELMORA_SOURCE_DIR "/resources/app.brevon.home/pages/home/index.html";
    TempDir pages("startup-bench-page");
    auto const with_data = pages.path() / "index.html";
    {
        auto page = page_with_data(read_file(home_html), read_file(VELMORA_SOURCE_DIR "/bench/fixtures/home_page_data.js"));
        if (page.empty()) {
            std::fprintf(stderr, "%s no longer loads the page bridge's script: the bare window cannot give it its data\n",
                home_html.c_str());
            return 1;
        }
        std::ofstream(with_data, std::ios::binary) << page;
    }
    SessionBus bus;
    if (!bus.ok()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    // brevon's choice, unless this environment makes it for both sides already.
    bool const processor = velmora::webview::gtk::chooses_processor_painting();
    Series bare, bare_html, bare_default;
    std::vector<Series> ours(programs.size());
    try {
        for (int i = 0; i < RUNS; ++i) {
            // The brevon runs come first: the bare windows take the size of the first one's page.
            std::string line;
            Size size;
            for (std::size_t p = 0; p < programs.size(); ++p) {
                auto run = run_brevon(programs[p], bus);
                line += fmt_run("; brevon " + std::to_string(p + 1), run);
                if (p == 0)
                    size = run.window;
                ours[p].add(run);
            }
            auto floor = run_bare_window(argv[0], with_data, Wait::greeting, size, processor, bus);
            auto html_only = run_bare_window(argv[0], home_html, Wait::load, size, processor, bus);
            if (processor) {
                auto by_default = run_bare_window(argv[0], with_data, Wait::greeting, size, false, bus);
                line += fmt_run("; bare window painted through OpenGL", by_default);
                bare_default.add(by_default);
            }
            std::printf("run %d: %dx%d; %s; %s%s\n", i + 1, size.width, size.height, fmt_run("bare window", floor).c_str(),
                fmt_run("HTML alone", html_only).c_str(), line.c_str());
            bare.add(floor);
            bare_html.add(html_only);
            std::fflush(stdout);
        }
    } catch (RunFailed const&) {
        return 1;
    }
    std::printf("cold start to the painted frame that shows Home's greeting, medians of %d alternate runs:\n", RUNS);
    if (processor)
        std::printf("  OpenGL is software only here: both sides have their pages painted with the processor\n");
    std::printf("  bare WebKit2GTK window (Home with its data) %8.0f ms %8.0f KiB idle%s\n", median(bare.ms), median(bare.kib),
        fallback_note(bare).c_str());
    std::printf("    %s\n", phases(bare).c_str());
    std::printf("    processes of the last run: %s\n", breakdown(bare.last).c_str());
    for (std::size_t p = 0; p < programs.size(); ++p) {
        double const ratio = median(ours[p].ms) / median(bare.ms);
        double const memory = median(ours[p].kib) / median(bare.kib);
        std::printf("  brevon %zu (Home with its logic's data)     %8.0f ms %8.0f KiB idle%s: %s\n", p + 1, median(ours[p].ms),
            median(ours[p].kib), fallback_note(ours[p]).c_str(), programs[p].c_str());
        std::printf("    %s\n", phases(ours[p]).c_str());
        std::printf("    processes of the last run: %s\n", breakdown(ours[p].last).c_str());
        // A time taken on the wait's fallback on either side is not of a painted frame: no verdict.
        bool const judged = ours[p].fallbacks == 0 && bare.fallbacks == 0;
        // The time goal holds for every start, not for the median alone: each of our runs is set
        // against the floor's run of the same round, and the worst of those ratios is judged.
        double worst = 0;
        for (std::size_t i = 0; i < std::min(ours[p].ms.size(), bare.ms.size()); ++i)
            worst = std::max(worst, ours[p].ms[i] / bare.ms[i]);
        std::printf("    ratio time, worst round %s (median %.2fx), memory %s\n",
            judged ? velmora::bench::judged(worst, velmora::bench::at_most(1.15)).c_str() : "not judged (a wait saw no frame)",
            ratio, velmora::bench::judged(memory, velmora::bench::at_most(1.1)).c_str());
        // The proportional figure splits shared library pages with every other program that maps
        // them at the time, so it moves with the machine's load; the anonymous pages do not.
        std::printf("    anonymous pages only (not the headline): %.0f KiB against %.0f KiB, %.2fx\n", median(ours[p].anonymous),
            median(bare.anonymous), median(ours[p].anonymous) / median(bare.anonymous));
        // A start that runs code spread over the whole executable keeps most of it resident: the
        // figure grows when the link's order of start-up code has gone stale.
        std::printf("    its own executable's resident pages (not the headline): %.0f KiB of %.0f KiB\n", median(ours[p].executable),
            static_cast<double>(std::filesystem::file_size(programs[p])) / 1024);
        // The page's HTML with no data shows neither the greeting nor the sections the data opens:
        // a looser floor, kept to compare with figures measured against it.
        std::printf("%s", against("the bare window with the HTML alone (no data, not the headline)", ours[p], bare_html).c_str());
        // What a person gets from a bare window that keeps the engine's default painting, here
        // through a software OpenGL.
        if (processor)
            std::printf("%s",
                against("the bare window painted through OpenGL, the engine's default (not the headline)", ours[p], bare_default)
                    .c_str());
    }
    return 0;
}
