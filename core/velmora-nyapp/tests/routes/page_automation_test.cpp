/*
 * Checks the functions that let automation find an app or page by a selector, navigate it, wait
 * for it and describe it. Selectors are resolved to live objects first, and failures come back as
 * plain strings that the tests compare word for word. Operations that answer through a callback go
 * through wait_for, which turns the callback into a value with a time limit. The last test changes
 * the app's page records directly under their locks, to see how reported states combine with the
 * real stack and web views.
 */
#include <velmora/nyapp/routes/page_automation.h>

#include "routes/route_fixture.h"

#include <velmora/webview/webview.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using namespace std::chrono_literals;

namespace {

// Runs start at once and blocks until its callback answers or five seconds pass. T appears in the
// callback's type, so callers name it explicitly.
template<class T>
std::expected<T, std::string> wait_for(std::function<void(AutomationDone<T>)> start)
{
    // The promise is shared with the callback, so an answer that comes after the time limit still
    // has a live promise to write to.
    auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
    auto answer = promise->get_future();
    start([promise](std::expected<T, std::string> result) { promise->set_value(std::move(result)); });
    if (answer.wait_for(5s) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return answer.get();
}

}

TEST(PageAutomation, AppSelectorsFallBackFromCurrentToHome)
{
    RouteBed bed;
    auto const id = bed.app->appid();
    std::optional<std::string> current;
    std::optional<std::string> home;
    // The lookups capture the locals by reference, so assigning current or home later changes what
    // the same directory answers.
    NyAppDirectory directory {
        .current_app_id = [&] { return current; },
        .home_app_id = [&] { return home; },
        .live = [&](std::string const& wanted) { return wanted == id ? bed.app : nullptr; },
    };
    EXPECT_EQ(resolve_nyapp(std::nullopt, directory).error(), "no current nyapp");
    home = id;
    // The selector is trimmed and its case ignored. No current app is set yet, so the home app
    // stands in.
    EXPECT_EQ(*resolve_nyapp(" CURRENT ", directory), bed.app);
    current = "app.gone";
    // An empty selector also means the current app. Once a current app is named but not live, the
    // result is an error; home is not tried, although it is live.
    EXPECT_EQ(resolve_nyapp("", directory).error(), "nyapp is not active: app.gone");
    EXPECT_EQ(*resolve_nyapp(" " + id + " ", directory), bed.app);
    EXPECT_EQ(resolve_nyapp("app.other", directory).error(), "nyapp is not active: app.other");
}

TEST(PageAutomation, PagesAreFoundByCurrentInstanceIdOrLiveName)
{
    RouteBed bed;
    auto home = bed.open_first();
    ASSERT_TRUE(pages::navigate_to_url(bed.app, *home, "pages/list/index.tsx", pages::NavigationKind::NavigateTo));
    auto list = bed.top();

    auto current = resolve_page(*bed.app, "current");
    ASSERT_TRUE(current) << current.error();
    // The page in front is list, opened last, and its configured name is found along with it.
    EXPECT_EQ(current->page, list);
    EXPECT_EQ(current->name, "list");
    auto by_id = resolve_page(*bed.app, " " + home->instance_id() + " ");
    ASSERT_TRUE(by_id) << by_id.error();
    EXPECT_EQ(by_id->page, home);
    auto by_name = resolve_page(*bed.app, "home");
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ(by_name->page, home);

    // A configured name without an open page and a name that is not configured fail differently,
    // and the second message lists the names that would work.
    EXPECT_EQ(resolve_page(*bed.app, "more").error(), "page is not active: more");
    EXPECT_EQ(resolve_page(*bed.app, "nope").error(), "unknown page name: nope (this session knows: home, list, more)");

    auto infos = page_instance_runtime_info(*bed.app);
    ASSERT_EQ(infos.size(), 2u);
    for (auto const& info : infos)
        EXPECT_EQ(info.current, info.instance_id == list->instance_id());

    // The key drops leading slashes and the query. Matching then compares whole keys, so
    // "pages/home" does not match "pages/home2" although it is its prefix.
    EXPECT_EQ(page_path_key("//pages/home?tab=1"), "pages/home");
    EXPECT_TRUE(page_paths_match("pages/home", "/pages/home?tab=1"));
    EXPECT_FALSE(page_paths_match("pages/home", "pages/home2"));
    EXPECT_EQ(page_name_for_path(*bed.app, "/pages/list/index.tsx?x=1"), "list");
}

TEST(PageAutomation, TheQueryScriptCarriesItsArgumentsAsData)
{
    // The selector holds a quote and a call that would end the argument early if it were pasted in
    // as it is. The script must contain it as one escaped string literal.
    auto script = build_query_script({ .selector = R"(a"); alert(1); (")", .index = 3, .all = false, .text_limit = 40 });
    ASSERT_TRUE(script);
    EXPECT_NE(script->find(R"()("a\"); alert(1); (\"", 3, false, 40);)"), std::string::npos) << *script;
    auto every = build_query_script({ .selector = "li", .all = true });
    ASSERT_TRUE(every);
    // An index or text limit that was not given is passed as null, so the argument positions stay
    // the same.
    EXPECT_NE(every->find(R"()("li", null, true, null);)"), std::string::npos);
}

TEST(PageAutomation, NavigateChecksTheNameAndAnswersThePageItShows)
{
    RouteBed bed;
    bed.open_first();
    auto kind = pages::NavigationKind::NavigateTo;
    // Wraps a navigation that is expected to fail, without a query. Capturing the name by
    // reference works because wait_for calls the function before it returns.
    auto fails = [&](std::string name) {
        return wait_for<ResolvedPage>([&](AutomationDone<ResolvedPage> done) {
            navigate(bed.app, name, nullptr, kind, false, std::move(done));
        });
    };
    EXPECT_EQ(fails("  ").error(), "page name is required");
    EXPECT_EQ(fails("nope").error(), "unknown page name: nope (this session knows: home, list, more)");
    json::Value query = json::Value::object();
    query["id"] = 7;
    auto shown = wait_for<ResolvedPage>([&](AutomationDone<ResolvedPage> done) {
        navigate(bed.app, " list ", &query, kind, true, std::move(done));
    });
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->name, "list");
    EXPECT_EQ(shown->page, bed.top());
    // The number 7 is stored as the string "7", as with the navigation routes.
    EXPECT_EQ(shown->page->state_snapshot().query, R"({"id":"7"})");
}

