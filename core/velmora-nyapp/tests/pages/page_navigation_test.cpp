// Navigation between the pages of one app under a manager of running apps: the manager's
// page resets, host-UI syncs and the web view budget act on real pages over a fake web view
// backend, while the manager's own services are recording doubles.

#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include "routes/route_fixture.h"

#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/testing/nyapp_manager_doubles.h>
#include <velmora/webview/events.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using Kind = pages::NavigationKind;

namespace {

using namespace std::chrono_literals;

constexpr char const* HOME = "pages/home/index.html";
constexpr char const* LIST = "pages/list/index.tsx";
constexpr char const* MORE = "pages/more/index.html";

struct ManagedBed : RouteBed {
    explicit ManagedBed(std::string_view extra = "")
        : RouteBed(extra)
    {
        managers.manager->publish_instance(app);
    }

    std::shared_ptr<pages::Page> go(pages::Page& from, std::string const& url, Kind kind)
    {
        auto went = pages::navigate_to_url(app, from, url, kind);
        EXPECT_TRUE(went) << (went ? std::string() : went.error().to_string());
        if (!went)
            return nullptr;
        EXPECT_TRUE((*went)->wait_setup(5s));
        return *went;
    }

    std::string call(std::string const& verb, PageInstance const& page)
    {
        return verb + " " + app->appid() + " " + page.path() + " " + page.instance_id();
    }

    std::optional<TabBar> tab_bar() { return app->lock_state().state.tab_bar; }

    // The manager the page layer finds through the process registry, this test's own.
    ManagerBed managers;
    RegisteredManager registered { managers.manager };
};

}

TEST(PageNavigation, PagesThatLeaveTheStackAreResetLaterUnlessEnteredAgainFirst)
{
    ManagedBed bed;
    auto home = bed.open_first();
    auto list = bed.go(*home, LIST, Kind::NavigateTo);
    ASSERT_TRUE(list);
    auto const timers = bed.managers.clock->pending();

    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    EXPECT_EQ(list->reset_mark(), PageResetMark::Pending);
    EXPECT_TRUE(list->document_is_departing());
    EXPECT_EQ(bed.managers.clock->pending(), timers + 1);
    EXPECT_EQ(bed.managers.log.count(bed.call("terminate_page_svc", *list)), 0u);

    // Entered again before the reset ran: the reset is carried out now, before onLoad, and
    // the page gets a new page service; the timer no longer fires.
    EXPECT_EQ(bed.go(*home, LIST, Kind::NavigateTo), list);
    EXPECT_EQ(bed.managers.log.count(bed.call("terminate_page_svc", *list)), 1u);
    EXPECT_EQ(bed.managers.log.count(bed.call("create_page_svc", *list)), 1u);
    EXPECT_EQ(list->reset_mark(), PageResetMark::None);
    EXPECT_EQ(bed.managers.clock->pending(), timers);

    // Left for good: the reset runs once its delay has passed.
    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    bed.managers.clock->advance(NyApps::PAGE_RESET_DELAY);
    EXPECT_EQ(bed.managers.log.count(bed.call("terminate_page_svc", *list)), 2u);
    EXPECT_EQ(list->reset_mark(), PageResetMark::Taken);
    // The blank document the left page is parked on is not the page's document.
    auto const parked_loads = list->loaded_count();
    list->delegate()->on_navigation_event(webview::NavigationEvent::started("about:blank", 900));
    list->delegate()->on_navigation_event(webview::NavigationEvent::finished("about:blank", 900));
    EXPECT_EQ(list->state_snapshot().document_state, 0);
    EXPECT_EQ(list->loaded_count(), parked_loads);

    // A redirect resets the page it replaces, but not a page redirected to its own route.
    auto more = bed.go(*home, MORE, Kind::NavigateTo);
    ASSERT_TRUE(more);
    auto again = bed.go(*more, MORE, Kind::RedirectTo);
    EXPECT_EQ(again, more);
    EXPECT_EQ(more->reset_mark(), PageResetMark::None);
    auto replaced = bed.go(*more, LIST, Kind::RedirectTo);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(more->reset_mark(), PageResetMark::Pending);
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { HOME, LIST }));
    EXPECT_EQ(home->reset_mark(), PageResetMark::None);
}

