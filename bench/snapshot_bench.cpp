// A page snapshot of a generated page of 5,000 elements in a browser tab, against a plain
// walk of document.querySelectorAll('*') that reads the same attributes, computed styles, boxes
// and texts and returns them, one record an element, evaluated in the same tab through the same
// road in the same run: the work a snapshot cannot do without. A looser floor, the same walk
// that only counts what it read, is printed on a second, labelled line, and the same outline
// judged by the page script's rules alone, as it was before the painted page, on a third.
// Prints the medians and the ratios. Then the cost of judging a long page on what the engine painted: the outline of a
// text page twenty screens long, read on the painted page (the words' boxes, the engine's
// picture of the whole document, each box judged there), against the same outline judged by the
// page script's rules alone, as it was read before, and against the plain walk of that page; its
// readable text, the same way; and one element's query below the fold, judged as
// "browser.query" judges it, against the rules alone and a plain read of that element. Needs a
// display (xvfb-run).

#include "bench_browser_host.h"
#include "bench_measure.h"

#include <velmora/browser/automation.h>
#include <velmora/browser/page.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser/webview.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

constexpr int ROUNDS = 9;

bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(100us);
    }
    return true;
}

template<class F>
auto off_main(F&& work)
{
    auto future = std::async(std::launch::async, std::forward<F>(work));
    if (!pump_until([&] { return future.wait_for(0ms) == std::future_status::ready; }, 120s)) {
        std::fprintf(stderr, "the call did not finish\n");
        std::exit(1);
    }
    return future.get();
}


// 5,000 elements: sections of a heading, a paragraph with a link, a list, a labelled input and
// a button, ten elements each.
std::string generated_page()
{
    std::string html = "<!doctype html><title>bench</title><body>";
    for (int i = 0; i < 500; ++i)
        html += "<section aria-label='s" + std::to_string(i) + "'><h2>Part " + std::to_string(i) + "</h2><p>Text <a href='/x" +
            std::to_string(i) + "'>link</a></p><ul><li>one</li><li>two</li></ul><label>Field <input name=f" + std::to_string(i) +
            "></label><button>Go " + std::to_string(i) + "</button></section>";
    return html + "</body>";
}

// Twenty screens of a window 768 pixels high: headings and paragraphs of ordinary words, a link
// in each.
std::string long_page()
{
    std::string html = "<!doctype html><title>long</title><body style='font:16px/1.4 sans-serif;max-width:900px'>";
    for (int i = 0; i < 84; ++i) {
        html += "<h2>Chapter " + std::to_string(i) + "</h2><p" + std::string(i == 83 ? " id=last" : "") + ">";
        for (int w = 0; w < 60; ++w)
            html += (w == 30 ? "<a href='/c" + std::to_string(i) + "'>more words</a> " : std::string("word")) + std::to_string(w) + " ";
        html += "</p>";
    }
    return html + "</body>";
}

// 18,000 words of one letter each in a box of its own: laid on one place (`stacked`), each
// over all the others, or side by side in lines.
std::string words_page(bool stacked)
{
    std::string html = "<!doctype html><title>words</title><body style='margin:0'><div style='position:relative;width:1000px;height:40px'>";
    for (int i = 0; i < 18000; ++i)
        html += stacked ? "<span style='position:absolute;left:0;top:0;font-size:9px'>w</span>"
                        : fmt::format("<span style='position:absolute;left:{}px;top:{}px;font-size:9px'>w</span>", i % 100 * 10, i / 100 * 12);
    return html + "</div></body>";
}

// The plain walk: every element, the attributes the snapshot reads, its computed style, box and
// text, returned as one record an element.
constexpr std::string_view BASELINE = R"((() => {
  const records = [];
  for (const el of document.querySelectorAll('*')) {
    const s = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    records.push([el.localName, el.getAttribute('role'), el.getAttribute('aria-label'), el.getAttribute('aria-labelledby'),
      el.getAttribute('aria-hidden'), el.getAttribute('href'), el.getAttribute('type'), el.getAttribute('tabindex'),
      el.id, s.display, s.visibility, s.cursor, r.width, r.height, el.textContent]);
  }
  return records;
})())";

