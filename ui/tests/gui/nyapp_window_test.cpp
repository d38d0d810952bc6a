// The mini-app window with real web views: a page view controller shows WebKit web views in the
// window's page area, covers a page until it has loaded, and slides to the next page once it
// has painted.

#include "nyapp/fake_core.h"
#include "gtk/nyapp/nyapp_context.h"
#include "gtk/nyapp/nyapp_gtk.h"

#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/nyapp/pages/host_view.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/nyapp/sessions/controller.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/testing/window_manager.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace velmora::ui::nyapp {
namespace {

using velmora::testing::pump_until;

using namespace std::chrono_literals;

class Source final : public PageWebViewSource {
public:
    std::map<std::uintptr_t, std::shared_ptr<PageWebView>> views;
    std::shared_ptr<PageWebView> view_for(std::uintptr_t id, std::string const&) override
    {
        auto it = views.find(id);
        return it == views.end() ? nullptr : it->second;
    }
};

class NyAppWindowGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        platform::mark_main_thread();
    }

    // The window opens under a window manager, as on a person's desktop.
    void SetUp() override
    {
        auto started = velmora::testing::WindowManager::start();
        ASSERT_TRUE(started) << started.error();
        manager = std::move(*started);
    }

    // The window a test opened is a toplevel of the process, which outlives its host: it goes
    // with the test, so that no later test finds it among the windows on screen.
    void TearDown() override
    {
        if (auto* opened = window->window())
            gtk_widget_destroy(GTK_WIDGET(opened));
        while (g_main_context_iteration(nullptr, FALSE)) { }
    }

    std::shared_ptr<PageWebView> add_page(std::string const& id, std::uintptr_t native, char const* html)
    {
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        g_object_ref_sink(view);
        webkit_web_view_load_html(view, html, "about:blank");
        auto page = gtk::wrap_web_view(view, native);
        g_object_unref(view);
        fake->webviews[id] = native;
        source->views[native] = page;
        return page;
    }

    std::unique_ptr<velmora::testing::WindowManager> manager;
    std::shared_ptr<testing::FakeCore> fake = std::make_shared<testing::FakeCore>();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(fake, std::make_shared<ui::NyAppCore>());
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<WebViewManager> web_views = std::make_shared<WebViewManager>(core, source);
    NavigationBarStateManager bar { fake };
    std::shared_ptr<gtk::NyAppWindow> window = std::make_shared<gtk::NyAppWindow>(nullptr, nullptr, &bar);
};

TEST_F(NyAppWindowGui, ShowsCoversAndSlidesBetweenRealPages)
{
    fake->sessions["app"] = 3;
    fake->bar.show_navbar = true;
    fake->bar.title_text = "First page";
    auto first = add_page("a", 1, "<html><head><title>A</title></head><body>first</body></html>");
    ASSERT_TRUE(window->open_window());
    auto container = std::static_pointer_cast<gtk::GtkPageContainer>(window->show_app("app"));
    ASSERT_TRUE(container);

    auto controller = PageViewController::create({ core, web_views, &bar, gtk::make_glib_scheduler() }, "app", "/a", "a", 3);
    controller->load(container);
    auto* first_widget = GTK_WIDGET(gtk::web_view_of(*first));
    EXPECT_EQ(gtk_widget_get_parent(first_widget), GTK_WIDGET(container->stack()));
    // Before its web process reports the load the view is not loading yet, and the cover also
    // goes after a safety delay, so only the page's title tells that it has loaded.
    ASSERT_TRUE(pump_until([&] { return first->title() == "A" && !first->is_loading() && !container->cover_visible(); }, 30s))
        << "the cover goes once the page has loaded";

    controller->navigate("app", "/a", "a", NyAppAnimation::None);
    window->refresh_navigation_bar();
    gtk_widget_show_all(GTK_WIDGET(window->window()));

    auto overlays = [&] {
        GList* children = gtk_container_get_children(GTK_CONTAINER(container->widget()));
        auto count = g_list_length(children);
        g_list_free(children);
        return count;
    };
    // The window maps and gets its size from the display server in its own time (later under
    // load): a page area not on screen yet has nothing to slide, so the test waits for it.
    ASSERT_TRUE(pump_until([&] {
        return gtk_widget_get_mapped(container->widget()) && gtk_widget_get_allocated_width(container->widget()) > 0;
    }, 10s));
    auto resting = overlays();
    controller->navigate("app", "/a", "a", NyAppAnimation::Pop);
    EXPECT_TRUE(pump_until([&] { return overlays() > resting; }, 60s)) << "a snapshot of the old content lies over the page";
    EXPECT_TRUE(pump_until([&] { return overlays() == resting; }, 60s)) << "and leaves once the slide has ended";
    EXPECT_EQ(window->title(), "First page");

    auto second = add_page("b", 2, "<html><head><title>B</title></head><body>second</body></html>");
    auto* second_widget = GTK_WIDGET(gtk::web_view_of(*second));
    controller->navigate("app", "/b", "b", NyAppAnimation::Push);
    ASSERT_TRUE(pump_until([&] { return controller->active_web_view() == second; }, 60s));
    EXPECT_EQ(gtk_stack_get_visible_child(container->stack()), second_widget);
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(first_widget); }, 60s))
        << "the page left behind is hidden once the slide has ended";
    EXPECT_EQ(fake->calls_of("show"), (std::vector<std::string> { "show app /a", "show app /b" }));
}

