/*
 * Runs ShellSessions against a World whose ports answer from plain fields and write the visible
 * steps, log lines included, into one ordered list. Comparing that list checks the order of the
 * steps as well as their result. A close tells the core first, then drops the controllers, the tab
 * and the aside, and ends by opening the next app, closing the window or doing neither. A session
 * comes from the shell's own record, then the bookkeeping, then the core, and 0 stands for none
 * throughout.
 */
#include <velmora/ui/shell/shell_sessions.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using velmora::ui::shell::ShellCurrentNyApp;
using velmora::ui::shell::ShellSessionPorts;
using velmora::ui::shell::ShellSessions;
using velmora::ui::shell::ShellTabPage;

namespace {

// The core, the bookkeeping, the controller and the shell's views as a close meets them,
// recording each call in order.
struct World {
    // What a false answer means depends on the caller: a close that began in the shell stops
    // there, while one that came from the core carries on.
    bool core_knows_session = true; // on_nyapp_closed's answer
    bool restarting = false;
    // Its fields are app, path, page and session, in that order. Left at its default, it plays a
    // core with nothing on its stack.
    ShellCurrentNyApp current; // the top of the core's stack after the close
    std::map<std::string, std::uint64_t> core_sessions;
    std::map<std::string, std::uint64_t> bookkeeping;
    std::set<std::string> tabs { "a", "b" };
    std::map<std::string, std::string> asides; // app -> panel
    std::optional<std::string> home = "home";
    ShellTabPage page { true, "pages/index/index", "p-1", "" };
    // Queries are not recorded, nor are changes to the bookkeeping, which tests read from the map.
    std::vector<std::string> calls;

    // The functions point back at this World, so it has to outlive the ShellSessions that uses
    // them; the tests declare it first for that reason.
    ShellSessionPorts ports()
    {
        return {
            .current_nyapp = [this] { return current; },
            .core_session_id = [this](std::string const& app) {
                auto found = core_sessions.find(app);
                // 0 tells the shell that the core has no session for the app.
                return found == core_sessions.end() ? std::uint64_t(0) : found->second;
            },
            .on_nyapp_closed = [this](std::string const& app, std::uint64_t session) {
                calls.push_back("core closed " + app + " " + std::to_string(session));
                // The call has been recorded by now, so the list shows that the core was asked
                // even when the answer is false.
                return core_knows_session;
            },
            .is_restart_closing = [this](std::string const&, std::uint64_t) { return restarting; },
            .create_page_instance = [this](std::string const& app, std::string const& path, std::uint64_t session) {
                calls.push_back("create " + app + " '" + path + "' " + std::to_string(session));
                return page;
            },
            .home_app_id = [this] { return home; },
            .bookkeeping_session = [this](std::string const& app) -> std::optional<std::uint64_t> {
                auto found = bookkeeping.find(app);
                return found == bookkeeping.end() ? std::nullopt : std::optional(found->second);
            },
            .record_bookkeeping_session = [this](std::string const& app, std::uint64_t session) { bookkeeping[app] = session; },
            .forget_bookkeeping_session = [this](std::string const& app) { bookkeeping.erase(app); },
            .set_current_app = [this](std::string const& app, std::string const& path, std::optional<std::string> const& page) {
                calls.push_back("current " + app + " " + path + " " + page.value_or("-"));
            },
            .execute_open = [this](std::string const& app, std::string const& path, std::uint64_t session,
                                std::optional<std::string> const& page) {
                calls.push_back("open " + app + " " + path + " " + std::to_string(session) + " " + page.value_or("-"));
            },
            .discard_controller_session = [this](std::string const& app, std::uint64_t) { calls.push_back("discard " + app); },
            .drop_main_controller = [this](std::string const& app) { calls.push_back("drop main " + app); },
            .drop_aside = [this](std::string const& app) -> std::optional<std::string> {
                auto found = asides.find(app);
                if (found == asides.end())
                    return std::nullopt;
                // Copied before the erase, which would destroy the string that found refers to.
                auto panel = found->second;
                asides.erase(found);
                return panel;
            },
            .close_tab = [this](std::string const& app) {
                tabs.erase(app);
                calls.push_back("close tab " + app);
            },
            .add_active_tab = [this](std::string const& app) {
                tabs.insert(app);
                calls.push_back("tab " + app);
            },
            .has_tabs = [this] { return !tabs.empty(); },
            .aside_closed = [this](std::string const& panel) { calls.push_back("aside closed " + panel); },
            .close_window = [this] { calls.push_back("close window"); },
            .log_info = [this](std::string const& line) { calls.push_back("info " + line); },
            .log_page_host = [this](std::string const& line) { calls.push_back("page host " + line); },
            .log_core_error = [this](std::string const& line) { calls.push_back("core error " + line); },
        };
    }
};

// The three switches of close_session. With notify, a false answer from the core stops the close,
// and the controller's session is discarded; close_window lets the window go when nothing is left;
// reveal lets the next app open.
struct Flags {
    bool notify;
    bool close_window;
    bool reveal;
};

constexpr Flags CORE_CLOSED { false, true, true };
constexpr Flags USER_CLOSED { true, true, true };
// Neither the next app nor the window is touched here, so this caller gets the app's own pieces
// removed and nothing more.
constexpr Flags DECLARED_UI { true, false, false };

}

