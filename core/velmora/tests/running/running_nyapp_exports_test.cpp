// The mini-app and surface exports over a running mini-app, beside their neutral answers for
// an app that is not running (tested with the other exports).

#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/surface_exports.h>
#include "running_bed.h"
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/ui_events.h>
#include <velmora/surface/shell_surfaces.h>
#include <velmora/surface/manager.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>
#include <algorithm>

namespace bridge = velmora::bridge;
namespace nyapp = velmora::nyapp;
using nyapp::testing::FakePage;
using velmora::bridge::testing::bed;
using velmora::bridge::testing::fresh_shell_window;
using velmora::bridge::testing::start_app;

namespace {

// Calls the bridge exports for running mini-apps: sessions, events, page instances, app
// information, the shell window and moves between the main area and the side panel. Tests put the
// needed state into the app, the manager or a double, call an export with plain values, then read
// the answer, the log or the window's snapshot. Manager, log and window are shared by the process,
// so tests empty the app stack, renew or widen the window, or search by app id where leftovers
// would matter. Session ids and window revisions tie a request to the state it was made for, and
// outdated ones are refused.
constexpr auto HOME_PAGE = "pages/home/index.html";

// A closable, renameable main surface showing the mini-app.
bridge::HostMainRegistration nyapp_main(std::string const& id, std::string const& app_id)
{
    return { .id = id, .content = { .app_id = app_id }, .presentation = { .closable = true, .renameable = true } };
}

TEST(RunningNyAppExports, SessionsAndTheCurrentApp)
{
    auto app = start_app("app.current");
    ASSERT_TRUE(app);
    auto const id = app->appid();
    auto const session = app->session().id();
    EXPECT_EQ(bridge::get_nyapp_session_id(id), session);

    // The stack holds few apps, and the shared manager's is full of other tests' apps.
    for (auto const& left : bed().manager->app_stack())
        bed().manager->remove_from_stack(left);
    bed().manager->mark_nyapp_active(id);
    auto page = FakePage::make(bed().log, *app, HOME_PAGE, "3f2c1a50-8b7e-4d21-9c3a-0e5f6a7b8c9d");
    nyapp::NyApps::register_page(*app, page);
    {
        // The fake page is registered but was never opened by navigation, so it is put on the
        // stack by hand. The scope frees both locks before the export asks about the same app.
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        guard.state.page_stack.value = { page->instance_id() };
    }
    bed().pages->set_current_path(HOME_PAGE);
    auto current = bridge::get_current_nyapp();
    EXPECT_EQ(current.appid, id);
    EXPECT_EQ(current.path, HOME_PAGE);
    EXPECT_EQ(current.session_id, session);
    // The answer joins three sources set up above: the app marked active, the page on its stack
    // and the current path held by the pages double.
    EXPECT_EQ(current.page_instance_id, page->instance_id());

    // No restart has been recorded yet, and session 0 must not pass for a match with that empty
    // state.
    EXPECT_FALSE(bridge::is_nyapp_restart_closing(id, 0));
    app->restart_closing_session().store(session);
    EXPECT_TRUE(bridge::is_nyapp_restart_closing(id, session));
    // The match is exact: a restart that closes one session says nothing about the next one, so
    // session + 1 is not reported as closing.
    EXPECT_FALSE(bridge::is_nyapp_restart_closing(id, session + 1));
}

TEST(RunningNyAppExports, HostEventsReachTheAppsLogicAndAStaleCloseIsRefused)
{
    auto app = start_app("app.events");
    ASSERT_TRUE(app);
    auto const id = app->appid();
    bridge::on_app_show(id);
    bridge::on_app_hide(id);
    bridge::on_user_capture_screen(id);
    EXPECT_EQ(bed().log.count("onShow " + id + " "), 1u);
    EXPECT_EQ(bed().log.count("onHide " + id + " "), 1u);
    EXPECT_EQ(bed().log.count("onUserCaptureScreen " + id + " "), 1u);

    EXPECT_TRUE(bridge::sync_nyapp_host_ui(id));

    auto const session = app->session().id();
    // The refused closes come first, while the session is still current. Swapping the order would
    // leave the accepted close unable to show that a matching session is what makes the
    // difference.
    EXPECT_FALSE(bridge::on_nyapp_closed(id, 0));
    EXPECT_FALSE(bridge::on_nyapp_closed(id, session + 1)) << "a session that is no longer current";
    EXPECT_TRUE(bridge::on_nyapp_closed(id, session));
}

TEST(RunningNyAppExports, ChromeEventsReachTheAppsEventHandlerWithTheirPayload)
{
    auto app = start_app("app.chrome.events");
    ASSERT_TRUE(app);
    auto const id = app->appid();
    std::vector<std::string> seen;
    // Captures the local list by reference, so the handler must be removed again before the test
    // returns.
    nyapp::install_nyapp_event_result([&](nyapp::NyApp& target, nyapp::NyAppUiEventType type, std::string const& data) {
        seen.push_back(target.appid() + " " + std::string(nyapp::as_str(type)) + " " + data);
        // The payload picks the outcome, which lets the table cover all three. Handled and
        // NothingToDo both reach the caller as true; only NotHandled becomes false.
        if (data == "unknown")
            return nyapp::NyAppEventOutcome::NotHandled;
        return data == "home" ? nyapp::NyAppEventOutcome::NothingToDo : nyapp::NyAppEventOutcome::Handled;
    });
    struct Case {
        std::string app_id;
        std::int32_t type;
        std::string payload;
        bool handled;
    };
    // Types 0 to 4 name events, so 5 and -1 are the first numbers outside the range. 259 is 256 +
    // 3: cut down to one byte it would turn into 3, the back press, so it checks that the full
    // number is examined.
    Case const cases[] = {
        { id, 2, "back", true },
        { id, 3, "", true },
        { id, 0, "1", true },
        { id, 1, "more:1:0", true },
        { id, 4, "webtag-1", true },
        { id, 2, "home", true },
        { id, 2, "unknown", false },
        { id, 5, "", false },
        { id, -1, "", false },
        { id, 259, "", false },
        { "app.not.running", 3, "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.app_id + " " + std::to_string(c.type) + " " + c.payload);
        EXPECT_EQ(bridge::on_nyapp_event(c.app_id, c.type, c.payload), c.handled);
    }
    // The handler is global to the process and refers to this test's list; left installed, it
    // would write to a destroyed vector when a later test sends an event.
    nyapp::install_nyapp_event_result(nullptr);
    // Eleven cases leave seven entries. "unknown" is among them although its result was false, so
    // the list separates events the handler declined from events that never reached it.
    EXPECT_EQ(seen, (std::vector<std::string> { id + " NavigationClick back", id + " BackPress ", id + " TabBarClick 1",
                        id + " CapsuleClick more:1:0", id + " PullDownRefresh webtag-1", id + " NavigationClick home",
                        id + " NavigationClick unknown" }))
        << "numbers that name no event, and apps that are not running, reach no handler";
}

// The menu crosses as the app holds it; an entry the user interface could not draw empties it.
TEST(RunningNyAppExports, TheMoreActionsMenuOfTheRunningApp)
{
    auto app = start_app("app.more.actions");
    ASSERT_TRUE(app);
    // Replaces the whole menu at once. The temporary returned by lock_state() lives to the end of
    // the statement, so the state is locked during the assignment and free again when the export
    // reads it.
    auto const set = [&](std::vector<nyapp::NyAppMoreAction> items) {
        app->lock_state().state.more_actions = { .generation = 4, .items = std::move(items) };
    };
    set({ { "Share", "/icons/share.png" }, { "Report", "" } });
    EXPECT_EQ(bridge::get_nyapp_more_actions(app->appid()),
        (bridge::MoreActions { 4, { { "Share", "/icons/share.png" }, { "Report", "" } } }));
    set({ { "Share", "" }, { "bad \xC3(", "" } });
    // One unreadable label costs the whole menu: the valid "Share" entry is gone too, and the
    // generation falls from 4 back to its default.
    EXPECT_EQ(bridge::get_nyapp_more_actions(app->appid()), bridge::MoreActions {});
    set({ { "Share", "/icons/\xFF.png" } });
    // Icon paths are checked like labels. The byte FF never occurs in UTF-8, so this single entry
    // empties the menu as well.
    EXPECT_EQ(bridge::get_nyapp_more_actions(app->appid()), bridge::MoreActions {});
}

TEST(RunningNyAppExports, PageInstancesAreReachedByTheirId)
{
    auto app = start_app("app.instances");
    ASSERT_TRUE(app);
    auto page = FakePage::make(bed().log, *app, HOME_PAGE, "7d3e2f10-1a2b-4c3d-8e4f-5a6b7c8d9e0f");
    nyapp::NyApps::register_page(*app, page);
    // The exports below get this id and no app id. The log entries that name the app show that the
    // owner was found from the instance alone.
    auto const id = page->instance_id();

    EXPECT_TRUE(bridge::notify_page_instance_mounted("  " + id + " "));
    EXPECT_TRUE(bridge::notify_page_instance_visible(id));
    EXPECT_TRUE(bridge::notify_page_instance_hidden(id, "user"));
    EXPECT_EQ(bed().log.count("notify_page_instance " + app->appid() + " " + id + " 1"), 1u) << "visible";
    EXPECT_EQ(bridge::page_webtag(id), page->webtag());
    EXPECT_TRUE(bridge::dispose_page_instance(id, "user"));
    EXPECT_EQ(bed().log.count("dispose_page_instance " + app->appid() + " " + id), 1u);
    // Well formed, but no page is registered under it, so the answer is false instead of an error.
    EXPECT_FALSE(bridge::notify_page_instance_visible("9a9a9a9a-0000-4000-8000-000000000000"));
}

// The user interface's open kind reaches the page's record: 1 a panel, 3 an overlay, any
// other a window.
TEST(RunningNyAppExports, APageOpenedForTheUserInterfaceKeepsItsPresentation)
{
    auto app = start_app("app.open.kinds");
    ASSERT_TRUE(app);
    using P = nyapp::PagePresentation;
    struct Case {
        std::int32_t kind;
        P presentation;
        char const* owner;
    };
    // 0 and 2 both fall back to a window. 259 is 256 + 3 and would become an overlay if the number
    // were cut to one byte, so it has to end as a window too.
    for (auto const& c : { Case { 0, P::Window, "11111111-1111-4111-8111-111111111111" },
             Case { 1, P::Panel, "22222222-2222-4222-8222-222222222222" },
             Case { 3, P::Overlay, "33333333-3333-4333-8333-333333333333" },
             Case { 2, P::Window, "44444444-4444-4444-8444-444444444444" },
             Case { 259, P::Window, "55555555-5555-4555-8555-555555555555" } }) {
        SCOPED_TRACE(c.kind);
        auto created = bridge::create_page_instance_for_open(app->appid(), HOME_PAGE, app->session().id(), c.kind, c.owner);
        ASSERT_TRUE(created.ok) << created.error;
        // Locked only after the page has been created, and released at the end of each round, so
        // the next create call does not meet a lock held by the test.
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        // A reference into the app's state, valid only while the lock above is held; the lookup
        // and the comparison therefore stay in this scope.
        auto const& records = guard.state.page_runtime_records.value;
        auto found = records.find(created.page_instance_id);
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found->second.presentation, c.presentation);
    }
}

TEST(RunningNyAppExports, PageTargetsAndResourcesOfTheRunningApp)
{
    auto app = start_app("app.targets");
    ASSERT_TRUE(app);
    auto const id = app->appid();

    // Query values arrive as JSON text. The string "2 3" loses its quotes and its blank becomes
    // %20, the number 1 is written as it stands, and null drops the key altogether. The result
    // holds a=1&b=2%203, with a first although b was given first.
    auto target = bridge::resolve_nyapp_page_target(
        id, "pages/list/index.tsx", { { "b", { R"("2 3")" } }, { "a", { "1" } }, { "gone", { "null" } } });
    EXPECT_TRUE(target.ok) << target.error;
    EXPECT_NE(target.path.find("pages/list/index"), std::string::npos) << target.path;
    EXPECT_NE(target.path.find("a=1&b=2%203"), std::string::npos) << target.path;
    EXPECT_EQ(target.path.find("gone"), std::string::npos) << target.path;
    // A lone "{" is not complete JSON. The whole target fails with an explanation and an empty
    // path; it does not merely lose the one parameter.
    auto bad = bridge::resolve_nyapp_page_target(id, "", { { "a", { "{" } } });
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.error.starts_with("invalid page query: ")) << bad.error;
    EXPECT_TRUE(bad.path.empty());

