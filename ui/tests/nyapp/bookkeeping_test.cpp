/*
 * Checks what the interface's core remembers about open apps (session, current app, path and page
 * instance) and which hook each request ends up in. The tests work on the one shared core: hooks
 * installed by the fixture stand in for the native core and the views, write what they receive
 * into a record, and give answers a test can change. The `runner` functions are a second way into
 * the same state, so some tests write through one and read through the other. As the shared core
 * outlives each test, the fixture resets it before and after.
 */
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/nyapp/sessions/runner.h>
#include <velmora/webview/options.h>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace velmora::ui;

namespace {

// What the hooks received, in order of arrival. Most entries are joined into one string, so that a
// single comparison covers all the arguments.
struct Recorded {
    std::vector<std::string> logs;
    std::vector<std::tuple<std::string, std::uint64_t, std::int32_t>> instance_requests;
    std::vector<std::string> page_host_opens;
    std::vector<std::string> panel_offers;
    std::vector<std::string> navigations;
    std::vector<std::string> navbar_updates;
    std::vector<std::pair<std::string, std::uint64_t>> closes;
};

class BookkeepingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core.reset_for_tests();
        NyAppCoreCalls calls;
        // Joined as level, tag, app id, path and message; a log without an app id or path
        // therefore shows three bars in a row after the tag.
        calls.forward_host_log = [this](std::int32_t level, std::string const& tag, std::string const& app_id,
                                     std::string const& path, std::string const& message) {
            rec.logs.push_back(std::to_string(level) + "|" + tag + "|" + app_id + "|" + path + "|" + message);
        };
        // Reads `answer` at the time of the call, so a test can change the reply between two
        // opens.
        calls.create_page_instance_for_open = [this](std::string const& app_id, std::string const&,
                                                  std::uint64_t session, std::int32_t presentation,
                                                  std::string const& initial) {
            EXPECT_EQ(initial, "");
            rec.instance_requests.emplace_back(app_id, session, presentation);
            return answer;
        };
        calls.on_nyapp_closed = [this](std::string const& app_id, std::uint64_t session) {
            rec.closes.emplace_back(app_id, session);
            return close_answer;
        };
        core.set_core_calls(calls);
        NyAppViews views;
        // Builds a handle from its arguments so that a test can tell what was looked up: app
        // `demo`, session 5 and page `pi` give 4 * 1000 + 5 * 10 + 2 = 4052.
        views.page_web_view = [](std::string const& app_id, std::uint64_t session, std::optional<std::string> const& pid) {
            return static_cast<std::uintptr_t>(app_id.size() * 1000 + session * 10 + (pid ? pid->size() : 0));
        };
        views.open_in_page_host = [this](std::string const& app_id, std::string const& path, std::string const& pid,
                                      std::uint64_t session) {
            // Path and id are the ones the page host was given, not those of the request:
            // `demo/pages/home#pi-core@7`.
            rec.page_host_opens.push_back(app_id + path + "#" + pid + "@" + std::to_string(session));
        };
        views.regular_navigation = [this](std::string const& app_id, std::string const& path,
                                       std::optional<std::string> const&, NyAppAnimation animation) {
            rec.navigations.push_back(app_id + path + ":" + std::string(animation_name(animation)));
        };
        core.set_views(views);
    }
    // The hooks hold a pointer to this fixture, so they must leave the shared core before the
    // fixture is destroyed.
    void TearDown() override { core.reset_for_tests(); }

    NyAppCore& core = NyAppCore::shared();
    Recorded rec;
    // A successful open whose resolved path differs from the `/` that the tests ask for, so it
    // shows which of the two is passed on.
    PageInstanceForOpen answer { true, "pi-core", "demo", "/pages/home", "", "" };
    bool close_answer = true;
};

}

TEST_F(BookkeepingTest, OpenWithSessionZeroIsRefusedWithoutAskingTheCore)
{
    EXPECT_EQ(core.execute_open_nyapp("demo", "/", 0, 0, ""), std::nullopt);
    EXPECT_EQ(rec.logs, std::vector<std::string> { "4|NyAppCore|||executeOpenNyApp rejected invalid session for demo" });
    // Session 0 is turned down before the core is asked, so no page instance is made for it.
    EXPECT_TRUE(rec.instance_requests.empty());
    EXPECT_FALSE(core.session_id("demo"));
}