TEST(ShellSessions, ClosingASessionFollowsItsCallerTheCoreAndWhatIsLeft)
{
    // Session 9 and page p-b must turn up unchanged in the "open" line, which shows that the next
    // app opens under the session the core gave and not a new one.
    ShellCurrentNyApp const next { "b", "pages/b/index", "p-b", 9 };
    struct Case {
        char const* name;
        Flags flags;
        std::function<void(World&)> given;
        std::vector<std::string> calls;
        // Expected to be false in one case alone, where the core's answer stops a user's close and
        // session, bookkeeping and tab must all stay.
        bool closes = true;
    };
    // The window closes only if no tab is left, no next app can open and the caller allows it.
    // With b still in tabs it stays. If the core's stack still shows a under session 7, the one
    // being closed, that does not count as a next app. A restart drops a's pieces but sends no
    // "aside closed", opens nothing and keeps the window, even without tabs.
    std::vector<Case> const cases {
        { "the core closed it: the core hears it, the next app on its stack comes forward",
            CORE_CLOSED, [&](World& w) { w.current = next; },
            { "core closed a 7", "drop main a", "close tab a", "info Opening next NyApp from stack as tab: b:pages/b/index",
                "page host macOS openNyApp: b at path: pages/b/index", "open b pages/b/index 9 p-b" } },
        { "the core closed it and does not know the session any more: the shell closes it all the same",
            CORE_CLOSED, [&](World& w) { w.core_knows_session = false, w.current = next; },
            { "core closed a 7", "drop main a", "close tab a", "info Opening next NyApp from stack as tab: b:pages/b/index",
                "page host macOS openNyApp: b at path: pages/b/index", "open b pages/b/index 9 p-b" } },
        { "the core closed it for a restart: everything of the app goes, its aside stays declared, nothing else opens",
            CORE_CLOSED, [&](World& w) { w.restarting = true, w.current = next, w.asides["a"] = "side", w.tabs = { "a" }; },
            { "core closed a 7", "drop main a", "close tab a" } },
        { "the user closed it: the core hears it and the controller forgets it",
            USER_CLOSED, [&](World& w) { w.current = next; },
            { "core closed a 7", "discard a", "drop main a", "close tab a",
                "info Opening next NyApp from stack as tab: b:pages/b/index",
                "page host macOS openNyApp: b at path: pages/b/index", "open b pages/b/index 9 p-b" } },
        { "the user closed a session the core no longer knows: nothing is touched",
            USER_CLOSED, [&](World& w) { w.core_knows_session = false, w.current = next; },
            { "core closed a 7", "info Ignoring stale close callback for a (session=7)" }, false },
        { "the user closed the last app and the core has none left: the window closes",
            USER_CLOSED, [](World& w) { w.tabs = { "a" }; },
            { "core closed a 7", "discard a", "drop main a", "close tab a", "close window" } },
        { "the core closed it before it took it off its stack: the closed session is not reopened, the window closes",
            CORE_CLOSED, [](World& w) { w.current = { "a", "pages/a/index", "p-a", 7 }, w.tabs = { "a" }; },
            { "core closed a 7", "drop main a", "close tab a", "close window" } },
        { "the core has none left but tabs remain: the window stays",
            CORE_CLOSED, [](World&) {},
            { "core closed a 7", "drop main a", "close tab a" } },
        { "an app in an aside: its panel is told after the tab and the session went",
            CORE_CLOSED, [](World& w) { w.asides["a"] = "side", w.tabs = { "a" }; },
            { "core closed a 7", "drop main a", "close tab a", "aside closed side", "close window" } },
        { "the declared user interface let it go: the window never closes and nothing else opens",
            DECLARED_UI, [&](World& w) { w.tabs = { "a" }, w.asides["a"] = "side"; },
            { "core closed a 7", "discard a", "drop main a", "close tab a", "aside closed side" } },
        { "the declared user interface with a next app on the stack: it is not opened",
            DECLARED_UI, [&](World& w) { w.current = next; },
            { "core closed a 7", "discard a", "drop main a", "close tab a" } },
    };
    for (auto const& c : cases) {
        World world;
        // Changes the World before the ports are made and the session is stored, so the close
        // meets the finished situation.
        c.given(world);
        ShellSessions sessions(world.ports());
        // store_session takes the session before the app, the other way round from close_session.
        sessions.store_session(7, "a");
        sessions.close_session("a", c.flags.notify, c.flags.close_window, c.flags.reveal);
        EXPECT_EQ(world.calls, c.calls) << c.name;
        EXPECT_EQ(sessions.stored_session("a").has_value(), !c.closes) << c.name;
        // Storing the session also put it in the bookkeeping, so a close has two records to
        // remove.
        EXPECT_EQ(world.bookkeeping.contains("a"), !c.closes) << c.name;
        EXPECT_EQ(world.tabs.contains("a"), !c.closes) << c.name;
    }
}

