/*
 * Checks the page stack, the page registry and navigation against a fake web view backend, so no
 * display is needed. The registry maps instance ids to pages, while the stack only names ids, so a
 * page can be registered without being stacked and a stack entry can outlive its page. Each test
 * builds a StackBed on its own thread, which then counts as the main thread. Some tests register
 * bare pages and push them by hand; the others go through the page host, which also sets up web
 * views.
 */
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

#include "workers/worker_fixture.h"
#include "../../../velmora-webview/tests/fake_backend.h"

#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/session.h>

#include <gtest/gtest.h>
#include <glib.h>

#include <future>
#include <thread>
#include <set>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

// A stand-in page of the registry (no web view work) for the plain stack operations.
class StackBed {
public:
    // The members are already built when this body runs, so the backend and the app exist here.
    // The constructing thread becomes the main thread, so a bed belongs on the thread that runs
    // the test.
    StackBed()
    {
        platform::mark_main_thread();
        webview::install_backend(backend);
        app->session().set_status(NyAppSessionStatus::Opened);
    }
    // The list of web views is not tied to a bed, so views are destroyed here rather than left for
    // the next test to find. The guard ends with this body, before the app member that it locks is
    // destroyed.
    ~StackBed()
    {
        for (auto const& tag : webview::list_webviews())
            webview::destroy_webview_if_matches(tag, webview::find_webview(tag));
        auto guard = app->lock_state();
        guard.state.page_instances.value.clear();
    }

    // Registers the page but does not stack it; a test that needs it on the stack pushes it
    // itself.
    std::shared_ptr<pages::Page> add(std::string path)
    {
        auto page = pages::Page::create(app, std::move(path), false);
        auto guard = app->lock_state();
        guard.state.page_instances.value[page->instance_id()] = page;
        return page;
    }

    // Paths from the bottom of the stack to the top. An entry whose page is no longer registered
    // is left out, so this can be shorter than the stack size.
    std::vector<std::string> stack_paths()
    {
        std::vector<std::string> paths;
        for (auto const& page : pages::get_page_stack_pages(*app))
            paths.push_back(page->path());
        return paths;
    }

    // Declaration order matters: the app is made from the workers, so it must come after them. The
    // pointer is shared with the installed backend, which lets tests read the requests it
    // received.
    std::shared_ptr<webview::testing::FakeBackend> backend = std::make_shared<webview::testing::FakeBackend>();
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    std::shared_ptr<NyApp> app = workers.app("", false);
};

}

TEST(PageStack, HoldsTenPagesAndReportsAnEmptyOrBrokenTop)
{
    StackBed bed;
    auto empty = pages::current_page(*bed.app);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_string(), "WebView error: No current page");
    // Popping or clearing an empty stack is allowed; a pop just answers null.
    EXPECT_EQ(pages::pop_from_page_stack(*bed.app), nullptr);
    pages::clear_page_stack(*bed.app);

    // These pointers keep the tenth page alive after its registry entry is erased below, so its id
    // can still be compared.
    std::vector<std::shared_ptr<pages::Page>> added;
    for (int i = 0; i < 10; ++i) {
        added.push_back(bed.add("pages/p" + std::to_string(i)));
        ASSERT_TRUE(pages::push_to_page_stack(*bed.app, *added.back()));
    }
    auto extra = bed.add("pages/extra");
    auto refused = pages::push_to_page_stack(*bed.app, *extra);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Resource exhausted: Page stack is full (capacity: 10)");
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 10u);
    EXPECT_EQ(pages::peek_current_page_path(*bed.app), "pages/p9");

    // The top's instance went away: the stack still names it, readers skip or report it.
    {
        // The inner scope releases the state lock before the stack functions are called again.
        auto guard = bed.app->lock_state();
        guard.state.page_instances.value.erase(added.back()->instance_id());
    }
    auto broken = pages::current_page(*bed.app);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(), "WebView error: Current page instance not found: " + added.back()->instance_id());
    EXPECT_EQ(bed.stack_paths().size(), 9u);
    EXPECT_EQ(pages::peek_current_page_path(*bed.app), std::nullopt);
    // A null answer does not mean that nothing was popped: the broken entry is removed, the size
    // goes from 10 to 9, and the next pop yields p8.
    EXPECT_EQ(pages::pop_from_page_stack(*bed.app), nullptr);
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 9u);
    EXPECT_EQ(pages::pop_from_page_stack(*bed.app), added[8]);
}

