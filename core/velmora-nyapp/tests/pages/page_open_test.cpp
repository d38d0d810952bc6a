/*
 * Tests how pages are opened, preloaded, checked against their manifests and disposed, with a fake
 * web view backend and test doubles in place of real windows, clocks and surfaces. Most tests
 * build a fixture that installs a small app on disk, create a page through it, and then read the
 * app's state under its lock: the page stack, the live pages and the runtime record. Page set-up
 * finishes after creation returns, so tests that depend on a loaded page wait for set-up first.
 * Update checks, the manager's calls and surface closes are recorded as text and compared with
 * exact expected lists.
 */
#include <velmora/nyapp/pages/page_host.h>

#include "pages/page_open.h"
#include "workers/worker_fixture.h"
#include "../../../velmora-webview/tests/fake_backend.h"

#include <velmora/json/text.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/platform/main_thread.h>
#include <velmora/testing/nyapp_manager_doubles.h>
#include <velmora/webview/session.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

// A fragment, not a whole JSON document: it starts with a comma and leaves the outer object open,
// so it has to follow at least one field and be closed by whoever writes it. The tab bar refers to
// pages by name, and "detail" is left out of it on purpose of the tests that need a page that is
// not a tab.
constexpr char const* MANIFEST_PAGES = R"(, "pages": [
    {"name": "home", "path": "pages/home/index.html"},
    {"name": "list", "path": "pages/list/index.html"},
    {"name": "detail", "path": "pages/detail/index.html"}],
    "tabBar": {"items": [{"page": "home", "text": "Home"}, {"page": "list", "text": "List"}]})";

// Apps with a tab bar (home and list) and a third page, over a fake web view backend; the
// manager of running apps runs over the test doubles.
class OpenBed {
public:
    OpenBed()
    {
        // The members are already built when this body runs, so the backend pointer is set before
        // it is installed.
        platform::mark_main_thread();
        webview::install_backend(backend);
    }
    ~OpenBed()
    {
        // Walks the list of tags and destroys each web view together with the instance found under
        // that tag, so that web views opened by one test do not stay registered for the next.
        for (auto const& tag : webview::list_webviews())
            webview::destroy_webview_if_matches(tag, webview::find_webview(tag));
        // Empties each app's page map under its state lock while the workers, the manager and the
        // backend are still alive; members are released only after this body ends.
        for (auto const& app : apps) {
            auto guard = app->lock_state();
            guard.state.page_instances.value.clear();
        }
    }

    // Installs an app under a fresh id and opens it, as the home app when asked. The fixture keeps
    // a reference in its list, so the app lives until the fixture goes even if the test drops its
    // own.
    std::shared_ptr<NyApp> app(bool logic = false, bool home = false)
    {
        auto id = AppBed::unique_id("app.pages.open");
        auto const dir = workers.bed.installed_dir(id);
        std::filesystem::create_directories(dir);
        // Without logic the text comes out as appId, appName, version, "logic": false, pages,
        // tabBar. With logic the field is left out altogether rather than written as true.
        std::ofstream(dir / "nyapp.json") << R"({"appId": ")" << id << R"(", "appName": "Open", "version": "1.0.0")"
                                          << (logic ? "" : R"(, "logic": false)") << MANIFEST_PAGES << "}";
        std::ofstream(dir / "logic.js") << "";
        auto made = home ? NyApp::new_as_home(id, workers.bed.platform, workers.pool, update::Channel::Release, workers.bed.store())
                         : NyApp::new_(id, workers.bed.platform, workers.pool, update::Channel::Release, workers.bed.store());
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(made) << made.error().to_string();
        std::shared_ptr<NyApp> shared = std::move(*made);
        NyApp::bind_and_seal_resource_grants(shared);
        apps.push_back(shared);
        return shared;
    }

    // Goes through the variant that takes the manager and the update checks as arguments, so a
    // test sees the fixture's doubles being called. By default a page is a window without a
    // dispose delay.
    std::expected<pages::CreatedPageInstance, NyAppError> create(std::shared_ptr<NyApp> const& app, pages::PageOwner owner,
        pages::PageTarget target, std::optional<pages::PageQueryInput> query = std::nullopt,
        PagePresentation presentation = PagePresentation::Window,
        std::optional<std::chrono::nanoseconds> delay = std::nullopt)
    {
        return pages::create_page_instance_with(manager.manager, checks, app, owner, target, query, presentation, delay);
    }

