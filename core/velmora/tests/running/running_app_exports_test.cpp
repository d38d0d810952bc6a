// The exports over a running mini-app. The runtime registry takes its manager once per process,
// so these tests share one manager over recording doubles and give every test its own app ids.

#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/presence.h>
#include <velmora/surface/surface_observers.h>
#include <velmora/testing/log_records.h>
#include "running_bed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace bridge = velmora::bridge;
namespace nyapp = velmora::nyapp;
namespace surface = velmora::surface;
using nyapp::testing::FakePage;
using velmora::bridge::testing::bed;
using velmora::bridge::testing::fresh_shell_window;
using velmora::bridge::testing::start_app;
using velmora::testing::LogRecords;

namespace {

// Calls the bridge exports on behalf of apps running in the shared bed and checks what comes back,
// what the shell window then shows and which calls the recording doubles logged. Tests that need
// an app get it from start_app and pass its id as the owner. The window, the log and the doubles'
// counters outlive a test, so tests read a starting value first, filter the log by app id, or ask
// for a fresh window. After a refused change the old state is usually read again, because a
// refusal must leave it as it was.
constexpr auto HOME = "pages/home/index.html";

// value() throws when there is no snapshot for the owner, so a missing snapshot ends the test
// instead of passing for an empty window.
bridge::SurfaceSwitcherSnapshot switcher(std::string const& owner) { return bridge::surface_switcher(owner).value(); }

// Keeps the order of the snapshot's items, so comparing the result checks the order of the mains
// as well as their ids.
std::vector<std::string> main_ids(std::string const& owner)
{
    std::vector<std::string> ids;
    for (auto const& item : switcher(owner).items)
        ids.push_back(item.surface_id);
    return ids;
}

// Passes the id on exactly as given, surrounding blanks included, so that callers can check how
// the exports trim it. Path and icon keep their defaults until a test sets them.
bridge::HostMainRegistration registration(std::string const& id, std::string const& app_id)
{
    return { .id = id, .content = { .app_id = app_id }, .presentation = { .closable = true, .renameable = true } };
}

TEST(HostMains, ReplacingPutsTheDeclaredMainsFirstAndRefusalsChangeNothing)
{
    auto app = start_app("app.mains");
    ASSERT_TRUE(app);
    auto const owner = app->appid();
    // The double has recorded the calls of earlier tests too, so only growth beyond this size
    // shows that the new layout was presented.
    auto const presented = bed().app.ui->calls().size();

    // The blanks around the first id are dropped on the way in: it is listed as "one". Being first
    // in the list, it also becomes both the root and the active main.
    auto const two = std::vector { registration(" one ", owner), registration("two", owner) };
    ASSERT_TRUE(bridge::replace_host_mains(owner, two));
    EXPECT_EQ(main_ids(owner), (std::vector<std::string> { "one", "two" }));
    EXPECT_EQ(switcher(owner).root_surface_id, "one");
    EXPECT_EQ(switcher(owner).active_surface_id, "one");
    EXPECT_GT(bed().app.ui->calls().size(), presented) << "the new layout is presented";

    // Starts from an otherwise valid registration, so in the refused cases the icon is the one
    // thing that can be wrong.
    auto with_icon = [&](bridge::SurfaceIcon icon) {
        auto made = registration("b", owner);
        made.presentation.icon = std::move(icon);
        return made;
    };
    auto bad_text = registration("c", owner);
    // The byte C3 opens a two-byte UTF-8 sequence, but "(" cannot continue it, so the path is not
    // valid text.
    bad_text.content.path = "pages/\xC3(";
    struct Case {
        char const* what;
        std::vector<bridge::HostMainRegistration> mains;
    };
    for (auto const& c : {
             // Ids are compared after trimming: " a" becomes "a" and clashes with the first entry.
             Case { "same id twice", { registration("a", owner), registration(" a", owner) } },
             Case { "blank id", { registration("  ", owner) } },
             Case { "a built-in icon without its name", { with_icon({ .source = "builtIn" }) } },
             Case { "a provider's icon without its key", { with_icon({ .source = "providerAsset", .provider = "nyapp" }) } },
             Case { "an icon of no source", { with_icon({ .source = "elsewhere", .name = "x" }) } },
             Case { "text that is not UTF-8", { registration("a", owner), bad_text } },
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(bridge::replace_host_mains(owner, c.mains));
        // The last case starts with a valid "a". If lists were applied entry by entry it would
        // show up here; seeing "one" and "two" instead proves that a list is taken whole or not at
        // all.
        EXPECT_EQ(main_ids(owner), (std::vector<std::string> { "one", "two" }));
    }
    // The list itself was accepted above, so the refusal comes from the app id alone.
    EXPECT_FALSE(bridge::replace_host_mains("app.not-running", two));

    // One more declared main opens as the active one, with its icon; an empty list removes every
    // main.
    ASSERT_TRUE(bridge::open_host_main(owner, with_icon({ .source = "builtIn", .name = "browser" })));
    EXPECT_EQ(switcher(owner).active_surface_id, "b");
    // Copied into a local because the snapshot is a temporary: the iterator found next has to
    // point into items that are still alive when it is read.
    auto const opened = switcher(owner).items;
    auto const b = std::ranges::find(opened, "b", &bridge::SurfaceSwitcherSnapshot::Item::surface_id);
    ASSERT_NE(b, opened.end());
    EXPECT_EQ(b->icon, (bridge::SurfaceIcon { .source = "builtIn", .name = "browser" }));
    EXPECT_FALSE(bridge::open_host_main(owner, registration(" ", owner)));
    EXPECT_FALSE(bridge::open_host_main(owner, bad_text));
    EXPECT_FALSE(bridge::open_host_main("app.not-running", registration("four", owner)));
    ASSERT_TRUE(bridge::replace_host_mains(owner, {}));
    EXPECT_TRUE(main_ids(owner).empty());
}

TEST(HostMains, LayoutMetricsAnswerWhetherTheSizeClassChanged)
{
    // Earlier tests may have left another width in the shared window. Without a fresh one, the
    // first answer below would depend on the test order.
    fresh_shell_window();
    auto app = start_app("app.metrics");
    ASSERT_TRUE(app);
    auto const owner = app->appid();
    // The window starts in the medium class (600 to 840).
    EXPECT_FALSE(bridge::set_surface_width(owner, 700));
    // The answer tells whether a class boundary was crossed, not whether the width differs. 700
    // stayed between 600 and 840, 1000 lies above 840 and so changes the class, and repeating 1000
    // changes nothing.
    EXPECT_TRUE(bridge::set_surface_width(owner, 1000));
    EXPECT_FALSE(bridge::set_surface_width(owner, 1000));
    EXPECT_TRUE(bridge::set_surface_layout_metrics(owner, 400, 180));
    // From 1000 down to 400 the class changed; from 400 to 410 the width differs but stays below
    // 600, so the answer is false.
    EXPECT_FALSE(bridge::set_surface_layout_metrics(owner, 410, 180));
    EXPECT_FALSE(bridge::set_surface_width("app.not-running", 1000));
    EXPECT_FALSE(bridge::set_surface_layout_metrics("app.not-running", 400, 180));
}

// The viewport a page view reports is the record the app's surface context is read from.
TEST(SurfaceViewport, WideFlagAndChangesWithinOneSession)
{
    auto app = start_app("app.viewport");
    ASSERT_TRUE(app);
    auto const id = app->appid();
    // A zero width and a NaN height are both refused.
    EXPECT_FALSE(bridge::set_surface_viewport(id, 0, 400));
    EXPECT_FALSE(bridge::set_surface_viewport(id, 500, std::nan("")));
    EXPECT_TRUE(bridge::set_surface_viewport(id, 500, 400));  // first record
    EXPECT_FALSE(bridge::set_surface_viewport(id, 500, 400)); // nothing changed
    EXPECT_TRUE(bridge::set_surface_viewport(id, 610, 400));  // size changed, still narrow
    EXPECT_TRUE(bridge::set_surface_viewport(id, 700, 400));  // wide
    EXPECT_TRUE(bridge::set_surface_viewport(id, 590, 400));  // within the margin: stays wide
    EXPECT_FALSE(bridge::set_surface_viewport(id, 590, 400));
    // The record is looked up by app and session together, so the session id must be that of the
    // running app.
    auto const seen = surface::surface_viewport(id, app->session().id());
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->width, 590);
    // The flag depends on the path taken as well as on the width: 610 was still narrow on the way
    // up from 500, yet 590 is wide on the way down from 700. The margin keeps a page from flipping
    // back and forth near the boundary.
    EXPECT_TRUE(seen->wide);
}

// No app is started here, since the export itself has to register the owner and bring it to life
// in the shared manager.
TEST(HostSurfaceOwner, RegistersAndRunsTheSyntheticOwnerOnce)
{
    auto& manager = *bed().manager;
    auto const first = bridge::ensure_host_surface_owner();
    EXPECT_EQ(first, "app.velmora.host-surface-owner");
    auto owner = manager.live(first);
    ASSERT_TRUE(owner);
    EXPECT_EQ(bridge::ensure_host_surface_owner(), first);
    // Compares the running app itself. The id alone would also match if the second call had
    // replaced the owner with a new one.
    EXPECT_EQ(manager.live(first), owner) << "the running owner is reused";
}

// Gives every test a new app, so pages registered by one test are not found under the app of
// another.
struct PageShow : ::testing::Test {
    void SetUp() override
    {
        app = start_app("app.show");
        ASSERT_TRUE(app);
        // The pages double is shared by the whole executable, so the current path is set again
        // before each test.
        bed().pages->set_current_path(HOME);
    }
    // The page is made and registered with the app, but not shown; on_page_show is what makes it
    // the last active one. An isolated page can be reached by its instance id but not by its path.
    std::shared_ptr<FakePage> add(std::string const& instance, std::string const& path = HOME, bool isolated = false)
    {
        auto page = FakePage::make(bed().log, *app, path, instance, isolated);
        nyapp::NyApps::register_page(*app, page);
        return page;
    }
    // Narrows the shared log to this fixture's app; callers still compare with an earlier count
    // where the app's start may have logged the same call.
    std::size_t count(std::string const& call) const { return bed().log.count(call + " " + app->appid()); }

