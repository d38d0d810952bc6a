/*
 * Checks how the host's appearance and requests to open pages travel through the appearance
 * registry, the navigation bar state and the entry points, with fakes at the edges that log what
 * reaches them. The registry tests pin and release a colour mode on a fake host and watch what the
 * core, the web views and the observers receive. In the entry-point tests an open goes into the
 * core, which passes it to the entry points as its presenter, and comes out in the logs of the
 * fake window and its containers. Those logs keep the order of the calls, so many checks are about
 * order as much as content.
 */
#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/sessions/appearance_registry.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/facade.h>

namespace facade = velmora::ui::facade;

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::appearance_entry_test {
using namespace velmora::ui::nyapp::testing;

namespace {

// A host whose pinned mode wins over the system's. Only `pin` reports a change; a test that writes
// `system_dark` directly notifies nobody.
struct EntryFakeHost : HostAppearance {
    bool system_dark = false;
    std::optional<bool> pinned;
    SubscriberList<int> appearance;
    SubscriberList<std::string> locale;
    bool effective_dark() const override { return pinned.value_or(system_dark); }
    void pin(std::optional<bool> dark) override
    {
        // Stored before the report goes out, so that a subscriber asking `effective_dark` from its
        // callback already gets the new mode.
        pinned = dark;
        appearance.emit(0);
    }
    Subscription observe_appearance(std::function<void()> changed) override
    {
        // The list needs a value to emit, but the observer takes none, so the number is dropped
        // here.
        return appearance.subscribe([changed](int) { changed(); });
    }
    Subscription observe_locale(std::function<void(std::string const&)> changed) override
    {
        return locale.subscribe(std::move(changed));
    }
};

}

TEST(NyAppAppearanceRegistry, PinsFollowsAndReportsTheHostAppearance)
{
    auto fake = std::make_shared<FakeCore>();
    auto host = std::make_shared<EntryFakeHost>();
    NyAppAppearanceRegistry registry(fake, host);

    host->system_dark = true;
    EXPECT_TRUE(registry.host_is_dark());
    EXPECT_EQ(host->locale.size(), 1u) << "asking also starts the locale reports";
    registry.set_host_color_mode(false);
    EXPECT_FALSE(registry.host_is_dark());
    // No value takes the pin away, and the answer falls back to `system_dark`, which is still
    // true.
    registry.set_host_color_mode(std::nullopt);
    EXPECT_TRUE(registry.host_is_dark());
    // One report for the pin and one for its release; asking `host_is_dark` adds none.
    EXPECT_EQ(fake->calls_of("appearance-changed").size(), 2u);

    host->locale.emit("fr_FR");
    EXPECT_EQ(fake->calls_of("locale"), (std::vector<std::string> { "locale fr_FR" }));
    // The first question already subscribed, so asking for it outright must not add a second
    // subscription, which would report each locale twice.
    registry.observe_host_locale();
    EXPECT_EQ(host->locale.size(), 1u);
}

TEST(NyAppAppearanceRegistry, AppliesAnAppsSchemeToItsLiveWebViews)
{
    auto fake = std::make_shared<FakeCore>();
    NyAppAppearanceRegistry registry(fake, std::make_shared<EntryFakeHost>());
    std::vector<std::string> posted;
    auto nav = facade::observe_object(velmora::ui::NAV_BAR_DATA_CHANGED, [&](std::string const& app) { posted.push_back("nav " + app); });
    auto tab = facade::observe_object(velmora::ui::TAB_BAR_DATA_CHANGED, [&](std::string const& app) { posted.push_back("tab " + app); });

    auto plain = std::make_shared<FakeWebView>(1);
    auto clear = std::make_shared<FakeWebView>(2);
    clear->labels.draws_transparent_canvas = true;
    registry.register_web_view(plain, "app");
    registry.register_web_view(clear, "app");
    EXPECT_FALSE(plain->dark) << "no scheme yet: nothing changes";

    registry.set("app", true);
    EXPECT_EQ(plain->dark, true);
    // The optional is two deep: here the outer one holds a colour, while for `clear` it stays
    // empty, meaning that no background was set at all.
    EXPECT_EQ(plain->background, std::optional<std::optional<std::uint32_t>>(DARK_PAGE_BACKGROUND));
    EXPECT_EQ(clear->dark, true);
    EXPECT_FALSE(clear->background) << "a transparent canvas keeps its background";
    // One post for each bar and change of scheme, though two web views took it; registering them
    // posted nothing.
    EXPECT_EQ(posted, (std::vector<std::string> { "nav app", "tab app" }));

    // A view registered after the scheme was set takes it at registration, without another call to
    // `set`.
    auto late = std::make_shared<FakeWebView>(3);
    registry.register_web_view(late, "app");
    EXPECT_EQ(late->dark, true);
    // The test lets go of the first view before the scheme changes again; the change still has to
    // reach `late`.
    plain.reset();
    registry.set("app", false);
    EXPECT_EQ(late->dark, false);
    // Both observers write into the local `posted`, so they are removed before it goes out of
    // scope.
    facade::unobserve(nav);
    facade::unobserve(tab);
}

namespace {

// A window that exists only once it is opened, or when a test says so, and that logs what it is
// asked to do. `has_window` alone is not logged, so the expected logs need not count those
// questions.
struct EntryFakeWindow : MiniAppWindowHost {
    bool exists = false;
    bool can_open = true;
    std::vector<std::string> log;
    std::map<std::string, std::shared_ptr<FakeContainer>> containers;
    bool has_window() const override { return exists; }
    bool open_window() override
    {
        log.push_back("open");
        exists = can_open;
        return exists;
    }
    void present() override { log.push_back("present"); }
    std::shared_ptr<PageContainer> show_app(std::string const& app_id) override
    {
        log.push_back("show " + app_id);
        // The lookup adds an empty entry the first time an app is shown, which is filled below.
        // Later shows of the app get the same container, so its log runs on across them.
        auto& container = containers[app_id];
        if (!container)
            container = std::make_shared<FakeContainer>();
        return container;
    }
    void refresh_navigation_bar() override { log.push_back("bar"); }
};

// Members are initialised from top to bottom and are built from those above them, so their order
// matters; `entries` also takes `bar` by address. The inner core is a fresh object and not the
// shared one, so sessions do not carry over between tests.
struct EntryPointsTest : ::testing::Test {
    std::shared_ptr<FakeCore> fake = std::make_shared<FakeCore>();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(fake, std::make_shared<velmora::ui::NyAppCore>());
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<WebViewManager> web_views = std::make_shared<WebViewManager>(core, source);
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    NavigationBarStateManager bar { fake };
    std::shared_ptr<EntryFakeWindow> window = std::make_shared<EntryFakeWindow>();
    std::shared_ptr<NyAppEntryPoints> entries
        = std::make_shared<NyAppEntryPoints>(PageViewController::Services { core, web_views, &bar, scheduler }, window);

    // Makes the entry points the receiver of the core's opens; the tests call `execute_open_nyapp`
    // on the core and look for the effects in the window.
    EntryPointsTest() { core->set_presenter(entries); }
};

}

TEST_F(EntryPointsTest, OpeningWithoutAWindowOpensOneAndShowsThePage)
{
    fake->sessions["app"] = 2;
    // Page `p` is given handle 9 and the source a view under that handle, which is why 9 turns up
    // in the container's log.
    fake->webviews["p"] = 9;
    source->add(9);
    auto opened = core->execute_open_nyapp("app", "/p", 2, 0, "", "p");
    EXPECT_EQ(opened, "p");
    // The window is opened before the app is shown in it. There is no `present`, as that is for a
    // window that was there already.
    EXPECT_EQ(window->log, (std::vector<std::string> { "open", "show app", "bar" }));
    EXPECT_EQ(window->containers["app"]->log, (std::vector<std::string> { "swap 9 none", "reveal 9" }));
    EXPECT_EQ(core->current_app_id(), "app");
    EXPECT_EQ(entries->active_app(), "app");
    ASSERT_TRUE(bar.current_app_id());
    EXPECT_EQ(*bar.current_app_id(), "app");
}

TEST_F(EntryPointsTest, OpeningIntoAnExistingWindowBringsItForward)
{
    window->exists = true;
    fake->sessions["app"] = 2;
    core->execute_open_nyapp("app", "/p", 2, 0, "", "p");
    // Coming forward is the last step, after the page is in place.
    EXPECT_EQ(window->log.back(), "present");
    EXPECT_EQ(window->log.front(), "show app");
}

TEST_F(EntryPointsTest, WithTheShellWindowAnOpenNeedsAnActiveShellOpenedFirstWhenThereIsNone)
{
    // Stays true in all three cases, so the outcome hangs on the shell hooks and not on
    // `has_window`.
    window->exists = true;
    fake->sessions["app"] = 2;
    // `active` is the shell's state before the open and `opens` its state once the open hook has
    // run, so a shell that cannot be had is false in both.
    struct Case {
        char const* name;
        bool active;
        bool opens;
        std::vector<std::string> shell_log;
        std::vector<std::string> window_log;
    };
    std::vector<Case> const cases {
        { "an active shell is brought forward", true, true, {}, { "show app", "bar", "present" } },
        { "no active shell: one is opened and shows the page", false, true, { "open shell" }, { "show app", "bar" } },
        { "no shell can be had: nothing is shown", false, false, { "open shell" }, {} },
    };
    for (auto const& c : cases) {
        window->log.clear();
        bool active = c.active;
        std::vector<std::string> shell_log;
        // The hooks refer to locals of this pass, so they are set anew in each pass before
        // anything is opened.
        entries->set_shell_window({
            .active = [&] { return active; },
            .open = [&] {
                shell_log.push_back("open shell");
                active = c.opens;
            },
        });
        // Clears what the pass before left for the app, so that its page does not affect this
        // case.
        entries->forget("app");
        core->execute_open_nyapp("app", "/p", 2, 0, "", "p");
        EXPECT_EQ(shell_log, c.shell_log) << c.name;
        EXPECT_EQ(window->log, c.window_log) << c.name;
    }
}

TEST_F(EntryPointsTest, NavigationNeverOpensAWindow)
{
    core->store_session("app", 2);
    // Navigation succeeds without a window, and the empty log shows that none was asked for or
    // presented.
    EXPECT_TRUE(core->execute_navigation("app", "/q", std::nullopt, NyAppAnimation::Push));
    EXPECT_TRUE(window->log.empty());
    EXPECT_FALSE(core->execute_navigation("", "/q", std::nullopt, NyAppAnimation::Push));
    EXPECT_EQ(fake->logs.back().second, "NyAppCore: Empty appId provided for navigation");
}

TEST_F(EntryPointsTest, BrowserTabsAreNotAvailable)
{
    EXPECT_FALSE(entries->present_internal_browser_tab("  "));
    EXPECT_EQ(fake->logs.back().second, "macOSNyApp: presentInternalBrowserTab invalid tab id:   ");
    // A well-formed id is turned down like a blank one; the blank one differs in being logged as
    // invalid.
    EXPECT_FALSE(entries->present_internal_browser_tab("t1"));
    EXPECT_FALSE(entries->prepare_internal_browser_tab_for_input("t1"));
    // The call counts as handled even though no view shows the page; only the log tells that
    // nothing was refreshed.
    EXPECT_TRUE(entries->start_pull_down_refresh("app", "w1"));
    EXPECT_EQ(fake->logs.back().second, "PullToRefresh: startPullDownRefresh: no page web view shows w1");
}

TEST_F(EntryPointsTest, DeleteGoesBackOnlyWhenTheBarShowsABackButton)
{
    EXPECT_FALSE(navigate_main_back_from_keyboard(*fake, bar, "app"));
    fake->bar.show_back_button = true;
    // Changing the core's answer is not enough: the bar takes it over when its state is updated
    // for the app and path.
    bar.update_state("app", "/p");
    EXPECT_FALSE(navigate_main_back_from_keyboard(*fake, bar, std::nullopt));
    EXPECT_TRUE(navigate_main_back_from_keyboard(*fake, bar, "app"));
    // Of the three attempts only the last sent an event.
    EXPECT_EQ(fake->calls_of("event"), (std::vector<std::string> { "event app 2 back" }));
}

TEST_F(EntryPointsTest, DetachingForAnAsideGivesUpTheControllerWithItsPageAndLeavesOthersAlone)
{
    fake->sessions["app"] = 2;
    fake->webviews["p"] = 9;
    source->add(9);
    core->execute_open_nyapp("app", "/p", 2, 0, "", "p");
    // Detaching an app that is not shown gives nothing and must leave the controller of `app` in
    // place, as the next line checks.
    EXPECT_FALSE(entries->detach("other"));
    ASSERT_TRUE(entries->view_controller("app"));

    auto detached = entries->detach("app");
    ASSERT_TRUE(detached);
    // The path and page instance id come along with the detached page, so the receiver can tell
    // which page it took over.
    EXPECT_EQ(detached->path, "/p");
    EXPECT_EQ(detached->page_instance_id, "p");
    EXPECT_FALSE(entries->view_controller("app"));
    EXPECT_FALSE(entries->active_app());
    // Once given up, the main area has nothing more of the app to give.
    EXPECT_FALSE(entries->detach("app"));
}

}