TEST_F(BookkeepingTest, OpenRecordsTheSessionAndHandsTheResolvedPathToThePageHost)
{
    auto pid = core.execute_open_nyapp("demo", "/", 7, 0, "");
    EXPECT_EQ(pid, "pi-core");
    EXPECT_EQ(core.session_id("demo"), 7u);
    ASSERT_EQ(rec.instance_requests.size(), 1u);
    EXPECT_EQ(rec.instance_requests[0], std::make_tuple(std::string("demo"), std::uint64_t(7), std::int32_t(0)));
    EXPECT_EQ(rec.page_host_opens, std::vector<std::string> { "demo/pages/home#pi-core@7" });

    // A caller's page instance id wins, even an empty one.
    EXPECT_EQ(core.execute_open_nyapp("demo", "/", 8, 0, "", std::string()), "");
    EXPECT_EQ(rec.page_host_opens.back(), "demo/pages/home#@8");
}

TEST_F(BookkeepingTest, RefusalsByTheCoreLeaveTheBookkeepingUnchanged)
{
    answer.path.clear(); // success with an empty resolved path is a refusal
    EXPECT_EQ(core.execute_open_nyapp("demo", "/", 7, 0, ""), std::nullopt);
    // A refusal outright, with a reason, where the one before claimed success without a path. Both
    // have to end the same way.
    answer = { false, "pi", "demo", "/x", "", "stale session" };
    EXPECT_EQ(core.execute_open_nyapp("demo", "/", 7, 0, ""), std::nullopt);
    // The session is recorded only after the core has agreed, so a refused open leaves no trace of
    // session 7.
    EXPECT_FALSE(core.session_id("demo"));
    EXPECT_TRUE(rec.page_host_opens.empty());
}

TEST_F(BookkeepingTest, PanelOpensGoToTheDeclaredRuntimeOnlyWhenItTakesThem)
{
    // No declared runtime active: the page host.
    core.execute_open_nyapp("demo", "/", 3, 1, "side");
    EXPECT_EQ(rec.page_host_opens.size(), 1u);

    NyAppViews views;
    // Captured by reference, so changing it below changes the answer of the hook already
    // installed.
    bool takes = true;
    views.open_panel = [&](std::string const& app_id, std::string const&, std::string const&, std::uint64_t,
                           std::string const& panel) {
        rec.panel_offers.push_back(app_id + ":" + panel);
        return takes;
    };
    views.open_in_page_host = [&](auto const&, auto const&, auto const&, auto) { rec.page_host_opens.push_back("host"); };
    // Replaces the fixture's views as a whole, which is why an open in the page host is recorded
    // as plain `host` from here on.
    core.set_views(views);
    core.execute_open_nyapp("demo", "/", 3, 1, "side");
    // Still the one entry from the first open: a panel that was taken does not go to the page host
    // as well.
    EXPECT_EQ(rec.page_host_opens.size(), 1u);
    takes = false;
    core.execute_open_nyapp("demo", "/", 3, 1, "side");
    EXPECT_EQ(rec.page_host_opens.back(), "host");
    core.execute_open_nyapp("demo", "/", 3, 0, "side"); // not a panel: never offered
    // Two offers from four opens: the first had no panel hook to ask, and the last was no panel
    // although it named one.
    EXPECT_EQ(rec.panel_offers, (std::vector<std::string> { "demo:side", "demo:side" }));
}

TEST_F(BookkeepingTest, CurrentAppPathAndWebView)
{
    // Without a current app there is nothing the path could belong to, so it is dropped.
    core.set_current_path("/early");
    EXPECT_FALSE(core.current_app_id());
    EXPECT_EQ(core.current_path(), "");

    core.set_current_app("demo", "/a"); // no session recorded: no web view
    EXPECT_EQ(core.current_app_id(), "demo");
    // The fixture's hook would have answered 4000 even for session 0, so a 0 shows that it was not
    // asked at all.
    EXPECT_EQ(core.current_web_view(), 0u);

    core.set_session_id("demo", 0); // never a session
    EXPECT_FALSE(core.session_id("demo"));
    core.set_session_id("demo", 5);
    core.set_current_path("/b", std::string("pi"));
    EXPECT_EQ(core.current_path(), "/b");
    EXPECT_EQ(core.current_web_view(), 4000u + 50u + 2u);
    EXPECT_EQ(runner::current_path(), "/b");
    core.set_current_path("");
    // Through the runner an empty path reads as the root.
    EXPECT_EQ(runner::current_path(), "/");
}

