/*
 * Tests how a page's web view gets into a container. PageViewController looks the view up through
 * WebViewManager, waits for the core when there is none, and lets a page transition hold an
 * animated swap until the page has painted. The fakes log the calls they get as short strings,
 * which the tests compare in order. Delays run on ManualScheduler, so a test reaches them by
 * advancing the clock itself. A page becomes findable when its native handle is given to both the
 * core and the source. The last tests drive WebViewManager and NyAppPageTransition directly.
 */
#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/ui/nyapp/sessions/bookkeeping.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::page_view_controller_test {
using namespace velmora::ui::nyapp::testing;
using namespace std::chrono_literals;

namespace {

// GoogleTest builds a new fixture for each test, so logs and open waits do not carry over. The
// members are built in the order they are declared: core needs fake, web_views needs core and
// source, bar needs fake. A member has to stay below what it is made from.
struct PageViewControllerTest : ::testing::Test {
    std::shared_ptr<FakeCore> fake = std::make_shared<FakeCore>();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<WebViewManager> web_views = std::make_shared<WebViewManager>(core, source);
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    NavigationBarStateManager bar { fake };
    std::shared_ptr<FakeContainer> container = std::make_shared<FakeContainer>();

    PageViewControllerTest()
    {
        // Session 3 is the one make() passes on, and it comes back in the logged wait "await app 3
        // a 1".
        fake->sessions["app"] = 3;
        core->set_current_app("app", "/a", "a");
    }

    // Until a test calls this, a lookup of the page finds no web view and the controller has to
    // wait. The returned pointer shares ownership with source->views; a test that ignores it
    // leaves the source as the owner.
    std::shared_ptr<FakeWebView> page(std::string const& id, std::uintptr_t native)
    {
        fake->webviews[id] = native;
        return source->add(native);
    }

    // The controller gets the address of bar, which belongs to the fixture, so it must not outlive
    // the fixture. A controller local to a test body is gone before that.
    std::shared_ptr<PageViewController> make(std::optional<std::string> page_instance = "a")
    {
        return PageViewController::create({ core, web_views, &bar, scheduler }, "app", "/a", page_instance, 3);
    }
};

}

TEST_F(PageViewControllerTest, ShowsALoadedPageAtOnceAndReportsItShown)
{
    page("a", 10);
    auto controller = make();
    controller->load(container);
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 10 none" }));
    EXPECT_EQ(fake->calls_of("show"), (std::vector<std::string> { "show app /a" }));
    EXPECT_EQ(fake->calls_of("mounted"), (std::vector<std::string> { "mounted a" }));
    EXPECT_EQ(fake->calls_of("visible"), (std::vector<std::string> { "visible a" }));
    EXPECT_FALSE(controller->covered());

    container->log.clear();
    // The page is already in the container, so no second swap may come. Without an animation its
    // view is only revealed; with one the container animates the same view, "same 10 push".
    controller->navigate("app", "/a", "a", NyAppAnimation::None);
    EXPECT_EQ(container->log, (std::vector<std::string> { "reveal 10" }));
    controller->navigate("app", "/a", "a", NyAppAnimation::Push);
    EXPECT_EQ(container->log.back(), "same 10 push");
}

TEST_F(PageViewControllerTest, AnimatedSwapToAnUnpaintedPageWaitsForItsFirstPaint)
{
    page("a", 10);
    auto b = page("b", 11);
    b->loading = true;
    auto controller = make();
    controller->load(container);
    container->log.clear();

    // Page b is still loading and Push is animated, so the swap is held back. The empty log shows
    // that the container was not touched in the meantime.
    controller->navigate("app", "/b", "b", NyAppAnimation::Push);
    EXPECT_TRUE(container->log.empty());
    EXPECT_TRUE(controller->transition().is_waiting());
    b->finish_loading();
    // The check comes after a drain, so the swap may be posted to the scheduler instead of running
    // inside finish_loading().
    scheduler->drain();
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 11 push" }));
    EXPECT_TRUE(controller->transition().is_running());
    // 200 ms is the grace after which a wait swaps even without a paint. The paint has already
    // used up this wait, so the timer must not add a second "swap 11 push".
    scheduler->advance(200ms);
    EXPECT_EQ(container->log.size(), 1u) << "the grace timer of a fired gate does nothing";
}