    // An absolute web address is returned as it is apart from the blanks around it, while text of
    // nothing but blanks gives no address at all.
    EXPECT_EQ(bridge::resolve_ny_uri(id, "  https://cdn.example/a.png "), "https://cdn.example/a.png");
    EXPECT_EQ(bridge::resolve_ny_uri(id, " "), std::nullopt);

    auto info = bridge::get_nyapp_info(id);
    EXPECT_EQ(info.version, "2.3.4");
    EXPECT_FALSE(info.cache_dir.empty());
}

TEST(RunningNyAppExports, TheNameIsTheDisplayNameBeforeTheManifestName)
{
    auto app = start_app("app.named");
    ASSERT_TRUE(app);
    auto const id = app->appid();
    auto const manifest = app->config_snapshot().app_name;
    // The fallback cases compare with this name; if it were empty, they could not tell a real
    // fallback from a missing name.
    ASSERT_FALSE(manifest.empty());
    struct Case {
        std::optional<std::string> display;
        std::string expected;
    };
    // A display name of blanks counts as none, so the third case falls back to the manifest just
    // like the second.
    for (auto const& c : std::vector<Case> { { "Shop", "Shop" }, { std::nullopt, manifest }, { "  ", manifest } }) {
        SCOPED_TRACE(c.display.value_or("(none)"));
        // The lookup is handed in by the caller and must be asked about the app in question, not
        // about whichever app is current.
        auto info = bridge::get_nyapp_info(id, [&](std::string const& asked) {
            EXPECT_EQ(asked, id);
            return c.display;
        });
        EXPECT_EQ(info.app_name, c.expected);
        EXPECT_EQ(info.version, "2.3.4");
        EXPECT_EQ(info.release_type, "release");
        EXPECT_FALSE(info.cache_dir.empty());
    }
    // The name can be known without a running app. Everything else, such as version and cache
    // directory, stays at its default, which the comparison with the whole record checks.
    auto const stopped = bridge::get_nyapp_info("app.not.running", [](std::string const&) { return std::optional<std::string>("Shop"); });
    EXPECT_EQ(stopped, (bridge::NyAppInfo { .app_name = "Shop" }));
    EXPECT_EQ(bridge::get_nyapp_info(id).app_name, manifest) << "no display record or registry here";
}