    std::shared_ptr<nyapp::NyApp> app;
};

TEST_F(PageShow, TheInstanceAfterTheHashWinsOverThePageAtThePath)
{
    auto at_path = add("page-a");
    auto named = add("page-b", "pages/list/index.tsx");
    auto const adoptions = bed().surfaces->adoptions.load();
    auto const chrome = count("publish_page_chrome");

    // Path and instance point to different pages on purpose: the path belongs to page-a, the part
    // after the hash names page-b. The query between them must not disturb either lookup.
    bridge::on_page_show(app->appid(), std::string(HOME) + "?x=1#page-b");
    EXPECT_TRUE(named->last_active());
    EXPECT_FALSE(at_path->last_active());
    EXPECT_EQ(bed().log.count("republish_page_scheme " + app->appid() + " page-b"), 1u);
    EXPECT_EQ(bed().surfaces->adoptions.load(), adoptions + 1);
    EXPECT_EQ(count("publish_page_chrome"), chrome + 1) << "the chrome is pushed again";

    // Without an instance id (or with one that is gone) the page at the path is shown.
    bridge::on_page_show(app->appid(), std::string(HOME) + "#gone");
    EXPECT_TRUE(at_path->last_active());
    EXPECT_EQ(bed().log.count("republish_page_scheme " + app->appid() + " page-a"), 1u);
}

TEST_F(PageShow, APageThatIsGoneChangesNothing)
{
    // Has to exist before the first call, because the test compares the complete list of records
    // at the end.
    LogRecords records;
    add("page-isolated", HOME, true);
    auto const adoptions = bed().surfaces->adoptions.load();
    auto const chrome = count("publish_page_chrome");
    bridge::on_page_show(app->appid(), "pages/list/index.tsx");
    bridge::on_page_show(app->appid(), "page-isolated"); // an isolated instance is not found by path
    // The path is right, but the one page registered there is isolated, so the lookup by path
    // comes back empty and the show is dropped.
    bridge::on_page_show(app->appid(), HOME);
    bridge::on_page_show("app.not-running", HOME);
    EXPECT_EQ(bed().surfaces->adoptions.load(), adoptions);
    EXPECT_EQ(count("publish_page_chrome"), chrome);
    // Four calls leave three records: the show for the app that is not running is ignored without
    // a message.
    EXPECT_EQ(records.texts(), (std::vector<std::string> {
        "Dropping show callback for departed PageInstance: pages/list/index.tsx",
        "Path-keyed show for an isolated instance: page-isolated",
        "Dropping show callback for departed PageInstance: pages/home/index.html",
    }));
}

TEST(SurfaceClosed, TheAppForgetsTheSurfaceAndTheLogicHearsTheReason)
{
    // The observer stays installed after this test returns, so the mutex and the list it writes to
    // must live as long as the process. Being static, they also need no capture.
    static std::mutex mutex;
    static std::vector<std::pair<std::string, std::optional<std::string>>> heard;
    surface::SURFACE_OBSERVERS().close.set([](std::string const& id, std::optional<std::string> const& reason) {
        std::lock_guard lock(mutex);
        heard.emplace_back(id, reason);
        return id == "held";
    });
    {
        // The observer stays for the process, so it also heard the closes of earlier tests.
        std::lock_guard lock(mutex);
        heard.clear();
    }
    auto app = start_app("app.closed");
    ASSERT_TRUE(app);
    {
        // The inner scope gives up both locks before on_surface_closed is called, since that
        // export has to change the same map.
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.surfaces.mutex);
        // Both entries go straight into the app's own record and not into the window, so the first
        // part checks that record by itself.
        guard.state.surfaces.value["held"] = {};
        guard.state.surfaces.value["other"] = {};
    }