    // Gives null when the instance found is not a pages::Page, which is why callers assert the
    // result before using it.
    std::shared_ptr<pages::Page> page(NyApp& app, std::string const& id)
    {
        return std::dynamic_pointer_cast<pages::Page>(NyApps::get_page_by_instance_id_str(app, id));
    }

    // Returns a copy, so the caller can inspect the record after both locks are released. The
    // state lock is taken before the records' own mutex. An id without a record gives nullopt,
    // which is how a test sees that disposal removed it.
    static std::optional<PageRuntimeRecord> record(NyApp& app, std::string const& id)
    {
        auto guard = app.lock_state();
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        auto found = guard.state.page_runtime_records.value.find(id);
        return found == guard.state.page_runtime_records.value.end() ? std::nullopt : std::optional(found->second);
    }

    // Paths come in stack order with the top page last: opening detail and then list gives detail,
    // list.
    static std::vector<std::string> stack_paths(NyApp& app)
    {
        std::vector<std::string> paths;
        for (auto const& page : pages::get_page_stack_pages(app))
            paths.push_back(page->path());
        return paths;
    }

    // Unlike the stack, this covers every page instance the app holds, including those created
    // ahead and not stacked. Being a set, it does not depend on the map's order, and two instances
    // of one path show up once.
    static std::set<std::string> live_paths(NyApp& app)
    {
        auto guard = app.lock_state();
        std::set<std::string> paths;
        for (auto const& [id, page] : guard.state.page_instances.value)
            paths.insert(page->path());
        return paths;
    }

    // Declared first, so it is destroyed last, after the apps and the workers that may still use
    // it.
    std::shared_ptr<webview::testing::FakeBackend> backend = std::make_shared<webview::testing::FakeBackend>();
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    ManagerBed manager;
    std::mutex checks_mutex;
    std::vector<std::string> check_calls;
    // What the interval callback below reports. It has to be set before the page is created; left
    // empty, no poll is expected.
    std::optional<std::chrono::nanoseconds> interval;
    // The callbacks capture this, so they must not be called after the fixture is gone. The two
    // that record share one mutex because they append to the same list.
    pages::HomeUpdateChecks checks {
        .schedule_check =
            [this](std::string const& app_id, update::Channel) {
                std::lock_guard lock(checks_mutex);
                check_calls.push_back("check " + app_id);
            },
        .start_poll =
            [this](std::chrono::nanoseconds every) {
                std::lock_guard lock(checks_mutex);
                // Written in whole seconds, so an interval of one hour reads "poll 3600".
                check_calls.push_back("poll " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(every).count()));
            },
        .check_interval = [this] { return interval; },
    };
    // Declared last and so destroyed first: the fixture lets go of its apps before the manager,
    // the workers and the backend.
    std::vector<std::shared_ptr<NyApp>> apps;
};

pages::PageTarget path_target(std::string path) { return { pages::PageTarget::Kind::Path, std::move(path) }; }

}

// The target is checked against the manifest before anything is created or activated.
TEST(CreatePageInstance, RefusesATargetTheAppDoesNotHaveBeforeActivatingAnything)
{
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    auto app = workers.app("", false);
    ASSERT_TRUE(app);
    struct Case {
        char const* target;
        char const* error;
    };
    // A lone slash is refused as a page that does not exist; it does not stand for the home page
    // the way a blank target does. In a plugin target the second segment is the plugin's id, so
    // "absent" is what the error names.
    Case const cases[] = {
        { "pages/missing/index.html", "pages/missing/index.html not found" },
        { "/", "/ not found" },
        { "plugin/absent/page", "Plugin not configured: absent" },
    };
    for (auto const& c : cases) {
        auto created = pages::create_page_instance(app, {}, c.target, std::nullopt);
        ASSERT_FALSE(created) << c.target;
        EXPECT_EQ(created.error().to_string(), c.error) << c.target;
    }
    // Checked after all the refusals, so none of them may have opened the session or stacked a
    // page.
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
    EXPECT_EQ(pages::get_page_stack_size(*app), 0u);
}