TEST(PageHost, GetOrCreateReusesTheLivePageOfAPathAndSetsItsQuery)
{
    StackBed bed;
    auto first = pages::get_or_create_page(bed.app, "pages/home/index.html?a=1&b=x%20y");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->state_snapshot().query, R"({"a":"1","b":"x y"})");
    // The leading slash does not make it another path, and a request without a query resets the
    // earlier one to an empty object.
    auto again = pages::get_or_create_page(bed.app, "/pages/home/index.html");
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->state_snapshot().query, "{}");
    ASSERT_TRUE(first->wait_setup(5s));
    EXPECT_EQ(bed.backend->requests.size(), 1u);

    // A new navigation entry of a stacked path gets a page of its own.
    ASSERT_TRUE(pages::push_to_page_stack(*bed.app, *first));
    auto entry = pages::create_page_for_entry(bed.app, "pages/home/index.html");
    EXPECT_NE(entry, first);
}

TEST(PageHost, ConcurrentRequestsForANewPathShareOnePageAndOneWebView)
{
    StackBed bed;
    // Declared after the bed, so these futures go first. A future from std::async waits for its
    // task when destroyed, so no task outlives the bed it refers to.
    std::vector<std::future<std::shared_ptr<pages::Page>>> asked;
    for (int i = 0; i < 8; ++i)
        asked.push_back(std::async(std::launch::async, [&] { return pages::get_or_create_page(bed.app, "pages/list/index.tsx"); }));
    // The web view is built on the main thread, which this test's thread stands for.
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    // Runs one pending main loop event, or sleeps briefly when there is none. Blocking on a future
    // here instead would keep the main thread from building the view the tasks may wait for.
    auto pump = [] {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    };
    // Polls with a zero wait so that the loop can keep pumping.
    auto settled = [&] {
        for (auto& answer : asked)
            if (answer.wait_for(0s) != std::future_status::ready)
                return false;
        return true;
    };
    while (!settled() && std::chrono::steady_clock::now() < deadline)
        pump();
    ASSERT_TRUE(settled());
    // Equal pointers collapse in the set, so a size of 1 means that all eight requests got the
    // same page.
    std::set<std::shared_ptr<pages::Page>> answers;
    for (auto& answer : asked)
        answers.insert(answer.get());
    ASSERT_EQ(answers.size(), 1u);
    auto const page = *answers.begin();
    // Answers can arrive before the set-up ends, so pumping goes on, within what is left of the
    // same five seconds.
    while (!page->setup_result() && std::chrono::steady_clock::now() < deadline)
        pump();
    ASSERT_TRUE(page->setup_result());
    std::lock_guard lock(bed.backend->mutex);
    EXPECT_EQ(bed.backend->requests.size(), 1u);
}

