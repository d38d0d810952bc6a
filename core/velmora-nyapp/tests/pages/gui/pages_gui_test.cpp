// A mini-app page end to end in a real WebKit2GTK web view (run with xvfb-run): the document
// comes from the ny scheme with the bridge runtime, its logic's data reaches it, its calls
// reach the logic, and the page stack moves between two pages.

#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include "workers/worker_fixture.h"

#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/scheme_handler.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/session.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Evaluates `script` in the page and answers its JSON text ("" on failure).
std::string evaluate(pages::Page const& page, std::string const& script)
{
    auto view = page.webview();
    if (!view)
        return "";
    auto pending = view->eval_js(script);
    if (!pump_until([&] { return pending.status() != base::OneShotStatus::Pending; }, 60s))
        return "";
    auto value = pending.take();
    if (!value || !*value)
        return "";
    return (*value)->dump();
}

constexpr char const* LOGIC = R"JS(
globalThis.seen = [];
__registerPage("pages/home/index.html", {
    data: { count: 1 },
    onLoad() { seen.push("onLoad"); },
    onShow() { seen.push("onShow"); },
    onReady() { seen.push("onReady"); },
    onTap(event) { this.setData({ count: this.data.count + event.by }); return { count: this.data.count }; },
    lone() { return { text: "\ud800" }; },
    // What the logic received, and the UTF-16 units of its text as the logic sees them.
    // What the logic received: the text's code points and the member names, as it sees them.
    echo(params) { return { s: params.s, points: Array.from(params.s, (c) => c.codePointAt(0)), keys: Object.keys(params) }; },
});
__registerPage("pages/list/index.html", { data: { title: "list" } });
)JS";

// The page shows its data, taps through a button and records what its calls answer.
constexpr char const* HOME = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<p id="count"></p>
<button id="tap" onclick="nyPage.call('onTap', { by: 10 }).then((r) => { window.__tapped = r.count; })">tap</button>
<script src="ny://assets/bridge-runtime.js"></script>
<script>nyPage.onData((data) => { document.getElementById("count").textContent = String(data.count); });</script>
</body></html>)HTML";

constexpr char const* LIST = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>
<p id="title"></p>
<script src="ny://assets/bridge-runtime.js"></script>
<script>nyPage.onData((data) => { document.getElementById("title").textContent = data.title; });</script>
</body></html>)HTML";

// A host route that answers its input with a marker.
class EchoRoute final : public HostHandler {
public:
    HostOperation call(HostInvocationContext, std::optional<std::string> input, CancelSignal) const override
    {
        return [input = std::move(input)](HostCompletion done) {
            auto value = json::parse(input.value_or("null"));
            json::Value answer = json::Value::object();
            answer["echo"] = value ? *value : json::Value();
            answer["from"] = "host";
            done(serialize_result(std::move(answer)));
        };
    }
};

std::string diagnostics(LogCapture& logs)
{
    std::string all;
    for (auto const& line : logs.messages())
        all += line.substr(0, 300) + " | ";
    return all;
}

// Waits until the page's script value is set and answers it as JSON text.
std::string await_value(pages::Page const& page, std::string const& expression)
{
    std::string value;
    pump_until([&] {
        value = evaluate(page, expression);
        return !value.empty() && value != "null";
    });
    return value;
}

// The app of LOGIC with its two pages and the bridge runtime, its logic started and its session
// open; none when it could not be made.
std::shared_ptr<NyApp> app_with_pages(WorkerBed& workers)
{
    auto app = workers.app(LOGIC);
    if (!app)
        return nullptr;
    auto root = app->nyapp_dir();
    std::ofstream(root / "pages" / "home" / "index.html") << HOME;
    std::filesystem::create_directories(root / "pages" / "list");
    std::ofstream(root / "pages" / "list" / "index.html") << LIST;
    std::filesystem::create_directories(workers.bed.dir.path() / "bundle");
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/resources/bridge-runtime.js",
        workers.bed.dir.path() / "bundle" / "bridge-runtime.js", std::filesystem::copy_options::overwrite_existing);
    if (!workers.pool->create_app_svc(app))
        return nullptr;
    app->session().set_status(NyAppSessionStatus::Opened);
    return app;
}

}