// Only builds URLs and opens no page; the app is needed for its manifest, which gives the home
// page and turns names into paths.
TEST(PageTargetUrl, ResolvesNamesAndAppendsEncodedQueries)
{
    OpenBed bed;
    auto app = bed.app();
    using Kind = pages::PageTarget::Kind;
    using Pairs = std::map<std::string, std::string>;
    struct Case {
        pages::PageTarget target;
        std::optional<pages::PageQueryInput> query;
        std::string expected; // the URL, or the error's text
    };
    // In the second case the target is trimmed, and since it already has a query the new pairs are
    // joined with "&" rather than "?". The pairs come from a sorted map, so "a" precedes "b", and
    // the space becomes %20. Leading question marks of a text query are dropped, however many, and
    // an empty query adds no "?" at all. Keys are encoded like values: "/" becomes %2F and é its
    // two UTF-8 bytes, while ~ . _ - stay as they are.
    Case const cases[] = {
        { path_target("   "), std::nullopt, "pages/home/index.html" },
        { path_target(" pages/i?z=1 "), pages::PageQueryInput { Pairs { { "b", "2" }, { "a", "x y" } } }, "pages/i?z=1&a=x%20y&b=2" },
        { path_target("pages/i"), pages::PageQueryInput { std::string("??k=v") }, "pages/i?k=v" },
        { path_target("pages/i"), pages::PageQueryInput { Pairs { { "k/é", "a&b=c~._-" } } }, "pages/i?k%2F%C3%A9=a%26b%3Dc~._-" },
        { path_target("pages/i"), pages::PageQueryInput { std::string("") }, "pages/i" },
        { pages::PageTarget { Kind::Name, std::string(" detail ") }, pages::PageQueryInput { std::string("id=7") }, "pages/detail/index.html?id=7" },
        { pages::PageTarget { Kind::Name, std::string("nowhere") }, std::nullopt, "page name: nowhere not found" },
    };
    for (auto const& c : cases) {
        auto url = pages::build_page_target_url(*app, c.target, c.query);
        // Comparing one string covers both outcomes: an unexpected error shows up as its text, and
        // an unexpected success as its URL.
        EXPECT_EQ(url ? *url : url.error().to_string(), c.expected) << c.target.text;
    }

    // Numbers and booleans turn into their plain text, and the keys come out sorted instead of in
    // the order written: n, s, b becomes b, n, s.
    auto query = pages::PageQueryInput::from_json_object(R"({"n": 7, "s": "x", "b": true})");
    ASSERT_TRUE(query);
    EXPECT_EQ(*pages::build_page_target_url(*app, path_target("p"), *query), "p?b=true&n=7&s=x");
    // Valid JSON that is not an object is refused when the query is made, before any URL is built.
    auto refused = pages::PageQueryInput::from_json_object("[1]");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NyAppError::Kind::InvalidParameter);
}