TEST(RunningNyAppExports, PageOrientationCodes)
{
    using nyapp::AppOrientation;
    using nyapp::PageOrientation;
    using nyapp::PageOrientationOverride;
    auto app = start_app("app.orientation");
    ASSERT_TRUE(app);
    auto page = FakePage::make(bed().log, *app, HOME_PAGE, "5b1e7c20-3d4f-4a5b-8c6d-7e8f9a0b1c2d");
    nyapp::NyApps::register_page(*app, page);
    struct Case {
        std::optional<AppOrientation> app;
        std::optional<PageOrientationOverride> page;
        std::int32_t code;
    };
    // The table yields 0 for auto, 1 for portrait and 2 for landscape, and adds 2 when the angle
    // is 180. The page's direction wins over the app's, but a page without an angle takes the
    // app's: landscape with the inherited 180 gives 4. An angle of 0 set by the page is a value of
    // its own and gives 2.
    std::vector<Case> const cases {
        { std::nullopt, std::nullopt, 1 },
        { AppOrientation { 180, PageOrientation::Portrait }, std::nullopt, 3 },
        { std::nullopt, PageOrientationOverride { PageOrientation::Landscape, std::nullopt }, 2 },
        { AppOrientation { 180, PageOrientation::Portrait }, PageOrientationOverride { PageOrientation::Landscape, std::nullopt }, 4 },
        { AppOrientation { 180, PageOrientation::Portrait }, PageOrientationOverride { PageOrientation::Landscape, 0 }, 2 },
        { AppOrientation { 180, PageOrientation::Landscape }, PageOrientationOverride { PageOrientation::Auto, std::nullopt }, 0 },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // App and page settings are both overwritten in every round, empty ones included, so no
        // case inherits anything from the one before.
        app->lock_state().state.orientation = cases[i].app;
        page->orientation = cases[i].page;
        EXPECT_EQ(bridge::get_page_orientation(app->appid(), HOME_PAGE), cases[i].code);
    }
    // An app that is not running answers with the same 0 as auto, so callers cannot tell the two
    // apart by the code.
    EXPECT_EQ(bridge::get_page_orientation("app.not.running", HOME_PAGE), 0);
}