TEST_F(PageViewControllerTest, AnUnpaintedPageComesInWhenOnlyTheWaitHoldsItsWebView)
{
    page("a", 10);
    // The returned pointer is dropped at the end of the statement, so the erase below takes away
    // the last owner outside the wait.
    page("b", 11)->loading = true;
    auto controller = make();
    controller->load(container);
    container->log.clear();
    controller->navigate("app", "/b", "b", NyAppAnimation::Push);
    // The layer's own handles of a page web view are weak: the wait is all that keeps it.
    source->views.erase(11);
    // Two seconds is well past the 200 ms grace. Only the first entry is compared, because a page
    // that is still loading may get a cover after its swap.
    scheduler->advance(2s);
    ASSERT_FALSE(container->log.empty());
    EXPECT_EQ(container->log.front(), "swap 11 push");
}

TEST_F(PageViewControllerTest, AWaitThatIsNoLongerCurrentIsDropped)
{
    page("a", 10);
    auto b = page("b", 11);
    b->loading = true;
    auto controller = make();
    controller->load(container);
    container->log.clear();
    controller->navigate("app", "/b", "b", NyAppAnimation::Push);
    controller->navigate("app", "/a", "a", NyAppAnimation::None);
    // Both ways a wait can fire are tried after the return to page a: 250 ms runs past the 200 ms
    // grace, and then the paint arrives. If either still counted, page b would replace the page
    // navigated to last.
    scheduler->advance(250ms);
    b->finish_loading();
    scheduler->drain();
    // Looks for the forbidden entry and not for an exact log, which leaves open what the return to
    // page a records.
    for (auto const& entry : container->log)
        EXPECT_FALSE(entry.starts_with("swap 11")) << entry;
}

TEST_F(PageViewControllerTest, APageThatNeverLoadsIsSwappedInAfterTheGraceAndUncoveredAfterTheSafetyDelay)
{
    page("a", 10);
    auto b = page("b", 11);
    b->loading = true;
    auto controller = make();
    controller->load(container);
    container->log.clear();
    controller->navigate("app", "/b", "b", NyAppAnimation::Fade);
    // The grace ends at exactly 200 ms: nothing happens at 199, and the swap comes at 199 + 1.
    scheduler->advance(199ms);
    EXPECT_TRUE(container->log.empty());
    scheduler->advance(1ms);
    ASSERT_GE(container->log.size(), 2u);
    EXPECT_EQ(container->log[0], "swap 11 fade");
    // The page comes in unpainted, so a cover goes over it right after the swap. Only the start of
    // the entry is compared.
    EXPECT_TRUE(container->log[1].starts_with("cover "));
    EXPECT_TRUE(controller->covered());
    // The safety delay is 4000 ms from the swap: the cover is still there after 3999 and goes with
    // the next one, although the page never finished. Without this limit such a page would stay
    // covered for good.
    scheduler->advance(3999ms);
    EXPECT_TRUE(controller->covered());
    scheduler->advance(1ms);
    EXPECT_FALSE(controller->covered());
    EXPECT_EQ(container->log.back(), "uncover fade");
}

TEST_F(PageViewControllerTest, ACoverEndsWhenThePageFinishesLoading)
{
    auto a = page("a", 10);
    // The first load has no animation and so no paint wait. The page goes in at once and is
    // covered while it loads, instead of being held back.
    a->loading = true;
    auto controller = make();
    controller->load(container);
    EXPECT_TRUE(controller->covered());
    a->finish_loading();
    scheduler->drain();
    EXPECT_FALSE(controller->covered());
    EXPECT_EQ(container->log.back(), "uncover fade");
}

TEST_F(PageViewControllerTest, WaitsForTheCoreToCreateTheWebView)
{
    // A web tag without a native handle: there is no web view to find, so load() registers a wait
    // with the core and leaves the container alone.
    fake->webtags["a"] = "tag-a";
    auto controller = make();
    controller->load(container);
    EXPECT_TRUE(container->log.empty());
    ASSERT_EQ(fake->awaited.size(), 1u);
    EXPECT_EQ(fake->calls_of("await"), (std::vector<std::string> { "await app 3 a 1" }));

    // The view has to be findable before the wait is answered. The answer carries only the wait
    // and a success flag, so the view still has to be looked up.
    page("a", 10);
    web_views->page_web_view_ready(fake->awaited[0], true);
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 10 none" }));
    web_views->page_web_view_ready(fake->awaited[0], true);
    EXPECT_EQ(container->log.size(), 1u) << "a wait is answered once";
}

