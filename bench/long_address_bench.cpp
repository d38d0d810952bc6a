// A page that moves its fragment to a megabyte address every 20 ms, 60, 200, 400 and 600 times, in a
// tab of a real brevon, against the same page in a bare WebKitWebView in a process of its own
// (the baseline), each beside a plain page in the same program: what the page's moves add to the
// program's resident memory once they have settled, the most they took it to, and what they add
// to brevon's log. The bare view shows what the engine itself keeps in the program that shows
// the page (the history of every address the page moved to): that part no program on this engine
// can refuse, since the engine carries out a move within the document before it asks. Prints
// the figures for each count, brevon's share over the bare engine and the goals: brevon's peak
// rise within 1.2x the bare engine's at each count, brevon within 50 MB of the plain page once
// settled, and its log a few KB longer. Needs a display (xvfb-run).
//
// Where the engine's main thread falls behind the page (about fifteen parses of each megabyte
// address a move, the same in both programs), the messages wait in its queue and the peak
// follows how busy the machine was while the page moved: the bare engine's own peak at 400 moves
// went from 1.9 to 3.2 GB between runs a minute apart. So each count is measured in rounds, the
// bare engine then brevon, and the goal reads the median of the rounds' ratios; every round is
// printed, with the work each main thread did for the moves: where both fall behind the page,
// a few per cent more of it leaves many more messages waiting at the peak.
//
// Usage: long_address_bench [--rounds N] [moves...] (default 3 rounds of 60 200 400 600)

#include "bench_measure.h"
#include "bench_pages.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/webview/gtk_values.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using velmora::testing::Child;

// How long a program is left after the page's last move before its memory is read: the engine
// gives back what its messages took within a few seconds.
constexpr auto SETTLE = 5s;
constexpr char const* DONE_TITLE = "moved";
// What starts the bare view's line of figures: the child's output holds whatever else the
// libraries it loads print (under a session bus, the accessibility bus says it is running).
constexpr std::string_view FIGURES = "bare view figures: ";

// A plain page, and "/moves?n=200", one that moves its fragment to a megabyte address n times;
// each says in its title when it is done.
void address_pages(httplib::Server& server)
{
    server.Get("/plain", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(fmt::format("<title>plain</title><script>setTimeout(() => {{ document.title = '{}'; }}, 100);"
                                         "</script>",
                                 DONE_TITLE),
            "text/html");
    });
    server.Get("/moves", [](httplib::Request const& request, httplib::Response& response) {
        response.set_content(fmt::format("<title>moves</title><script>let i = 0; const t = setInterval(() => {{ i++; "
                                         "location.hash = i + 'z'.repeat(1e6); if (i === {}) {{ clearInterval(t); "
                                         "document.title = '{}'; }} }}, 20);</script>",
                                 std::atoi(request.get_param_value("n").c_str()), DONE_TITLE),
            "text/html");
    });
}

struct Figures {
    double settled_mb = 0;
    double peak_mb = 0;
    std::size_t log_bytes = 0;
    // The main thread's processor time over the whole run: the engine's messages wait for it.
    double main_seconds = 0;
};