TEST(PageHost, NavigateToPushesRedirectReplacesAndBackReturns)
{
    StackBed bed;
    auto services = pages::make_page_services();
    // Opening through the services also makes the page the current one, with no separate push.
    auto opened = services->get_or_create_page(bed.app, "pages/home/index.html", "");
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->created);
    EXPECT_EQ(services->peek_current_page_path(*bed.app), "pages/home/index.html");
    auto home = std::dynamic_pointer_cast<pages::Page>(*pages::current_page(*bed.app));
    ASSERT_TRUE(home);

    auto list = pages::navigate_to_url(bed.app, *home, "pages/list/index.tsx?id=7", pages::NavigationKind::NavigateTo);
    ASSERT_TRUE(list) << list.error().to_string();
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html", "pages/list/index.tsx" }));
    EXPECT_EQ((*list)->state_snapshot().query, R"({"id":"7"})");
    // Two stacked pages: the new one shows the back button and no home button.
    EXPECT_TRUE((*list)->navigation_bar_state()->show_back_button);
    EXPECT_FALSE((*list)->navigation_bar_state()->show_home_button);

    // A path already stacked gets a new entry of its own.
    auto twice = pages::navigate_to_url(bed.app, **list, "pages/home/index.html", pages::NavigationKind::NavigateTo);
    ASSERT_TRUE(twice);
    EXPECT_NE(*twice, home); // a stacked path gets a fresh entry
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 3u);
    // The refusal leaves the stack at three entries; the redirect below then replaces the third
    // one and keeps the size.
    auto back_refused = pages::navigate_to_url(bed.app, **twice, "pages/home/index.html", pages::NavigationKind::NavigateBack);
    ASSERT_FALSE(back_refused);
    EXPECT_EQ(back_refused.error().to_string(), "Unsupported operation: should use navigate_back");

    auto redirected = pages::navigate_to_url(bed.app, **twice, "pages/list/index.tsx", pages::NavigationKind::RedirectTo);
    ASSERT_TRUE(redirected);
    EXPECT_EQ(bed.stack_paths(),
        (std::vector<std::string> { "pages/home/index.html", "pages/list/index.tsx", "pages/list/index.tsx" }));

    ASSERT_TRUE(pages::navigate_back(bed.app, 0));
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 3u);
    // A count beyond the depth is cut down: from three entries, going back 99 leaves the bottom
    // page.
    ASSERT_TRUE(pages::navigate_back(bed.app, 99));
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/home/index.html" }));
    EXPECT_EQ(*pages::current_page(*bed.app), home);
    EXPECT_FALSE(home->navigation_bar_state()->show_back_button); // alone again
    ASSERT_TRUE(pages::navigate_back(bed.app, 1)); // a lone page stays
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 1u);

    // Closing disposes the pages and their web views.
    for (auto const& page : pages::get_page_stack_pages(*bed.app))
        ASSERT_TRUE(services->dispose_page_instance(bed.app, page->instance_id(), PageCloseReason::AppClosed));
    // Disposing a page also removes its stack entry.
    EXPECT_EQ(pages::get_page_stack_size(*bed.app), 0u);
    EXPECT_FALSE(home->has_webview());
}

TEST(PageHost, ReLaunchLeavesOnlyTheTargetAndReleasesTheOthers)
{
    StackBed bed;
    auto services = pages::make_page_services();
    ASSERT_TRUE(services->get_or_create_page(bed.app, "pages/home/index.html", ""));
    auto home = std::dynamic_pointer_cast<pages::Page>(*pages::current_page(*bed.app));
    // Waiting for both set-ups means the relaunch has finished pages to release, not ones still
    // being made.
    ASSERT_TRUE(home->wait_setup(5s));
    auto list = pages::navigate_to_url(bed.app, *home, "pages/list/index.tsx", pages::NavigationKind::NavigateTo);
    ASSERT_TRUE(list);
    ASSERT_TRUE((*list)->wait_setup(5s));
    auto relaunched = pages::navigate_to_url(bed.app, **list, "pages/list/index.tsx", pages::NavigationKind::ReLaunch);
    ASSERT_TRUE(relaunched) << relaunched.error().to_string();
    EXPECT_EQ(bed.stack_paths(), (std::vector<std::string> { "pages/list/index.tsx" }));
    EXPECT_FALSE(home->has_webview());
    // Declared after the bed, so the lock is released before the bed's destructor takes it.
    auto guard = bed.app->lock_state();
    EXPECT_FALSE(guard.state.page_instances.value.contains(home->instance_id()));
}

TEST(PageHost, ALonePageOtherThanTheFirstShowsTheHomeButton)
{
    StackBed bed;
    auto initial = bed.app->config_snapshot().get_initial_route();
    // An empty first route would make the comparison with the page's path meaningless.
    ASSERT_FALSE(initial.empty());
    auto first = bed.add(initial);
    auto other = bed.add("pages/elsewhere");
    ASSERT_TRUE(pages::push_to_page_stack(*bed.app, *other));
    // A direct push does not go through navigation, so the test applies the buttons itself. The
    // page is alone, hence no back button, and its path is not the initial route, hence the home
    // button.
    pages::apply_stack_navigation_chrome(*bed.app, *other);
    EXPECT_TRUE(other->navigation_bar_state()->show_home_button);
    EXPECT_FALSE(other->navigation_bar_state()->show_back_button);
    pages::clear_page_stack(*bed.app);
    ASSERT_TRUE(pages::push_to_page_stack(*bed.app, *first));
    pages::apply_stack_navigation_chrome(*bed.app, *first);
    EXPECT_FALSE(first->navigation_bar_state()->show_home_button);
}
