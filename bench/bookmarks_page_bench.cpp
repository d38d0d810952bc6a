// The browser's bookmarks page in a tab of a real brevon, with a store of 50,000 bookmarks in 50
// groups, against the same page with an empty store in the same run (the baseline): the time
// from the tab's navigation until the list is drawn, what brevon and its web processes hold
// once it is shown, and a remove answered and drawn (in the baseline, the remove of one of a
// handful of bookmarks added to it after it was shown). Prints the figures and the ratios;
// goals: the page with 50,000 shown in under 1 s and under 200 MB more than the empty one, a
// remove in under 100 ms. Needs a display (xvfb-run).
//
// With "long" instead, the run very long addresses made slow: 300 adds of 32,000-byte addresses
// made from the Bookmarks page while it watches the store, against the same adds made from the
// History page, which does not (the baseline). Prints the time the adds took, until the
// Bookmarks page lists them all, the longest the page drew no frame meanwhile, and the peak of
// brevon with its web processes.
//
// With "memory", what a store near its bound costs: 470 bookmarks of 32,000-byte addresses (a
// file of about 15 MB) read at a start that opens the Bookmarks page, and the same 470 added one
// by one from the Bookmarks page while it watches, each against the same brevon started on the
// same page with an empty store (the baseline), and against the file's size. Brevon's own
// resident memory (its high-water mark and what it holds once the page has settled) and that
// of its web processes are measured apart: the page's document lives in a web process. Goal:
// brevon's peak over the baseline's at most 3 times the file. The adds are also measured as the
// person who makes them meets them, against the same brevon just before them (its peaks started
// again there): goal, its peak over what it held then at most 4 times the file; and so for the
// whole tree of brevon and its web processes (their proportional sizes summed, read every
// fifth of a second through the adds), against the tree just before them. Those adds are a
// page script's, which sends each address out and has it back in the answer; a person adds with
// the toolbar's star, and neither page can add. So last come 470 visits of a tab beside the
// watching Bookmarks page, each starred by the real pointer, against the same visits unstarred
// (the baseline: a visit's history costs as much as its bookmark), each against itself just
// before them, every process of the tree in anonymous memory against itself when first seen
// (the engine starts and ends spare web processes at moments of its own): goal, what the
// starred visits' tree grows more at most 4 times the file.
// With "list", what the Bookmarks page's `host.bookmarks.list` costs brevon over a store near its
// bound (the same 470 long addresses read at the start), once and then four times more, against
// the same brevon just before them (its peak started again there), and the same lists of an
// empty store (the baseline), against the file's size. Goals: one list's peak at most 3 times
// the file, and what five lists leave held at most 3 times (a list once took 6.5 times the file
// at its peak, and five held 11 times it).
// The "long", "memory" and "list" runs start brevon as a person does, not as a development run:
// the engine keeps more of what a page is sent in a view that offers the inspector.
//
// Usage: bookmarks_page_bench [bookmarks] (default 50000) | bookmarks_page_bench long
//        | bookmarks_page_bench memory | bookmarks_page_bench list

#include "bench_measure.h"
#include "bench_pages.h"

#include <velmora/browser_shell/bookmarks.h>
#include <velmora/testing/child_process.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace bookmarks = velmora::browser_shell::bookmarks;
using namespace std::chrono_literals;
using velmora::testing::Child;