// Starts each test with a window of its own holding main-a as root and main-b beside it, wide
// enough for asides to be docked. The order in SetUp matters: the window is renewed first, because
// doing so later would throw away the mains just declared.
struct RunningSurfaces : ::testing::Test {
    void SetUp() override
    {
        fresh_shell_window();
        app = start_app("app.surfaces");
        ASSERT_TRUE(app);
        owner = app->appid();
        ASSERT_TRUE(bridge::replace_host_mains(owner, { nyapp_main("main-a", owner), nyapp_main("main-b", owner) }));
        // The shell window is one per process; other tests may have left it narrow, where
        // asides only show as overlays.
        bridge::set_surface_width(owner, 1200);
    }
    bridge::SurfaceSwitcherSnapshot switcher() const { return bridge::surface_switcher(owner).value(); }
    // Reads a new snapshot on each call, so it shows the state after the latest export. An unknown
    // id gives an empty item, which lets a comparison fail normally instead of stopping the test.
    bridge::SurfaceSwitcherSnapshot::Item item(std::string const& id) const
    {
        for (auto const& entry : switcher().items)
            if (entry.surface_id == id)
                return entry;
        return {};
    }

    std::shared_ptr<nyapp::NyApp> app;
    std::string owner;
};

TEST_F(RunningSurfaces, TitlesAndTheActiveMain)
{
    // A rename always counts as a change; an automatic title only when it differs.
    EXPECT_TRUE(bridge::rename_surface(owner, " main-b ", "Notes"));
    EXPECT_TRUE(bridge::rename_surface(owner, "main-b", "Notes"));
    // The title is fine and the id is not, so the false answer means that no such main was found.
    EXPECT_FALSE(bridge::rename_surface(owner, "no-such-main", "Notes"));
    EXPECT_EQ(item("main-b").title, "Notes");
    EXPECT_EQ(item("main-b").title_overridden, true);
    EXPECT_TRUE(bridge::rename_surface(owner, "main-b", "  ")) << "a blank title removes the custom one";
    EXPECT_EQ(item("main-b").title_overridden, false);
    EXPECT_TRUE(bridge::set_surface_automatic_title(owner, "main-a", "Inbox"));
    EXPECT_FALSE(bridge::set_surface_automatic_title(owner, "main-a", "Inbox"));

    EXPECT_TRUE(bridge::set_active_main_surface(owner, "main-b"));
    EXPECT_EQ(switcher().active_surface_id, "main-b");
    // Read after main-b has become active, so the second activation is measured by itself. An
    // unchanged revision also means that a menu opened before it stays current.
    auto const revision = switcher().revision;
    EXPECT_TRUE(bridge::set_active_main_surface(owner, "main-b")) << "any main may be made active again";
    EXPECT_EQ(switcher().revision, revision) << "but that changes nothing";
    EXPECT_FALSE(bridge::set_active_main_surface(owner, "no-such-main"));

    EXPECT_TRUE(bridge::focus_surface(owner, "main-a"));
    EXPECT_FALSE(bridge::focus_surface(owner, "no-such-surface"));
}