TEST_F(PageViewControllerTest, AWaitAnsweredAfterThePageWasShownLeavesItWhereItIsNow)
{
    // The main area waits for a page's web view, then shows it when a navigation finds it;
    // another surface (a status-bar panel with the same page) takes the web view; the first
    // wait answers only then. Taking the view back would leave the panel empty.
    fake->webtags["a"] = "tag-a";
    auto controller = make();
    controller->load(container);
    ASSERT_EQ(fake->awaited.size(), 1u);
    page("a", 10);
    // This navigation finds the view by itself. The wait from load() stays open and is answered
    // only at the end of the test.
    controller->navigate("app", "/a", "a", NyAppAnimation::None);
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 10 none" }));
    auto elsewhere = std::make_shared<FakeContainer>();
    auto other = make();
    other->load(elsewhere);
    // Empties the first container by hand, as it is once its view has moved to the other one. The
    // late answer then meets a controller that has shown the page but no longer holds it.
    container->shown.reset();
    EXPECT_EQ(elsewhere->log, (std::vector<std::string> { "swap 10 none" }));

    web_views->page_web_view_ready(fake->awaited[0], true);
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 10 none" }));
    // One entry for each surface that showed the page. A third would mean that the late answer
    // mounted it again.
    EXPECT_EQ(fake->calls_of("mounted"), (std::vector<std::string> { "mounted a", "mounted a" }));
}

TEST_F(PageViewControllerTest, AWaitAnsweredAfterAnotherSurfaceShowedThePageLeavesItThere)
{
    // The main area waits for the web view of a page that a status-bar panel of the same app
    // shows as soon as the view is made; the main area's wait answers only then.
    fake->webtags["a"] = "tag-a";
    auto controller = make();
    controller->load(container);
    ASSERT_EQ(fake->awaited.size(), 1u);
    page("a", 10);
    auto elsewhere = std::make_shared<FakeContainer>();
    auto other = make();
    // The view exists by now, so this controller shows the page without an answer from the core,
    // while the first one is still waiting.
    other->load(elsewhere);
    EXPECT_EQ(elsewhere->log, (std::vector<std::string> { "swap 10 none" }));

    web_views->page_web_view_ready(fake->awaited[0], true);
    EXPECT_TRUE(container->log.empty()) << "the panel keeps the page";
    EXPECT_EQ(fake->calls_of("mounted"), (std::vector<std::string> { "mounted a" }));
    // A show asked for later (a navigation in the main area) takes the page as before.
    controller->navigate("app", "/a", "a", NyAppAnimation::None);
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 10 none" }));
}

TEST_F(PageViewControllerTest, OfTwoSurfacesWaitingForThePageTheOneAskedForLastKeepsIt)
{
    // The app's window (not shown: the app starts in a status-bar panel) waits for the page's
    // web view, then the panel waits for it too. Whichever wait the core answers first, the
    // panel, the later request, ends with the page; the window gives it up or never takes it.
    for (bool const window_answered_first : { true, false }) {
        SCOPED_TRACE(window_answered_first ? "the window's wait answered first" : "the panel's wait answered first");
        // Each order of answers needs its own core, containers and waits, so every pass builds a
        // whole fixture. TestBody() is pure virtual in ::testing::Test and has to be overridden
        // before the struct can be created by hand.
        struct Bed : PageViewControllerTest {
            void TestBody() override { }
        } bed;
        bed.fake->webtags["a"] = "tag-a";
        auto window = bed.make();
        window->load(bed.container);
        auto panel_area = std::make_shared<FakeContainer>();
        auto panel = bed.make();
        panel->load(panel_area);
        ASSERT_EQ(bed.fake->awaited.size(), 2u);
        bed.page("a", 10);
        // Waits are listed in the order they were asked for: the window loaded first and has index
        // 0, the panel has index 1.
        auto const window_wait = bed.fake->awaited[0];
        auto const panel_wait = bed.fake->awaited[1];
        for (auto const wait : window_answered_first ? std::vector { window_wait, panel_wait } : std::vector { panel_wait, window_wait })
            bed.web_views->page_web_view_ready(wait, true);
        EXPECT_EQ(panel_area->log, (std::vector<std::string> { "swap 10 none" }));
        // If the window is answered first it may hold the page until the panel's answer comes, so
        // its log is compared only for the other order.
        if (!window_answered_first) {
            EXPECT_TRUE(bed.container->log.empty()) << "the window does not take the page back";
        }
    }
}