TEST(PagesGui, ALogicPageShowsItsDataAnswersCallsAndMovesThroughTheStack)
{
    register_host_route("guitest", "echo", std::make_shared<EchoRoute>());
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    LogCapture logs;
    auto app = app_with_pages(workers);
    ASSERT_TRUE(app);

    auto services = pages::make_page_services();
    auto opened = services->get_or_create_page(app, "pages/home/index.html", "");
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto home = std::dynamic_pointer_cast<pages::Page>(*pages::current_page(*app));
    ASSERT_TRUE(home);
    ASSERT_TRUE(pump_until([&] { return home->setup_result().has_value(); }));
    ASSERT_TRUE(home->setup_result()->ready) << home->setup_result()->message;

    // The page is shown in a window, as the host's window shows the current page.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview::gtk::native_widget(home->webview()->platform())));
    gtk_widget_show_all(window);

    // The document's "ny" sub-resource (the bridge runtime) is served, and its handshake brings
    // the logic's data into the document.
    ASSERT_TRUE(pump_until([&] { return evaluate(*home, "document.getElementById('count').textContent") == "\"1\""; }))
        << evaluate(*home, "typeof nyPage") << " " << diagnostics(logs);
    EXPECT_TRUE(home->bridge().is_ready());
    EXPECT_EQ(evaluate(*home, "location.href"), "\"ny://nyapp/" + app->app_id() + "/pages/home/index.html\"");
    EXPECT_TRUE(pump_until([&] { return home->state_snapshot().page_svc_ready; }));

    // Once the user interface reports the page mounted and visible, the logic hears onLoad,
    // onShow and onReady, in that order.
    using K = PageInstanceNotification::Kind;
    ASSERT_TRUE(services->notify_page_instance(app, home->instance_id(), { K::Mounted }));
    ASSERT_TRUE(services->notify_page_instance(app, home->instance_id(), { K::Visible }));
    std::string seen;
    EXPECT_TRUE(pump_until([&] {
        auto reply = workers.eval(app, "seen.join(' ')");
        seen = reply ? *reply : reply.error().to_string();
        return seen == "\"onLoad onShow onReady\"";
    })) << seen;

    // The logic's setData reaches the document.
    ASSERT_TRUE(workers.eval(app, "__nyGetPage(\"" + home->instance_id() + "\").setData({ count: 5 }); 0"));
    ASSERT_TRUE(pump_until([&] { return evaluate(*home, "document.getElementById('count').textContent") == "\"5\""; }));

    // A call from the page reaches its logic handler, answers, and the handler's data follows.
    evaluate(*home, "(nyPage.call('onTap', { by: 2 }).then((r) => { window.__answer = r.count; },"
                    " (e) => { window.__answer = e.code; }), 0)");
    EXPECT_EQ(await_value(*home, "window.__answer"), "7") << diagnostics(logs);
    EXPECT_TRUE(pump_until([&] { return evaluate(*home, "document.getElementById('count').textContent") == "\"7\""; }));

    // A host call is answered by the core.
    evaluate(*home, "(nyPage.call('host.guitest.echo', { n: 3 }).then((r) => { window.__host = r.from + r.echo.n; },"
                    " (e) => { window.__host = e.code + ' ' + e.message; }), 0)");
    EXPECT_EQ(await_value(*home, "window.__host"), "\"host3\"");

    // A tap through the web view's input reaches the logic handler.
    auto click = home->webview()->click("#tap", std::nullopt, false);
    ASSERT_TRUE(pump_until([&] { return click.status() != base::OneShotStatus::Pending; }));
    auto clicked = click.take();
    ASSERT_TRUE(clicked && *clicked) << (clicked ? clicked->error().display() : "closed");
    EXPECT_EQ(await_value(*home, "window.__tapped"), "17");

    // A malformed frame (a call without its capability) gets the bridge's error answer, and the
    // page keeps working afterwards.
    evaluate(*home, "(() => { const h = window.webkit.messageHandlers.Velmora; const post = h.postMessage;"
                    " h.postMessage = function (text) { const f = JSON.parse(text); delete f.cap; h.postMessage = post;"
                    " return post.call(h, JSON.stringify(f)); };"
                    " nyPage.call('onTap', { by: 100 }).then(() => { window.__bad = 'answered'; },"
                    " (e) => { window.__bad = e.code; }); return 0; })()");
    EXPECT_EQ(await_value(*home, "window.__bad"), "\"BRIDGE_MALFORMED_MESSAGE\"");
    evaluate(*home, "(nyPage.call('onTap', { by: 1 }).then((r) => { window.__after = r.count; }), 0)");
    EXPECT_EQ(await_value(*home, "window.__after"), "18");

    // A handler's answer holding a lone surrogate reaches the page with U+FFFD in its place.
    evaluate(*home, "(nyPage.call('lone').then((r) => { window.__lone = r.text.charCodeAt(0); },"
                    " (e) => { window.__lone = e.code; }), 0)");
    EXPECT_EQ(await_value(*home, "window.__lone"), "65533") << diagnostics(logs);

    // navigateTo pushes the second page; back returns.
    auto pushed = pages::navigate_to_url(app, *home, "pages/list/index.html", pages::NavigationKind::NavigateTo);
    ASSERT_TRUE(pushed) << pushed.error().to_string();
    auto list = *pushed;
    EXPECT_EQ(pages::peek_current_page_path(*app), "pages/list/index.html");
    ASSERT_TRUE(pump_until([&] { return list->setup_result().has_value(); }));
    EXPECT_TRUE(list->setup_result()->ready) << list->setup_result()->message;
    EXPECT_TRUE(pump_until([&] { return evaluate(*list, "document.getElementById('title').textContent") == "\"list\""; })) << evaluate(*list, "document.documentElement.outerHTML.slice(0, 3000)");
    ASSERT_TRUE(pages::navigate_back(app, 1));
    EXPECT_EQ(pages::peek_current_page_path(*app), "pages/home/index.html");

    // Closing disposes both pages and their web views.
    for (auto const& page : { home, list })
        ASSERT_TRUE(services->dispose_page_instance(app, page->instance_id(), PageCloseReason::AppClosed));
    EXPECT_FALSE(home->has_webview());
    EXPECT_FALSE(list->has_webview());
    EXPECT_TRUE(webview::list_webviews().empty());
    gtk_widget_destroy(window);
    pump_until([] { return false; }, 50ms);
}