TEST_F(RunningSurfaces, AsideSlotsCollapseRevealAndMaximise)
{
    // Asked for at the "bottom", this terminal lands in the slot called "native", as the calls
    // below show: "panel" stays empty and "native" can be maximised and collapsed.
    ASSERT_TRUE(bridge::register_host_aside_content(owner, "terminal-1", "terminal", "bottom"));
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed(owner, "panel"), 0) << "the panel slot is empty";
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed(owner, "left"), 0);
    EXPECT_FALSE(bridge::set_aside_slot_maximized(owner, "native", false)) << "not maximised yet";
    // The answer tells whether anything changed, so setting the same value a second time gives
    // false. is_aside_slot_maximized is the call that reads the state.
    EXPECT_TRUE(bridge::set_aside_slot_maximized(owner, "native", true));
    EXPECT_FALSE(bridge::set_aside_slot_maximized(owner, "native", true));
    EXPECT_TRUE(bridge::is_aside_slot_maximized(owner, "native"));
    EXPECT_TRUE(bridge::set_aside_slot_maximized(owner, "native", false));
    EXPECT_FALSE(bridge::is_aside_slot_maximized(owner, "native"));

    // A toggle has three answers: 0 when the slot holds nothing, 1 when it is now collapsed and 2
    // when it is open again. The collapse after the second toggle succeeds, which confirms that 2
    // left the slot open.
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed(owner, "native"), 1);
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed(owner, "native"), 2);
    EXPECT_TRUE(bridge::collapse_aside_slot(owner, "native"));
    // Already collapsed by the line before, so there is nothing to change; the restore that
    // follows reports a change again.
    EXPECT_FALSE(bridge::collapse_aside_slot(owner, "native"));
    EXPECT_TRUE(bridge::restore_aside_slot(owner, "native"));

    EXPECT_TRUE(bridge::mark_host_surface_hidden(owner, "terminal-1"));
    EXPECT_FALSE(bridge::mark_host_surface_hidden(owner, "main-a")) << "a main is never hidden";
    EXPECT_FALSE(bridge::mark_host_surface_hidden(owner, "no-such-surface"));
    // Removing the terminal takes the last content out of the slot, and toggling goes back to
    // answering 0 as it does for a slot never filled.
    EXPECT_TRUE(bridge::unregister_host_aside(owner, "terminal-1"));
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed(owner, "native"), 0) << "the slot is empty again";
}

}

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>

