/*
 * Drives an opened app through the calls its host makes: sending user interface events, reading
 * the tab bar and listing surfaces. Events go through one handler shared by the whole process, so
 * the first test has to put back what it replaces. The other tests change the app's state under
 * its locks and then read it through the public calls. What those calls return is a copy, which
 * neither follows later changes nor passes its own changes back.
 */
#include "app/nyapp_fixture.h"

#include <velmora/nyapp/app/ui_events.h>

#include <gtest/gtest.h>

#include <vector>

namespace velmora::nyapp::testing {
namespace {

// Gives back null when the package cannot be opened, so callers assert on the pointer before using
// it.
std::shared_ptr<NyApp> app_with_tabs(AppBed& bed)
{
    auto const id = AppBed::unique_id("app.chrome");
    bed.write_package(bed.installed_dir(id), id, R"(, "tabBar": {"items": [
        {"page": "home", "text": "Home"}, {"page": "list", "text": "List"}]})");
    auto app = bed.open(id);
    EXPECT_TRUE(app) << app.error().to_string();
    return app ? *app : nullptr;
}

TEST(NyAppHostEvents, ForwardToTheInstalledHandlerAndAnswerByItsOutcome)
{
    AppBed bed;
    auto app = app_with_tabs(bed);
    ASSERT_TRUE(app);
    // The handler the runtime installed for the process is back in place when the test ends.
    struct Restored {
        // The current handler is saved when the object is built, which must come before the first
        // install below. The destructor also runs if an assertion leaves the test early.
        NyAppEventResult handler = installed_nyapp_event_result();
        ~Restored() { install_nyapp_event_result(std::move(handler)); }
    } const restored;

    install_nyapp_event_result(nullptr);
    EXPECT_FALSE(app->on_nyapp_event(NyAppUiEventType::BackPress, ""));

    std::vector<std::string> seen;
    // The handler captures this by reference, so assigning it between calls changes the next
    // outcome without a new install.
    NyAppEventOutcome answer = NyAppEventOutcome::Handled;
    install_nyapp_event_result([&](NyApp& target, NyAppUiEventType type, std::string const& data) {
        seen.push_back(target.appid() + " " + std::string(as_str(type)) + " " + data);
        return answer;
    });
    EXPECT_TRUE(app->on_nyapp_event(NyAppUiEventType::TabBarClick, "1"));
    // NothingToDo counts as true just like Handled; only NotHandled and a missing handler give
    // false.
    answer = NyAppEventOutcome::NothingToDo;
    EXPECT_TRUE(app->on_nyapp_event(NyAppUiEventType::BackPress, ""));
    answer = NyAppEventOutcome::NotHandled;
    EXPECT_FALSE(app->on_nyapp_event(NyAppUiEventType::CapsuleClick, "more:1:0"));
    EXPECT_EQ(seen, (std::vector<std::string> { app->appid() + " TabBarClick 1", app->appid() + " BackPress ",
                        app->appid() + " CapsuleClick more:1:0" }));
    // Removes the lambda while the locals it refers to still exist, since restored is destroyed
    // after them.
    install_nyapp_event_result(nullptr);

    EXPECT_EQ(ui_event_type(4), NyAppUiEventType::PullDownRefresh);
    EXPECT_EQ(ui_event_type(2), NyAppUiEventType::NavigationClick);
    EXPECT_FALSE(ui_event_type(5));
}

TEST(NyAppHostEvents, TheTabBarIsACopyOnlyWhileItHasTwoToTenItems)
{
    AppBed bed;
    auto app = app_with_tabs(bed);
    ASSERT_TRUE(app);
    auto bar = app->get_tabbar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->items.size(), 2u);
    bar->selected_index = 1;
    EXPECT_EQ(app->get_tabbar()->selected_index, 0) << "a copy, not the app's own";

    // Added items are copies of the first. The guard ends with the lambda, so the state is not
    // locked when get_tabbar is called.
    auto resize = [&](std::size_t count) {
        auto guard = app->lock_state();
        guard.state.tab_bar->items.resize(count, guard.state.tab_bar->items.front());
    };
    // Ten is the last size accepted; eleven and one fall just outside the range.
    resize(10);
    EXPECT_TRUE(app->get_tabbar());
    resize(11);
    EXPECT_FALSE(app->get_tabbar());
    resize(1);
    EXPECT_FALSE(app->get_tabbar());

    auto const plain = AppBed::unique_id("app.plain");
    bed.write_package(bed.installed_dir(plain), plain);
    auto without = bed.open(plain);
    ASSERT_TRUE(without);
    EXPECT_FALSE((*without)->get_tabbar());
}

TEST(NyAppHostEvents, TheSurfaceReportIsASortedSnapshotOfTheRegistry)
{
    AppBed bed;
    auto app = app_with_tabs(bed);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->runtime_surface_info().empty());
    {
        // The app state is locked before the registry's own mutex, and both are released at the
        // end of the block, before the report is read.
        auto guard = app->lock_state();
        std::lock_guard surfaces(guard.state.surfaces.mutex);
        guard.state.surfaces.value["side"] = { .target = "pages/list/index.tsx", .page_instance_id = "p1", .role = 1 };
        guard.state.surfaces.value["Pop"] = { .target = "https://example.com", .content_kind = 1, .kind = 1, .role = 2 };
    }
    auto records = app->runtime_surface_info();
    ASSERT_EQ(records.size(), 2u);
    // The report is ordered by surface id and turns the stored numbers into words, for example
    // role 1 into "aside".
    EXPECT_EQ(records[0].surface_id, "Pop");
    EXPECT_EQ(records[0].content_kind, "url");
    EXPECT_EQ(records[0].kind, "overlay");
    EXPECT_EQ(records[1].surface_id, "side");
    EXPECT_EQ(records[1].role, "aside");
    EXPECT_EQ(records[1].appid, app->appid());
    EXPECT_EQ(surface_ids_for_page(records, "p1"), std::vector<std::string> { "side" });

    // A snapshot: later changes of the registry leave it alone.
    {
        auto guard = app->lock_state();
        std::lock_guard surfaces(guard.state.surfaces.mutex);
        guard.state.surfaces.value.clear();
    }
    EXPECT_EQ(records.size(), 2u);
    EXPECT_TRUE(app->runtime_surface_info().empty());
}

}
}