    EXPECT_TRUE(bridge::on_surface_closed(app->appid(), "held", "user"));
    // The observer is told even though no such app runs, which the "loose" entry below confirms.
    EXPECT_FALSE(bridge::on_surface_closed("app.not-running", "loose", "programmatic"));
    {
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.surfaces.mutex);
        EXPECT_FALSE(guard.state.surfaces.value.contains("held"));
        EXPECT_TRUE(guard.state.surfaces.value.contains("other"));
    }
    {
        std::lock_guard lock(mutex);
        using Heard = std::pair<std::string, std::optional<std::string>>;
        EXPECT_EQ(heard, (std::vector<Heard> { { "held", "user" }, { "loose", "programmatic" } }));
        heard.clear();
    }

    // A surface the window shows leaves the window too, and everyone hears the reason the user
    // interface gave; the window's root main stays whatever the user interface reports.
    auto window = surface::primary_window_controller();
    ASSERT_TRUE(bridge::replace_host_mains(app->appid(), { registration("closed-root", app->appid()) }));
    ASSERT_TRUE(bridge::register_host_aside_content(app->appid(), "closed-aside", "terminal", "bottom"));
    ASSERT_TRUE(window->contains("closed-aside"));
    // The blanks are trimmed before the id is used: the window finds the aside, and the observer
    // hears "closed-aside" without them.
    bridge::on_surface_closed(app->appid(), " closed-aside ", "programmatic");
    EXPECT_FALSE(window->contains("closed-aside"));
    ASSERT_TRUE(window->is_root_main("closed-root"));
    bridge::on_surface_closed(app->appid(), "closed-root", "user");
    EXPECT_TRUE(window->contains("closed-root"));
    // Taken only after the exports have returned. The observer locks the same non-recursive mutex
    // while they run, so holding it earlier could block the test for good.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(heard.empty());
    // Looks at the first entry only, because the report about the root main follows it and may add
    // one of its own.
    EXPECT_EQ(heard.front(), std::pair(std::string("closed-aside"), std::optional<std::string>("programmatic")));
}

TEST(CommandLineCheck, AProcessStartedWithoutACommandStartsTheUserInterface)
{
    EXPECT_EQ(bridge::product_run_cli_if_invoked(bed().app.data().string()), -1);
}

}