// A page's unload, its reset and the page service's state patches share one transition
// guard: a reset waits while a patch is being written to the page.
TEST(PageNavigation, AResetWaitsForTheTransitionAPageIsIn)
{
    ManagedBed bed;
    auto home = bed.open_first();
    auto list = bed.go(*home, LIST, Kind::NavigateTo);
    ASSERT_TRUE(list);
    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    ASSERT_EQ(list->reset_mark(), PageResetMark::Pending);

    auto transition = list->transition_lock();
    auto flushed = std::async(std::launch::async, [&] { return bed.managers.manager->flush_page_reset_awaited(bed.app, list); });
    EXPECT_EQ(flushed.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(list->reset_mark(), PageResetMark::Pending);
    transition.unlock();
    ASSERT_EQ(flushed.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(list->reset_mark(), PageResetMark::None);
    EXPECT_EQ(bed.managers.log.count(bed.call("terminate_page_svc", *list)), 1u);

    EXPECT_EQ(pages::dialog_owner(*bed.app), home->webtag());
    pages::clear_page_stack(*bed.app);
    EXPECT_EQ(pages::dialog_owner(*bed.app), std::nullopt);
}

// A page entered again is rebuilt for its new entry; when its page service cannot be made
// again, whoever holds its onLoad hears why instead of waiting for a page that never loads.
TEST(PageNavigation, AFailedRebuildOfAPageServiceIsToldToTheHeldLoad)
{
    ManagedBed bed;
    auto home = bed.open_first();
    auto list = bed.go(*home, LIST, Kind::NavigateTo);
    ASSERT_TRUE(list);
    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    ASSERT_EQ(list->reset_mark(), PageResetMark::Pending);

    bed.managers.workers->fail_page_svc = true;
    std::mutex mutex;
    std::optional<std::string> told;
    auto again = pages::navigate_to_url(bed.app, *home, LIST, Kind::NavigateTo, [&](pages::LoadOutcome const& due) {
        std::lock_guard lock(mutex);
        told = due ? std::string("due") : due.error();
    });
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, list) << "the page of the path is entered again";
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (told)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, "Failed to rebuild page service: Runtime error: worker queue closed");
    EXPECT_FALSE(list->state_snapshot().load_held);
}

// The worker that was to make the page service again goes away without answering (its queue
// dropped the request): the held onLoad hears so instead of waiting for ever.
TEST(PageNavigation, ARebuildTheWorkerDropsIsToldToTheHeldLoad)
{
    ManagedBed bed;
    auto home = bed.open_first();
    auto list = bed.go(*home, LIST, Kind::NavigateTo);
    ASSERT_TRUE(list);
    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    ASSERT_EQ(list->reset_mark(), PageResetMark::Pending);
    bed.managers.workers->answer_pages();

    std::mutex mutex;
    std::optional<std::string> told;
    auto again = pages::navigate_to_url(bed.app, *home, LIST, Kind::NavigateTo, [&](pages::LoadOutcome const& due) {
        std::lock_guard lock(mutex);
        told = due ? std::string("due") : due.error();
    });
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_GE(bed.managers.workers->answer_pages({}, true), 1u) << "the rebuild asked for a page service";
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        bed.managers.clock->advance();
        {
            std::lock_guard lock(mutex);
            if (told)
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(told, "Page service rebuild was dropped");
    EXPECT_FALSE(list->state_snapshot().load_held);
}

TEST(PageNavigation, SwitchTabResetsThePagesThatAreNotTabsAndTheBarFollowsTheStack)
{
    ManagedBed bed(TABS);
    auto home = bed.open_first();
    auto more = bed.go(*home, MORE, Kind::NavigateTo);
    ASSERT_TRUE(more);
    EXPECT_FALSE(bed.tab_bar()->route_visible);
    EXPECT_EQ(bed.tab_bar()->selected_index, -1);

    auto list = bed.go(*more, LIST, Kind::SwitchTab);
    ASSERT_TRUE(list);
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { LIST }));
    EXPECT_EQ(more->reset_mark(), PageResetMark::Pending);
    EXPECT_EQ(home->reset_mark(), PageResetMark::None); // a tab page keeps its state
    EXPECT_TRUE(bed.tab_bar()->route_visible);
    EXPECT_EQ(bed.tab_bar()->selected_index, 1);

    ASSERT_TRUE(bed.go(*list, MORE, Kind::NavigateTo));
    EXPECT_FALSE(bed.tab_bar()->route_visible);
    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    EXPECT_TRUE(bed.tab_bar()->route_visible);
    EXPECT_EQ(bed.tab_bar()->selected_index, 1);

    // Each move told the host to redraw the app's bars.
    auto navbar_updates = std::ranges::count_if(bed.managers.app.ui->calls(), [&](auto const& call) {
        return call.name == "update_navbar_ui" && call.args.at(0) == bed.app->appid();
    });
    EXPECT_GE(navbar_updates, 4);
}