// Every call a page makes settles. A string cut inside a surrogate pair (an emoji cut in half)
// crosses to the logic and back with U+FFFD in place of the half, in a value and in a member
// name, and so does one the logic makes in its data; a call past the bridge's 65536 bytes
// (counted in UTF-8, so 33,000 "é" are past it) is refused at once with the limit in its reason,
// while the calls beside it answer. The page's answers to the core's own calls go the same way.
TEST(PagesGui, EveryCallOfAPageSettlesWhateverTextItCarries)
{
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    LogCapture logs;
    auto app = app_with_pages(workers);
    ASSERT_TRUE(app);
    auto services = pages::make_page_services();
    ASSERT_TRUE(services->get_or_create_page(app, "pages/home/index.html", ""));
    auto home = std::dynamic_pointer_cast<pages::Page>(*pages::current_page(*app));
    ASSERT_TRUE(home);
    ASSERT_TRUE(pump_until([&] { return home->setup_result().has_value(); }));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview::gtk::native_widget(home->webview()->platform())));
    gtk_widget_show_all(window);
    ASSERT_TRUE(pump_until([&] { return evaluate(*home, "document.getElementById('count').textContent") == "\"1\""; }))
        << diagnostics(logs);

    // Each call notes how it settled, in the order they settle.
    evaluate(*home, R"JS((() => {
        const settled = window.__settled = [];
        const call = (name, params, answered) => nyPage.call("echo", params).then(
            (r) => settled.push(name + ": " + answered(r)),
            (e) => settled.push(name + ": " + e.code + " " + e.message));
        call("too long", { s: "x".repeat(70000) }, (r) => r.s.length);
        call("cut", { s: "\u{1F600}\u{1F600}".slice(0, 3) }, (r) => r.points.join() + " " + (r.s === "\u{1F600}\uFFFD"));
        call("too many bytes", { s: "\u00e9".repeat(33000) }, (r) => r.s.length);
        call("name", { s: "", ["k\udc00"]: 1 }, (r) => r.keys.join() === "s,k\uFFFD");
        call("long", { s: "x".repeat(60000) }, (r) => r.s.length);
        call("beside", { s: "beside" }, (r) => r.s);
        return 0;
    })())JS");
    auto const outcome = await_value(*home, "window.__settled.length === 6 ? window.__settled : null");
    auto settled = nlohmann::json::parse(outcome.empty() ? "[]" : outcome);
    ASSERT_EQ(settled.size(), 6u) << evaluate(*home, "window.__settled") << " " << diagnostics(logs);
    // The refusals come first, before any call could have been answered: nothing was sent for
    // them. Each names the limit.
    for (auto const& [at, name] : { std::pair { 0, "too long" }, std::pair { 1, "too many bytes" } }) {
        SCOPED_TRACE(name);
        auto const text = settled[at].get<std::string>();
        EXPECT_TRUE(text.starts_with(std::string(name) + ": BRIDGE_MALFORMED_MESSAGE ")) << text;
        EXPECT_NE(text.find("limit of 65536 bytes"), std::string::npos) << text;
    }
    std::vector<std::string> answered(settled.begin() + 2, settled.end());
    std::ranges::sort(answered);
    EXPECT_EQ(answered, (std::vector<std::string> { "beside: beside", "cut: 128512,65533 true", "long: 60000", "name: true" }));

    // The page's answers to the core's calls settle the same way: a cut string arrives with
    // U+FFFD, and an answer past the limit fails the call at once with the limit in its reason
    // instead of leaving it to its time-out.
    evaluate(*home, "(nyPage.handle('cut', () => 'a\\ud83d'), nyPage.handle('big', () => 'x'.repeat(70000)), 0)");
    std::map<std::string, std::string> answers;
    for (std::string method : { "cut", "big" }) {
        home->call_view(method, std::nullopt, [&answers, method](std::expected<std::string, NyAppError> answer) {
            answers[method] = answer ? *answer : answer.error().to_string();
        });
    }
    ASSERT_TRUE(pump_until([&] { return answers.size() == 2; })) << diagnostics(logs);
    EXPECT_EQ(answers["cut"], "\"a\uFFFD\"");
    EXPECT_NE(answers["big"].find("BRIDGE_MALFORMED_MESSAGE"), std::string::npos) << answers["big"];
    EXPECT_NE(answers["big"].find("limit of 65536 bytes"), std::string::npos) << answers["big"];

    // What the logic makes reaches the page the same way as its data (as an answer: the first
    // test's "lone").
    ASSERT_TRUE(workers.eval(app, "__nyGetPage(\"" + home->instance_id() + "\").setData({ label: 'a\\ud83d' }); 0"));
    EXPECT_EQ(await_value(*home, "nyPage.data.label && nyPage.data.label.charCodeAt(1)"), "65533") << diagnostics(logs);

    ASSERT_TRUE(services->dispose_page_instance(app, home->instance_id(), PageCloseReason::AppClosed));
    gtk_widget_destroy(window);
    pump_until([] { return false; }, 50ms);
}