fs::path fresh_dir(std::string const& name)
{
    std::string pattern = (fs::temp_directory_path() / fmt::format("velmora-{}-XXXXXX", name)).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// A fresh home for one brevon, removed however the run ends.
struct Home {
    explicit Home(std::string const& name)
        : dir(fresh_dir(name))
    {
    }
    ~Home() { fs::remove_all(dir); }
    Home(Home const&) = delete;
    Home& operator=(Home const&) = delete;
    fs::path bookmarks_file() const { return dir / "data" / "app.brevon" / "app_state" / "browser-bookmarks.json"; }
    // Writes the store's file before brevon starts.
    void write_store(bookmarks::BookmarksSnapshot const& snapshot) const
    {
        fs::create_directories(bookmarks_file().parent_path());
        std::ofstream(bookmarks_file()) << bookmarks::to_file_text(snapshot);
    }
    fs::path dir;
};

// `count` bookmarks, every 51st without a group and the others spread over 50 groups.
bookmarks::BookmarksSnapshot store_of(int count)
{
    bookmarks::BookmarksSnapshot snapshot;
    for (int g = 1; g <= 50 && count > 0; ++g)
        snapshot.groups.push_back({ fmt::format("g{}", g), fmt::format("Group {}", g) });
    for (int i = 0; i < count; ++i) {
        std::optional<std::string> group;
        if (i % 51 != 0)
            group = fmt::format("g{}", i % 51);
        snapshot.entries.push_back({ fmt::format("b{}", i), fmt::format("https://site{}.example.test/articles/{}?ref=feed", i % 97, i),
            fmt::format("Article number {}", i), group, 1'700'000'000'000ull + i });
    }
    return snapshot;
}

struct Figures {
    double shown_ms = 0;
    long tree_pss_kib = 0;
    long web_anonymous_kib = 0;
    long rows = 0;
    long elements = 0;
    std::vector<double> remove_ms;
};

// How brevon is started: as a development run of the fixture app, which automation may drive
// whole, or as a person starts it, over the Home app, whose page views offer no inspector; the
// engine keeps more of a page's scripts for a view that does.
enum class Run : bool { Development, Person };

class Brevon {
public:
    Brevon(fs::path home, velmora::testing::SessionBus const& bus, std::string const& page = "velmora://bookmarks",
        nlohmann::json const& then = nlohmann::json::array(), Run run = Run::Development)
        : m_home(std::move(home))
        , m_env { bus.env(), "XDG_DATA_HOME=" + (m_home / "data").string(), "XDG_CACHE_HOME=" + (m_home / "cache").string(),
            "XDG_CONFIG_HOME=" + (m_home / "config").string(), "HOME=" + m_home.string(),
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1" }
    {
        // The control socket is switched on for the command line that asks the page, the tab
        // opens, and brevon then waits for the bench to be done with it.
        nlohmann::json steps = nlohmann::json::array({
            run == Run::Development ? nlohmann::json { { "eval", "document.body.dataset.page" }, { "expect", "first" } }
                                    : nlohmann::json { { "eval", "document.readyState" }, { "expect", "complete" } },
            { { "controlSocket", true } },
            { { "tab open", page }, { "unowned", true } },
            { { "tab", { { "url", page } } } },
        });
        for (auto const& step : then)
            steps.push_back(step);
        for (int i = 0; i < 8; ++i)
            steps.push_back({ { "fileExists", (m_home / "done").string() } });
        std::ofstream(m_home / "steps.json") << steps.dump();
        auto env = m_env;
        if (run == Run::Development)
            env.push_back("VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE);
        env.push_back("BREVON_UI_STEPS=" + (m_home / "steps.json").string());
        m_child.emplace(Child::spawn({ BREVON_BIN }, env));
    }
    ~Brevon()
    {
        std::ofstream(m_home / "done") << "done";
        ::kill(m_child->pid, SIGTERM);
        m_child->wait_exit(30s);
    }
    bool tab_opened() { return m_child->wait_for_output("UI step 3 done", 120s); }
    bool output_has(std::string const& text, std::chrono::milliseconds wait) { return m_child->wait_for_output(text, wait); }
    pid_t pid() const { return m_child->pid; }

    // The value of a script in the bookmarks tab, or null when it could not be had.
    nlohmann::json eval(std::string const& js)
    {
        auto client = Child::spawn({ BREVON_BIN, "--cli", "browser", "eval", "--js", js }, m_env);
        client.wait_for_output("\x01", 30s);
        if (client.wait_exit(30s) != 0)
            return nullptr;
        return nlohmann::json::parse(client.output, nullptr, false);
    }

    // Asks the script until it gives something other than null, for at most `limit`.
    nlohmann::json until(std::string const& js, std::chrono::seconds limit)
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto value = eval(js);
            if (!value.is_null() && !value.is_discarded())
                return value;
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    }

    std::string const& output() const { return m_child->output; }

private:
    fs::path m_home;
    std::vector<std::string> m_env;
    std::optional<Child> m_child;
};

// Clicks the first drawn bookmark's Remove and times, in the page, until its row is gone and the
// next frame drawn.
constexpr char const* REMOVE_JS = R"((() => {
  const b = document.querySelector('#tree li.entry button.remove');
  if (!b) return null;
  const key = b.closest('li').dataset.key;
  window.__removeMs = null;
  const start = performance.now();
  b.click();
  const gone = () => {
    if (document.querySelector('#tree > li[data-key="' + key + '"]')) return requestAnimationFrame(gone);
    requestAnimationFrame(() => { window.__removeMs = performance.now() - start; });
  };
  requestAnimationFrame(gone);
  return key;
})())";

constexpr char const* SHOWN_JS = R"((() => {
  const shown = performance.getEntriesByName('bookmarks-shown')[0];
  return shown ? { ms: shown.startTime, rows: document.querySelectorAll('#tree > li').length,
    elements: document.getElementsByTagName('*').length } : null;
})())";

long web_anonymous_kib(pid_t root)
{
    long total = 0;
    for (auto pid : velmora::bench::process_tree(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("WebKitWebProces"))
            total += velmora::bench::anonymous_kib(pid);
    }
    return total;
}

// Resident memory of brevon and of its web processes: their high-water marks and now, in KiB.
struct Resident {
    long brevon_peak_kib = 0;
    long brevon_now_kib = 0;
    long web_peak_kib = 0;
    long web_now_kib = 0;
};