// The frame buffers a web process shares with this process, one mapping each.
int shared_frame_buffers()
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find("WebKitSharedMemory") != std::string::npos;
    return count;
}

// Answers once the page has drawn two frames of what it shows now (or the wait gave up).
bool drew_frames(std::shared_ptr<PageWebView> const& page)
{
    // The answer may come after a wait that gave up: it writes into a flag of its own.
    auto drawn = std::make_shared<bool>(false);
    webkit_web_view_call_async_javascript_function(gtk::web_view_of(*page),
        "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;", -1,
        nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
            auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) {
                **flag = true;
                g_object_unref(value);
            }
        },
        new std::shared_ptr<bool>(drawn));
    return pump_until([&] { return *drawn; }, 60s);
}

TEST_F(NyAppWindowGui, EnteringAndLeavingAPageGivesItsFrameBuffersBack)
{
    fake->sessions["app"] = 3;
    auto home = add_page("a", 1, "<html><body style='background:#ddeeff'>home</body></html>");
    auto next = add_page("b", 2, "<html><body style='background:#ffeedd'>next</body></html>");
    ASSERT_TRUE(window->open_window());
    auto container = std::static_pointer_cast<gtk::GtkPageContainer>(window->show_app("app"));
    ASSERT_TRUE(container);
    gtk_widget_show_all(GTK_WIDGET(window->window()));
    auto controller = PageViewController::create({ core, web_views, &bar, gtk::make_glib_scheduler() }, "app", "/a", "a", 3);
    controller->load(container);
    ASSERT_TRUE(pump_until([&] {
        return !home->is_loading() && !next->is_loading() && gtk_widget_get_mapped(GTK_WIDGET(gtk::web_view_of(*home)));
    }, 30s));

    // A page entered with a slide and left again, as a person goes forth and back; the page
    // shown has drawn before the next move.
    auto go = [&](std::string const& path, std::string const& id, std::shared_ptr<PageWebView> const& shown,
                  std::shared_ptr<PageWebView> const& left, NyAppAnimation animation) {
        controller->navigate("app", path, id, animation);
        return pump_until([&] {
            return controller->active_web_view() == shown && !gtk_stack_get_transition_running(container->stack())
                && !gtk_widget_get_mapped(GTK_WIDGET(gtk::web_view_of(*left)));
        }, 10s)
            && drew_frames(shown);
    };
    auto round = [&] {
        return go("/b", "b", next, home, NyAppAnimation::Push) && go("/a", "a", home, next, NyAppAnimation::Pop);
    };
    for (int warm = 0; warm < 2; ++warm)
        ASSERT_TRUE(round());
    auto const before = shared_frame_buffers();
    constexpr int ROUNDS = 12;
    for (int i = 0; i < ROUNDS; ++i)
        ASSERT_TRUE(round()) << "round " << i;
    EXPECT_LE(shared_frame_buffers(), before + 2) << "from " << before << " after " << ROUNDS << " rounds";
}

TEST_F(NyAppWindowGui, WebViewEventsReachObservers)
{
    auto page = add_page("a", 1, "<html><head><title>Before</title></head><body></body></html>");
    std::vector<PageWebView::Change> changes;
    auto subscription = page->observe([&](PageWebView::Change change) { changes.push_back(change); });
    ASSERT_TRUE(pump_until([&] { return !page->is_loading() && page->title() == "Before"; }, 60s));
    page->run_script("document.title = 'After'");
    ASSERT_TRUE(pump_until([&] { return page->title() == "After"; }, 60s));
    EXPECT_NE(std::find(changes.begin(), changes.end(), PageWebView::Change::Title), changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), PageWebView::Change::Loading), changes.end());

    std::vector<NyAppErrorPayload> failures;
    auto failed = page->observe_failures([&](NyAppErrorPayload const& error) { failures.push_back(error); });
    webkit_web_view_load_uri(gtk::web_view_of(*page), "file:///nonexistent/velmora/page.html");
    ASSERT_TRUE(pump_until([&] { return !failures.empty(); }, 60s));
    EXPECT_FALSE(failures[0].code.empty());
}