// A page whose view is built on the main thread has its document loading before the main
// thread turns to anything else, its page service still on the way: a load left for a later
// turn of the main loop waited there at start-up behind the window's first showing, and the
// engine started the page's web process only then.
TEST(PagesGui, APageSetUpOnTheMainThreadLoadsItsDocumentBeforeTheMainLoopTurns)
{
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    auto app = app_with_pages(workers);
    ASSERT_TRUE(app);
    auto services = pages::make_page_services();
    ASSERT_TRUE(platform::is_main_thread());
    auto opened = services->get_or_create_page(app, "pages/home/index.html", "");
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto home = std::dynamic_pointer_cast<pages::Page>(*pages::current_page(*app));
    ASSERT_TRUE(home);
    // No turn of the main loop since the set-up began.
    ASSERT_TRUE(home->webview());
    auto* view = WEBKIT_WEB_VIEW(webview::gtk::native_widget(home->webview()->platform()));
    EXPECT_TRUE(webkit_web_view_is_loading(view));
    EXPECT_STREQ(webkit_web_view_get_uri(view), ("ny://nyapp/" + app->app_id() + "/pages/home/index.html").c_str());

    // The set-up ends with the page service's answer, and the document's handshake, which came
    // after it, brings the logic's data in.
    ASSERT_TRUE(pump_until([&] { return home->setup_result().has_value(); }));
    EXPECT_TRUE(home->setup_result()->ready) << home->setup_result()->message;
    EXPECT_TRUE(pump_until([&] { return evaluate(*home, "document.getElementById('count').textContent") == "\"1\""; }));
    EXPECT_TRUE(pump_until([&] { return home->state_snapshot().page_svc_ready; }));

    ASSERT_TRUE(services->dispose_page_instance(app, home->instance_id(), PageCloseReason::AppClosed));
    EXPECT_TRUE(webview::list_webviews().empty());
    pump_until([] { return false; }, 50ms);
}