TEST_F(BookkeepingTest, NavigationNeedsAnAppIdAndRefreshesTheSidebar)
{
    std::vector<std::string> refreshed;
    auto token = facade::observe_object(SIDEBAR_NEEDS_REFRESH, [&](std::string const& app) { refreshed.push_back(app); });
    EXPECT_FALSE(core.execute_navigation("", "/x", std::nullopt, NyAppAnimation::Push));
    EXPECT_EQ(rec.logs, std::vector<std::string> { "4|NyAppCore|||Empty appId provided for navigation" });
    // A refused navigation must not refresh the sidebar either.
    EXPECT_TRUE(refreshed.empty());

    EXPECT_TRUE(core.execute_navigation("demo", "/x", std::nullopt, NyAppAnimation::Fade));
    EXPECT_EQ(rec.navigations, std::vector<std::string> { "demo/x:fade" });
    EXPECT_EQ(refreshed, std::vector<std::string> { "demo" });
    // The observer writes into the local `refreshed`, so it is removed before that goes away.
    facade::unobserve(token);
}

TEST_F(BookkeepingTest, CloseReportsToTheCoreAndKeepsTheSession)
{
    core.set_session_id("demo", 9);
    core.execute_close_nyapp("demo", 9);
    close_answer = false;
    // Session 4 is not the recorded one, and the core answers false, yet the close is reported as
    // it was given.
    core.execute_close_nyapp("demo", 4);
    EXPECT_EQ(rec.closes, (std::vector<std::pair<std::string, std::uint64_t>> { { "demo", 9 }, { "demo", 4 } }));
    // Neither close touches the recorded session, whatever the core answered.
    EXPECT_EQ(core.session_id("demo"), 9u);
}

TEST_F(BookkeepingTest, RunnerUrlHookSeesOnlyInternalTargets)
{
    std::vector<std::string> seen;
    // The handler's answer depends on the end of the address alone, so the same call can be
    // accepted or declined by choosing the address.
    runner::set_open_url_handler([&](std::string const& owner, std::uint64_t session, std::string const& url, bool aside) {
        seen.push_back(owner + "/" + std::to_string(session) + "/" + url + (aside ? "/aside" : ""));
        return url.ends_with("ok");
    });
    // Target 0 is external and 9 is no target, so both take the default without the handler being
    // asked. Targets 2 and 3 reach it, and 3 sets the aside flag.
    EXPECT_EQ(core.handle_open_url("demo", 2, "https://x/ok", 0), OpenUrlHandlerResult::use_default());
    EXPECT_EQ(core.handle_open_url("demo", 2, "https://x/ok", 3), OpenUrlHandlerResult::accepted(true));
    // A handler that declines still decides the matter: the result carries its false and does not
    // become the default.
    EXPECT_EQ(core.handle_open_url("demo", 2, "https://x/no", 2), OpenUrlHandlerResult::accepted(false));
    EXPECT_EQ(core.handle_open_url("demo", 2, "https://x/ok", 9), OpenUrlHandlerResult::use_default());
    EXPECT_EQ(seen, (std::vector<std::string> { "demo/2/https://x/ok/aside", "demo/2/https://x/no" }));
    runner::set_open_url_handler({});
    // The same request as the accepted one above, now without a handler, goes back to the default.
    EXPECT_EQ(core.handle_open_url("demo", 2, "https://x/ok", 3), OpenUrlHandlerResult::use_default());
}

TEST(OpenUrlTargets, OnlyZeroToThreeAreTargets)
{
    // Both ends of the range and the first number beyond each.
    EXPECT_EQ(open_url_target_from_raw(3), OpenUrlTarget::AsideBrowser);
    EXPECT_EQ(open_url_target_from_raw(0), OpenUrlTarget::External);
    EXPECT_EQ(open_url_target_from_raw(4), std::nullopt);
    EXPECT_EQ(open_url_target_from_raw(-1), std::nullopt);
}

TEST(RunnerColours, TransparentWhenTheAlphaByteIsZero)
{
    // The alpha byte is the highest one: 0x00FFFFFF is white but has alpha 0, while 0x01000000 has
    // alpha 1 and already counts as visible.
    EXPECT_TRUE(runner::is_transparent(0x00FFFFFFu));
    EXPECT_FALSE(runner::is_transparent(0x01000000u));
}