// Picks pages from a tab bar and a simulated host alone, so no app or fixture is needed.
TEST(TabPagesAhead, DesktopTakesTheSelectedItemAndMobileFillsTheBar)
{
    // Builds a bar of items p0, p1 and so on, all shown on mobile, followed by one shown on
    // desktop only. p0 is shown on desktop too, and the selected item only if asked. For example,
    // bar(3, 2, true) gives p0 and p2 on both hosts, p1 on mobile and desk on desktop.
    auto bar = [](std::size_t mobile_items, std::int32_t selected, bool selected_on_desktop) {
        TabBar tab_bar;
        tab_bar.selected_index = selected;
        for (std::size_t i = 0; i < mobile_items; ++i) {
            TabBarItem item;
            item.page_path = fmt::format("p{}", i);
            item.show_on = std::vector<HostClass> { HostClass::Mobile };
            // The index is cast to the signed type because the selection can be -1, which must
            // match no item.
            if (i == 0 || (selected_on_desktop && static_cast<std::int32_t>(i) == selected))
                item.show_on->push_back(HostClass::Desktop);
            tab_bar.items.push_back(item);
        }
        // Sits last so that it tests two things: the mobile results must leave it out, and on
        // desktop the fallback must take p0, the first item shown there, before it.
        TabBarItem desktop_only;
        desktop_only.page_path = "desk";
        desktop_only.show_on = std::vector<HostClass> { HostClass::Desktop };
        tab_bar.items.push_back(desktop_only);
        return tab_bar;
    };
    using Paths = std::vector<std::string>;
    // A default host counts as desktop. The two mobile hosts differ only in their second field,
    // and that alone changes how many tabs are created.
    pages::SimulatedHost const desktop {};
    pages::SimulatedHost const phone { HostClass::Mobile, false };
    pages::SimulatedHost const pad { HostClass::Mobile, true };
    struct Case {
        TabBar tab_bar;
        pages::SimulatedHost host;
        Paths expected;
    };
    // Desktop gets one page: the selected item, or the first one shown there if the selection is
    // hidden or -1. A phone takes all of five items but only the first four of six. A pad takes
    // all six, and the first nine of eleven.
    Case const cases[] = {
        { bar(3, 2, true), desktop, { "p2" } },
        { bar(3, 2, false), desktop, { "p0" } }, // the selected item is not shown on desktop
        { bar(3, -1, false), desktop, { "p0" } },
        { bar(5, 0, false), phone, { "p0", "p1", "p2", "p3", "p4" } },
        { bar(6, 0, false), phone, { "p0", "p1", "p2", "p3" } },
        { bar(6, 0, false), pad, { "p0", "p1", "p2", "p3", "p4", "p5" } },
        { bar(11, 0, false), pad, { "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8" } },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(pages::tab_pages_to_precreate(cases[i].tab_bar, cases[i].host), cases[i].expected) << "case " << i;
}

// A page owned by another page lives in its surface only: no stack, no pin, no activation.
TEST(CreatePageInstance, APageOwnedByAnotherPageIsIsolatedAndMountsOnceLoaded)
{
    OpenBed bed;
    auto app = bed.app();
    // An owner with a page instance id is what makes the new page isolated. The target's query is
    // split off at creation: the path keeps no "?x=1", the result holds "x=1", and the page's
    // state holds it as a JSON object.
    auto created = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/list/index.html?x=1"),
        std::nullopt, PagePresentation::Overlay, std::chrono::seconds(30));
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(created->path, "pages/list/index.html");
    EXPECT_EQ(created->query, "x=1");
    auto page = bed.page(*app, created->instance_id);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->is_isolated());
    EXPECT_EQ(page->state_snapshot().query, R"({"x":"1"})");
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
    EXPECT_EQ(pages::get_page_stack_size(*app), 0u);
    {
        // The braces release the state lock before the test waits for set-up below.
        auto guard = app->lock_state();
        EXPECT_TRUE(guard.state.pinned_page_paths.value.empty()); // a tab page, but not pinned
    }
    EXPECT_TRUE(bed.manager.manager->app_stack().empty());

    auto setup = page->wait_setup(5s);
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->ready) << setup->message;
    // One request in total: the page loaded its own document, and no tab page was created ahead
    // beside it.
    ASSERT_EQ(bed.backend->requests.size(), 1u);
    EXPECT_TRUE(page->webview()->options().surface_owned);
    // Read only after set-up has ended, because the record moves from Created to Mounted during
    // it. The name "list" was not passed in; it comes from the manifest entry with this path.
    auto record = OpenBed::record(*app, created->instance_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, PageInstanceLifecycle::Mounted);
    EXPECT_EQ(record->owner, (PageRecordOwner { PageRecordOwner::Kind::Page, "opener" }));
    EXPECT_EQ(record->presentation, PagePresentation::Overlay);
    EXPECT_EQ(record->idle_dispose_delay, std::chrono::seconds(30));
    EXPECT_EQ(record->page_name, "list");
}

