// A soak of one brevon: for the given time (seconds, the first argument or SOAK_SECONDS; 60 by
// default) its mini-app enters and leaves a page and opens and closes a float and a window of
// a page, round after round, while browser tabs of a local page are opened and closed through
// the command line, other tabs are closed as soon as they are open, before their page (which
// comes late) has arrived, and between stretches of rounds private tabs of that page (web asides
// of the mini-app whose web data is kept nowhere) are opened, used and closed. What brevon holds
// (threads, descriptors, web processes, RSS, and PSS with its child processes, and the engine's
// connection threads and event descriptors) is printed at the start, every 30 seconds and at the
// end, with the ratio of the end to the start and the growth per round: a soak that gives
// everything back ends near 1 and near 0, and what its address space maps more than at the
// start, by what maps it (malloc arenas, thread stacks, the engine's reservations, files). Then
// an installed mini-app is opened and closed 150 times through the control requests the agent
// tools send, and what brevon holds after the first 20 and at the end is printed with the
// memory kept a cycle: an ended run that stays whole shows there. Needs a display (xvfb-run);
// `make soak` runs it for SOAK_SECONDS (120 by default) and fails when the counts grew.

#include "bench_measure.h"

#include <velmora/app_context/data_dirs.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/process_counts.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::Child;
using velmora::testing::ProcessCounts;

// Each step of the mini-app's soak runs this long (a step may take at most 20 s).
constexpr int STRETCH_SECONDS = 10;
// Private tabs opened and closed after each stretch.
constexpr int PRIVATE_TABS_PER_STRETCH = 2;
// How late the page of the tabs closed before their first load finished comes.
constexpr auto LATE_PAGE = 1500ms;
// The installed app opened and closed after the rounds, how many times, the first of them a
// warm-up; and how much more resident memory than after the warm-up brevon may hold at the end.
constexpr char const* CYCLE_APP = "app.bench.cycle";
constexpr int APP_CYCLES = 150;
constexpr int APP_WARM_UP_CYCLES = 20;
constexpr double APP_RSS_MARGIN_KIB = 12 * 1024;
// A logic worker collects what it dropped once its loop was quiet for a while (at most every
// two seconds).
constexpr auto APP_QUIET = 5s;

std::vector<std::string> brevon_env(velmora::testing::SessionBus const& bus, fs::path const& home)
{
    return {
        bus.env(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "HOME=" + home.string(),
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
    };
}

// Runs a command-line client of the running brevon; its output, or empty when it failed.
std::string cli(std::vector<std::string> env, std::vector<std::string> args)
{
    args.insert(args.begin(), { BREVON_BIN, "--cli", "browser" });
    auto child = Child::spawn(args, env);
    child.wait_for_output("\x01", 30s);
    if (child.wait_exit(30s) == 0)
        return child.output;
    static std::atomic<bool> told { false };
    if (!told.exchange(true))
        std::fprintf(stderr, "the command line client failed: %s\n", child.output.c_str());
    return {};
}

// The engine's threads that serve one connection to one of its processes each ("ReceiveQueue")
// and the event descriptors, of which each such thread holds one: what a connection kept after
// its process had gone leaves behind.
std::pair<int, int> engine_queues(pid_t pid)
{
    auto const proc = fs::path("/proc") / std::to_string(pid);
    int queues = 0;
    int events = 0;
    std::error_code error;
    for (fs::directory_iterator it(proc / "task", error), end; !error && it != end; it.increment(error)) {
        std::string name;
        std::getline(std::ifstream(it->path() / "comm"), name);
        queues += name == "ReceiveQueue";
    }
    for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code unread;
        events += fs::read_symlink(it->path(), unread).string() == "anon_inode:[eventfd]";
    }
    return { queues, events };
}

void print(char const* when, double seconds, ProcessCounts const& counts, pid_t pid)
{
    auto const [queues, events] = engine_queues(pid);
    std::printf("%-6s %6.0f s  %s; engine connection threads %d, event descriptors %d\n", when, seconds,
        velmora::testing::describe(counts).c_str(), queues, events);
    std::fflush(stdout);
}

