#include <velmora/nyapp/routes/page_automation.h>

#include "routes/route_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;
using namespace std::chrono_literals;

namespace {

template<class T>
std::expected<T, std::string> wait_for(std::function<void(AutomationDone<T>)> start)
{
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
    NyAppDirectory directory {
        .current_app_id = [&] { return current; },
        .home_app_id = [&] { return home; },
        .live = [&](std::string const& wanted) { return wanted == id ? bed.app : nullptr; },
    };
    EXPECT_EQ(resolve_nyapp(std::nullopt, directory).error(), "no current nyapp");
    home = id;
    EXPECT_EQ(*resolve_nyapp(" CURRENT ", directory), bed.app);
    current = "app.gone";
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
    EXPECT_EQ(current->page, list);
    EXPECT_EQ(current->name, "list");
    auto by_id = resolve_page(*bed.app, " " + home->instance_id() + " ");
    ASSERT_TRUE(by_id) << by_id.error();
    EXPECT_EQ(by_id->page, home);
    auto by_name = resolve_page(*bed.app, "home");
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ(by_name->page, home);

    EXPECT_EQ(resolve_page(*bed.app, "more").error(), "page is not active: more");
    EXPECT_EQ(resolve_page(*bed.app, "nope").error(), "unknown page name: nope (this session knows: home, list, more)");

    auto infos = page_instance_runtime_info(*bed.app);
    ASSERT_EQ(infos.size(), 2u);
    for (auto const& info : infos)
        EXPECT_EQ(info.current, info.instance_id == list->instance_id());

    EXPECT_EQ(page_path_key("//pages/home?tab=1"), "pages/home");
    EXPECT_TRUE(page_paths_match("pages/home", "/pages/home?tab=1"));
    EXPECT_FALSE(page_paths_match("pages/home", "pages/home2"));
    EXPECT_EQ(page_name_for_path(*bed.app, "/pages/list/index.tsx?x=1"), "list");
}

TEST(PageAutomation, TheQueryScriptCarriesItsArgumentsAsData)
{
    auto script = build_query_script({ .selector = R"(a"); alert(1); (")", .index = 3, .all = false, .text_limit = 40 });
    ASSERT_TRUE(script);
    EXPECT_NE(script->find(R"()("a\"); alert(1); (\"", 3, false, 40);)"), std::string::npos) << *script;
    auto every = build_query_script({ .selector = "li", .all = true });
    ASSERT_TRUE(every);
    EXPECT_NE(every->find(R"()("li", null, true, null);)"), std::string::npos);
}

TEST(PageAutomation, NavigateChecksTheNameAndAnswersThePageItShows)
{
    RouteBed bed;
    bed.open_first();
    auto kind = pages::NavigationKind::NavigateTo;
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
    EXPECT_EQ(waited.error(), "timed out after 120ms waiting for page pages/home/index.html to become ready");
    EXPECT_GE(took, 120ms);

    {
        auto guard = bed.app->lock_state();
        guard.state.page_instances.value.erase(home->instance_id());
    }
    EXPECT_EQ(wait_page_runtime_ready(*bed.app, *home, 120ms).error(),
        "page instance pages/home/index.html (" + home->instance_id()
            + ") was disposed before runtime became ready; current page is none");
}