// A page the logic cannot make is withdrawn from its app by its failed set-up, maybe before the
// window refuses it; the open that made it still reads why, once nothing else holds the page.
TEST(PagesGui, AnOpenReadsWhyItsPageFailedToSetUpAfterThePageWasWithdrawn)
{
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    auto app = app_with_pages(workers);
    ASSERT_TRUE(app);
    std::filesystem::create_directories(app->nyapp_dir() / "pages" / "missing");
    std::ofstream(app->nyapp_dir() / "pages" / "missing" / "index.html") << HOME;

    auto services = pages::make_page_services();
    auto opened = services->get_or_create_page(app, "pages/missing/index.html", "");
    ASSERT_TRUE(opened) << opened.error().to_string();
    ASSERT_TRUE(opened->created);
    ASSERT_TRUE(pump_until([&] { return !NyApps::get_page_by_instance_id_str(*app, opened->instance_id); }))
        << "the failed set-up withdraws the page";
    auto const failure = services->setup_failure(*app, *opened, 60s);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("PageInstance not found"), std::string::npos) << *failure;
    EXPECT_TRUE(webview::list_webviews().empty());
}

TEST(PagesGui, APageWhoseConfigurationCannotBeReadShowsTheErrorPageAtItsOwnAddress)
{
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    auto app = workers.app("", false);
    ASSERT_TRUE(app);
    std::filesystem::create_directories(app->nyapp_dir() / "pages" / "broken");
    std::ofstream(app->nyapp_dir() / "pages" / "broken" / "index.json") << "{ \"navigationBar\": ";
    app->session().set_status(NyAppSessionStatus::Opened);

    auto page = pages::get_or_create_page(app, "pages/broken/index.html");
    ASSERT_TRUE(page->state_snapshot().config_error);
    ASSERT_TRUE(pump_until([&] { return page->setup_result().has_value(); }));
    ASSERT_TRUE(page->setup_result()->ready) << page->setup_result()->message;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview::gtk::native_widget(page->webview()->platform())));
    gtk_widget_show_all(window);

    auto const address = "ny://nyapp/" + app->app_id() + "/pages/broken/index.html";
    EXPECT_TRUE(pump_until([&] { return evaluate(*page, "document.querySelector('h1')?.textContent ?? ''") == "\"Page configuration error\""; }))
        << evaluate(*page, "document.documentElement.outerHTML.slice(0, 2000)");
    EXPECT_EQ(evaluate(*page, "document.getElementById('retry').textContent"), "\"Retry\"");
    EXPECT_EQ(evaluate(*page, "document.getElementById('retry').dataset.url"), "\"" + address + "\"");
    EXPECT_EQ(evaluate(*page, "location.href"), "\"" + address + "\"");
    // The words say which file could not be read and why, as a sentence.
    EXPECT_EQ(evaluate(*page, "document.body.innerText.includes('pages/broken/index.json could not be read: ')"), "true")
        << evaluate(*page, "document.body.innerText");

    // A file that parses but holds a value of the wrong type is named with the key, not called
    // invalid JSON.
    std::filesystem::create_directories(app->nyapp_dir() / "pages" / "typed");
    std::ofstream(app->nyapp_dir() / "pages" / "typed" / "index.json") << R"({ "navigationBar": { "title": 42 } })";
    auto typed = pages::get_or_create_page(app, "pages/typed/index.html");
    ASSERT_TRUE(typed->state_snapshot().config_error);
    EXPECT_EQ(typed->state_snapshot().config_error->find("not valid JSON"), std::string::npos)
        << *typed->state_snapshot().config_error;
    EXPECT_TRUE(typed->state_snapshot().config_error->starts_with("pages/typed/index.json could not be read: navigationBar.title"))
        << *typed->state_snapshot().config_error;
    // Its set-up made its web view: let it finish before the page goes, so the view goes with it.
    ASSERT_TRUE(pump_until([&] { return typed->setup_result().has_value(); }));
    ASSERT_TRUE(pages::dispose_page_instance(app, typed->instance_id(), PageCloseReason::AppClosed, true));

    ASSERT_TRUE(pages::dispose_page_instance(app, page->instance_id(), PageCloseReason::AppClosed, true));
    EXPECT_TRUE(webview::list_webviews().empty());
    gtk_widget_destroy(window);
    pump_until([] { return false; }, 50ms);
}

int main(int argc, char** argv)
{
    // Only this test process runs WebKit without its sandbox (containers refuse it).
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    velmora::platform::mark_main_thread();
    velmora::webview::install_backend(velmora::webview::gtk::make_backend());
    return RUN_ALL_TESTS();
}