// Starts the high-water marks of brevon and of its web processes again from what they hold now.
void reset_peaks(pid_t root)
{
    auto pids = velmora::bench::process_tree(root);
    pids.push_back(root);
    for (auto pid : pids)
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

Resident resident_of(pid_t root)
{
    using velmora::bench::status_field;
    Resident r;
    r.brevon_peak_kib = long(status_field("VmHWM:", std::to_string(root)) / 1024);
    r.brevon_now_kib = long(status_field("VmRSS:", std::to_string(root)) / 1024);
    for (auto pid : velmora::bench::process_tree(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (!name.starts_with("WebKitWebProces"))
            continue;
        r.web_peak_kib += long(status_field("VmHWM:", std::to_string(pid)) / 1024);
        r.web_now_kib += long(status_field("VmRSS:", std::to_string(pid)) / 1024);
    }
    return r;
}

std::optional<Figures> measure(int count, int removes, int added_for_removes)
{
    Home home(fmt::format("bookmarks-page-{}", count));
    home.write_store(store_of(count));
    velmora::testing::SessionBus bus;
    std::optional<Figures> figures;
    {
        Brevon brevon(home.dir, bus);
        if (!brevon.tab_opened()) {
            std::fprintf(stderr, "the bookmarks tab did not open:\n%s\n", brevon.output().c_str());
            return std::nullopt;
        }
        auto shown = brevon.until(SHOWN_JS, 60s);
        if (!shown.is_object()) {
            std::fprintf(stderr, "the bookmarks page was not shown:\n%s\n", brevon.output().c_str());
            return std::nullopt;
        }
        Figures f;
        f.shown_ms = shown["ms"].get<double>();
        f.rows = shown["rows"].get<long>();
        f.elements = shown["elements"].get<long>();
        // What the page holds once the work of showing it has settled.
        std::this_thread::sleep_for(3s);
        f.tree_pss_kib = velmora::bench::tree_pss_kib(brevon.pid());
        f.web_anonymous_kib = web_anonymous_kib(brevon.pid());
        for (int i = 0; i < added_for_removes; ++i)
            brevon.eval(fmt::format("(nyPage.call('host.bookmarks.add', {{ url: 'https://added{}.example.test/' }}), true)", i));
        if (added_for_removes > 0)
            brevon.until(fmt::format("document.querySelectorAll('#tree li.entry').length >= {} || null", added_for_removes), 30s);
        for (int i = 0; i < removes; ++i) {
            // Each remove starts once the page has taken in the last one's store.
            std::this_thread::sleep_for(1500ms);
            if (brevon.eval(REMOVE_JS).is_null())
                break;
            auto ms = brevon.until("window.__removeMs", 30s);
            if (!ms.is_number())
                break;
            f.remove_ms.push_back(ms.get<double>());
        }
        figures = f;
    }
    return figures;
}

struct LongAdds {
    double adds_ms = 0;
    double listed_ms = 0;
    double longest_frame_gap_ms = 0;
    long peak_pss_kib = 0;
    // What the same brevon held once its page was ready, just before the adds (its peaks then
    // started again), and what it held at their peak and once they had settled: what the adds
    // cost the person who makes them.
    Resident before;
    long before_pss_kib = 0;
    Resident resident;
    std::uintmax_t file_bytes = 0;
};

// `adds` adds of 32,000-byte addresses, one after the other, from the page the tab shows; on the
// Bookmarks page also until its list holds them all (a row of 52 pixels each and a heading).
// Meanwhile a frame loop keeps the longest gap between two frames drawn. Automation may not run
// scripts in the browser's own pages, so the steps run it, and the last step, which cannot
// hold, names the figures as what it saw last.
constexpr char const* LONG_ADDS_JS = R"(((ADDS) => {
  window.__long = null;
  const start = performance.now();
  let last = start, gap = 0, done = false;
  const frame = (now) => { gap = Math.max(gap, now - last); last = now; if (!done) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  (async () => {
    for (let i = 0; i < ADDS; i++)
      await nyPage.call('host.bookmarks.add', { url: 'https://long' + i + '.test/' + 'u'.repeat(31980) });
    const adds = performance.now() - start;
    const tree = document.querySelector('#tree');
    while (tree && tree.style.height !== (ADDS + 1) * 52 + 'px') await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => requestAnimationFrame(r));
    done = true;
    window.__long = { adds, listed: performance.now() - start, gap };
  })().catch((e) => { window.__long = { error: String(e && e.message) }; });
  return true;
}))";