TEST(PageNavigation, NavigateToRefusesAPinnedPageOnTheStackBeforeAFullStack)
{
    ManagedBed bed(TABS);
    auto home = bed.open_first();
    auto top = home;
    for (int i = 0; i < 9; ++i) {
        top = bed.go(*top, MORE, Kind::NavigateTo); // a page that is not pinned gets a new entry each time
        ASSERT_TRUE(top);
    }
    ASSERT_EQ(bed.stack_paths().size(), 10u);

    struct Case {
        char const* url;
        char const* reason;
        std::string message;
    };
    Case const cases[] = {
        { HOME, "duplicate_route",
            "navigateTo target 'pages/home/index.html' is already on the page stack; use ny.switchTab or "
            "ny.navigateBack to return to it." },
        { MORE, "stack_full", "navigateTo cannot open 'pages/more/index.html': the page stack is full (capacity: 10)." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        auto refused = pages::navigate_to_url(bed.app, *top, c.url, Kind::NavigateTo);
        ASSERT_FALSE(refused);
        auto const& error = refused.error();
        EXPECT_EQ(error.kind(), NyAppError::Kind::ScriptRuntimeHost);
        EXPECT_EQ(error.code(), "E_INVALID_ARG");
        EXPECT_EQ(error.text(), c.message);
        ASSERT_TRUE(error.data());
        EXPECT_EQ(error.data()->dump(),
            nlohmann::ordered_json({ { "bizCode", 1002 }, { "detail", c.message }, { "reason", c.reason },
                                       { "operation", "navigateTo" }, { "target", std::string(c.url) } })
                .dump());
        EXPECT_EQ(bed.stack_paths().size(), 10u);
    }
}

// Only the page on top is held for shown. The window's report that it shows a page may come
// after the navigation that covered the page (two navigations made together), and the page's
// document may finish loading after that: the covered page is not shown by either until a
// navigation brings it forward again.
TEST(PageNavigation, APageCoveredByANavigationIsShownOnlyOnceItIsUncovered)
{
    using K = PageInstanceNotification::Kind;
    ManagedBed bed;
    auto window_shows = [&](pages::Page& page) {
        ASSERT_TRUE(bed.services->notify_page_instance(bed.app, page.instance_id(), { K::Mounted }));
        ASSERT_TRUE(bed.services->notify_page_instance(bed.app, page.instance_id(), { K::Visible }));
    };
    auto loads = [](pages::Page& page) {
        page.handle_navigation_started();
        page.handle_navigation_finished();
    };
    auto shown = [](pages::Page const& page) {
        auto const state = page.state_snapshot();
        return state.show_state == 2 && state.last_exit_event == PageLifecycleEvent::OnShow;
    };
    auto home = bed.open_first();
    auto more = bed.go(*home, MORE, Kind::NavigateTo);
    ASSERT_TRUE(more);
    auto list = bed.go(*more, LIST, Kind::NavigateTo);
    ASSERT_TRUE(list);

    window_shows(*more);
    loads(*more);
    EXPECT_FALSE(shown(*more));
    window_shows(*list);
    loads(*list);
    EXPECT_TRUE(shown(*list));

    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    EXPECT_TRUE(shown(*more));

    // A page that showed is hidden when covered, and a late report does not show it again.
    auto again = bed.go(*more, LIST, Kind::NavigateTo);
    ASSERT_TRUE(again);
    window_shows(*more);
    EXPECT_FALSE(shown(*more));
    EXPECT_EQ(more->state_snapshot().last_exit_event, PageLifecycleEvent::OnHide);

    // A page a navigation took off the stack hears nothing after its onUnload, however late the
    // window reports it: popped by a return, or replaced by a redirect.
    ASSERT_TRUE(pages::navigate_back(bed.app, 1));
    window_shows(*again);
    EXPECT_FALSE(shown(*again));
    EXPECT_EQ(again->state_snapshot().last_exit_event, PageLifecycleEvent::OnUnload);
    auto replacing = bed.go(*more, LIST, Kind::RedirectTo);
    ASSERT_TRUE(replacing);
    window_shows(*more);
    EXPECT_FALSE(shown(*more));
    EXPECT_EQ(more->state_snapshot().last_exit_event, PageLifecycleEvent::OnUnload);
}

TEST(PageNavigation, ReLaunchKeepsIsolatedAndPinnedPagesThatAreNotTabs)
{
    ManagedBed bed;
    auto home = bed.open_first();
    auto list = bed.go(*home, LIST, Kind::NavigateTo);
    ASSERT_TRUE(list);
    // An unstacked page, a page pinned to its path, and a surface's isolated page.
    auto spare = pages::create_page_for_entry(bed.app, MORE);
    auto pinned = pages::create_page_for_entry(bed.app, "pages/pinned/index.html");
    NyApps::pin_page_path(*bed.app, *pinned);
    auto isolated = pages::Page::create(bed.app, MORE, true);
    NyApps::register_page(*bed.app, isolated);
    for (auto const& page : { spare, pinned })
        ASSERT_TRUE(page->wait_setup(5s));

    auto target = bed.go(*list, HOME, Kind::ReLaunch);
    ASSERT_TRUE(target);
    EXPECT_NE(target, home); // the old home was among the removed pages
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { HOME }));
    for (auto const& gone : { home, list, spare }) {
        SCOPED_TRACE(gone->path());
        EXPECT_EQ(NyApps::get_page_by_instance_id_str(*bed.app, gone->instance_id()), nullptr);
        EXPECT_FALSE(gone->has_webview());
        EXPECT_EQ(webview::find_webview(gone->webtag()), nullptr);
    }
    EXPECT_EQ(NyApps::get_page_by_instance_id_str(*bed.app, pinned->instance_id()), pinned);
    EXPECT_TRUE(pinned->has_webview());
    EXPECT_EQ(NyApps::get_page_by_instance_id_str(*bed.app, isolated->instance_id()), isolated);
}