TEST_F(PageViewControllerTest, APageThatNeverBecameReadyFollowsTheCoresCurrentPage)
{
    auto controller = make();
    controller->load(container);
    page("c", 12);
    fake->current = { "app", "/c", "c", 3 };
    // The false says that page a did not become ready. The controller then gives up its own target
    // and takes path and page from the core's current page, here page c with handle 12. at(0)
    // throws if no wait was registered.
    web_views->page_web_view_ready(fake->awaited.at(0), false);
    EXPECT_EQ(controller->current_page_instance_id(), "c");
    EXPECT_EQ(controller->current_path(), "/c");
    EXPECT_EQ(container->log, (std::vector<std::string> { "swap 12 none" }));
}

TEST_F(PageViewControllerTest, ViewportIsReportedOnlyWhenBothSidesArePositive)
{
    auto controller = make();
    controller->viewport_changed(0, 400);
    controller->viewport_changed(300, 400);
    EXPECT_EQ(fake->calls_of("viewport"), (std::vector<std::string> { "viewport app 300 400" }));
}

TEST(WebViewManager, LabelsAndColours)
{
    auto fake = std::make_shared<FakeCore>();
    auto core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    auto source = std::make_shared<FakeSource>();
    WebViewManager manager(core, source);
    // Both pages share handle 5, so one view is found under two ids and has to be relabelled when
    // the page changes.
    fake->webviews["p1"] = 5;
    fake->webviews["p2"] = 5;
    fake->webtags["p1"] = "t1";
    auto view = source->add(5);

    // A blank id is turned away before the core is asked, which the missing "find" call shows.
    EXPECT_EQ(manager.find_web_view("   "), nullptr);
    EXPECT_TRUE(fake->calls_of("find").empty());
    // Debugging is switched on before the view is first looked up, so the check on inspectable
    // covers a view found afterwards.
    manager.enable_debugging();
    ASSERT_EQ(manager.find_web_view(" p1 "), view);
    EXPECT_EQ(view->labels.page_web_tag, "t1");
    EXPECT_EQ(view->labels.attachment_generation, 1u);
    EXPECT_TRUE(view->inspectable);
    // Finding the same page again neither asks for the tag a second time nor counts as a new
    // attachment, so the generation stays 1. Page p2 has no tag: the old "t1" has to be cleared,
    // not left on the view, and the generation goes to 2.
    manager.find_web_view("p1");
    EXPECT_EQ(fake->calls_of("webtag").size(), 1u);
    EXPECT_EQ(view->labels.attachment_generation, 1u);
    manager.find_web_view("p2");
    EXPECT_EQ(view->labels.page_web_tag, std::nullopt);
    EXPECT_EQ(view->labels.attachment_generation, 2u);

    // Session 0 is refused with a log entry, and the caller gets null.
    EXPECT_EQ(manager.page_web_view("app", 0, std::nullopt), nullptr);
    EXPECT_EQ(fake->logs.back().second, "WebView: pageWebView rejected invalid session for app");

    struct Case {
        char const* text;
        std::optional<std::uint32_t> colour;
    };
    // Six hex digits are required, in either case, with an optional # and blanks around them.
    // "#FFF" is not expanded, and "12345G" has the right length but a letter that is no hex digit.
    // Black gives 0, which has to stay distinct from no colour.
    for (auto const& c : { Case { "#1A2B3C", 0x1A2B3C }, Case { "1a2b3c", 0x1A2B3C }, Case { "#FFF", std::nullopt },
             Case { " #000000 ", 0 }, Case { "", std::nullopt }, Case { "12345G", std::nullopt } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WebViewManager::parse_color(c.text), c.colour);
    }
    manager.configure_transparency(*view, true);
    EXPECT_TRUE(view->labels.draws_transparent_canvas);
    // The optional is nested: the outer one tells that a background was set at all, the inner one
    // that it was set to no colour. Both are checked, since a view that was never touched has no
    // colour either.
    ASSERT_TRUE(view->background.has_value());
    EXPECT_EQ(*view->background, std::nullopt);
}