// With logic, the isolated page's document waits for its opener to create its page service.
TEST(CreatePageInstance, AnIsolatedPageOfAnAppWithLogicLoadsOnlyOnceItsOpenerCreatedItsService)
{
    OpenBed bed;
    auto app = bed.app(true);
    auto created = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/detail/index.html"));
    ASSERT_TRUE(created) << created.error().to_string();
    auto page = bed.page(*app, created->instance_id);
    ASSERT_TRUE(page);
    // Here the wait is meant to run out. An empty result means set-up is still pending, unlike a
    // result whose ready flag is false, which means it ended without success.
    EXPECT_FALSE(page->wait_setup(200ms));
    EXPECT_EQ(page->loaded_count(), 0u);
    EXPECT_EQ(OpenBed::record(*app, created->instance_id)->state, PageInstanceLifecycle::Created);

    // The test plays the opener's part here; this signal is what lets the waiting document load.
    page->signal_page_svc_created();
    auto setup = page->wait_setup(5s);
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->ready) << setup->message;
    EXPECT_EQ(OpenBed::record(*app, created->instance_id)->state, PageInstanceLifecycle::Mounted);
}

// An isolated page that goes before its opener created its service stops waiting for it at
// once, instead of holding a host thread (which the exit joins) for the whole wait.
TEST(CreatePageInstance, AnIsolatedPageDisposedBeforeItsOpenerCreatedItsServiceStopsWaitingForIt)
{
    OpenBed bed;
    auto app = bed.app(true);
    auto created = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/detail/index.html"));
    ASSERT_TRUE(created) << created.error().to_string();
    auto page = bed.page(*app, created->instance_id);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->wait_setup(200ms));

    ASSERT_TRUE(pages::dispose_page_instance(app, created->instance_id, PageCloseReason::User, false));
    // Well inside the opener's 10 s: the disposal ended the wait.
    auto setup = page->wait_setup(5s);
    // A result has to arrive, with ready false: the wait was ended, it did not time out. The load
    // count of zero shows that the document was not loaded on the way out.
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->ready);
    EXPECT_EQ(page->loaded_count(), 0u);
}

// The first activation stacks the first page, creates the selected tab page ahead (pinned,
// unstacked), dispatches launch and show, and records the request.
TEST(CreatePageInstance, AFirstActivationOpensTheSessionAndCreatesTheTabPageAhead)
{
    OpenBed bed;
    auto app = bed.app();
    // An owner with a scene instead of a page instance id makes this an ordinary page of the app,
    // so it activates the app and goes on the stack.
    auto created = bed.create(app, { .scene = "system" }, path_target("pages/detail/index.html"),
        pages::PageQueryInput { std::map<std::string, std::string> { { "id", "7" } } });
    ASSERT_TRUE(created) << created.error().to_string();
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Opened);
    EXPECT_EQ(OpenBed::stack_paths(*app), (std::vector<std::string> { "pages/detail/index.html" }));
    // Two pages are alive but only one is stacked. The extra one is home, taken from the tab bar
    // without being asked for.
    EXPECT_EQ(OpenBed::live_paths(*app), (std::set<std::string> { "pages/detail/index.html", "pages/home/index.html" }));
    {
        auto guard = app->lock_state();
        EXPECT_TRUE(guard.state.pinned_page_paths.value.contains("pages/home/index.html"));
    }
    EXPECT_EQ(bed.manager.manager->app_stack().back(), app->appid());
    EXPECT_TRUE(app->launch_dispatched().load());
    auto page = bed.page(*app, created->instance_id);
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->is_isolated());
    EXPECT_EQ(page->state_snapshot().query, R"({"id":"7"})");
    auto record = OpenBed::record(*app, created->instance_id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, PageInstanceLifecycle::Created);
    EXPECT_EQ(record->owner, (PageRecordOwner { PageRecordOwner::Kind::Scene, "system" }));
    // The record keeps the query as URL text, while the page's own state above holds the same pair
    // as JSON.
    EXPECT_EQ(record->query, "id=7");
    EXPECT_EQ(record->page_name, "detail");
    EXPECT_TRUE(bed.check_calls.empty()); // not the home app

    // Another page of the open session goes on top; asking for the top page again changes
    // nothing.
    auto list = bed.create(app, {}, path_target("pages/list/index.html"));
    ASSERT_TRUE(list) << list.error().to_string();
    auto again = bed.create(app, {}, path_target("pages/list/index.html"));
    ASSERT_TRUE(again);
    // The same instance comes back, so a repeated request for the top page creates no second one
    // and the stack stays at two.
    EXPECT_EQ(again->instance_id, list->instance_id);
    EXPECT_EQ(OpenBed::stack_paths(*app),
        (std::vector<std::string> { "pages/detail/index.html", "pages/list/index.html" }));
}