namespace {

// The configuration is installed once per process; only this test reads its Home app.
TEST(HomeControlLogic, StartsTheLogicOfTheRunningHomeAppAndReportsWhatStopsIt)
{
    VELMORA_NEEDS_OWN_PROCESS("the configuration naming the Home app is installed once per process and stays, "
                              "and the Home app keeps running; this test starts from before it runs");
    // Kept in a string of its own because the configuration is moved away on installation, while
    // the id is needed down to the last check.
    std::string const home = "app.running-home";
    velmora::app_context::AppConfig config;
    config.home_app_id = home;
    if (!velmora::app_context::install_app_config(std::move(config)))
        GTEST_SKIP() << "another configuration was installed first in this process";

    // Asked after the configuration names the Home app but before its package is written or the
    // app registered, so the missing app is the reason for the refusal.
    EXPECT_FALSE(bridge::launch_home_control_logic()) << "not running yet";

    // The package has to be in place, with its logic switched on, before ensure_nyapp is called
    // for it below.
    bed().app.write_package(bed().app.installed_dir(home), home, R"(, "logic": true)");
    bed().set_home(home);
    // Calls the manager directly instead of start_app, because the app must carry exactly the id
    // named in the configuration, while start_app takes its id from package().
    auto app = bed().manager->ensure_nyapp(home, std::nullopt);
    ASSERT_TRUE(app) << app.error().to_string();

    // Makes the worker double fail once to show that a failed start can be repeated: the same call
    // succeeds as soon as the switch is off.
    bed().workers->fail_create = true;
    EXPECT_FALSE(bridge::launch_home_control_logic()) << "the logic service cannot start";
    bed().workers->fail_create = false;
    EXPECT_TRUE(bridge::launch_home_control_logic());
    EXPECT_TRUE((*app)->launch_dispatched());
    std::size_t launches = 0;
    for (auto const& call : bed().log.calls())
        launches += call.starts_with("onLaunch " + home) ? 1 : 0;
    // Two attempts were made with the app running, but the failed one must not have delivered a
    // launch, so exactly one is logged.
    EXPECT_EQ(launches, 1u);
}

}