TEST(ShellSessions, AShellWithoutAutoRevealNeitherOpensTheNextAppNorClosesItsWindow)
{
    // Covers both endings a close may have, a next app on the stack and none, since the setting
    // must hold back the one as well as the other.
    for (bool has_next : { false, true }) {
        World world;
        world.tabs = { "a" };
        if (has_next)
            world.current = { "b", "p", "", 9 };
        ShellSessions sessions(world.ports());
        // Overrides the arguments: close_session below allows both the closing and the revealing,
        // and neither happens.
        sessions.auto_reveal_on_close = false;
        sessions.store_session(7, "a");
        sessions.close_session("a", true, true, true);
        EXPECT_EQ(world.calls, (std::vector<std::string> { "core closed a 7", "discard a", "drop main a", "close tab a" })) << has_next;
    }
}

TEST(ShellSessions, OnlyTheSessionTheShellShowsIsClosedByTheCoresCallback)
{
    struct Case {
        char const* name;
        std::optional<std::uint64_t> stored;
        std::uint64_t closed;
        bool closes;
    };
    // Session numbers must match exactly. With 7 shown, a late callback for 6 belongs to an
    // earlier run of the app and must not close the present one.
    std::vector<Case> const cases {
        { "the shown session", 7, 7, true },
        { "an older session of the app", 7, 6, false },
        { "an app the shell does not show", std::nullopt, 7, false },
    };
    for (auto const& c : cases) {
        World world;
        ShellSessions sessions(world.ports());
        if (c.stored)
            sessions.store_session(*c.stored, "a");
        sessions.handle_runtime_close("a", c.closed);
        // An ignored callback leaves the list empty: the core is not told and no line is logged.
        EXPECT_EQ(!world.calls.empty(), c.closes) << c.name;
        EXPECT_EQ(world.tabs.contains("a"), !c.closes) << c.name;
    }

    World world;
    ShellSessions sessions(world.ports());
    // No source knows a session for a, so the close ends at the error line, before the core or the
    // tab is touched.
    sessions.close_session("a", true, true, true);
    EXPECT_EQ(world.calls, (std::vector<std::string> { "core error closeSession missing session for a" }));
}

TEST(ShellSessions, ASessionResolvesFromTheShellThenTheBookkeepingThenTheCore)
{
    World world;
    world.bookkeeping = { { "b", 8 } };
    // b has 5 here and 8 in the bookkeeping, so the answer shows which of the two is asked first.
    world.core_sessions = { { "b", 5 }, { "c", 9 } };
    ShellSessions sessions(world.ports());
    sessions.store_session(7, "a");
    sessions.store_session(0, "b");
    EXPECT_EQ(sessions.resolved_session_id("a"), 7u);
    EXPECT_EQ(sessions.resolved_session_id("b"), 8u) << "a session stored as 0 falls through";
    EXPECT_EQ(sessions.resolved_session_id("c"), 9u);
    // The core answers 0 for d, and that becomes no session, not session 0.
    EXPECT_EQ(sessions.resolved_session_id("d"), std::nullopt);
    EXPECT_EQ(world.bookkeeping.at("a"), 7u) << "a stored session goes to the bookkeeping";
    // Writing the 0 through would have replaced the 8 that the lookup for b relies on.
    EXPECT_EQ(world.bookkeeping.at("b"), 8u) << "0 is never recorded there";
}