TEST(CreatePageInstance, RefusesACancelledSessionWithoutActivatingIt)
{
    OpenBed bed;
    auto app = bed.app();
    // Signalled before the first page is requested, so the session goes from never opened to
    // cancelled. The blank target below would otherwise open the home page, which leaves the
    // session as the reason for the refusal.
    app->session().signal_shutdown();
    auto created = bed.create(app, {}, path_target(""));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().to_string(), "Unsupported operation: failed to open page instance for current session");
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
    // Empty also means that no tab page was created ahead before the refusal.
    EXPECT_TRUE(OpenBed::live_paths(*app).empty());
}

// The home app checks for an update of itself once per instance, and starts the poll only
// when an interval is configured.
TEST(CreatePageInstance, TheHomeAppStartsItsUpdateChecksOncePerInstance)
{
    OpenBed bed;
    // Set before the first page is created, since creating it is what reads the interval.
    bed.interval = std::chrono::seconds(3600);
    auto home = bed.app(false, true);
    ASSERT_TRUE(home->is_home());
    ASSERT_TRUE(bed.create(home, {}, path_target("")));
    ASSERT_TRUE(bed.create(home, {}, path_target("pages/list/index.html")));
    // The list is exact: two pages were opened, yet there is one check and one poll, in that
    // order.
    EXPECT_EQ(bed.check_calls, (std::vector<std::string> { "check " + home->appid(), "poll 3600" }));

    bed.check_calls.clear();
    bed.interval.reset();
    // A second home app is a new instance, so it checks again. With no interval the check still
    // runs and only the poll is left out.
    auto other = bed.app(false, true);
    ASSERT_TRUE(bed.create(other, {}, path_target("")));
    EXPECT_EQ(bed.check_calls, (std::vector<std::string> { "check " + other->appid() }));
}

// A page keeps the navigation bar a chrome patch commits, and its stored chrome layout goes
// when the page is disposed.
TEST(PageChrome, APageTakesNavigationBarPatchesAndDisposalForgetsItsLayout)
{
    OpenBed bed;
    // The user interface answers the bar redraw the commit waits for.
    bed.workers.bed.ui->on_callback_id = [](std::string const&, std::uint64_t callback) {
        messaging::invoke_callback(callback, messaging::CallbackResult::success(""));
    };
    auto app = bed.app();
    auto created = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/detail/index.html"));
    ASSERT_TRUE(created);
    auto page = bed.page(*app, created->instance_id);
    ASSERT_TRUE(page);
    auto patch = json::decode_as<NavigationBarPatch>(*json::parse(R"({"title": "Inbox"})")).value();
    ASSERT_TRUE(commit_navigation_bar(*app, *page, patch, PageChromeHost {}));
    // The patch's title is kept as the runtime title of the page's navigation bar state.
    EXPECT_EQ(page->navigation_bar_state()->runtime_title, std::optional<std::string>("Inbox"));

    ASSERT_TRUE(page->wait_setup(5s));
    {
        auto guard = app->lock_state();
        // The revision is taken and used under one guard, so no other revision can be handed out
        // in between. The guard's scope ends before the disposal.
        auto const revision = guard.state.page_chrome.next_revision();
        ASSERT_TRUE(guard.state.page_chrome.store_realized(page->instance_id(), revision, EffectivePageChromeLayout {}));
    }
    ASSERT_TRUE(pages::dispose_page_instance(app, page->instance_id(), PageCloseReason::User, true));
    // The temporary guard lives to the end of this statement, so the lock is free again when the
    // next one reads the record.
    EXPECT_FALSE(app->lock_state().state.page_chrome.has_layout(page->instance_id()));
    EXPECT_FALSE(OpenBed::record(*app, page->instance_id()));
}