TEST(PageAutomation, WaitingForAPageRuntimeEndsAtItsTimeOut)
{
    RouteBed bed;
    auto home = bed.open_first();
    auto const started = std::chrono::steady_clock::now();
    auto waited = wait_page_runtime_ready(*bed.app, *home, 120ms);
    auto const took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "timed out after 120ms waiting for page " + home->instance_id() + " to become ready");
    // The steady clock cannot be set back, so the measured time shows that the wait lasted at
    // least its full limit.
    EXPECT_GE(took, 120ms);

    {
        auto guard = bed.app->lock_state();
        // Taking the page out of the app's state makes it count as disposed, while the test's own
        // pointer keeps the object usable. The block releases the state lock before the wait needs
        // that state.
        guard.state.page_instances.value.erase(home->instance_id());
    }
    // The disposal is reported in place of a time-out, and since no page is left the message says
    // that the current one is none.
    EXPECT_EQ(wait_page_runtime_ready(*bed.app, *home, 120ms).error(),
        "page instance " + home->instance_id()
            + " (pages/home/index.html) was disposed before runtime became ready; current page is none");
}

TEST(PageAutomation, RuntimeInfoListsTheStackFirstWithEachPagesOwnerPresentationNameAndLifecycle)
{
    RouteBed bed;
    auto home = bed.open_first();
    ASSERT_TRUE(pages::navigate_to_url(bed.app, *home, "pages/list/index.tsx", pages::NavigationKind::NavigateTo));
    auto list = bed.top();
    // This page is created without being put on the stack, so it is listed after the stacked pages
    // and has no stack index.
    auto more = pages::create_page_for_entry(bed.app, "pages/more/index.html");
    ASSERT_TRUE(more->wait_setup(5s));
    // Takes the app's state lock first and the records' own mutex inside it. An existing record is
    // replaced whole, so fields that are not named go back to their defaults.
    auto set_record = [&](std::string const& id, PageRuntimeRecord record) {
        auto guard = bed.app->lock_state();
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        guard.state.page_runtime_records.value.insert_or_assign(id, std::move(record));
    };
    // The current page is visible whatever was reported last; another stacked page takes its
    // report.
    set_record(list->instance_id(), { .state = PageInstanceLifecycle::Hidden });
    // Both stacked pages are reported hidden, yet list must read visible because it is in front,
    // and home takes its report.
    set_record(home->instance_id(), { .state = PageInstanceLifecycle::Hidden });

    struct Case {
        std::optional<PageInstanceLifecycle> reported; // none: no record
        bool webview;
        char const* lifecycle;
    };
    // Without a record the web view decides: mounted when there is one, created when not. A
    // Created report is raised to mounted by an attached web view, while a Mounted report stands
    // without one. The remaining states are passed on as reported.
    Case const cases[] = {
        { std::nullopt, true, "mounted" },
        { std::nullopt, false, "created" },
        { PageInstanceLifecycle::Created, true, "mounted" },
        { PageInstanceLifecycle::Mounted, false, "mounted" },
        { PageInstanceLifecycle::Visible, true, "visible" },
        { PageInstanceLifecycle::Hidden, true, "hidden" },
        { PageInstanceLifecycle::Disposed, true, "disposed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.lifecycle);
        if (c.reported)
            set_record(more->instance_id(),
                { .state = *c.reported,
                    .owner = { PageRecordOwner::Kind::Page, "opener" },
                    .presentation = PagePresentation::Panel });
        else {
            auto guard = bed.app->lock_state();
            // The record from an earlier case has to go, since a missing record is itself the
            // state under test.
            guard.state.page_runtime_records.value.erase(more->instance_id());
        }
        if (!c.webview)
            more->detach_webview();
        auto infos = page_instance_runtime_info(*bed.app);
        ASSERT_EQ(infos.size(), 3u);
        EXPECT_EQ(infos[0].instance_id, home->instance_id());
        EXPECT_EQ(infos[0].stack_index, 0u);
        EXPECT_EQ(infos[0].lifecycle, "hidden");
        EXPECT_FALSE(infos[0].current);
        EXPECT_EQ(infos[1].instance_id, list->instance_id());
        EXPECT_EQ(infos[1].stack_index, 1u);
        EXPECT_EQ(infos[1].lifecycle, "visible");
        EXPECT_TRUE(infos[1].current);
        EXPECT_EQ(infos[1].name, "list");
        auto const& off = infos[2];
        EXPECT_EQ(off.instance_id, more->instance_id());
        EXPECT_FALSE(off.stack_index);
        EXPECT_EQ(off.lifecycle, c.lifecycle);
        EXPECT_EQ(off.name, "more"); // looked up for its path when the record names none
        // Owner and presentation come from the record; without one they fall back to a default
        // owner and a window.
        EXPECT_EQ(off.owner, c.reported ? (PageRecordOwner { PageRecordOwner::Kind::Page, "opener" }) : PageRecordOwner {});
        EXPECT_EQ(off.presentation, c.reported ? PagePresentation::Panel : PagePresentation::Window);
        EXPECT_EQ(off.automation.webview_attached, c.webview);
        // The web view is found again by the page's tag and put back, so the next case starts with
        // it attached.
        if (!c.webview)
            more->attach_webview(webview::find_webview(more->webtag()));
    }
    // A page hidden by its last lifecycle event reports hidden without a record.
    more->dispatch_lifecycle_event(PageLifecycleEvent::OnHide);
    EXPECT_EQ(page_instance_runtime_info(*bed.app)[2].lifecycle, "hidden");
}