TEST(ShellSessions, TheInitialTabIsTheHomeAppUnderItsSession)
{
    struct Case {
        char const* name;
        std::function<void(World&)> given;
        std::vector<std::string> calls;
        bool tab;
    };
    // With home on top of the stack its session 4 is used, not the 99 the core would give if
    // asked. The page is requested with an empty path, and the path and page id of the answer are
    // what become current. The order is create, current, tab, so a refusal leaves neither a
    // current app nor a tab behind.
    std::vector<Case> const cases {
        { "home is the core's current app: its session is taken from there",
            [](World& w) { w.current = { "home", "x", "", 4 }, w.core_sessions["home"] = 99; },
            { "create home '' 4", "current home pages/index/index p-1", "tab home" }, true },
        { "another app is current: the core is asked for home's session",
            [](World& w) { w.current = { "b", "x", "", 4 }, w.core_sessions["home"] = 5; },
            { "create home '' 5", "current home pages/index/index p-1", "tab home" }, true },
        { "no session for home", [](World&) {}, { "core error setupInitialTab missing home session for home" }, false },
        { "the core refuses the page",
            [](World& w) { w.core_sessions["home"] = 5, w.page = { false, "", "", "stale session" }; },
            { "create home '' 5", "info setupInitialTab rejected by core for home error=stale session" }, false },
        { "an accepted answer without a path counts as a refusal",
            [](World& w) { w.core_sessions["home"] = 5, w.page = { true, "", "p", "" }; },
            { "create home '' 5", "info setupInitialTab rejected by core for home error=" }, false },
        { "no home app", [](World& w) { w.home = std::nullopt, w.core_sessions["home"] = 5; }, {}, false },
        { "an empty home app id", [](World& w) { w.home = "", w.core_sessions["home"] = 5; }, {}, false },
    };
    for (auto const& c : cases) {
        World world;
        // A World starts with tabs a and b, while an initial tab is set up in a shell that has
        // none.
        world.tabs.clear();
        c.given(world);
        ShellSessions sessions(world.ports());
        sessions.setup_initial_tab();
        EXPECT_EQ(world.calls, c.calls) << c.name;
        EXPECT_EQ(world.tabs.contains("home"), c.tab) << c.name;
        // The session is stored only once the core has accepted the page, so a refused start
        // leaves no record to close later.
        EXPECT_EQ(sessions.stored_session("home").has_value(), c.tab) << c.name;
    }
}

TEST(ShellSessions, ClosingTheWindowEndsTheSessionsOfItsTabsWithTheCore)
{
    World world;
    // c has a bookkeeping entry but gets no session in the shell below, so it shows what happens
    // to a tab known to the bookkeeping alone.
    world.bookkeeping = { { "a", 7 }, { "b", 8 }, { "c", 3 } };
    ShellSessions sessions(world.ports());
    sessions.store_session(7, "a");
    sessions.store_session(8, "b");
    // The core no longer knows b's session; c has none in the shell.
    sessions.set_ports([&] {
        auto ports = world.ports();
        // Replaces one port and keeps the rest. It refers to world, not to the local ports, so it
        // stays valid after this lambda has returned.
        ports.on_nyapp_closed = [&](std::string const& app, std::uint64_t session) {
            world.calls.push_back("core closed " + app + " " + std::to_string(session));
            return app == "a";
        };
        return ports;
    }());
    sessions.end_sessions_as_window_closes({ "a", "b", "c" });
    // The refusal for b is logged and does not stop the cleanup. The core hears nothing about c,
    // and no tab or controller is dropped one by one.
    EXPECT_EQ(world.calls,
        (std::vector<std::string> { "core closed a 7", "core closed b 8",
            "info Ignoring stale close callback during cleanup for b (session=8)" }));
    // All three entries go, including b's, which the core refused, and c's, which it was not asked
    // about.
    EXPECT_TRUE(world.bookkeeping.empty());
    EXPECT_EQ(sessions.stored_session("a"), 7u) << "the shell keeps its record for the window's next showing";
}