// Plugin pages exist when the plugin's configured pages, else its installed manifest's, list
// them; a plugin with neither list serves any page.
TEST(PageRoutes, PluginPagesAreCheckedAgainstTheirPageLists)
{
    WorkerBed workers;
    auto id = AppBed::unique_id("app.pages.plugins");
    // Three sources of a page list: p1 has one in the app's own configuration, p3 has none there
    // but gets an installed manifest below, and p2 has neither.
    workers.bed.write_package(workers.bed.installed_dir(id), id, R"(, "logic": false, "plugins": {
        "p1": {"version": "1.0.0", "pages": {"list": "pages/list"}},
        "p2": {"version": "1.0.0"},
        "p3": {"version": "3.0.0"}})");
    auto made = NyApp::new_(id, workers.bed.platform, workers.pool, update::Channel::Release, workers.bed.store());
    ASSERT_TRUE(made) << made.error().to_string();
    std::shared_ptr<NyApp> app = std::move(*made);
    // The directory is derived from the plugin's id and version, so "3.0.0" has to match the
    // version configured above for the manifest to be found.
    auto const p3 = plugin_paths::get_plugin_dir(app->app_data_dir(), "p3", "3.0.0");
    std::filesystem::create_directories(p3);
    std::ofstream(p3 / "nyplugin.json") << R"({"pages": [{"name": "a", "path": "pages/a"}]})";

    struct Case {
        char const* target;
        char const* error; // none: the page exists
    };
    Case const cases[] = {
        { "plugin/p1/list", nullptr },
        { "ny://plugin/p1/list?x=1", nullptr },
        { "plugin/p1/pages/list", nullptr },
        { "plugin/p1/other", "plugin/p1/other not found" },
        { "plugin/p2/anything", nullptr }, // no list at all
        { "plugin/p3/a", nullptr },
        { "plugin/p3//pages/a", nullptr },
        { "plugin/p3/b", "plugin/p3/b not found" },
        { "pages/home/index.html", nullptr },
        { "pages/nowhere", "pages/nowhere not found" },
        // The manifest declares this page with a query of its own.
        { "pages/more/index.html", nullptr },
        { "/pages/more/index.html?tab=2", nullptr },
    };
    for (auto const& c : cases) {
        auto route = resolve_route(*app, c.target);
        // Holds for the missing pages as well: resolving a route says nothing about whether the
        // page exists, which is the next check's work.
        ASSERT_TRUE(route) << c.target;
        auto exists = pages::ensure_resolved_route_exists(*app, *route);
        // The navigation routes' check resolves the text itself and agrees.
        auto by_url = pages::ensure_page_exists(*app, c.target);
        if (c.error) {
            ASSERT_FALSE(exists) << c.target;
            EXPECT_EQ(exists.error().to_string(), c.error) << c.target;
            ASSERT_FALSE(by_url) << c.target;
            EXPECT_EQ(by_url.error().to_string(), c.error) << c.target;
        } else {
            EXPECT_TRUE(exists) << c.target << ": " << exists.error().to_string();
            EXPECT_TRUE(by_url) << c.target << ": " << by_url.error().to_string();
        }
    }
    // A route that does not resolve fails with the resolution's own error.
    auto unresolved = pages::ensure_page_exists(*app, "plugin/p9/x");
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().kind(), NyAppError::Kind::PluginNotConfigured);
}

// Of the codes tried, 1 is a panel and 3 an overlay; the others, up to the largest the type can
// hold, fall back to a window.
TEST(PageRoutes, TheUserInterfacesPresentationCodesNameAPresentation)
{
    std::pair<std::uint8_t, PagePresentation> const cases[] = { { 0, PagePresentation::Window },
        { 1, PagePresentation::Panel }, { 2, PagePresentation::Window }, { 3, PagePresentation::Overlay },
        { 255, PagePresentation::Window } };
    // The code is printed as an int because a uint8_t would be streamed as a character.
    for (auto const& [code, presentation] : cases)
        EXPECT_EQ(pages::presentation_from_code(code), presentation) << int(code);
}