#include <velmora/bridge/app_events.h>
#include <velmora/testing/recording_logger.h>

namespace {

TEST(RegionMoves, AMiniAppInTheSidePanelReturnsToTheMainAreaWhenOpenedThereAndCanBeDockedAgain)
{
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    // Two apps with different parts: the host owns the window's root main, and the other one moves
    // between the side panel and the main area. One app could not do both, since the root main
    // never moves.
    auto host = start_app("app.host");
    auto docked = start_app("app.docked");
    ASSERT_TRUE(host && docked);
    auto const id = docked->appid();
    EXPECT_FALSE(bridge::promote_aside_nyapp_to_main("app.not-running"));

    // Open in the side panel under its own id; the window is told about it only later.
    auto options = nyapp::NyAppStartupOptions::new_("").set_panel_id(id);
    // This region is recorded by the manager. The window keeps its own list of asides, so the two
    // can disagree until register_host_aside is called below.
    options.region = nyapp::NyAppOpenRegion::Aside;
    ASSERT_TRUE(bed().manager->open(docked, options));
    ASSERT_EQ(bed().manager->open_region(id), nyapp::NyAppOpenRegion::Aside);

    // Not in the window yet: the promotion is refused and logged, and nothing is opened.
    EXPECT_FALSE(bridge::shell_open_nyapp_main(" " + id + " "));
    // The logged id has no blanks although the call passed some, so the id is trimmed before the
    // app is looked up.
    EXPECT_TRUE(logger->contains("aside promotion refused for " + id + ": Invalid parameter: nyapp '" + id
        + "' is not open as an aside"))
        << ::testing::PrintToString(logger->messages());

    // The host's main comes first and becomes the root, which leaves the docked app free to be
    // promoted and moved back.
    ASSERT_TRUE(bridge::replace_host_mains(host->appid(), { nyapp_main("host-main", host->appid()) }));
    ASSERT_TRUE(bridge::register_host_aside(host->appid(), id, "right"));
    EXPECT_TRUE(bridge::shell_open_nyapp_main(id));
    // A promotion has to change both records: the manager's region, checked here, and the window,
    // where the app must appear as the active main.
    EXPECT_EQ(bed().manager->open_region(id), nyapp::NyAppOpenRegion::Main);
    auto const snapshot = bridge::surface_switcher(host->appid());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->active_surface_id, id);

    // And back into the side panel at the named edge; the window's root main never moves.
    EXPECT_TRUE(bridge::demote_main_nyapp_to_aside(" " + id, " right "));
    EXPECT_EQ(bed().manager->open_region(id), nyapp::NyAppOpenRegion::Aside);
    auto const layout = bridge::surface_derived_layout(host->appid());
    ASSERT_TRUE(layout);
    // Looks for the app among the asides of the derived layout, because the manager's region alone
    // would not show that the window docked it again.
    EXPECT_TRUE(std::ranges::any_of(layout->asides, [&](auto const& aside) { return aside.id == id; }));
    // Cleared so that the message searched for next can only come from the second demotion, which
    // is refused because the app is already an aside.
    logger->clear();
    EXPECT_FALSE(bridge::demote_main_nyapp_to_aside(id, "right"));
    EXPECT_TRUE(logger->contains(
        "main demotion refused for " + id + ": Invalid parameter: nyapp '" + id + "' is not open as a main"))
        << ::testing::PrintToString(logger->messages());
    EXPECT_FALSE(bridge::demote_main_nyapp_to_aside("app.not-running", "right"));
}

}

#include <velmora/bridge/surface_menu.h>

