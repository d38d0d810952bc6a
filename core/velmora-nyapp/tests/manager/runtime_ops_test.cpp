/*
 * Tests the runtime information read from an app and the operations that act on apps and pages.
 * OpsBed opens one app through NyAppOperations and registers fake pages on it; the tests then set
 * state directly under the app's lock and call the operation. Results are read from return values,
 * callbacks and the shared call log. Deferred work waits for the bed's clock, so a test has to
 * advance it before expecting such an answer.
 */
#include "manager/manager_doubles.h"

#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>

#include <gtest/gtest.h>

namespace velmora::nyapp::runtime_ops_test {
namespace {

using namespace std::chrono_literals;
using testing::FakePage;
using testing::ManagerBed;

constexpr auto HOME = "pages/home/index.html";
// This is the normalised spelling, in lower case and without blanks, under which the page is
// registered and its runtime record stored.
constexpr auto PAGE_ID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

// The constructor packages the app before opening it, since opening needs the package. A failed
// open throws from value(), so no test runs on a half-built bed.
struct OpsBed {
    OpsBed()
    {
        id = bed.package("app.ops");
        ops = std::make_shared<NyAppOperations>(bed.manager);
        app = ops->open_app(id, {}).value();
    }
    // Registers a fake page on the open app. This does not choose the current page; tests that
    // need one set the path on the bed's pages as well.
    std::shared_ptr<FakePage> add(std::string const& instance, std::string const& path = HOME)
    {
        auto page = FakePage::make(bed.log, *app, path, instance);
        NyApps::register_page(*app, page);
        return page;
    }
    ManagerBed bed;
    std::string id;
    std::shared_ptr<NyAppOperations> ops;
    std::shared_ptr<NyApp> app;
};

TEST(NyAppRuntimeInfo, TheNavigationBarOfTheCurrentPageIsReported)
{
    OpsBed o;
    auto json = runtime_info(*o.app, o.bed.manager.get()).to_json();
    EXPECT_TRUE(json["current_page"].is_null());
    EXPECT_TRUE(json["navigation_bar"].is_null());

    auto page = o.add(PAGE_ID);
    // Starting from the default state means that fields not set below, such as the foreground
    // colour, stay unset and are reported as null.
    auto state = PageConfig {}.create_navbar_state();
    state.set_runtime_title("Inbox");
    state.show_home_button = true;
    state.runtime_style.background_color = PageChromeColor { 0xFF, 0, 0, 0xFF };
    state.runtime_style.divider_color = PageChromeColor { 0xFF, 0, 0, 0x80 };
    page->navbar = state;
    o.bed.pages->set_current_path(HOME);
    json = runtime_info(*o.app, o.bed.manager.get()).to_json();
    EXPECT_EQ(json["current_page"], HOME);
    auto const& bar = json["navigation_bar"];
    EXPECT_EQ(bar["title"], "Inbox");
    EXPECT_EQ(bar["home_button"], "auto");
    EXPECT_EQ(bar["home_button_visible"], true);
    // An opaque colour is written without its alpha: FF,00,00 with alpha FF gives #FF0000, while
    // the divider's alpha of 80 is kept and gives #FF000080.
    EXPECT_EQ(bar["runtime_style"]["background_color"], "#FF0000");
    EXPECT_TRUE(bar["runtime_style"]["foreground_color"].is_null());
    EXPECT_EQ(bar["runtime_style"]["divider_color"], "#FF000080");

    // A configured page without a live instance: the defaults, whatever query or fragment.
    EXPECT_EQ(get_navbar_state(*o.app, "pages/list/index?x=1#top"), PageConfig {}.create_navbar_state());
    EXPECT_EQ(get_navbar_state(*o.app, "pages/home/index.html?x=1#top"), state) << "the configured page's instance";
}

TEST(NyAppRuntimeInfo, MoreActionsFireOnlyForTheCurrentMenu)
{
    OpsBed o;
    // The menu is number 3 with two items, so the valid indexes are 0 and 1. An activation has to
    // name the same menu number, which keeps a tap on a replaced menu from firing an item of the
    // new one.
    o.app->lock_state().state.more_actions = { 3, { { "Share", "share.png" }, { "Report", "" } } };
    EXPECT_EQ(more_actions(*o.app).items.size(), 2u);
    EXPECT_FALSE(activate_more_action(*o.app, *o.bed.workers, 2, 0)) << "an older menu";
    EXPECT_FALSE(activate_more_action(*o.app, *o.bed.workers, 3, 2)) << "past the last item";
    EXPECT_TRUE(activate_more_action(*o.app, *o.bed.workers, 3, 1));
    auto const calls = o.bed.log.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "publish_app_event " + o.id + " ny.moreActions:3:1"), 1);
    // Counting by prefix as well shows that the two refused activations published nothing under
    // another number or index.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](auto const& c) { return c.starts_with("publish_app_event"); }), 1);
}