TEST(PageNavigation, ALoadRunsTheDocumentStartAndPageScriptsAndHandsTheSchemeOver)
{
    static bool const installed = install_nyapp_host_hooks(
        { .page_chrome_bootstrap_script = [](ResolvedAppearance) { return std::string("window.__chrome = 1;"); } });
    ASSERT_TRUE(installed);
    ManagedBed bed;
    bed.app->add_page_script("window.__pageScript = 1;");
    auto home = bed.open_first();
    EXPECT_FALSE(bed.ran_script("window.__chrome = 1;"));

    home->set_leave_guard(true);
    home->handle_navigation_started();
    EXPECT_TRUE(bed.ran_script("window.__chrome = 1;"));
    EXPECT_FALSE(home->leave_guard());
    EXPECT_EQ(bed.managers.log.count("republish_page_scheme " + bed.app->appid() + " " + home->instance_id()), 1u);
    EXPECT_EQ(home->state_snapshot().document_state, 1);
    EXPECT_FALSE(bed.ran_script("window.__pageScript = 1;"));

    // A subscription has seen the loads so far and wakes on the next one.
    auto const loads = home->loaded_count();
    auto const subscription = home->subscribe_loaded();
    EXPECT_EQ(subscription.seen, loads);
    EXPECT_FALSE(subscription.wait_next(0ms));
    home->handle_loaded();
    EXPECT_EQ(subscription.wait_next(5s), loads + 1);
    EXPECT_EQ(home->loaded_count(), loads + 1);
    EXPECT_TRUE(bed.ran_script("window.__pageScript = 1;"));
    EXPECT_EQ(home->state_snapshot().document_state, 2);
}