namespace {

// The mini-app actions of a main surface's menu, carried out for the user interface.
TEST(SurfaceMenuIntents, OpenInSideDocksTheShownMiniAppOnlyWhileItsMenuIsCurrent)
{
    auto host = start_app("app.menu-host");
    auto shown = start_app("app.menu-shown");
    ASSERT_TRUE(host && shown);
    auto const owner = host->appid();
    auto const id = shown->appid();
    // Opened without naming a region, which puts the app in the main area, as the region check
    // below confirms.
    ASSERT_TRUE(bed().manager->open(shown, nyapp::NyAppStartupOptions::new_("")));
    ASSERT_TRUE(bridge::replace_host_mains(owner, { nyapp_main("menu-root", owner) }));
    // Asides are docked only in a wide window; the width left behind by an earlier test might be
    // too narrow for the move.
    bridge::set_surface_width(owner, 1200);
    ASSERT_TRUE(bridge::set_active_main(id));

    auto const switcher = [&] { return bridge::surface_switcher(owner).value(); };
    bridge::SurfaceMenuAction const open_in_side { .owner = "nyapp", .action = "openInSide" };
    // Turns an invalid request into an empty, unaccepted execution, so tests can read the fields
    // directly. This hides the difference between invalid and refused, which is why the unnamed
    // actions below call the export themselves.
    auto const perform = [&](std::uint64_t revision, std::string const& surface) {
        return bridge::perform_surface_menu_intent(owner, { .revision = revision, .surface_id = surface, .action = open_in_side })
            .value_or(bridge::SurfaceMenuExecution {});
    };
    auto const shown_as_main = [&] {
        return std::ranges::any_of(switcher().items, [&](auto const& item) { return item.surface_id == id; });
    };
    ASSERT_TRUE(shown_as_main());

    auto const revision = switcher().revision;
    // One revision behind, the request belongs to a menu drawn for an older window. It is refused
    // even though the action is possible, and the answer carries the current snapshot so that the
    // caller can catch up.
    auto const stale = perform(revision - 1, id);
    EXPECT_FALSE(stale.accepted);
    EXPECT_EQ(stale.snapshot, switcher());
    // The revision is still the current one here, because the refusal before changed nothing; what
    // stops this request is the surface it names.
    EXPECT_FALSE(perform(revision, "menu-root").accepted) << "the window's root main never moves";
    EXPECT_EQ(bed().manager->open_region(id), nyapp::NyAppOpenRegion::Main);

    // Words that name no action make the whole request invalid.
    bridge::SurfaceMenuAction const unnamed[] = {
        { .owner = "nyapp", .action = "dock" },
        { .owner = "nyapp" },
        { .owner = "elsewhere", .action = "openInSide" },
        { .owner = "external", .name_space = id, .action_id = "0" },
    };
    // Revision and surface are both valid in these requests, so the missing answer is due to the
    // action's words. An invalid request gives no execution at all, unlike a refusal, which comes
    // back with accepted set to false.
    for (auto const& action : unnamed)
        EXPECT_EQ(bridge::perform_surface_menu_intent(owner, { .revision = revision, .surface_id = id, .action = action }),
            std::nullopt)
            << action.owner << " " << action.action.value_or("");
    EXPECT_EQ(bed().manager->open_region(id), nyapp::NyAppOpenRegion::Main);

    auto const moved = perform(revision, " " + id + " ");
    EXPECT_TRUE(moved.accepted);
    // The app changes its place and is not closed, so no surface is reported as removed although
    // it leaves the list of mains.
    EXPECT_TRUE(moved.removed_surface_ids.empty());
    EXPECT_EQ(bed().manager->open_region(id), nyapp::NyAppOpenRegion::Aside);
    EXPECT_FALSE(shown_as_main());
    EXPECT_EQ(moved.snapshot, switcher()) << "the answer shows the window after the move";

    // Docked, it is no main any more: the same item is refused.
    EXPECT_FALSE(perform(moved.snapshot.revision, id).accepted);
    EXPECT_TRUE(bridge::promote_aside_nyapp_to_main(id));
}

}