TEST(NyAppRuntimeInfo, APageOrientationOverridesTheAppsAndAutoNeverRotates)
{
    struct Case {
        char const* name;
        std::optional<AppOrientation> app;
        std::optional<PageOrientationOverride> page;
        AppOrientation expected;
    };
    // Page values win field by field. In "page rotation only" the page gives 180 and no
    // orientation, so Landscape still comes from the app. In "auto drops 180" the page's Auto is
    // kept but its rotation becomes 0.
    std::vector<Case> cases {
        { "nothing set", std::nullopt, std::nullopt, { 0, PageOrientation::Portrait } },
        { "the app's", AppOrientation { 180, PageOrientation::Landscape }, std::nullopt, { 180, PageOrientation::Landscape } },
        { "auto drops 180", std::nullopt, PageOrientationOverride { PageOrientation::Auto, 180 }, { 0, PageOrientation::Auto } },
        { "page rotation only", AppOrientation { 0, PageOrientation::Landscape }, PageOrientationOverride { std::nullopt, 180 },
            { 180, PageOrientation::Landscape } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bed for each row keeps an earlier page or app orientation from leaking into the
        // next.
        OpsBed o;
        o.app->lock_state().state.orientation = c.app;
        o.add(PAGE_ID)->orientation = c.page;
        EXPECT_EQ(get_page_orientation(*o.app, HOME), c.expected);
        // This path has no page instance, so the override on the home page must not affect it.
        EXPECT_EQ(get_page_orientation(*o.app, "pages/list/index.tsx"), c.app.value_or(AppOrientation {}));
    }
}

TEST(NyAppsOperations, ShowingAnAsideUsesItsPanelAndOpensItWhenTheSurfaceIsGone)
{
    OpsBed o;
    auto host = o.app;
    // The outer optional tells whether the callback ran, the inner expected whether it succeeded,
    // which is why both are checked separately.
    std::optional<std::expected<std::shared_ptr<NyApp>, NyAppError>> shown;
    auto record = [&](std::expected<std::shared_ptr<NyApp>, NyAppError> r) { shown = std::move(r); };

    o.ops->show_nyapp_in_region(host, "app.absent", NyAppOpenRegion::Main, std::nullopt, record);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->error().to_string(), "nyapp is not active: app.absent not found");

    auto const side = o.bed.package("app.side");
    // The blanks around the panel id are deliberate: the log below shows it trimmed to "dock".
    NyAppStartupOptions aside = NyAppStartupOptions::new_("").set_panel_id(" dock ");
    aside.region = NyAppOpenRegion::Aside;
    auto app = o.ops->open_app(side, aside).value();
    o.bed.log.clear();
    o.ops->show_nyapp_in_region(host, side, NyAppOpenRegion::Aside, "left", record);
    ASSERT_TRUE(*shown);
    EXPECT_EQ(**shown, app);
    // The whole log is compared, so showing the aside made a single call. It used the panel the
    // app was opened with, not the "left" passed in.
    EXPECT_EQ(o.bed.log.calls(), std::vector<std::string> { "set_shell_surface_visible dock" });

    o.bed.surfaces->set_shell_surface_result(std::unexpected(NyAppError::runtime("no such surface")));
    o.bed.log.clear();
    // Clearing the earlier success makes sure the next check sees a new answer.
    shown.reset();
    o.ops->show_nyapp_in_region(host, side, NyAppOpenRegion::Aside, std::nullopt, record);
    ASSERT_TRUE(shown);
    ASSERT_TRUE(*shown) << shown->error().to_string();
    EXPECT_EQ(o.bed.log.count("register_host_aside " + o.id + " " + side + " -"), 1u) << "opened as an aside instead";

    o.ops->show_nyapp_in_region(host, o.id, NyAppOpenRegion::Main, std::nullopt, record);
    EXPECT_EQ(o.bed.log.count("set_active_main " + o.id), 1u);
}

TEST(NyAppsOperations, AppearanceChangesArePublishedOnceAndReachOnlyAppsThatFollowTheHost)
{
    OpsBed o;
    auto const fixed = o.bed.package("app.fixed");
    // A fixed preference takes this app out of host-driven refreshes, in contrast to the bed's own
    // app, which has none set.
    o.ops->open_app(fixed, {}).value()->lock_state().state.appearance = app_context::AppearancePreference::Dark;
    o.bed.surfaces->set_host({ true, app_context::AppearancePreference::Auto });
    o.bed.log.clear();
    // The first round sees the host turn dark and publishes revision 1. The second sees no change
    // and publishes nothing, yet the following app is refreshed in both, hence a count of 2.
    for (int round = 0; round < 2; ++round) {
        o.ops->refresh_auto_appearances();
        o.bed.clock->advance();
    }
    EXPECT_EQ(o.bed.log.count("appearance_changed dark=1 revision=1"), 1u);
    EXPECT_EQ(o.bed.manager->appearance_revision(), 1u);
    EXPECT_EQ(o.bed.log.count("refresh_appearance " + o.id), 2u);
    EXPECT_EQ(o.bed.log.count("refresh_appearance " + fixed), 0u);
}