TEST_F(BookkeepingTest, RunnerFrontsTrimAndNeverSendBlankIds)
{
    EXPECT_EQ(runner::trimmed_id(" \t demo \n"), "demo");
    EXPECT_EQ(runner::trimmed_id("   "), "");
    EXPECT_FALSE(runner::republish("   "));
    EXPECT_FALSE(runner::republish(" not-running ")); // the core answers false for it
    EXPECT_FALSE(runner::tab_bar(" "));
    // Zero is refused through the runner just as it is by the core itself.
    runner::set_session_id("demo", 0);
    EXPECT_FALSE(runner::session_id("demo"));
    runner::set_session_id("demo", 12);
    EXPECT_EQ(runner::session_id("demo"), 12u);
    runner::remove_session_id("demo");
    // Removed through the runner and looked up in the core, which shows that both use one store.
    EXPECT_FALSE(core.session_id("demo"));
}

// An embedding host sets its user agent once for the core's web views and the interface's own
// surfaces alike, and clears it the same way.
TEST(RunnerUserAgent, TheHostsTextReachesTheCoreAndTheSurfacesAndNoneClearsIt)
{
    // The text and the reload flag of each call that reached the surfaces.
    std::vector<std::pair<std::optional<std::string>, bool>> surfaces;
    runner::set_surface_user_agent_handler([&](std::optional<std::string> const& text, bool reload) {
        surfaces.emplace_back(text, reload);
    });
    EXPECT_TRUE(runner::configure_user_agent_override(std::string("Runner/2.0"), true));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), "Runner/2.0");
    // A text the core refuses (a header break) reaches no surface and leaves the one in force.
    EXPECT_FALSE(runner::configure_user_agent_override(std::string("Runner\r\nX-Injected: 1"), false));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), "Runner/2.0");
    EXPECT_TRUE(runner::configure_user_agent_override(std::nullopt, false));
    EXPECT_EQ(velmora::webview::user_agent_for_new_webviews(), std::nullopt);
    using Seen = std::vector<std::pair<std::optional<std::string>, bool>>;
    // Two entries from three calls, with the reload flags passed on as given; the refused text is
    // missing, and clearing arrives as no text and not as an empty one.
    EXPECT_EQ(surfaces, (Seen { { "Runner/2.0", true }, { std::nullopt, false } }));
    // The handler refers to the local `surfaces`, so it is taken out before the test ends.
    runner::set_surface_user_agent_handler(nullptr);
}

TEST(RunnerBrowserTabs, TheCoresAnswersBecomeIdsOrNone)
{
    // Answers are trimmed before use, and one that is blank after trimming counts as none.
    EXPECT_EQ(runner::answered_tab_id(std::string(" tab-1\n")), "tab-1");
    EXPECT_EQ(runner::answered_tab_id(std::string(" \t")), std::nullopt);
    EXPECT_EQ(runner::answered_tab_id(std::nullopt), std::nullopt);
    // A blank id never reaches the core.
    EXPECT_FALSE(runner::browser_tab_is_aside(" "));
    EXPECT_FALSE(runner::close_browser_tab("\n"));
    EXPECT_FALSE(runner::navigate_browser_tab("", "https://example.org/"));
}

TEST_F(BookkeepingTest, TheRunnersSetCurrentCallsRecordThePageTheWebViewWasLookedUpFor)
{
    core.set_session_id("demo", 3);
    runner::set_current_app("demo", "/a", std::string("pi-12"));
    EXPECT_EQ(runner::current_app_id(), "demo");
    EXPECT_EQ(core.current_page_instance_id(), "pi-12");
    // The handle shows what it was looked up for: 4 * 1000 + 3 * 10 + 5, the last being the length
    // of `pi-12`.
    EXPECT_EQ(core.current_web_view(), 4035u);
    // Giving no page instance id clears the recorded one and does not keep it, so the handle loses
    // its 5 and becomes 4030.
    runner::set_current_path("/b", std::nullopt);
    EXPECT_EQ(runner::current_path(), "/b");
    EXPECT_EQ(core.current_page_instance_id(), std::nullopt);
    EXPECT_EQ(core.current_web_view(), 4030u);
}