std::optional<LongAdds> measure_long_adds(std::string const& page, int adds = 300)
{
    Home home("bookmarks-long");
    velmora::testing::SessionBus bus;
    auto const report = "window.__long ? JSON.stringify(window.__long) : null";
    auto const measured = home.dir / "measured";
    Brevon brevon(home.dir, bus, page,
        nlohmann::json::array({
            { { "tab eval", "typeof nyPage !== 'undefined' && document.readyState === 'complete'" }, { "expect", true } },
            // The adds wait until the bench has taken what brevon holds before them.
            { { "limit", 120 }, { "fileExists", measured.string() } },
            { { "tab eval", LONG_ADDS_JS + std::string("(") + std::to_string(adds) + ")" }, { "expect", true } },
            { { "limit", 600 }, { "tab eval", "!!window.__long" }, { "expect", true } },
            { { "limit", 0.5 }, { "tab eval", report }, { "expect", "the figures" } },
        }),
        Run::Person);
    if (!brevon.tab_opened() || !brevon.output_has("UI step 4 done", 120s)) {
        std::fprintf(stderr, "the tab did not open:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    LongAdds figures;
    std::this_thread::sleep_for(3s);
    figures.before = resident_of(brevon.pid());
    figures.before_pss_kib = velmora::bench::tree_pss_kib(brevon.pid());
    reset_peaks(brevon.pid());
    std::ofstream(measured) << "measured";
    auto const deadline = std::chrono::steady_clock::now() + 660s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        figures.peak_pss_kib = std::max(figures.peak_pss_kib, velmora::bench::tree_pss_kib(brevon.pid()));
        ended = brevon.output_has("UI step 8 failed", 200ms);
    }
    // What brevon and the page hold once the work of the adds has settled.
    std::this_thread::sleep_for(3s);
    figures.resident = resident_of(brevon.pid());
    std::error_code ec;
    figures.file_bytes = fs::file_size(home.bookmarks_file(), ec);
    auto const& output = brevon.output();
    auto const seen = output.find("(last seen: ", output.find("UI step 8 failed"));
    nlohmann::json result;
    if (ended && seen != std::string::npos) {
        auto const from = seen + std::strlen("(last seen: ");
        auto const text = nlohmann::json::parse(output.substr(from, output.find('\n', from) - from - 1), nullptr, false);
        if (text.is_string())
            result = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
    }
    if (!result.is_object() || result.contains("error")) {
        std::fprintf(stderr, "the adds from %s did not end: %s\n%s\n", page.c_str(), result.dump().c_str(), output.c_str());
        return std::nullopt;
    }
    figures.adds_ms = result["adds"].get<double>();
    figures.listed_ms = result["listed"].get<double>();
    figures.longest_frame_gap_ms = result["gap"].get<double>();
    return figures;
}

// A person's adds: `count` visits of a tab beside the Bookmarks page, which watches, to pages of
// 32,000-byte addresses, each bookmarked with the toolbar's star by the real pointer as it is
// shown (`star`), or not (the baseline: the visits alone, whose history and back list cost as
// much as the adds again). Neither the Bookmarks page nor the History page can add a bookmark;
// a script's adds from a page send each address out and have it back in the answer.
struct PersonAdds {
    Resident before;
    long before_pss_kib = 0;
    long peak_growth_kib = 0;
    Resident resident;
    long settled_growth_kib = 0;
    int born = 0, gone = 0;
    std::uintmax_t file_bytes = 0;
};

// What brevon's tree has grown by since the first sample, in anonymous memory, each process
// against itself when first seen. The proportional size of the whole tree moved by tens of MB
// with what other programs on the machine mapped of the same libraries meanwhile, and the engine
// starts a spare web process, or lets one go, at a moment of its own: the two runs of a
// comparison differed by more than the adds. A process started meanwhile weighs by what it
// grows; those started and ended are counted.
struct TreeGrowth {
    std::map<pid_t, long> first;
    std::set<pid_t> alive;
    int born = 0, gone = 0;

    long sample(pid_t root)
    {
        bool const started = !first.empty();
        std::set<pid_t> now;
        long grown = 0;
        for (auto pid : velmora::bench::process_tree(root)) {
            long const held = velmora::bench::anonymous_kib(pid);
            now.insert(pid);
            auto [at, fresh] = first.emplace(pid, held);
            born += fresh && started;
            grown += held - at->second;
        }
        for (auto pid : alive)
            gone += !now.contains(pid);
        alive = std::move(now);
        return grown;
    }
};

std::optional<PersonAdds> measure_person_adds(int count, bool star)
{
    // "/visit/{i}#uuu…": a page titled by its number. The address's length is in its fragment,
    // which the page's request leaves out: the server refuses a request line that long.
    velmora::bench::ServedPages served([](httplib::Server& server) {
        server.Get(R"(/visit/(\d+))", [](httplib::Request const& request, httplib::Response& response) {
            response.set_content(fmt::format("<title>visit {}</title><p>visit</p>", request.matches[1].str()), "text/html");
        });
    });
    if (!served.ok())
        return std::nullopt;
    Home home(star ? "bookmarks-star" : "bookmarks-visits");
    velmora::testing::SessionBus bus;
    auto const measured = home.dir / "measured";
    auto const visit = [&](int i) {
        auto const head = served.url(fmt::format("/visit/{}#", i));
        return head + std::string(32000 - head.size(), 'u');
    };
    auto steps = nlohmann::json::array({
        { { "tab eval", "typeof nyPage !== 'undefined' && document.readyState === 'complete'" }, { "expect", true } },
        { { "tab open", visit(count) } },
        { { "tab", { { "title", fmt::format("visit {}", count) } } } },
        // The visits wait until the bench has taken what brevon holds before them.
        { { "limit", 120 }, { "fileExists", measured.string() } },
    });
    for (int i = 0; i < count; ++i) {
        steps.push_back({ { "tab navigate", visit(i) } });
        steps.push_back({ { "tab", { { "title", fmt::format("visit {}", i) } } } });
        if (star)
            steps.push_back({ { "pointer", "click" }, { "on", "velmora-browser-star" } });
    }
    // The Brevon's own four steps come first.
    auto const last_step = 4 + int(steps.size()) - 1;
    Brevon brevon(home.dir, bus, "velmora://bookmarks", steps, Run::Person);
    if (!brevon.tab_opened() || !brevon.output_has("UI step 6 done", 120s)) {
        std::fprintf(stderr, "the visited tab did not open:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    // What it holds before the visits, once for three seconds no process of it started or ended
    // and the whole moved by less than 2 MB: a web process still starting was left out of one
    // run's start and counted in its peak.
    PersonAdds figures;
    auto const settle_by = std::chrono::steady_clock::now() + 60s;
    auto steady_tree = velmora::bench::process_tree(brevon.pid());
    auto steady_pss = velmora::bench::tree_pss_kib(brevon.pid());
    for (auto steady = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < settle_by;) {
        std::this_thread::sleep_for(500ms);
        auto const tree = velmora::bench::process_tree(brevon.pid());
        auto const pss = velmora::bench::tree_pss_kib(brevon.pid());
        if (tree != steady_tree || std::abs(pss - steady_pss) >= 2048) {
            steady_tree = tree;
            steady_pss = pss;
            steady = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - steady >= 3s) {
            break;
        }
    }
    figures.before = resident_of(brevon.pid());
    TreeGrowth growth;
    growth.sample(brevon.pid());
    figures.before_pss_kib = velmora::bench::tree_pss_kib(brevon.pid());
    reset_peaks(brevon.pid());
    std::ofstream(measured) << "measured";
    auto const done = fmt::format("UI step {} done", last_step);
    auto const deadline = std::chrono::steady_clock::now() + 1800s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        figures.peak_growth_kib = std::max(figures.peak_growth_kib, growth.sample(brevon.pid()));
        ended = brevon.output_has(done, 200ms);
        if (brevon.output().find(" failed: {") != std::string::npos)
            break;
    }
    if (!ended) {
        std::fprintf(stderr, "the visits did not end:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    // Until the store holds every add, then until what they cost has settled.
    std::error_code ec;
    auto const stored = [&] {
        std::ifstream in(home.bookmarks_file());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = bookmarks::parse_file_text(text);
        return parsed ? int(parsed->entries.size()) : 0;
    };
    while (star && stored() < count && std::chrono::steady_clock::now() < deadline) {
        figures.peak_growth_kib = std::max(figures.peak_growth_kib, growth.sample(brevon.pid()));
        std::this_thread::sleep_for(200ms);
    }
    if (star && stored() < count) {
        std::fprintf(stderr, "the store holds %d of the %d adds\n", stored(), count);
        return std::nullopt;
    }
    std::this_thread::sleep_for(3s);
    figures.resident = resident_of(brevon.pid());
    figures.settled_growth_kib = growth.sample(brevon.pid());
    figures.born = growth.born;
    figures.gone = growth.gone;
    figures.file_bytes = star ? fs::file_size(home.bookmarks_file(), ec) : 0;
    return figures;
}

// `count` bookmarks of 32,000-byte addresses, as the adds of the "long" run make them.
bookmarks::BookmarksSnapshot long_store_of(int count)
{
    bookmarks::BookmarksSnapshot snapshot;
    for (int i = 0; i < count; ++i)
        snapshot.entries.push_back({ fmt::format("b{}", i), fmt::format("https://long{}.test/{}", i, std::string(31980, 'u')),
            fmt::format("long{}.test", i), std::nullopt, 1'700'000'000'000ull + i });
    return snapshot;
}

struct Start {
    Resident resident;
    std::uintmax_t file_bytes = 0;
};

// A start on the Bookmarks page over a store of `count` long addresses, once the page has shown
// them and settled.
std::optional<Start> measure_start(int count)
{
    Home home(fmt::format("bookmarks-start-{}", count));
    if (count > 0)
        home.write_store(long_store_of(count));
    velmora::testing::SessionBus bus;
    // Automation may not run scripts in the browser's own pages: the steps ask the page.
    Brevon brevon(home.dir, bus, "velmora://bookmarks",
        nlohmann::json::array({
            { { "limit", 120 },
                { "tab eval",
                    fmt::format("performance.getEntriesByName('bookmarks-shown').length > 0 && "
                                "document.querySelectorAll('#tree li.entry').length >= {}",
                        std::min(count, 1)) },
                { "expect", true } },
        }),
        Run::Person);
    if (!brevon.tab_opened() || !brevon.output_has("UI step 4 done", 130s)) {
        std::fprintf(stderr, "the bookmarks page did not show the store:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(3s);
    Start start;
    start.resident = resident_of(brevon.pid());
    std::error_code ec;
    start.file_bytes = count > 0 ? fs::file_size(home.bookmarks_file(), ec) : 0;
    return start;
}

// `count` lists, one after the other, from the Bookmarks page; each answer is held until the
// next comes, as a page that shows it would.
constexpr char const* LISTS_JS = R"(((COUNT, NAME) => {
  window[NAME] = null;
  (async () => {
    let bytes = 0;
    for (let i = 0; i < COUNT; i++) {
      const view = await nyPage.call('host.bookmarks.list', {});
      bytes = JSON.stringify(view).length;
    }
    window[NAME] = { bytes };
  })().catch((e) => { window[NAME] = { error: String(e && e.message) }; });
  return true;
}))";

struct Lists {
    Resident before;
    Resident after_one;
    Resident after_all;
    std::uintmax_t file_bytes = 0;
};

// A start on the Bookmarks page over a store of `count` long addresses; once it has settled, one
// list, then four more.
std::optional<Lists> measure_lists(int count)
{
    Home home(fmt::format("bookmarks-list-{}", count));
    if (count > 0)
        home.write_store(long_store_of(count));
    velmora::testing::SessionBus bus;
    auto const first = home.dir / "first";
    auto const more = home.dir / "more";
    auto const lists = [](int n, char const* name) {
        return LISTS_JS + fmt::format("({}, '{}')", n, name);
    };
    Brevon brevon(home.dir, bus, "velmora://bookmarks",
        nlohmann::json::array({
            { { "limit", 120 },
                { "tab eval",
                    fmt::format("performance.getEntriesByName('bookmarks-shown').length > 0 && "
                                "document.querySelectorAll('#tree li.entry').length >= {}",
                        std::min(count, 1)) },
                { "expect", true } },
            { { "limit", 120 }, { "fileExists", first.string() } },
            { { "tab eval", lists(1, "__first") }, { "expect", true } },
            { { "limit", 300 }, { "tab eval", "!!window.__first && !window.__first.error" }, { "expect", true } },
            { { "limit", 120 }, { "fileExists", more.string() } },
            { { "tab eval", lists(4, "__more") }, { "expect", true } },
            { { "limit", 300 }, { "tab eval", "!!window.__more && !window.__more.error" }, { "expect", true } },
        }),
        Run::Person);
    if (!brevon.tab_opened() || !brevon.output_has("UI step 4 done", 130s)) {
        std::fprintf(stderr, "the bookmarks page did not show the store:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    Lists figures;
    std::this_thread::sleep_for(3s);
    figures.before = resident_of(brevon.pid());
    reset_peaks(brevon.pid());
    std::ofstream(first) << "first";
    if (!brevon.output_has("UI step 7 done", 330s)) {
        std::fprintf(stderr, "the first list did not end:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(3s);
    figures.after_one = resident_of(brevon.pid());
    std::ofstream(more) << "more";
    if (!brevon.output_has("UI step 10 done", 330s)) {
        std::fprintf(stderr, "the four lists did not end:\n%s\n", brevon.output().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(3s);
    figures.after_all = resident_of(brevon.pid());
    std::error_code ec;
    figures.file_bytes = count > 0 ? fs::file_size(home.bookmarks_file(), ec) : 0;
    return figures;
}

int list()
{
    constexpr int COUNT = 470;
    auto empty = measure_lists(0);
    auto full = measure_lists(COUNT);
    if (!empty || !full)
        return 1;
    auto const mb = [](long kib) { return kib / 1024.0; };
    auto const line = [&](char const* what, Lists const& l) {
        std::printf("%-40s brevon before %7.1f MB; one list: peak %7.1f MB, then %7.1f MB; five lists: peak %7.1f MB, "
                    "then %7.1f MB\n",
            what, mb(l.before.brevon_now_kib), mb(l.after_one.brevon_peak_kib), mb(l.after_one.brevon_now_kib),
            mb(l.after_all.brevon_peak_kib), mb(l.after_all.brevon_now_kib));
    };
    line("empty store (baseline):", *empty);
    line(fmt::format("{} long addresses ({:.1f} MB file):", COUNT, full->file_bytes / 1048576.0).c_str(), *full);
    using velmora::bench::at_most, velmora::bench::judged;
    double const file_kib = double(full->file_bytes) / 1024.0;
    // Each against the same brevon before its lists, less what the baseline's lists cost.
    auto const over = [](Lists const& l, long Resident::*field, Resident const& at) { return double(at.*field - l.before.brevon_now_kib); };
    double const peak = over(*full, &Resident::brevon_peak_kib, full->after_one) - over(*empty, &Resident::brevon_peak_kib, empty->after_one);
    double const held_one = over(*full, &Resident::brevon_now_kib, full->after_one) - over(*empty, &Resident::brevon_now_kib, empty->after_one);
    double const peak_all = over(*full, &Resident::brevon_peak_kib, full->after_all) - over(*empty, &Resident::brevon_peak_kib, empty->after_all);
    double const held_all = over(*full, &Resident::brevon_now_kib, full->after_all) - over(*empty, &Resident::brevon_now_kib, empty->after_all);
    std::printf("one list: brevon's peak %.1f MB over the baseline's, %s the file; held after it %.1f MB, %.2fx\n", peak / 1024.0,
        judged(peak / file_kib, at_most(3)).c_str(), held_one / 1024.0, held_one / file_kib);
    std::printf("five lists: brevon's peak %.1f MB over, %.2fx the file; held after them %.1f MB, %s the file\n", peak_all / 1024.0,
        peak_all / file_kib, held_all / 1024.0, judged(held_all / file_kib, at_most(3)).c_str());
    return 0;
}

int memory()
{
    constexpr int COUNT = 470;
    auto empty = measure_start(0);
    auto full = measure_start(COUNT);
    auto added = measure_long_adds("velmora://bookmarks", COUNT);
    if (!empty || !full || !added)
        return 1;
    auto const mb = [](long kib) { return kib / 1024.0; };
    auto const line = [&](char const* what, Resident const& r) {
        std::printf("%-44s brevon peak %7.1f MB, settled %7.1f MB; web processes peak %7.1f MB, settled %7.1f MB\n", what,
            mb(r.brevon_peak_kib), mb(r.brevon_now_kib), mb(r.web_peak_kib), mb(r.web_now_kib));
    };
    line("empty store, Bookmarks page (baseline):", empty->resident);
    line(fmt::format("{} read at start ({:.1f} MB file):", COUNT, full->file_bytes / 1048576.0).c_str(), full->resident);
    line(fmt::format("{} added from the page ({:.1f} MB file):", COUNT, added->file_bytes / 1048576.0).c_str(), added->resident);
    using velmora::bench::at_most, velmora::bench::judged;
    auto const verdict = [&](char const* what, Resident const& r, std::uintmax_t file_bytes) {
        double const file_kib = double(file_bytes) / 1024.0;
        double const peak = double(r.brevon_peak_kib - empty->resident.brevon_peak_kib);
        double const settled = double(r.brevon_now_kib - empty->resident.brevon_now_kib);
        double const web_peak = double(r.web_peak_kib - empty->resident.web_peak_kib);
        double const web_settled = double(r.web_now_kib - empty->resident.web_now_kib);
        std::printf("%s: brevon's peak %.1f MB over the baseline's, %s the file; settled %.1f MB over, %.2fx; "
                    "web processes' peak %.1f MB over, %.2fx; settled %.1f MB over, %.2fx\n",
            what, peak / 1024.0, judged(peak / file_kib, at_most(3)).c_str(), settled / 1024.0, settled / file_kib,
            web_peak / 1024.0, web_peak / file_kib, web_settled / 1024.0, web_settled / file_kib);
    };
    verdict("read at start", full->resident, full->file_bytes);
    verdict("added one by one", added->resident, added->file_bytes);
    // What a person who makes the adds sees them cost: the same brevon before them, at their
    // peak and once they have settled.
    {
        auto const& before = added->before;
        auto const& after = added->resident;
        double const file_kib = double(added->file_bytes) / 1024.0;
        double const peak = double(after.brevon_peak_kib - before.brevon_now_kib);
        double const settled = double(after.brevon_now_kib - before.brevon_now_kib);
        double const web_peak = double(after.web_peak_kib - before.web_now_kib);
        double const web_settled = double(after.web_now_kib - before.web_now_kib);
        std::printf("added one by one, against the same brevon before them (%.1f MB): its peak %.1f MB over, %s the file; "
                    "settled %.1f MB over, %.2fx; web processes' peak %.1f MB over, %.2fx; settled %.1f MB over, %.2fx\n",
            mb(before.brevon_now_kib), peak / 1024.0, judged(peak / file_kib, at_most(4)).c_str(), settled / 1024.0,
            settled / file_kib, web_peak / 1024.0, web_peak / file_kib, web_settled / 1024.0, web_settled / file_kib);
    }
    {
        double const file_kib = double(added->file_bytes) / 1024.0;
        double const peak = double(added->peak_pss_kib - added->before_pss_kib);
        std::printf("added one by one, the whole tree against itself before them (%.1f MB): its peak %.1f MB over, %s the file\n",
            mb(added->before_pss_kib), peak / 1024.0, judged(peak / file_kib, at_most(4)).c_str());
    }
    std::printf("the adds took %.1f ms, listed all after %.1f ms\n", added->adds_ms, added->listed_ms);
    // A person's adds: the same visits with the star and without, each against itself before
    // them; what the star's adds cost is what the first costs more.
    auto starred = measure_person_adds(COUNT, true);
    auto visits = measure_person_adds(COUNT, false);
    if (!starred || !visits)
        return 1;
    auto const person = [&](char const* what, PersonAdds const& p) {
        std::printf("%-44s tree before %7.1f MB, its growth's peak %7.1f MB, settled %7.1f MB (%d processes started, %d ended "
                    "meanwhile); brevon's peak %6.1f MB over, web processes' peak %6.1f MB over\n",
            what, mb(p.before_pss_kib), mb(p.peak_growth_kib), mb(p.settled_growth_kib), p.born, p.gone,
            mb(p.resident.brevon_peak_kib - p.before.brevon_now_kib), mb(p.resident.web_peak_kib - p.before.web_now_kib));
    };
    person(fmt::format("{} visits, each starred ({:.1f} MB file):", COUNT, starred->file_bytes / 1048576.0).c_str(), *starred);
    person(fmt::format("the same {} visits (baseline):", COUNT).c_str(), *visits);
    {
        double const file_kib = double(starred->file_bytes) / 1024.0;
        double const peak = double(starred->peak_growth_kib - visits->peak_growth_kib);
        double const settled = double(starred->settled_growth_kib - visits->settled_growth_kib);
        double const brevon = double((starred->resident.brevon_peak_kib - starred->before.brevon_now_kib)
            - (visits->resident.brevon_peak_kib - visits->before.brevon_now_kib));
        double const web = double((starred->resident.web_peak_kib - starred->before.web_now_kib)
            - (visits->resident.web_peak_kib - visits->before.web_now_kib));
        std::printf("a person's adds with the star, over the visits alone: the whole tree's growth peaks %.1f MB more, %s the file; "
                    "settled %.1f MB more, %.2fx; brevon's peak %.1f MB more, %.2fx; web processes' peak %.1f MB more, %.2fx\n",
            peak / 1024.0, judged(peak / file_kib, at_most(4)).c_str(), settled / 1024.0, settled / file_kib, brevon / 1024.0,
            brevon / file_kib, web / 1024.0, web / file_kib);
    }
    return 0;
}

int long_adds()
{
    auto baseline = measure_long_adds("velmora://history");
    auto watched = measure_long_adds("velmora://bookmarks");
    if (!baseline || !watched)
        return 1;
    auto const line = [](char const* what, LongAdds const& f) {
        std::printf("%-38s adds %8.1f ms, listed %8.1f ms, longest without a frame %7.1f ms, peak %7.1f MB\n", what, f.adds_ms,
            f.listed_ms, f.longest_frame_gap_ms, f.peak_pss_kib / 1024.0);
    };
    line("from History (no watcher, baseline):", *baseline);
    line("from Bookmarks (watching):", *watched);
    std::printf("adds: %.2fx the baseline; listed all: %.2fx the baseline's adds; peak: %.2fx the baseline, more by %.1f MB\n",
        watched->adds_ms / baseline->adds_ms, watched->listed_ms / baseline->adds_ms,
        double(watched->peak_pss_kib) / double(baseline->peak_pss_kib), (watched->peak_pss_kib - baseline->peak_pss_kib) / 1024.0);
    return 0;
}

}

int main(int argc, char** argv)
{
    if (argc > 1 && std::string_view(argv[1]) == "long")
        return long_adds();
    if (argc > 1 && std::string_view(argv[1]) == "memory")
        return memory();
    if (argc > 1 && std::string_view(argv[1]) == "list")
        return list();
    int const count = argc > 1 ? std::atoi(argv[1]) : 50000;
    int const removes = 5;
    auto empty = measure(0, removes, removes);
    auto full = measure(count, removes, 0);
    if (!empty || !full || empty->remove_ms.empty() || full->remove_ms.empty())
        return 1;
    auto const removed = [](Figures const& f) { return velmora::bench::median(f.remove_ms); };
    std::printf("empty store:          shown %7.1f ms, %3ld rows, %5ld elements, brevon with its web processes %7.1f MB"
                " (web processes' own %7.1f MB), remove %6.1f ms (median of %zu, from a handful added)\n",
        empty->shown_ms, empty->rows, empty->elements, empty->tree_pss_kib / 1024.0, empty->web_anonymous_kib / 1024.0,
        removed(*empty), empty->remove_ms.size());
    std::printf("%6d bookmarks:     shown %7.1f ms, %3ld rows, %5ld elements, brevon with its web processes %7.1f MB"
                " (web processes' own %7.1f MB), remove %6.1f ms (median of %zu)\n",
        count, full->shown_ms, full->rows, full->elements, full->tree_pss_kib / 1024.0, full->web_anonymous_kib / 1024.0,
        removed(*full), full->remove_ms.size());
    using velmora::bench::at_most, velmora::bench::judged;
    std::printf("shown: %.2fx the empty page, in %s\n", full->shown_ms / empty->shown_ms,
        judged(full->shown_ms, at_most(1000, " ms")).c_str());
    std::printf("memory: %.2fx the empty page, more by %s; web processes %.1f MB more\n",
        double(full->tree_pss_kib) / double(empty->tree_pss_kib),
        judged((full->tree_pss_kib - empty->tree_pss_kib) / 1024.0, at_most(200, " MB")).c_str(),
        (full->web_anonymous_kib - empty->web_anonymous_kib) / 1024.0);
    std::printf("remove answered and drawn: %.2fx the small store's, in %s\n", removed(*full) / removed(*empty),
        judged(removed(*full), at_most(100, " ms")).c_str());
    return 0;
}