// The looser floor: the same reads, only counted.
constexpr std::string_view COUNTING_WALK = R"((() => {
  let n = 0;
  for (const el of document.querySelectorAll('*')) {
    const s = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    const a = [el.localName, el.getAttribute('role'), el.getAttribute('aria-label'), el.getAttribute('aria-labelledby'),
      el.getAttribute('aria-hidden'), el.getAttribute('href'), el.getAttribute('type'), el.getAttribute('tabindex'),
      el.id, s.display, s.visibility, s.cursor, r.width, r.height, el.textContent.length];
    n += a.length;
  }
  return n;
})())";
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
    auto const page = generated_page();
    server.Get("/page", [&](httplib::Request const&, httplib::Response& response) { response.set_content(page, "text/html"); });
    auto const long_html = long_page();
    server.Get("/long", [&](httplib::Request const&, httplib::Response& response) { response.set_content(long_html, "text/html"); });
    auto const stacked_html = words_page(true), spread_html = words_page(false);
    server.Get("/stacked", [&](httplib::Request const&, httplib::Response& response) { response.set_content(stacked_html, "text/html"); });
    server.Get("/spread", [&](httplib::Request const&, httplib::Response& response) { response.set_content(spread_html, "text/html"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    auto url = "http://127.0.0.1:" + std::to_string(port) + "/page";
    // A run that fails stops the server first: its thread must not outlive main.
    auto fail = [&](std::string const& what) {
        std::fprintf(stderr, "%s\n", what.c_str());
        server.stop();
        serving.join();
        return 1;
    };

    auto id = browser::open(url, std::nullopt);
    if (!id)
        return fail("no tab: " + id.error().to_string());
    std::shared_ptr<webview::WebView> view;
    if (!pump_until([&] {
            auto found = browser::automation::browser_tab_webview(*id);
            view = found ? *found : nullptr;
            return view != nullptr;
        })) {
        return fail("no tab");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_container_add(GTK_CONTAINER(window), static_cast<GtkWidget*>(webview::gtk::native_widget(view->platform())));
    gtk_widget_show_all(window);
    browser::BrowserWaitCondition loaded;
    if (!off_main([&] { return browser::wait(*id, loaded, 30s); })) {
        return fail("the page did not load");
    }

    browser::page::SnapshotOptions options;
    options.max_nodes = 20000;
    options.max_chars = 10000000;
    auto count = off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id, "document.querySelectorAll('*').length"); });
    auto first = off_main([&] { return browser::page::snapshot(*id, options); });
    if (!first || !count) {
        return fail("the snapshot failed");
    }
    std::vector<double> snapshots, walks, counts, by_rules;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = bench::Clock::now();
        auto snap = off_main([&] { return browser::page::snapshot(*id, options); });
        snapshots.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto walk = off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id, std::string(BASELINE)); });
        walks.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto counted = off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id, std::string(COUNTING_WALK)); });
        counts.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto ruled = off_main([&] { return browser::page::page_call(*id, "snapshot", options.to_json()); });
        by_rules.push_back(bench::ms_since(start));
        if (!snap || !walk || !counted || !ruled) {
            return fail("a round failed");
        }
    }
    auto snapshot_ms = bench::median(snapshots), walk_ms = bench::median(walks), count_ms = bench::median(counts);
    std::printf("%s elements, %d nodes: snapshot %.1f ms, walk returning its reads %.1f ms, ratio %s\n",
        count->dump().c_str(), (*first)["node_count"].get<int>(), snapshot_ms, walk_ms,
        bench::judged(snapshot_ms / walk_ms, bench::at_most(2)).c_str());
    std::printf("  loose floor, the walk only counting its reads: %.1f ms, ratio %.2fx\n", count_ms, snapshot_ms / count_ms);
    auto const rules_ms = bench::median(by_rules);
    std::printf("  the same outline judged by the page script's rules alone, as before the painted page: %.1f ms, ratio to the walk %.2fx\n",
        rules_ms, rules_ms / walk_ms);

    // The long page, in the same tab: read on the painted page against the rules alone.
    if (!off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id,
             "location.href = '/long', true"); })
        || !off_main([&] { return browser::wait_for_url_contains(*id, "/long", 30s); })
        || !off_main([&] { return browser::wait(*id, loaded, 30s); })) {
        return fail("the long page did not load");
    }
    auto metrics = off_main([&] { return browser::page::page_call(*id, "metrics", json::Value::object()); });
    browser::page::SnapshotOptions plain;
    plain.max_nodes = 20000;
    plain.max_chars = 10000000;
    if (!metrics || !off_main([&] { return browser::page::snapshot(*id, plain); })) {
        return fail("the long page's snapshot failed");
    }
    std::vector<double> painted, ruled, long_walks, texts, texts_ruled;
    json::Value const all_text { { "all", true } };
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = bench::Clock::now();
        auto snap = off_main([&] { return browser::page::snapshot(*id, plain); });
        painted.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto rules = off_main([&] { return browser::page::page_call(*id, "snapshot", plain.to_json()); });
        ruled.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto walk = off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id, std::string(BASELINE)); });
        long_walks.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto text = off_main([&] { return browser::page::painted_call(*id, "text", all_text); });
        texts.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto text_rules = off_main([&] { return browser::page::page_call(*id, "text", all_text); });
        texts_ruled.push_back(bench::ms_since(start));
        if (!snap || !rules || !walk || !text || !text_rules || snap->contains("unchecked")) {
            return fail("a round of the long page failed");
        }
    }
    auto const painted_ms = bench::median(painted), ruled_ms = bench::median(ruled), long_walk_ms = bench::median(long_walks);
    std::printf("a page of %.0f screens (%.0fx%.0f): snapshot judged on the painted page %.1f ms, by the rules alone %.1f ms, ratio %.2fx; "
                "walk returning its reads %.1f ms, ratio %.2fx\n",
        metrics->value("height", 0.0) / std::max(1.0, metrics->value("viewport_height", 1.0)), metrics->value("width", 0.0),
        metrics->value("height", 0.0), painted_ms, ruled_ms, painted_ms / ruled_ms, long_walk_ms, painted_ms / long_walk_ms);
    auto const text_ms = bench::median(texts), text_rules_ms = bench::median(texts_ruled);
    std::printf("  its readable text judged on the painted page %.1f ms, by the rules alone %.1f ms, ratio %.2fx\n", text_ms,
        text_rules_ms, text_ms / text_rules_ms);

    // The longest pause the page's own timers see while a reading collects its words, and while
    // the whole reading runs (its pictures painted and its outline built, each in one turn),
    // against the longest the same timers see over as long with no reading at all.
    auto const timer = [&](char const* script) {
        return off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id, script); });
    };
    if (auto started = timer("window.__pause = { last: performance.now(), most: 0 }, setInterval(() => { const now = performance.now(); "
                             "__pause.most = Math.max(__pause.most, now - __pause.last); __pause.last = now; }, 1), true");
        !started)
        return fail("the timer did not start: " + started.error().to_string());
    auto const longest = [&](auto&& during) {
        timer("__pause.last = performance.now(), __pause.most = 0, true");
        auto const start = bench::Clock::now();
        during();
        auto const took = bench::ms_since(start);
        pump_until([] { return false; }, 20ms);
        auto const most = timer("__pause.most");
        return std::pair { most ? most->get<double>() : -1.0, took };
    };
    std::vector<double> collect_pauses, read_pauses, idle_pauses;
    for (int round = 0; round < ROUNDS; ++round) {
        auto const [collect_pause, collect_ms] = longest([&] {
            json::Value args = json::Value::object();
            for (auto words = off_main([&] { return browser::page::page_call(*id, "painted_words", args); });
                 words && words->value("more", false);
                 words = off_main([&] { return browser::page::page_call(*id, "painted_words", args); }))
                args["resume"] = words->value("token", std::string());
        });
        auto const [read_pause, read_ms] = longest([&] { (void)off_main([&] { return browser::page::snapshot(*id, plain); }); });
        auto const [idle_pause, idle_ms] = longest([&] { pump_until([] { return false; }, std::chrono::milliseconds(static_cast<int>(read_ms))); });
        (void)collect_ms, (void)idle_ms;
        collect_pauses.push_back(collect_pause);
        read_pauses.push_back(read_pause);
        idle_pauses.push_back(idle_pause);
    }
    auto const idle_pause_ms = std::max(0.1, bench::median(idle_pauses));
    std::printf("  the longest pause its timers see: collecting its words %.1f ms, the whole reading %.1f ms, no reading %.1f ms; "
                "ratios %.2fx, %.2fx\n",
        bench::median(collect_pauses), bench::median(read_pauses), idle_pause_ms, bench::median(collect_pauses) / idle_pause_ms,
        bench::median(read_pauses) / idle_pause_ms);

    // One element's query below the fold, as "browser.query" judges it: the element found and
    // its drawn text judged, against the same reading by the rules alone and a plain walk of the
    // element that reads its box and text.
    std::vector<double> queries, queries_ruled, element_walks;
    json::Value const last { { "target", { { "selector", "#last" } } } };
    for (int round = 0; round < ROUNDS; ++round) {
        browser::BrowserElementInfo info;
        info.exists = true;
        auto start = bench::Clock::now();
        auto judged = off_main([&] { return browser::page::judge_drawn(*id, "#last", std::nullopt, info); });
        queries.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto rules = off_main([&] { return browser::page::page_call(*id, "seen", last); });
        queries_ruled.push_back(bench::ms_since(start));
        start = bench::Clock::now();
        auto walk = off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id,
            "(() => { const el = document.getElementById('last'); const r = el.getBoundingClientRect(); "
            "return [getComputedStyle(el).visibility, r.width, r.height, el.textContent]; })()"); });
        element_walks.push_back(bench::ms_since(start));
        if (!judged || !rules || !walk || !info.visible || info.unchecked > 0) {
            return fail("a round of the query below the fold failed");
        }
    }
    auto const query_ms = bench::median(queries), query_rules_ms = bench::median(queries_ruled), element_ms = bench::median(element_walks);
    std::printf("one element's query below the fold: judged on the painted page %.1f ms, by the rules alone %.1f ms, ratio %.2fx; "
                "walk of the element %.1f ms, ratio %.2fx\n",
        query_ms, query_rules_ms, query_ms / query_rules_ms, element_ms, query_ms / element_ms);

    // The collection of 18,000 words laid on one place, each weighed against those its box
    // meets, against the same words side by side: as costly a word either way.
    auto const collect_ms = [&](char const* path) {
        if (!off_main([&] { return browser::automation::browser_evaluate_in_automation_world(*id, fmt::format("location.href = '{}', true", path)); })
            || !off_main([&] { return browser::wait_for_url_contains(*id, path, 30s); }) || !off_main([&] { return browser::wait(*id, loaded, 30s); }))
            return -1.0;
        std::vector<double> rounds;
        for (int round = 0; round < ROUNDS; ++round) {
            auto const start = bench::Clock::now();
            json::Value args = json::Value::object();
            for (auto words = off_main([&] { return browser::page::page_call(*id, "painted_words", args); });
                 words && words->value("more", false);
                 words = off_main([&] { return browser::page::page_call(*id, "painted_words", args); }))
                args["resume"] = words->value("token", std::string());
            rounds.push_back(bench::ms_since(start));
        }
        return bench::median(rounds);
    };
    auto const stacked_ms = collect_ms("/stacked"), spread_ms = collect_ms("/spread");
    if (stacked_ms < 0 || spread_ms < 0)
        return fail("the pages of words did not load");
    std::printf("18,000 words laid on one place: collected in %.1f ms, side by side %.1f ms, ratio %.2fx\n", stacked_ms, spread_ms,
        stacked_ms / spread_ms);

    (void)browser::close(*id);
    pump_until([] { return false; }, 200ms);
    gtk_widget_destroy(window);
    server.stop();
    serving.join();
    return 0;
}