TEST(PageNavigation, TheBudgetDiscardsIdleHiddenTabPagesOfBackgroundAppsOnly)
{
    ManagedBed bed(TABS);
    auto home = bed.open_first();
    auto list = bed.go(*home, LIST, Kind::SwitchTab);
    ASSERT_TRUE(list);
    // A page that is no tab, off the stack.
    auto spare = pages::create_page_for_entry(bed.app, MORE);
    ASSERT_TRUE(spare->wait_setup(5s));
    // Idle longer than the ten minutes that count.
    auto age = [&] {
        for (auto const& page : { home, list, spare })
            page->mark_active(std::chrono::steady_clock::now() - 601s);
    };

    // A simulated phone keeps every web view, however idle, in the background. (The first
    // pass waits out any pass the set-ups above started: passes run one at a time.)
    pages::install_simulated_host_source([] { return pages::SimulatedHost { HostClass::Mobile, false }; });
    pages::enforce_page_webview_budget();
    age();
    pages::enforce_page_webview_budget();
    EXPECT_TRUE(home->has_live_webview());
    pages::install_simulated_host_source(nullptr);

    // The app went to the background long ago: its hidden tab page loses its web view; the
    // stacked tab page and the page that is no tab keep theirs.
    bed.app->set_foreground(false, std::chrono::steady_clock::now() - 601s);
    pages::enforce_page_webview_budget();
    EXPECT_FALSE(home->has_webview());
    EXPECT_TRUE(home->webview_discarded());
    EXPECT_FALSE(home->setup_result());
    EXPECT_EQ(home->state_snapshot().document_state, 0);
    EXPECT_EQ(webview::find_webview(home->webtag()), nullptr);
    EXPECT_TRUE(list->has_live_webview());
    EXPECT_TRUE(spare->has_live_webview());

    // Two waiters for the discarded page start one new web view and both hear it is ready.
    std::size_t const requests = [&] {
        std::lock_guard lock(bed.backend->mutex);
        return bed.backend->requests.size();
    }();
    home->mark_active(std::chrono::steady_clock::now()); // about to be shown
    std::atomic<int> ready { 0 };
    for (int i = 0; i < 2; ++i)
        home->wait_webview_ready([&](std::expected<void, std::string> outcome) { ready += outcome ? 1 : 100; });
    ASSERT_TRUE(eventually([&] { return ready.load() >= 2; }));
    EXPECT_EQ(ready.load(), 2);
    {
        std::lock_guard lock(bed.backend->mutex);
        EXPECT_EQ(bed.backend->requests.size(), requests + 1);
    }
    EXPECT_TRUE(home->has_live_webview());
    age();

    // The page stays and gets a new web view when it is shown again, even though its new
    // set-up ends in a budget pass before the page is back on the stack; the list tab, now
    // hidden and as idle, goes instead.
    EXPECT_EQ(NyApps::get_page_by_instance_id_str(*bed.app, home->instance_id()), home);
    pages::enforce_page_webview_budget();
    ASSERT_TRUE(home->webview_discarded());
    EXPECT_EQ(bed.go(*list, HOME, Kind::SwitchTab), home);
    EXPECT_TRUE(home->has_live_webview());
    EXPECT_FALSE(home->webview_discarded());
    pages::enforce_page_webview_budget();
    EXPECT_TRUE(home->has_live_webview());
    EXPECT_TRUE(list->webview_discarded());

    // In the foreground a hidden tab is kept however idle, and so it is right after the app
    // is hidden, which counts as the page's last activity.
    bed.app->set_foreground(true);
    EXPECT_EQ(bed.go(*home, LIST, Kind::SwitchTab), list);
    EXPECT_TRUE(list->has_live_webview());
    age();
    pages::enforce_page_webview_budget();
    EXPECT_TRUE(home->has_live_webview());
    bed.app->set_foreground(false);
    pages::enforce_page_webview_budget();
    EXPECT_TRUE(home->has_live_webview());

}