TEST(NyAppsOperations, PageInstancesAreReachedByTheirNormalisedId)
{
    OpsBed o;
    auto page = o.add(PAGE_ID);
    // The last entry has the right shape but ends in z, which is not a hexadecimal digit.
    // Malformed ids get the same message as empty ones.
    for (auto const* bad : { "", "   ", "not-a-uuid", "1b4e28ba-2fa1-11d2-883f-0016d3cca42z" }) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(o.ops->touch_page_instance_by_id(bad).error().to_string(),
            "Invalid parameter: page instance id must not be empty");
    }
    // A well-formed id that matches no page gets a different error, which repeats the id.
    auto unknown = o.ops->dispose_page_instance_by_id("00000000-0000-0000-0000-000000000000", PageCloseReason::User);
    EXPECT_EQ(unknown.error().text(), "page instance id: 00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(o.ops->find_page_by_instance_id(PAGE_ID), page);

    std::string const shouted = "  1B4E28BA-2FA1-11D2-883F-0016D3CCA427 ";
    EXPECT_EQ(o.ops->touch_page_instance_by_id(shouted).error().text(), std::string("page instance id: ") + PAGE_ID)
        << "no runtime record yet";
    // Takes the app's state lock first and the record map's own mutex second. The mutex lives
    // inside the guarded state, so the guard has to outlive the inner lock, as the declaration
    // order ensures.
    auto set_record = [&](PageRuntimeRecord record) {
        auto guard = o.app->lock_state();
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        guard.state.page_runtime_records.value[PAGE_ID] = record;
    };
    // A hidden page with a 30 second limit is waiting to be disposed, so touching it leaves one
    // timer pending.
    set_record({ PageInstanceLifecycle::Hidden, 30s });
    ASSERT_TRUE(o.ops->touch_page_instance_by_id(shouted));
    EXPECT_EQ(o.bed.clock->pending(), 1u) << "the idle countdown restarted";
    set_record({ PageInstanceLifecycle::Visible, 30s });
    ASSERT_TRUE(o.ops->touch_page_instance_by_id(shouted));
    EXPECT_EQ(o.bed.clock->pending(), 0u) << "a visible page is not disposed";

    ASSERT_TRUE(o.ops->notify_page_instance_by_id(shouted, { PageInstanceNotification::Kind::Visible }));
    // The log carries the normalised id although the call used the upper-case, padded one.
    EXPECT_EQ(o.bed.log.count("notify_page_instance " + o.id + " " + PAGE_ID + " 1"), 1u);
    ASSERT_TRUE(o.ops->dispose_page_instance_by_id(shouted, PageCloseReason::User));
    EXPECT_EQ(o.bed.log.count("dispose_page_instance " + o.id + " " + PAGE_ID), 1u);
}

TEST(NyAppsOperations, AwaitingAPageWebViewAnswersAtOnceOrThroughTheCallback)
{
    OpsBed o;
    auto page = o.add(PAGE_ID);
    auto const session = o.app->session().id();
    std::vector<PageWebViewAwait> answers;
    auto record = [&](PageWebViewAwait answer) { answers.push_back(answer); };

    page->ready = true;
    EXPECT_TRUE(o.ops->await_page_webview(o.id, session, page->webtag(), record));
    // A session number that is not the app's current one cannot be waited on, so the call returns
    // false and the callback later reports the view as gone.
    EXPECT_FALSE(o.ops->await_page_webview(o.id, session + 1, page->webtag(), record));
    EXPECT_TRUE(answers.empty()) << "never on the caller's stack";
    o.bed.clock->advance();
    // There is one answer for two calls: the ready page was answered by the return value alone,
    // and its callback is never run.
    EXPECT_EQ(answers, std::vector<PageWebViewAwait> { PageWebViewAwait::gone() });

    // Not ready yet: the page's own wait answers; a discarded view is made live first.
    page->ready = false;
    page->discarded = true;
    o.bed.pages->set_current_path(HOME);
    // With no webtag given, the wait applies to the current page, which is why the path was set
    // just before.
    EXPECT_FALSE(o.ops->await_page_webview(o.id, session, std::nullopt, record));
    o.bed.clock->advance();
    EXPECT_EQ(page->waiting.size(), 1u);
    EXPECT_EQ(page->calls(), std::vector<std::string> { "ensure_live_webview" });
    // The wait now rests with the page, which has not answered, so the count stays at the one
    // answer from before.
    EXPECT_EQ(answers.size(), 1u);
}

}
}