// The application's bundle with a shell window whose main surface is the soak's mini-app, beside
// which its private asides dock.
fs::path shell_bundle(fs::path const& dir)
{
    auto bundle = dir / "bundle";
    fs::create_directories(bundle);
    auto resources = fs::path(BREVON_BIN).parent_path() / "resources";
    for (auto const& entry : fs::directory_iterator(resources))
        if (entry.path().filename() != "ui.json")
            fs::copy(fs::canonical(entry.path()), bundle / entry.path().filename(), fs::copy_options::recursive);
    nlohmann::json const declaration = {
        { "launch", { { "initialSurface", "home" } } },
        { "surfaces",
            nlohmann::json::array({
                { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "nyapp" }, { "appId", "app.bench.soak" } } } },
            }) },
        { "activators", nlohmann::json::array() },
    };
    std::ofstream(bundle / "ui.json") << declaration.dump();
    return bundle;
}

// Puts the installed mini-app that the soak opens and closes in the private store of the brevon
// it starts, as the store records a package it unpacked: its folder below the store's install
// folder, recorded as the app's installed release. False, said on standard error, when it could
// not.
bool install_cycle_app(fs::path const& home)
{
    velmora::app_context::DataDirsEnvironment environment;
    environment.xdg_data_home = (home / "data").string();
    environment.xdg_cache_home = (home / "cache").string();
    environment.home = home.string();
    auto const dirs = velmora::app_context::resolve_data_dirs("app.brevon", environment);
    auto const manifest = velmora::nyapp::validate_installed_nyapp_manifest(CYCLE_FIXTURE);
    if (!dirs || !manifest) {
        std::fprintf(stderr, "the app to open and close could not be read\n");
        return false;
    }
    velmora::nyapp::StoreDirs const store { dirs->data, dirs->cache };
    auto const dir = store.installs() / (manifest->app_id + "-soak");
    std::error_code error;
    fs::create_directories(dir.parent_path(), error);
    fs::copy(CYCLE_FIXTURE, dir, fs::copy_options::recursive, error);
    auto database = velmora::nyapp::metadata::prepare_database(dirs->data);
    if (error || !database) {
        std::fprintf(stderr, "the app to open and close could not be copied or recorded\n");
        return false;
    }
    velmora::nyapp::UpdateManager const manager(
        store, velmora::nyapp::metadata::MetadataIndex(*database, velmora::app_context::AppEnv::Prod));
    auto recorded = manager.record_install_metadata(
        manifest->app_id, velmora::update::Channel::Release, manifest->version, dir, std::nullopt);
    if (!recorded)
        std::fprintf(stderr, "the app to open and close was not recorded: %s\n", recorded.error().to_string().c_str());
    return recorded.has_value();
}

// What brevon's address space holds more than at the start, by what maps it: the kinds that
// grew by 8 MiB or more.
void print_address_space_growth(std::map<std::string, velmora::bench::Mapped> const& at_start, pid_t pid)
{
    auto const now = velmora::bench::mapped_by_kind(pid);
    auto const total = [](auto const& kinds) {
        long kib = 0;
        for (auto const& [kind, mapped] : kinds)
            kib += mapped.kib;
        return kib;
    };
    std::printf("address space: %ld -> %ld MiB; grown by 8 MiB or more:\n", total(at_start) / 1024, total(now) / 1024);
    for (auto const& line : velmora::bench::mapping_growth(at_start, now, 8 * 1024))
        std::printf("  %s\n", line.c_str());
}

double ratio(double end, double start) { return start > 0 ? end / start : 0; }

double per(double end, double start, long rounds) { return rounds > 0 ? (end - start) / double(rounds) : 0; }

}