// Under a running manager: a hidden page with a
// dispose delay is reclaimed once it stayed hidden that long, and a disposed page takes the
// surfaces it opened and those showing it.
TEST(PageDisposal, HiddenPagesWithADelayAreReclaimedAndDisposalClosesThePagesSurfaces)
{
    OpenBed bed;
    // Declared after the bed, so it is destroyed first, while the manager it refers to still
    // exists.
    RegisteredManager registered(bed.manager.manager);
    ASSERT_TRUE(registered.installed);
    auto app = bed.app();
    bed.manager.manager->publish_instance(app);
    auto services = pages::make_page_services();
    using Kind = PageInstanceNotification::Kind;

    auto created = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/detail/index.html"), std::nullopt,
        PagePresentation::Overlay, std::chrono::seconds(30));
    ASSERT_TRUE(created);
    auto const id = created->instance_id;
    ASSERT_TRUE(bed.page(*app, id)->wait_setup(5s)); // mounted by its set-up
    ASSERT_TRUE(services->notify_page_instance(app, id, { .kind = Kind::Visible }));
    ASSERT_TRUE(services->notify_page_instance(app, id, { .kind = Kind::Hidden }));
    // Hiding the page starts one timer on the manager's test clock, which moves only when the test
    // advances it.
    EXPECT_EQ(bed.manager.clock->pending(), 1u);
    // Shown again in time: the timer is cancelled.
    ASSERT_TRUE(services->notify_page_instance(app, id, { .kind = Kind::Visible }));
    EXPECT_EQ(bed.manager.clock->pending(), 0u);
    ASSERT_TRUE(services->notify_page_instance(app, id, { .kind = Kind::Hidden }));
    bed.manager.clock->advance(std::chrono::seconds(30));
    // Thirty seconds after the last time it was hidden, the page is disposed once; the cancelled
    // first timer adds no second call. The request is seen in the manager's log.
    EXPECT_EQ(bed.manager.log.count("dispose_page_instance " + app->appid() + " " + id), 1u);

    // A page without a delay stays however long it is hidden.
    auto kept = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/list/index.html"));
    ASSERT_TRUE(kept);
    ASSERT_TRUE(bed.page(*app, kept->instance_id)->wait_setup(5s));
    ASSERT_TRUE(services->notify_page_instance(app, kept->instance_id, { .kind = Kind::Hidden }));
    EXPECT_EQ(bed.manager.clock->pending(), 0u);

    // Taking the closes also empties the list. This discards what the steps above recorded, so the
    // first case below starts clean.
    bed.manager.surfaces->take_page_surface_closes();
    struct Case {
        PageCloseReason reason;
        std::vector<std::string> closes;
    };
    // Surfaces showing the page are closed with the disposal's own reason. Those the page had
    // opened are told owner_closed, except when the whole app closes, where both get app_closed.
    Case const cases[] = {
        { PageCloseReason::AppClosed, { "opened_by {} app_closed", "hosting {} app_closed" } },
        { PageCloseReason::User, { "opened_by {} owner_closed", "hosting {} user" } },
        { PageCloseReason::Reclaimed, { "opened_by {} owner_closed", "hosting {} reclaimed" } },
    };
    for (auto const& c : cases) {
        auto page = bed.create(app, { .page_instance_id = "opener" }, path_target("pages/home/index.html"));
        ASSERT_TRUE(page);
        // Settled first: a set-up that ends after the page went closes its surfaces again.
        ASSERT_TRUE(bed.page(*app, page->instance_id)->wait_setup(5s));
        ASSERT_TRUE(services->dispose_page_instance(app, page->instance_id, c.reason));
        std::vector<std::string> expected;
        // The braces stand for the instance id, known only once the page exists. The pattern is a
        // run-time string, so it has to be wrapped in fmt::runtime to get past the compile-time
        // format check.
        for (auto const& text : c.closes)
            expected.push_back(fmt::format(fmt::runtime(text), page->instance_id));
        EXPECT_EQ(bed.manager.surfaces->take_page_surface_closes(), expected) << pages::close_reason_text(c.reason);
    }
    // A page that is gone still has its surfaces closed before the refusal.
    EXPECT_FALSE(pages::dispose_page_instance(app, "gone", PageCloseReason::User, true));
    EXPECT_EQ(bed.manager.surfaces->take_page_surface_closes(),
        (std::vector<std::string> { "opened_by gone owner_closed", "hosting gone user" }));
}