TEST_F(NyAppWindowGui, ActivationBeforeTheRuntimeStartedOpensNothing)
{
    GList* before = gtk_window_list_toplevels();
    auto count = g_list_length(before);
    g_list_free(before);
    activate_home();
    activate_home();
    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), count);
    g_list_free(after);
}

TEST_F(NyAppWindowGui, HostViewMountsARealPageIntoItsBox)
{
    auto page = add_page("a", 1, "<html><head><title>Hosted</title></head><body></body></html>");
    auto container = std::make_shared<gtk::GtkHostViewContainer>();
    auto controller = NyAppController::create({ .core = core, .current_page_instance_id = {}, .resolve_host_view = {},
        .runtime_home_app_id = {} });
    auto host = NyAppHostView::create({ core, web_views, gtk::make_glib_scheduler() }, controller, container);
    std::vector<std::string> events;
    auto subscription = host->subscribe([&](NyAppHostViewEvent const& event) { events.push_back(to_json(event)); });

    NyAppSession session { NyAppSessionID { 3 }, "app", "/a", NyAppOpenPresentation::Normal,
        { { "pageInstanceId", NyAppJSONValue::string("a") } }, {} };
    std::optional<std::expected<void, NyAppErrorPayload>> mounted;
    host->mount(session, true, [&](auto result) { mounted = result; });
    ASSERT_TRUE(pump_until([&] { return mounted.has_value(); }, 60s));
    ASSERT_TRUE(*mounted);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(gtk::web_view_of(*page))), container->widget());
    EXPECT_EQ(fake->calls_of("mounted"), (std::vector<std::string> { "mounted a" }));
    ASSERT_TRUE(pump_until([&] { return std::find(events.begin(), events.end(), R"({"didChangeTitle":{"_0":"Hosted"}})") != events.end(); }, 60s));

    host->unmount("user");
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(gtk::web_view_of(*page))), nullptr);
    EXPECT_EQ(fake->calls_of("hidden"), (std::vector<std::string> { "hidden a user" }));
}


TEST_F(NyAppWindowGui, AnEmbeddersContainerShowsOneMiniAppPageAtATimeWithItsPullToRefresh)
{
    auto first = add_page("a", 11, "<html><body>one</body></html>");
    auto second = add_page("b", 12, "<html><body>two</body></html>");
    auto* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    auto* label = gtk_label_new("the embedder's own");
    gtk_box_pack_start(GTK_BOX(container), label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(toplevel), container);
    gtk_widget_show_all(toplevel);
    auto widget_of = [](std::shared_ptr<PageWebView> const& page) { return GTK_WIDGET(gtk::web_view_of(*page)); };
    auto& refresh = *nyapp_context().refresh;

    attach_nyapp_web_view(first, container);
    auto* area = gtk_widget_get_parent(widget_of(first));
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(area, container));
    ASSERT_NE(refresh.of(*first), nullptr);
    EXPECT_TRUE(refresh.of(*first)->mounted());

    // The next page takes the first one's place; the first leaves the container and its pull.
    attach_nyapp_web_view(second, container);
    EXPECT_EQ(gtk_widget_get_parent(widget_of(second)), area);
    EXPECT_EQ(gtk_widget_get_parent(widget_of(first)), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(widget_of(first)));
    EXPECT_FALSE(refresh.of(*first)->mounted());
    EXPECT_TRUE(refresh.of(*second)->mounted());
    EXPECT_EQ(gtk_widget_get_parent(label), container);

    // Any other web view is only placed: the embedder's widgets stay beside it.
    attach_web_view_to_container(first, container, false);
    EXPECT_EQ(gtk_widget_get_parent(widget_of(first)), container);
    EXPECT_TRUE(gtk_widget_get_visible(widget_of(first)));
    EXPECT_EQ(gtk_widget_get_parent(label), container);

    // The container going hands its mini-app page back to the core's web views.
    gtk_container_remove(GTK_CONTAINER(container), widget_of(first));
    gtk_widget_destroy(toplevel);
    EXPECT_EQ(gtk_widget_get_parent(widget_of(second)), nullptr);
    EXPECT_FALSE(gtk_widget_in_destruction(widget_of(second)));
}

}
}