int main(int argc, char** argv)
{
    int seconds = 60;
    // `--fail-on-growth` (what `make soak` runs) ends with status 1 when what brevon holds has
    // not come back near where it began: the margins are those of the tests of what a view gives
    // back, for the pools that grow and shrink on their own.
    bool fail_on_growth = false;
    std::optional<int> given_seconds;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--fail-on-growth")
            fail_on_growth = true;
        else
            given_seconds = std::atoi(argv[i]);
    }
    if (given_seconds)
        seconds = *given_seconds;
    else if (char const* given = std::getenv("SOAK_SECONDS"))
        seconds = std::atoi(given);
    int const stretches = std::max(1, seconds / STRETCH_SECONDS);

    velmora::testing::SessionBus bus;
    if (!bus.ok()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    char pattern[] = "/tmp/brevon-soak-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path const home = pattern;

    // The tabs' page, on loopback.
    httplib::Server pages;
    pages.Get("/", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>tab</title><p>A tab opened and closed again.</p>", "text/html");
    });
    // A page that comes late: its tabs are closed before their first load finished.
    pages.Get("/late", [](httplib::Request const&, httplib::Response& response) {
        std::this_thread::sleep_for(LATE_PAGE);
        response.set_content("<!DOCTYPE html><title>late</title><p>A tab closed before this came.</p>", "text/html");
    });
    int const port = pages.bind_to_any_port("127.0.0.1");
    // Served until the benchmark returns, also when it gives up.
    struct Serving {
        httplib::Server& server;
        std::thread thread;
        ~Serving()
        {
            server.stop();
            thread.join();
        }
    } serving { pages, std::thread([&] { pages.listen_after_bind(); }) };

    // One stretch to warm up, then a marker the benchmark makes once it has measured, then
    // the rounds.
    auto const measured = home / "measured";
    // The control socket is switched on for the tabs' command line.
    auto steps = nlohmann::json::array({ { { "eval", "document.body.dataset.page" }, { "expect", "home" } },
        { { "controlSocket", true } } });
    auto const url = "http://127.0.0.1:" + std::to_string(port) + "/";
    int private_tabs = 0;
    auto stretch = [&](int length) {
        steps.push_back({ { "eval", "window.soak(" + std::to_string(length) + ")" }, { "expect", true } });
        steps.push_back({ { "eval", "document.getElementById('outcome').textContent" }, { "expect", "soaked" } });
        // A private web aside of the mini-app, its page loaded and its site's storage and a
        // cookie written, closed with its close button.
        for (int tab = 0; tab < PRIVATE_TABS_PER_STRETCH; ++tab) {
            auto const id = "private-" + std::to_string(private_tabs++);
            auto const aside = "velmora-docked-browser:" + id;
            steps.push_back({ { "surface",
                { { "id", id }, { "url", url }, { "kind", "overlay" }, { "role", "aside" }, { "position", 3 },
                    { "private", true } } } });
            steps.push_back({ { "eval", "document.readyState === 'complete' && document.title" }, { "in", aside },
                { "expect", "tab" } });
            steps.push_back({ { "eval", "localStorage.setItem('mark', 'soak'); document.cookie = 'mark=soak'; document.cookie" },
                { "in", aside }, { "expect", "mark=soak" } });
            steps.push_back({ { "click", "velmora-docked-close" } });
            steps.push_back({ { "shown", aside }, { "expect", false } });
        }
    };
    stretch(2);
    auto const warmed = "UI step " + std::to_string(steps.size() - 1) + " done";
    steps.push_back({ { "fileExists", measured.string() } });
    for (int i = 0; i < stretches; ++i)
        stretch(STRETCH_SECONDS);
    // Then the installed app's opens and closes: after the rounds' end was measured, a warm-up,
    // a marker the benchmark makes once it has measured again, and the rest of the cycles.
    auto const rounds_end = "UI step " + std::to_string(steps.size() - 1) + " done";
    auto const rounds_measured = home / "rounds-measured";
    auto const apps_measured = home / "apps-measured";
    auto cycles = [&](int count) {
        for (int cycle = 0; cycle < count; ++cycle) {
            steps.push_back({ { "control", "nyapp.open" }, { "params", { { "appid", CYCLE_APP } } }, { "contains", CYCLE_APP } });
            steps.push_back({ { "control", "nyapp.close" }, { "params", { { "appid", CYCLE_APP } } }, { "contains", "\"ok\":true" } });
        }
    };
    // Measuring the rounds' end may wait for the pools to shrink back: 30 s at most.
    steps.push_back({ { "fileExists", rounds_measured.string() }, { "limit", 60 } });
    cycles(APP_WARM_UP_CYCLES);
    auto const apps_warmed = "UI step " + std::to_string(steps.size() - 1) + " done";
    steps.push_back({ { "fileExists", apps_measured.string() } });
    cycles(APP_CYCLES - APP_WARM_UP_CYCLES);
    std::ofstream(home / "steps.json") << steps.dump();

    if (!install_cycle_app(home))
        return 1;
    auto env = brevon_env(bus, home);
    auto brevon_vars = env;
    brevon_vars.push_back(std::string("VELMORA_NYAPP_PATH=") + SOAK_FIXTURE);
    brevon_vars.push_back("BREVON_UI_STEPS=" + (home / "steps.json").string());
    brevon_vars.push_back("VELMORA_BUNDLE_DIR=" + shell_bundle(home).string());
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_vars);
    if (!brevon.wait_for_output(warmed, 120s)) {
        std::fprintf(stderr, "brevon did not start its rounds:\n%s\n", brevon.output.c_str());
        return 1;
    }
    std::this_thread::sleep_for(3s);
    auto const start = velmora::testing::process_counts(brevon.pid);
    auto const mapped_at_start = velmora::bench::mapped_by_kind(brevon.pid);
    auto const began = std::chrono::steady_clock::now();
    print("start", 0, start, brevon.pid);
    std::ofstream(measured) << "measured";

    // Tabs opened and closed beside the rounds.
    std::atomic<bool> soaking { true };
    std::atomic<int> tabs { 0 };
    // Closing a tab is a destructive command, allowed for this client.
    auto closing = env;
    closing.push_back("NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1");
    auto const closed = [&](std::string const& tab) {
        auto child = Child::spawn({ BREVON_BIN, "--cli", "browser", "close", "--tab", tab }, closing);
        child.wait_for_output("\x01", 30s);
        return child.wait_exit(30s) == 0;
    };
    std::thread tabbing([&] {
        while (soaking) {
            auto opened = cli(env, { "open", url });
            auto const tab = opened.substr(0, opened.find('\n'));
            if (tab.empty()) {
                std::this_thread::sleep_for(1s);
                continue;
            }
            std::this_thread::sleep_for(500ms);
            if (closed(tab))
                ++tabs;
        }
    });
    // And tabs of the late page, each closed as soon as it is open, while its page is still on
    // the way.
    std::atomic<int> early_tabs { 0 };
    std::thread early_tabbing([&] {
        while (soaking) {
            auto opened = cli(env, { "open", url + "late" });
            auto const tab = opened.substr(0, opened.find('\n'));
            if (tab.empty()) {
                std::this_thread::sleep_for(1s);
                continue;
            }
            if (closed(tab))
                ++early_tabs;
        }
    });

    auto const elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    auto next_print = 30.0;
    bool finished = false;
    while (!finished && !brevon.output_ended() && brevon.output.find(" failed: ") == std::string::npos) {
        finished = brevon.wait_for_output(rounds_end, 1s);
        if (elapsed() >= next_print) {
            print("during", elapsed(), velmora::testing::process_counts(brevon.pid), brevon.pid);
            next_print += 30;
        }
    }
    soaking = false;
    tabbing.join();
    early_tabbing.join();
    if (!finished) {
        std::fprintf(stderr, "the rounds did not finish:\n%s\n", brevon.output.c_str());
        return 1;
    }
    // Web processes end a moment after their views, and the pools shrink back a while after.
    auto const end = velmora::testing::counts_back_near(brevon.pid, start, 4, 8, 30s);
    print("end", elapsed(), end, brevon.pid);
    print_address_space_growth(mapped_at_start, brevon.pid);
    long rounds = 0;
    for (std::size_t at = brevon.output.find("soak rounds "); at != std::string::npos;
         at = brevon.output.find("soak rounds ", at + 1))
        rounds += std::atol(brevon.output.c_str() + at + 12);
    std::printf("rounds (a page entered and left, a float and a window opened and closed): %ld; tabs opened and closed: %d;"
                " tabs closed before their page came: %d; private tabs opened and closed: %d\n",
        rounds, tabs.load(), early_tabs.load(), stretches * PRIVATE_TABS_PER_STRETCH);
    std::printf("end/start: threads %.2f, descriptors %.2f, web processes %.2f, RSS %.2f, PSS %.2f\n",
        ratio(double(end.threads), double(start.threads)), ratio(double(end.descriptors), double(start.descriptors)),
        ratio(double(end.web_processes), double(start.web_processes)), ratio(double(end.rss_kib), double(start.rss_kib)),
        ratio(double(end.pss_kib), double(start.pss_kib)));
    std::printf("growth per round: threads %.3f, descriptors %.3f, web processes %.3f, RSS %.1f KiB, PSS %.1f KiB\n",
        per(double(end.threads), double(start.threads), rounds), per(double(end.descriptors), double(start.descriptors), rounds),
        per(double(end.web_processes), double(start.web_processes), rounds), per(double(end.rss_kib), double(start.rss_kib), rounds),
        per(double(end.pss_kib), double(start.pss_kib), rounds));

    bool const grew = end.threads > start.threads + 4 || end.descriptors > start.descriptors + 8
        || end.web_processes > start.web_processes || end.network_processes > start.network_processes;
    if (fail_on_growth && grew)
        std::fprintf(stderr, "brevon kept what the rounds and tabs took: start %s, end %s\n",
            velmora::testing::describe(start).c_str(), velmora::testing::describe(end).c_str());

    // The installed app's opens and closes, with what brevon holds after the warm-up and at the
    // end, each once its logic's loop has been quiet long enough to collect what it dropped.
    std::ofstream(rounds_measured) << "measured";
    auto const cycled = [&](std::string const& marker) {
        return brevon.wait_for_output(marker, 300s) && brevon.output.find(" failed: ") == std::string::npos;
    };
    if (!cycled(apps_warmed)) {
        std::fprintf(stderr, "the app's first opens and closes did not finish:\n%s\n", brevon.output.c_str());
        return 1;
    }
    std::this_thread::sleep_for(APP_QUIET);
    auto const warm = velmora::testing::process_counts(brevon.pid);
    print("warm", elapsed(), warm, brevon.pid);
    std::ofstream(apps_measured) << "measured";
    if (!cycled("UI steps finished")) {
        std::fprintf(stderr, "the app's opens and closes did not finish:\n%s\n", brevon.output.c_str());
        return 1;
    }
    std::this_thread::sleep_for(APP_QUIET);
    auto const cycled_end = velmora::testing::counts_back_near(brevon.pid, warm, 4, 8, 30s);
    print("cycled", elapsed(), cycled_end, brevon.pid);
    auto const kept_kib = double(cycled_end.rss_kib) - double(warm.rss_kib);
    std::printf("app opens and closes: %d; after the first %d: RSS %.1f MiB kept, %.1f KiB a cycle; threads %+ld,"
                " descriptors %+ld\n",
        APP_CYCLES, APP_WARM_UP_CYCLES, kept_kib / 1024, kept_kib / (APP_CYCLES - APP_WARM_UP_CYCLES),
        long(cycled_end.threads) - long(warm.threads), long(cycled_end.descriptors) - long(warm.descriptors));
    bool const kept = kept_kib > APP_RSS_MARGIN_KIB || cycled_end.threads > warm.threads + 4
        || cycled_end.descriptors > warm.descriptors + 8 || cycled_end.web_processes > warm.web_processes;
    if (fail_on_growth && kept)
        std::fprintf(stderr, "brevon kept what the app's opens and closes took: after the warm-up %s, end %s\n",
            velmora::testing::describe(warm).c_str(), velmora::testing::describe(cycled_end).c_str());

    ::kill(brevon.pid, SIGTERM);
    brevon.wait_exit(30s);
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return fail_on_growth && (grew || kept) ? 1 : 0;
}