// The bare view: this program run again with "--bare URL" shows the page in a window of its own
// and prints its resident memory and high-water mark once the page's title says it is done and
// the engine has settled.
int run_bare(char const* url)
{
    gtk_init(nullptr, nullptr);
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, url);
    auto const deadline = std::chrono::steady_clock::now() + 150s;
    std::optional<std::chrono::steady_clock::time_point> done;
    while (std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        if (!done) {
            auto title = velmora::webview::gtk::view_title(view);
            if (title && title->kept() == DONE_TITLE)
                done = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *done > SETTLE) {
            std::printf("%.*s%zu %zu %.3f\n", int(FIGURES.size()), FIGURES.data(), velmora::bench::resident(), velmora::bench::peak_resident(), velmora::bench::main_thread_seconds());
            return 0;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::fprintf(stderr, "the bare view's page did not finish\n");
    return 1;
}

std::optional<Figures> measure_bare(char const* self, std::string const& url)
{
    auto child = Child::spawn({ self, "--bare", url }, { "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1" });
    if (child.wait_exit(180s) != 0) {
        std::fprintf(stderr, "the bare view failed:\n%s\n", child.output.c_str());
        return std::nullopt;
    }
    std::size_t resident = 0, peak = 0;
    double seconds = 0;
    auto const at = child.output.rfind(FIGURES);
    if (at == std::string::npos
        || std::sscanf(child.output.c_str() + at + FIGURES.size(), "%zu %zu %lf", &resident, &peak, &seconds) != 3) {
        std::fprintf(stderr, "the bare view's figures do not read from what it printed:\n%s\n", child.output.c_str());
        return std::nullopt;
    }
    return Figures { resident / 1048576.0, peak / 1048576.0, 0, seconds };
}

std::optional<Figures> measure_brevon(std::string const& url, int moves)
{
    // Goes however the run ends.
    velmora::testing::TempDir const dir("velmora-long-address");
    auto const& home = dir.path();
    // The moves take longer than a step's own time: 20 ms each, and more as the engine's main
    // thread falls behind. The wait before the title is taken in steps that each keep within
    // a step's time.
    nlohmann::json steps = nlohmann::json::array({
        { { "eval", "document.body.dataset.page" }, { "expect", "first" } },
        { { "tab open", url } },
    });
    int const waits = std::max(1, (moves * 60 + 9999) / 10000);
    for (int i = 0; i < waits; ++i)
        steps.push_back({ { "wait", moves * 0.06 / waits } });
    steps.push_back({ { "tab titled", DONE_TITLE } });
    for (int i = 0; i < 8; ++i)
        steps.push_back({ { "fileExists", (home / "done").string() } });
    std::ofstream(home / "steps.json") << steps.dump();
    velmora::testing::SessionBus bus;
    std::vector<std::string> env { bus.env(), "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "HOME=" + home.string(), "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE,
        "BREVON_UI_STEPS=" + (home / "steps.json").string() };
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    std::optional<Figures> figures;
    if (brevon.wait_for_output(fmt::format("UI step {} done", waits + 2), 150s)) {
        // Its output is read on while it settles, so that brevon never waits on a full pipe.
        brevon.wait_for_output("\x01", SETTLE);
        auto const process = std::to_string(brevon.pid);
        auto const resident = velmora::bench::status_field("VmRSS:", process);
        auto const peak = velmora::bench::status_field("VmHWM:", process);
        if (resident > 0 && peak > 0)
            figures = Figures { resident / 1048576.0, peak / 1048576.0, brevon.output.size(), velmora::bench::main_thread_seconds(process) };
        else
            std::fprintf(stderr, "brevon's memory does not read from /proc/%s/status\n", process.c_str());
    } else {
        std::fprintf(stderr, "brevon's tab did not finish:\n%s\n", brevon.output.c_str());
    }
    std::ofstream(home / "done") << "done";
    ::kill(brevon.pid, SIGTERM);
    brevon.wait_exit(30s);
    return figures;
}

}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--bare")
        return run_bare(argv[2]);
    std::vector<int> counts;
    int rounds = 3;
    for (int at = 1; at < argc; ++at) {
        if (std::string_view(argv[at]) == "--rounds" && at + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++at]));
        else
            counts.push_back(std::atoi(argv[at]));
    }
    if (counts.empty())
        counts = { 60, 200, 400, 600 };
    velmora::bench::ServedPages const server(address_pages);
    if (!server.ok()) {
        std::fprintf(stderr, "the pages could not be served on loopback\n");
        return 1;
    }
    auto bare_plain = measure_bare(argv[0], server.url("/plain"));
    auto brevon_plain = measure_brevon(server.url("/plain"), 0);
    if (!bare_plain || !brevon_plain)
        return 1;
    using velmora::bench::at_most, velmora::bench::judged;
    std::vector<std::string> peaks;
    for (int const moves : counts) {
        auto const url = server.url(fmt::format("/moves?n={}", moves));
        std::vector<double> ratios;
        for (int round = 1; round <= rounds; ++round) {
            auto bare_moves = measure_bare(argv[0], url);
            auto brevon_moves = measure_brevon(url, moves);
            if (!bare_moves || !brevon_moves)
                return 1;
            auto const line = [&](char const* who, Figures const& plain, Figures const& moved) {
                std::printf("%-16s plain page %7.1f MB (peak %7.1f MB); %d moves: %7.1f MB, %+7.1f MB once settled, peak %7.1f MB (%+7.1f MB)\n",
                    who, plain.settled_mb, plain.peak_mb, moves, moved.settled_mb, moved.settled_mb - plain.settled_mb, moved.peak_mb,
                    moved.peak_mb - plain.peak_mb);
            };
            std::printf("round %d of %d\n", round, rounds);
            line("bare engine:", *bare_plain, *bare_moves);
            line("brevon:", *brevon_plain, *brevon_moves);
            double const engine_kept = bare_moves->settled_mb - bare_plain->settled_mb;
            double const brevon_kept = brevon_moves->settled_mb - brevon_plain->settled_mb;
            std::printf("%d moves, kept once settled: brevon %.2fx the bare engine's; brevon's own share %+.1f MB; in all %s\n", moves,
                brevon_kept / engine_kept, brevon_kept - engine_kept, judged(brevon_kept, at_most(50, " MB")).c_str());
            std::printf("%d moves, brevon's log longer than with the plain page by %s\n", moves,
                judged((double(brevon_moves->log_bytes) - double(brevon_plain->log_bytes)) / 1024.0, at_most(8, " KB")).c_str());
            double const engine_work = bare_moves->main_seconds - bare_plain->main_seconds;
            double const brevon_work = brevon_moves->main_seconds - brevon_plain->main_seconds;
            std::printf("%d moves, main thread's work for them: brevon %.2f s, the bare engine %.2f s (%.3fx)\n", moves, brevon_work,
                engine_work, brevon_work / engine_work);
            ratios.push_back((brevon_moves->peak_mb - brevon_plain->peak_mb) / (bare_moves->peak_mb - bare_plain->peak_mb));
            std::printf("%d moves, peak rise this round: brevon %.2fx the bare engine's\n", moves, ratios.back());
            std::fflush(stdout);
        }
        std::string each;
        for (double const ratio : ratios)
            each += fmt::format(" {:.2f}x", ratio);
        std::ranges::sort(ratios);
        auto const middle = ratios.size() / 2;
        double const median = ratios.size() % 2 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) / 2;
        peaks.push_back(fmt::format("{} moves {} (median of {} rounds:{})", moves, judged(median, at_most(1.2)), rounds, each));
    }
    // The three ratios together, as the goal reads them.
    for (auto const& peak : peaks)
        std::printf("peak rise, brevon over the bare engine: %s\n", peak.c_str());
    return 0;
}