TEST(WebViewManager, BrowserTabsPagesByTagAndTheRefreshIndicatorsColour)
{
    auto fake = std::make_shared<FakeCore>();
    auto core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    auto source = std::make_shared<FakeSource>();
    WebViewManager manager(core, source);
    auto view = source->add(9);
    fake->browser_tabs["tab-1"] = { "bp1", "pages/tab", 9 };
    // With handle 0 the tab is known but has no web view, so it gives null just as an unknown tab
    // does.
    fake->browser_tabs["tab-2"] = { "bp2", "pages/tab", 0 };
    fake->webtags["bp1"] = "btag";

    // A tab's web view is a page of the built-in browser mini-app, labelled as every page is.
    ASSERT_EQ(manager.browser_tab_web_view("tab-1"), view);
    EXPECT_EQ(view->labels.app_id, "app.velmora.browser");
    EXPECT_EQ(view->labels.current_path, "pages/tab");
    EXPECT_EQ(view->labels.page_web_tag, "btag");
    EXPECT_EQ(view->labels.native_component_page_instance, "bp1");
    EXPECT_EQ(manager.browser_tab_web_view("tab-2"), nullptr);
    EXPECT_EQ(manager.browser_tab_web_view("none"), nullptr);

    // Looking a page up by its tag needs no web view: the handle is 0 and the page is still
    // returned.
    fake->webtag_pages["tag"] = { "p7", "pages/seven", 0 };
    EXPECT_EQ(manager.page("app", "tag"), (WebViewManager::PageRef { "p7", "pages/seven" }));
    EXPECT_EQ(manager.page("app", "other"), std::nullopt);

    // The first colour answers for false and the second for true. Text that is no colour gives
    // nothing, not 0.
    fake->refresh_colors = { "#102030", "nonsense" };
    EXPECT_EQ(manager.declared_refresh_indicator_color(false), 0x102030u);
    EXPECT_EQ(manager.declared_refresh_indicator_color(true), std::nullopt);
}

TEST(NyAppPageTransition, GateRules)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    NyAppPageTransition transition(scheduler);
    FakeWebView view(1);
    view.loading = true;
    // A wait needs both an animated swap and a page without a paint, which means still loading or
    // without a URL. With None even a loading page goes straight in.
    EXPECT_FALSE(NyAppPageTransition::needs_paint_wait(view, NyAppAnimation::None));
    EXPECT_TRUE(NyAppPageTransition::needs_paint_wait(view, NyAppAnimation::Push));
    view.loading = false;
    view.url = false;
    EXPECT_TRUE(NyAppPageTransition::needs_paint_wait(view, NyAppAnimation::Pop));
    view.url = true;
    EXPECT_FALSE(NyAppPageTransition::needs_paint_wait(view, NyAppAnimation::Pop));

    // install() tells whether an animation really started. None starts nothing; Push runs until
    // the scheduler has passed its length, which 300 ms covers.
    EXPECT_FALSE(transition.install(NyAppAnimation::None));
    EXPECT_FALSE(transition.is_running());
    EXPECT_TRUE(transition.install(NyAppAnimation::Push));
    EXPECT_TRUE(transition.is_running());
    scheduler->advance(300ms);
    EXPECT_FALSE(transition.is_running());

    auto first = std::make_shared<FakeWebView>(2);
    auto second = std::make_shared<FakeWebView>(3);
    first->loading = second->loading = true;
    std::vector<int> swapped;
    // There is one wait at a time and a newer one replaces it. The first page's paint therefore
    // runs nothing, and only 2 is recorded once the second page has loaded.
    transition.when_page_paints(first, [] { return true; }, [&] { swapped.push_back(1); });
    transition.when_page_paints(second, [] { return true; }, [&] { swapped.push_back(2); });
    first->finish_loading();
    scheduler->drain();
    EXPECT_TRUE(swapped.empty());
    second->finish_loading();
    scheduler->drain();
    EXPECT_EQ(swapped, (std::vector<int> { 2 }));

    // The first callable is asked whether the swap is still wanted. It says no, so the 200 ms
    // grace passes without a swap and the count stays 1.
    transition.when_page_paints(first, [] { return false; }, [&] { swapped.push_back(3); });
    scheduler->advance(200ms);
    EXPECT_EQ(swapped.size(), 1u);
    transition.when_page_paints(first, [] { return true; }, [&] { swapped.push_back(4); });
    // This wait would have been allowed to swap, so only the cancelling can keep the count at 1
    // when 500 ms runs past the grace.
    transition.cancel_pending_wait();
    scheduler->advance(500ms);
    EXPECT_EQ(swapped.size(), 1u);
}

}
