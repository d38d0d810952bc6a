/*
 * Exercises the opening, moving and closing of app surfaces against a real window controller and
 * app objects, with the platform's user interface replaced by one that records calls. A surface
 * can live in two places: as a node in the shell window's graph and as a record in the owning
 * app's locked state. Tests change one or both through the surface services or the free functions,
 * then compare the graph, the records and the recorded calls. The beds hand out lambdas that read
 * their members at call time, so apps added later are seen. Blocking work runs inline on the
 * calling thread, so results can be checked as soon as a call returns.
 */
#include <velmora/surface/nyapp_surfaces.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/nyapp_error.h>
#include <velmora/surface/open_surface.h>
#include <velmora/surface/region_moves.h>
#include <velmora/testing/recording_ui.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

namespace velmora::surface {
namespace {

namespace fs = std::filesystem;

// Agrees to every layout and provider request, so a failure seen in a test does not come from the
// presenter. The count lets a test tell a graph change that presented a layout from one that did
// not.
class AcceptingPresenter final : public WindowPresenter {
public:
    bool present_layout(std::string const&, platform::PresentationPlan const&) override
    {
        ++presented;
        return true;
    }
    std::expected<void, SurfaceError> ensure_managed_surface_provider(std::string const&,
        std::optional<std::pair<std::string, std::optional<std::string>>> const&, SurfaceRole,
        std::optional<std::string> const&) override
    {
        return {};
    }
    std::expected<void, SurfaceError> destroy_managed_surface_provider(std::string const&, SurfaceRole) override { return {}; }
    // Atomic so that layouts presented from the concurrent openers further down can be counted
    // without a data race.
    std::atomic<int> presented { 0 };
};

// Running apps over a recording user interface, and a shell window the test may leave out.
struct ServicesBed {
    // Declared first, so it exists before the platform takes its paths and is destroyed after all
    // the other members.
    velmora::testing::TempDir dir { "nyapp-surfaces" };
    std::shared_ptr<platform::testing::RecordingUi> ui = std::make_shared<platform::testing::RecordingUi>();
    // The platform shares `ui` with the bed, which is why calls made deep inside the services show
    // up in `closes()`.
    std::shared_ptr<platform::Platform> platform = platform::Platform::create({
        .data_dir = (dir.path() / "data").string(),
        .cache_dir = (dir.path() / "cache").string(),
        .market_name = "test",
        .bundle_dirs = { dir.path() / "bundle" },
        .ui = ui,
    });
    std::shared_ptr<AcceptingPresenter> presenter = std::make_shared<AcceptingPresenter>();
    // Stays null in a bed built without a window; the services then get a null pointer from
    // `primary_window`.
    std::shared_ptr<WindowSurfaceController> window;
    // Holds a strong reference to each app made by `app()`, and is what `running_apps` copies out.
    std::vector<std::shared_ptr<nyapp::NyApp>> apps;
    std::shared_ptr<nyapp::SurfaceServices> services;

    // The services keep lambdas that capture `this`, so a bed must stay where it was built for as
    // long as its services are used.
    explicit ServicesBed(bool with_window = true)
    {
        if (with_window)
            window = std::make_shared<WindowSurfaceController>("primary", presenter);
        // `window` and `apps` are captured through the bed rather than by value: an app created
        // after this point still appears in the next `running_apps` answer.
        services = make_surface_services({
            .primary_window = [this] { return window; },
            .appearance = std::make_shared<LiveHostAppearance>(),
            .page_chrome = nyapp::PageChromeHost {},
            .spawn_blocking = [](std::move_only_function<void()> job) { job(); },
            .running_apps = [this] { return apps; },
        });
    }

    // Writes a minimal manifest with one page named "home", builds the app from it and adds it to
    // the running apps. Calling it twice with one id would list two app objects under that id.
    std::shared_ptr<nyapp::NyApp> app(std::string const& id)
    {
        // The folder lies under the `data` directory that the platform was given as its
        // `data_dir`.
        auto const root = dir.path() / "data" / "velmora" / "nyapps" / id;
        fs::create_directories(root / "pages" / "home");
        // The stream is a temporary, so the manifest is flushed and closed at the end of this
        // statement, before the app is created. For "com.example.main" the text begins {"appId":
        // "com.example.main", "appName": "Bed". The page's index.html is named but not written.
        std::ofstream(root / "nyapp.json") << R"({"appId": ")" << id
                                           << R"(", "appName": "Bed", "version": "1.0.0", "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
        // The store reports no installed record and no bundled asset, which leaves the folder
        // written above as the app's one source here. The app id itself serves as the fingermark.
        nyapp::NyAppStoreAccess store {
            .installed_record = [](std::string_view, update::Channel) { return std::optional<nyapp::metadata::NyAppRecord>(); },
            .fingermark = [](std::string_view appid, update::Channel) { return std::string(appid); },
            .bundled_asset_available = [](std::string_view) { return false; },
        };
        auto made = nyapp::NyApp::new_(id, platform, nullptr, update::Channel::Release, store);
        EXPECT_TRUE(made) << made.error().to_string();
        std::shared_ptr<nyapp::NyApp> shared = std::move(*made);
        // Binding takes the shared pointer, so ownership has to be shared before this call.
        nyapp::NyApp::bind_and_seal_resource_grants(shared);
        apps.push_back(shared);
        return shared;
    }

    // Puts a record straight into the app's state without touching the window's graph. Tests use
    // it to build a surface the app knows of and the window does not. A record with the same id is
    // overwritten.
    void record(nyapp::NyApp& app, std::string const& id, std::optional<std::string> page = std::nullopt)
    {
        // The app's state lock is taken first and the map's own mutex second; the page helpers
        // further down keep the same order. Both are released on return, so services called
        // afterwards can take them.
        auto guard = app.lock_state();
        std::lock_guard lock(guard.state.surfaces.mutex);
        guard.state.surfaces.value[id] = nyapp::SurfaceRecord { .target = "pages/home/index", .page_instance_id = page };
    }

    // Picks the close requests out of the recorded calls, in the order they were made. Their
    // arguments are the surface id, the app id and the reason.
    std::vector<platform::testing::RecordingUi::Call> closes() const
    {
        std::vector<platform::testing::RecordingUi::Call> out;
        for (auto const& call : ui->calls())
            if (call.name == "close_surface")
                out.push_back(call);
        return out;
    }
};

// The services must work with no window at all: queries answer as empty, changes return quietly,
// and requests that report a result report an error.
TEST(NyAppSurfaceServices, WithoutAShellWindowEveryAnswerIsThatOfAnEmptyWindow)
{
    ServicesBed bed(false);
    auto app = bed.app("com.example.nowindow");
    EXPECT_FALSE(bed.services->has_primary_main_surface(app->appid()));
    // The outer optional is empty because there is no window; a window without an app's main gives
    // a filled outer optional with an empty inner one.
    EXPECT_EQ(bed.services->primary_active_main_app(), std::nullopt);
    // These three calls return nothing to check. The test is that they come back without using the
    // null window.
    bed.services->set_active_main_in_graph(*app);
    bed.services->register_host_aside(app, "com.example.aside", std::nullopt);
    bed.services->close_owned_surfaces(app->appid());
    // Two layers are checked: the outer optional shows that the callback ran, and the `expected`
    // inside shows that it was given an error.
    std::optional<std::expected<void, nyapp::NyAppError>> shown;
    bed.services->set_shell_surface_visible(app, "panel", true, std::nullopt, [&](auto result) { shown = std::move(result); });
    ASSERT_TRUE(shown);
    EXPECT_FALSE(*shown);

    // The app's own surfaces still close through the user interface, and their records go.
    bed.record(*app, "surface-1");
    bed.services->close_app_surfaces(*app);
    ASSERT_EQ(bed.closes().size(), 1u);
    // "app_closed" is the reason sent when the app as a whole closes its surfaces, in contrast to
    // the "user" or "programmatic" that callers of `close_surface` pass themselves.
    EXPECT_EQ(bed.closes()[0].args, (std::vector<std::string> { "surface-1", app->appid(), "app_closed" }));
    EXPECT_FALSE(has_surface(*app, "surface-1"));
    // A publication without a page is no crash.
    bed.services->publish_page_chrome(app);
    bed.services->refresh_appearance(app);
}

// With a window present, the same services change its graph: an app's main is a node under the
// app's own id, and host asides are nodes under the id they were registered with.
TEST(NyAppSurfaceServices, ActiveMainAndHostAsidesGoThroughTheShellWindow)
{
    ServicesBed bed;
    auto app = bed.app("com.example.main");
    // There is a window but no app's main in it yet, so the outer optional is filled and the inner
    // one empty. The test without a window expects a plain empty optional here.
    EXPECT_EQ(bed.services->primary_active_main_app(), std::optional<std::optional<std::string>>(std::optional<std::string>()));
    EXPECT_FALSE(bed.services->has_primary_main_surface(app->appid()));

    bed.services->set_active_main_in_graph(*app);
    EXPECT_TRUE(bed.services->has_primary_main_surface(app->appid()));
    EXPECT_EQ(bed.services->primary_active_main_app(), std::optional<std::optional<std::string>>(app->appid()));
    // A lower bound, so the test does not depend on how many layouts one activation presents.
    EXPECT_GE(bed.presenter->presented.load(), 1);

    // An aside registered without an edge docks at the side panel's edge (right by default).
    bed.services->register_host_aside(app, "com.example.aside", std::nullopt);
    EXPECT_EQ(bed.window->managed_surface_role("com.example.aside"), SurfaceRole::Aside);
    bed.window->with_manager([](SurfaceManager& manager) {
        EXPECT_EQ(manager.graph.get("com.example.aside")->edge, SurfaceEdge::Right);
    });
    bed.services->register_host_aside(app, "com.example.left", std::string("left"));
    bed.window->with_manager([](SurfaceManager& manager) {
        EXPECT_EQ(manager.graph.get("com.example.left")->edge, SurfaceEdge::Left);
    });

    std::optional<std::expected<void, nyapp::NyAppError>> hidden;
    // The id is a single space. It is refused as empty, so blank ids count as missing ones, and
    // the refusal arrives through the callback like a normal result.
    bed.services->set_shell_surface_visible(app, " ", false, std::nullopt, [&](auto result) { hidden = std::move(result); });
    ASSERT_TRUE(hidden);
    ASSERT_FALSE(*hidden);
    EXPECT_EQ(hidden->error().to_string(), nyapp::NyAppError::invalid_parameter("shell surface id must not be empty").to_string());
}

// An app whose session ended leaves the window's mains: kept as the active main, the next
// layout presented would mount it and open it again. The app the window brings forward in its
// place becomes the active main, not the graph's neighbour of the closed one; with none brought
// forward nothing is presented, the neighbour's app may have ended as well.
TEST(NyAppSurfaceServices, AnEndedAppsMainLeavesTheWindowAndTheAppBroughtForwardBecomesTheActiveMain)
{
    ServicesBed bed;
    auto home = bed.app("com.example.home");
    auto first = bed.app("com.example.first");
    auto second = bed.app("com.example.second");
    auto third = bed.app("com.example.third");
    // Activating the apps in turn builds the mains in the order home, first, second, third, which
    // makes home the window's first main. That position matters at the end of the test.
    for (auto const& app : { home, first, second, third })
        bed.services->set_active_main_in_graph(*app);
    // Activating an app that already has a main reuses it: once first is closed below, the list
    // holds just the other three.
    bed.services->set_active_main_in_graph(*first);
    auto const active = [&] { return bed.services->primary_active_main_app(); };
    auto const mains = [&] { return bed.window->with_manager([](SurfaceManager& manager) { return manager.graph.main_ids(); }); };
    // Fills both optional layers, so the comparison means that there is a window and its active
    // main belongs to this app.
    auto const is_active = [](std::string const& id) { return std::optional<std::optional<std::string>>(id); };

    // Building the mains has already presented layouts, so later checks compare against this
    // sample instead of a fixed number.
    auto presented = bed.presenter->presented.load();
    // The first argument is the app that ended, the second the app brought forward. Closing the
    // active first while home comes forward turns home, first, second, third into home, second,
    // third, with home active.
    bed.services->close_ended_main(first->appid(), home->appid());
    EXPECT_EQ(mains(), (std::vector<std::string> { home->appid(), second->appid(), third->appid() }));
    EXPECT_EQ(active(), is_active(home->appid()));
    EXPECT_GT(bed.presenter->presented.load(), presented);

    // A main that was not the active one goes and leaves the active one alone.
    bed.services->close_ended_main(second->appid(), std::nullopt);
    EXPECT_EQ(mains(), (std::vector<std::string> { home->appid(), third->appid() }));
    EXPECT_EQ(active(), is_active(home->appid()));

    // The active main with no app brought forward goes without a new layout.
    bed.services->set_active_main_in_graph(*third);
    // Sampled after third is activated, since activation can present a layout itself. Taken
    // earlier, it would make the equality below fail for the wrong reason.
    presented = bed.presenter->presented.load();
    bed.services->close_ended_main(third->appid(), std::nullopt);
    EXPECT_EQ(mains(), (std::vector<std::string> { home->appid() }));
    EXPECT_EQ(bed.presenter->presented.load(), presented);

    // The window's first main stays, and an app without a main closes nothing.
    bed.services->close_ended_main(home->appid(), std::nullopt);
    bed.services->close_ended_main("com.example.nowhere", home->appid());
    EXPECT_EQ(mains(), (std::vector<std::string> { home->appid() }));
    EXPECT_EQ(active(), is_active(home->appid()));
}

// Contrasts the ways a surface can go: closing by the app's records, which asks the user
// interface, draining by owner in the window, which does not, closing a single id, and forgetting.
TEST(NyAppSurfaceServices, ClosingAnAppsSurfaces)
{
    ServicesBed bed;
    auto app = bed.app("com.example.closing");
    auto other = bed.app("com.example.other");
    bed.services->set_active_main_in_graph(*other);
    // Both floats are opened directly in the graph with the app as owner, which leaves no record
    // in the app. A record is then added for float-a alone, so closing by record and closing by
    // owner have different results.
    for (auto const* id : { "float-a", "float-b" }) {
        bed.window->with_manager([&](SurfaceManager& manager) {
            (void)manager.open(Surface { .id = id, .owner = SurfaceOwner::nyapp(app->appid()), .role = SurfaceRole::Float,
                .content = SurfaceContent::nyapp(app->appid()) });
        });
    }
    bed.record(*app, "float-a");

    // Closing on shutdown asks the user interface for every recorded surface.
    bed.services->close_app_surfaces(*app);
    // One request for two open floats: float-b has no record, so this path does not find it and it
    // stays in the window.
    ASSERT_EQ(bed.closes().size(), 1u);
    EXPECT_FALSE(bed.window->contains("float-a"));
    EXPECT_TRUE(bed.window->contains("float-b"));
    EXPECT_FALSE(has_surface(*app, "float-a"));

    // The drain closes everything the app owns in the window, without the user interface.
    bed.record(*app, "gone-already");
    bed.services->close_owned_surfaces(app->appid());
    EXPECT_FALSE(bed.window->contains("float-b"));
    // The other app's main survives because the drain goes by owner, not by what happens to be in
    // the window.
    EXPECT_TRUE(bed.window->contains(other->appid()));
    EXPECT_TRUE(surface_ids(*app).empty());
    // Still the one request from the shutdown path above.
    EXPECT_EQ(bed.closes().size(), 1u);

    // The root main cannot be closed; unknown ids close nothing.
    AppSurfaceContext context { .window = bed.window, .running_apps = [&] { return bed.apps; } };
    // The other app was the first to become a main in this window, so its node is the root main
    // and its role is locked.
    auto root = close_surface(*other, context, other->appid(), "user");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind(), SurfaceError::Kind::SurfaceRoleLocked);
    // Closing an id that nobody knows succeeds, so a caller may repeat a close without handling a
    // special error.
    EXPECT_TRUE(close_surface(*other, context, "nobody", "user"));
    EXPECT_EQ(bed.closes().size(), 1u);

    // A refusal of the user interface is a platform error and keeps the surface.
    bed.record(*app, "kept");
    // Makes the recording user interface answer close requests with a refusal. The surface "kept"
    // is in the app's records only, so the record is what must survive.
    bed.ui->flags["close_surface"] = false;
    auto refused = close_surface(*app, context, "kept", "programmatic");
    ASSERT_FALSE(refused);
    // Searched for as a substring because the full message has more text around it than the id and
    // app id checked here.
    EXPECT_NE(refused.error().to_string().find("Failed to close surface: id=kept, appid=" + app->appid()), std::string::npos);
    EXPECT_TRUE(has_surface(*app, "kept"));
    // Forgetting drops the record without asking.
    forget_surface(*app, context, " kept ");
    EXPECT_FALSE(has_surface(*app, "kept"));
}

// Builds separate services around an appearance the test holds itself, because the bed does not
// expose the one it creates.
TEST(NyAppSurfaceServices, TheHostAppearanceIsAnnouncedOnce)
{
    ServicesBed bed;
    auto appearance = std::make_shared<LiveHostAppearance>();
    std::vector<std::string> published;
    // Each event is stored as its name, a space and the JSON payload, so one string comparison
    // covers both.
    appearance->set_receivers({ .publish_to_apps = [&](std::string const& event, json::Value const& payload) {
        published.push_back(event + " " + payload.dump());
    } });
    auto services = make_surface_services({ .primary_window = [] { return std::shared_ptr<WindowSurfaceController>(); },
        .appearance = appearance,
        .spawn_blocking = [](std::move_only_function<void()> job) { job(); } });
    // With no dark setting supplied, the appearance starts out as light.
    EXPECT_EQ(services->host_appearance(), (nyapp::HostAppearance { .dark = false }));
    // The appearance is the same in both notices, so the apps may hear of it once and not twice,
    // although the revision passed in goes from 1 to 2.
    services->notify_appearance_observers(services->host_appearance(), 1);
    services->notify_appearance_observers(services->host_appearance(), 2);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], R"(HostAppearanceChange {"revision":2,"preference":"auto"})");
}

// Puts an app into a region without opening it. The current region and the startup options are set
// together because a move updates both. Leaving out `panel` clears a panel id from an earlier
// call.
void open_as(nyapp::NyApp& app, nyapp::NyAppOpenRegion region, std::string panel = {})
{
    auto guard = app.lock_state();
    guard.state.open_region = region;
    guard.state.startup_options.region = region;
    guard.state.startup_options.panel_id = std::move(panel);
}

// Follows one app from main to aside, back to main and to aside again, checking the graph node and
// the app's own state at each stop. The two must agree after a move, and a refused move must
// change neither.
TEST(RegionMoves, DemoteAndPromoteAnAppsMain)
{
    ServicesBed bed;
    auto home = bed.app("com.example.home");
    auto app = bed.app("com.example.mover");
    // Order matters: the first app activated owns the root main, which cannot be demoted, and the
    // second is the one that can move.
    bed.services->set_active_main_in_graph(*home);
    bed.services->set_active_main_in_graph(*app);
    open_as(*home, nyapp::NyAppOpenRegion::Main);
    open_as(*app, nyapp::NyAppOpenRegion::Main);
    RegionMoveContext context { .window = bed.window };

    // The stable root main never moves, and its region stays.
    auto root = demote_main_to_aside(*home, context, "");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().kind(), SurfaceError::Kind::SurfaceRoleLocked);
    // The temporary guard lives until the end of the full expression, so the region is read under
    // the lock and the lock is free again for the next call.
    EXPECT_EQ(home->lock_state().state.open_region, nyapp::NyAppOpenRegion::Main);

    // While someone holds the guard, a move is refused at once.
    {
        // The guard is held on this same thread until the block ends, so a move that waited for it
        // would never return. The test needs the immediate conflict error.
        std::lock_guard held(app->presentation_guard());
        auto busy = demote_main_to_aside(*app, context, "");
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().kind(), SurfaceError::Kind::SurfaceConflict);
        EXPECT_EQ(busy.error().to_string(),
            nyapp::NyAppError(nyapp::NyAppError::Kind::SurfaceConflict, "nyapp 'com.example.mover' is being opened or moved").to_string());
    }

    // A blank edge docks at the right (no panel slot yet); the home app becomes the active main.
    ASSERT_TRUE(demote_main_to_aside(*app, context, " "));
    EXPECT_EQ(bed.window->managed_surface_role(app->appid()), SurfaceRole::Aside);
    bed.window->with_manager([&](SurfaceManager& manager) {
        EXPECT_EQ(manager.graph.get(app->appid())->edge, SurfaceEdge::Right);
        EXPECT_EQ(manager.graph.active_main, std::optional<std::string>(home->appid()));
    });
    {
        auto guard = app->lock_state();
        EXPECT_EQ(guard.state.open_region, nyapp::NyAppOpenRegion::Aside);
        // An app demoted from its main docks under its own id, so that id becomes its panel id. An
        // app placed in a host aside has the host's id there instead, as in the next test.
        EXPECT_EQ(guard.state.startup_options.panel_id, app->appid());
    }
    // The node is an aside by now, so the same move is refused because there is no main to demote.
    auto again = demote_main_to_aside(*app, context, "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), nyapp::NyAppError::invalid_parameter("nyapp 'com.example.mover' is not open as a main").to_string());

    // Promotion brings it back as the active main.
    ASSERT_TRUE(promote_aside_to_main(*app, context));
    EXPECT_EQ(bed.window->managed_surface_role(app->appid()), SurfaceRole::Main);
    EXPECT_EQ(bed.services->primary_active_main_app(), std::optional<std::optional<std::string>>(app->appid()));
    {
        auto guard = app->lock_state();
        EXPECT_EQ(guard.state.open_region, nyapp::NyAppOpenRegion::Main);
        // The panel id is cleared along with the return to main. Left in place, it would still
        // name an aside that is gone.
        EXPECT_EQ(guard.state.startup_options.panel_id, "");
    }
    // The mirror image of the repeated demotion: the app is a main again, so there is no aside to
    // promote.
    auto not_aside = promote_aside_to_main_guarded(*app, context);
    ASSERT_FALSE(not_aside);
    EXPECT_EQ(not_aside.error().to_string(),
        nyapp::NyAppError::invalid_parameter("nyapp 'com.example.mover' is not open as an aside").to_string());

    // A named edge is used as given.
    ASSERT_TRUE(demote_main_to_aside(*app, context, "left"));
    bed.window->with_manager([&](SurfaceManager& manager) { EXPECT_EQ(manager.graph.get(app->appid())->edge, SurfaceEdge::Left); });
}

// Covers an app that is shown in a panel registered by another app, where the node's id differs
// from the app's id.
TEST(RegionMoves, AnAppOpenInAHostAsideIsPromotedToItsRootNode)
{
    ServicesBed bed;
    auto home = bed.app("com.example.host");
    auto app = bed.app("com.example.panel");
    bed.services->set_active_main_in_graph(*home);
    bed.services->register_host_aside(home, "panel-1", std::string("right"));
    // The link between the app and the panel is this panel id in its startup options; the graph
    // node itself was registered for home.
    open_as(*app, nyapp::NyAppOpenRegion::Aside, "panel-1");
    ASSERT_TRUE(promote_aside_to_main(*app, { .window = bed.window }));
    // Promotion does not rename the panel. Its node leaves the graph and the app gets a main under
    // its own id.
    EXPECT_FALSE(bed.window->contains("panel-1"));
    EXPECT_EQ(bed.window->managed_surface_role(app->appid()), SurfaceRole::Main);

    // Without a shell window nothing moves and the region stays.
    open_as(*app, nyapp::NyAppOpenRegion::Main);
    // The empty context carries a null window. The region was set just before so that the check
    // after the refusal has a known value to find.
    EXPECT_FALSE(demote_main_to_aside(*app, {}, ""));
    EXPECT_EQ(app->lock_state().state.open_region, nyapp::NyAppOpenRegion::Main);
}

// Adds one app with an opened session, and a page layer that logs what it is asked for instead of
// making pages.
struct OpenBed : ServicesBed {
    // The member hides the base's function of the same name, hence the qualified call. The base is
    // fully built before this initialiser runs, so its directory and platform are ready.
    std::shared_ptr<nyapp::NyApp> app = ServicesBed::app("com.example.opener");
    std::vector<std::string> created;
    std::vector<std::string> disposed;

    // `open_surface` suppresses surfaces while a session is opening or restarting, so the status
    // has to be set before a test can open one.
    OpenBed() { app->session().set_status(nyapp::NyAppSessionStatus::Opened); }

    // Returns a fresh context on each call, so a test can replace parts of its own copy without
    // affecting later opens. The lambdas refer back to the bed.
    OpenSurfaceContext context()
    {
        OpenSurfaceContext c;
        c.surfaces = { .window = window, .running_apps = [this] { return apps; } };
        c.pages.create_page_instance = [this](std::shared_ptr<nyapp::NyApp> const&,
                                           SurfacePageRequest const& request) -> std::expected<CreatedSurfacePage, SurfaceError> {
            // Null when the target is not a path; the request is then logged as "?" and the
            // created page has an empty path.
            auto const* path = std::get_if<PageTargetPath>(&request.target);
            created.push_back(path ? path->path : "?");
            // The id comes from the length of the log after the new entry is added, so the first
            // page is "page-1". Nothing is put into the app's page map, and the rollback test
            // relies on that.
            return CreatedSurfacePage { .instance_id = "page-" + std::to_string(created.size()), .page_path = path ? path->path : "" };
        };
        c.pages.dispose_page_instance = [this](std::shared_ptr<nyapp::NyApp> const&, std::string const& id) { disposed.push_back(id); };
        c.spawn_blocking = [](std::move_only_function<void()> job) { job(); };
        return c;
    }
    // Argument lists of the present requests in call order, with the surface id first in each.
    std::vector<std::vector<std::string>> presented() const
    {
        std::vector<std::vector<std::string>> out;
        for (auto const& call : ui->calls())
            if (call.name == "present_surface")
                out.push_back(call.args);
        return out;
    }
};

// Builds an overlay request for a web address. By default it is an aside on the left; callers pass
// a role, and where needed a position, for floats.
PageSurfaceRequest web(std::string id, std::string url, SurfaceRole role = SurfaceRole::Aside,
    SurfacePosition position = SurfacePosition::Left)
{
    return { .target = PageTargetUrl { std::move(url) }, .surface_id = std::move(id), .kind = PageSurfaceKind::Overlay,
        .position = position, .role = role };
}

// Invalid requests and suppressed sessions must be caught before a page, a record or a
// presentation exists, so that there is nothing to undo.
TEST(OpenSurface, RefusalsBeforeAnythingIsCreated)
{
    OpenBed bed;
    struct Case {
        std::string name;
        PageSurfaceRequest request;
        std::string error;
    };
    // Each request breaks one rule. The window cases show that a window takes neither a web
    // address nor dismissal by a tap outside, which needs an overlay.
    std::vector<Case> cases {
        { "blank id", web("  ", "https://a.example"), "surface id must not be empty" },
        { "window of web", { .target = PageTargetUrl { "https://a.example" }, .surface_id = "w", .kind = PageSurfaceKind::Window },
            "a window hosts this nyapp's own page, not external web" },
        { "window tap outside",
            { .surface_id = "w", .kind = PageSurfaceKind::Window, .float_options = FloatOptions { .dismiss = FloatDismiss::TapOutside } },
            "tapOutside dismissal requires an overlay surface" },
    };
    for (auto const& c : cases) {
        auto opened = open_surface(bed.app, bed.context(), c.request);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error().to_string(), nyapp::NyAppError::invalid_parameter(c.error).to_string()) << c.name;
    }
    // The request itself is one that would pass, so the refusal comes from the session status
    // alone.
    for (auto status : { nyapp::NyAppSessionStatus::Opening, nyapp::NyAppSessionStatus::Restarting }) {
        bed.app->session().set_status(status);
        auto opened = open_surface(bed.app, bed.context(), web("x", "https://a.example"));
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string(), nyapp::NyAppError::unsupported_operation("nyapp is closed; surface suppressed").to_string());
    }
    // Checked once after all the refusals, so a trace left by one of them would show up here.
    EXPECT_TRUE(bed.created.empty());
    EXPECT_TRUE(bed.presented().empty());
    EXPECT_TRUE(surface_ids(*bed.app).empty());
}

// Takes one web address through a first open, a second open under another id, a callback open and
// a refused open, checking the graph and the records along the way.
TEST(OpenSurface, AWebAsideIsPlacedRecordedPresentedAndReusedByAddress)
{
    OpenBed bed;
    bed.services->set_active_main_in_graph(*bed.app);
    // The id has blanks around it on purpose: the result, the graph node, the record and the
    // present request all use "docs".
    auto opened = open_surface_with_web_data(bed.app, bed.context(), web(" docs ", "https://docs.example/"), true, true, false, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().to_string();
    // Role and position decide the presentation: an aside on the left is a "dock", while the
    // centred float further down is a "popover".
    EXPECT_EQ(*opened, (PageSurface { .surface_id = "docs", .presentation = "dock", .kind = PageSurfaceKind::Overlay, .chrome = true,
                           .position = SurfacePosition::Left, .role = SurfaceRole::Aside }));
    EXPECT_EQ(bed.window->managed_surface_role("docs"), SurfaceRole::Aside);
    ASSERT_EQ(bed.presented().size(), 1u);
    EXPECT_EQ(bed.presented()[0][0], "docs");
    EXPECT_TRUE(has_surface(*bed.app, "docs"));
    {
        auto guard = bed.app->lock_state();
        auto const& record = guard.state.surfaces.value.at("docs");
        EXPECT_EQ(record.target, "https://docs.example/");
        EXPECT_EQ(record.content_kind, 1u);
        EXPECT_TRUE(record.ephemeral_web_data);
        EXPECT_EQ(record.role, 1u);
    }

    // The same address under another id reuses the aside: nothing new is presented or kept.
    auto again = open_surface(bed.app, bed.context(), web("docs-2", "https://docs.example/"));
    ASSERT_TRUE(again);
    // The caller asked for "docs-2" and gets "docs", so it has to go on with the id in the result
    // and not the one it requested.
    EXPECT_EQ(again->surface_id, "docs");
    EXPECT_EQ(again->page_path, std::nullopt);
    EXPECT_EQ(bed.presented().size(), 1u);
    EXPECT_FALSE(has_surface(*bed.app, "docs-2"));

    // A URL callback open never reuses by address.
    auto callback = open_surface_with_web_data(bed.app, bed.context(),
        web("cb", "https://docs.example/", SurfaceRole::Float, SurfacePosition::Center), false, true, true, std::nullopt);
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->surface_id, "cb");
    EXPECT_EQ(callback->presentation, "popover");

    // A refused presentation leaves nothing behind.
    bed.ui->flags["present_surface"] = false;
    auto refused = open_surface(bed.app, bed.context(), web("other", "https://other.example/"));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(bed.window->contains("other"));
    EXPECT_FALSE(has_surface(*bed.app, "other"));
}

// A page surface needs a page before it can be presented, so a failure after that step has to give
// the page back as well.
TEST(OpenSurface, PageSurfacesCreateTheirPageAndRollItBackOnFailure)
{
    OpenBed bed;
    // The page layer's page is missing from the app, so presenting it fails: the page is
    // disposed and no record stays.
    auto window = open_surface(bed.app, bed.context(),
        { .target = PageTargetPath { "pages/home/index" }, .surface_id = "win", .kind = PageSurfaceKind::Window });
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().to_string(), nyapp::NyAppError::resource_not_found("surface page instance is gone: page-1").to_string());
    EXPECT_EQ(bed.created, std::vector<std::string> { "pages/home/index" });
    // The disposed id matches the created one, and it appears once: the rollback must not dispose
    // the page twice.
    EXPECT_EQ(bed.disposed, std::vector<std::string> { "page-1" });
    EXPECT_FALSE(has_surface(*bed.app, "win"));

    // Without the page layer's creation, page targets are refused and web ones still open.
    auto context = bed.context();
    context.pages.create_page_instance = nullptr;
    auto page = open_surface(bed.app, context, { .target = PageTargetPath { "" }, .surface_id = "p" });
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), SurfaceError::Kind::UnsupportedOperation);
}

// A page that goes takes the surfaces it opened (with the owner's reason) and those that show
// it (with its own reason); the others stay.
TEST(OpenSurface, APageThatGoesClosesTheSurfacesItOpenedAndThoseShowingIt)
{
    OpenBed bed;
    // Differs from the bed's `record` in that it can set the opener. The arguments are the surface
    // id, the page that opened it and the page it shows.
    auto record = [&](std::string const& id, std::optional<std::string> opener, std::optional<std::string> page) {
        auto guard = bed.app->lock_state();
        guard.state.surfaces.value[id] = { .target = "pages/home/index.html", .owner_page_instance_id = std::move(opener),
            .page_instance_id = std::move(page) };
    };
    // P opened a surface showing Q, another surface shows P itself, and Q opened one showing R.
    // When P goes, the first two close. The third stays: closing the surface that shows Q does not
    // pass on to what Q opened.
    record("opened", "P", "Q");
    record("showing", std::nullopt, "P");
    record("other", "Q", "R");
    // The two calls cover different links to P, the opener and the shown page, and each passes its
    // reason on to the user interface.
    bed.services->close_surfaces_opened_by(*bed.app, "P", "owner_closed");
    bed.services->close_surfaces_hosting(*bed.app, "P", "user");
    std::vector<std::vector<std::string>> closed;
    for (auto const& call : bed.ui->calls())
        if (call.name == "close_surface")
            closed.push_back(call.args);
    // The comparison includes the order, so the surface P opened must be closed before the one
    // that shows P.
    EXPECT_EQ(closed, (std::vector<std::vector<std::string>> { { "opened", "com.example.opener", "owner_closed" },
                          { "showing", "com.example.opener", "user" } }));
    EXPECT_EQ(surface_ids(*bed.app), std::vector<std::string> { "other" });
}

// An isolated page of the app as the page layer holds one.
class HeldPage final : public nyapp::PageInstance {
public:
    using PageInstance::PageInstance;
    // The overrides do nothing or describe a page that is loaded, has its web view and is not
    // leaving, so opening and closing do not stop at the page's own state.
    void cancel_bridge_work(std::string_view) override { }
    void reset_for_service_restart() override { }
    void mark_document_departing() override { }
    bool document_is_departing() const override { return false; }
    bool has_webview() const override { return true; }
    std::expected<void, nyapp::NyAppError> load_document(std::string_view) override { return {}; }
    std::expected<void, nyapp::NyAppError> load_html() override { return {}; }
    void finish_webview_setup(std::expected<void, std::string>) override { }
    bool is_pull_down_refresh_enabled() const override { return false; }
    std::optional<nyapp::NavigationBarState> navigation_bar_state() const override { return std::nullopt; }
    std::optional<nyapp::PageOrientationOverride> orientation_override() const override { return std::nullopt; }
    void apply_page_config(nyapp::PageConfig const&) override { }
    std::expected<bool, nyapp::NyAppError> load_finished() const override { return true; }
    bool webview_ready() const override { return true; }
    bool webview_discarded() const override { return false; }
    void ensure_live_webview() override { }
    void on_webview_ready(nyapp::PageWebViewCallback) override { }
};

// A page layer that holds the isolated pages it makes until they are disposed (or, with
// `keep`, for good).
OpenSurfaceContext holding_pages(OpenBed& bed, bool keep = false)
{
    // Starts from the bed's context and replaces both page functions, so that unlike the plain bed
    // the created pages are found in the app's map. The lambdas hold the bed by reference, so it
    // has to outlive the context.
    auto context = bed.context();
    context.pages.create_page_instance = [&bed](std::shared_ptr<nyapp::NyApp> const& app,
                                             SurfacePageRequest const&) -> std::expected<CreatedSurfacePage, SurfaceError> {
        bed.created.push_back("pages/home/index");
        auto const id = "page-" + std::to_string(bed.created.size());
        auto page = std::make_shared<HeldPage>(nyapp::PageInstance::Identity { id, app->appid(), "pages/home/index", "tag-" + id, true });
        // Stamping the page when it is made orders the pages by age: page-1 is the least recently
        // active, and so the first to go when room is needed.
        page->mark_active(std::chrono::steady_clock::now());
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value[id] = std::move(page);
        return CreatedSurfacePage { .instance_id = id, .page_path = "pages/home/index" };
    };
    context.pages.dispose_page_instance = [&bed, keep](std::shared_ptr<nyapp::NyApp> const& app, std::string const& id) {
        // Logged before `keep` is looked at, so the log shows the request even when the page stays
        // in the map and no room is gained.
        bed.disposed.push_back(id);
        if (keep)
            return;
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value.erase(id);
    };
    return context;
}

// A float showing one of the app's own pages. It takes up room among the held pages as well as
// among the surfaces, which a web address does not.
PageSurfaceRequest page_float(std::string id)
{
    return { .target = PageTargetPath { "pages/home/index" }, .surface_id = std::move(id), .kind = PageSurfaceKind::Overlay,
        .role = SurfaceRole::Float };
}

// An app holds a bounded number of surfaces: past it an open is refused with the bound named,
// however many opens run at once, and a closed surface makes room again.
TEST(OpenSurface, AnAppHoldsABoundedNumberOfSurfaces)
{
    OpenBed bed;
    // Built from the same constant the limit uses, so a change of the limit does not break the
    // test.
    auto const exhausted = nyapp::NyAppError(nyapp::NyAppError::Kind::ResourceExhausted,
        fmt::format("this nyapp already has {} surfaces open; close one first", MAX_APP_SURFACES));
    // The openers run on threads of their own, so both counters are atomic.
    std::atomic<std::size_t> opened { 0 };
    std::atomic<std::size_t> refused { 0 };
    {
        // The threads join when the vector is destroyed at the end of this block, so the counters
        // are final when they are read below.
        std::vector<std::jthread> openers;
        // Three times the limit, all at once: one third must get in and two thirds must be
        // refused. Checking the count and adding the record as separate unguarded steps would let
        // more than the limit through.
        for (std::size_t index = 0; index < 3 * MAX_APP_SURFACES; ++index)
            openers.emplace_back([&, index] {
                // The id and the address differ for each thread. With a shared address an open
                // could reuse an existing surface and be counted as opened without adding one.
                auto const id = "float-" + std::to_string(index);
                auto result = open_surface(bed.app, bed.context(), web(id, "https://" + id + ".example/", SurfaceRole::Float));
                if (result)
                    ++opened;
                else if (result.error().to_string() == exhausted.to_string())
                    ++refused;
                else
                    ADD_FAILURE() << result.error().to_string();
            });
    }
    EXPECT_EQ(opened.load(), MAX_APP_SURFACES);
    EXPECT_EQ(refused.load(), 2 * MAX_APP_SURFACES);
    EXPECT_EQ(surface_ids(*bed.app).size(), MAX_APP_SURFACES);

    // Which openers got in depends on how the threads ran, so the id to close is taken from the
    // records.
    auto const first = surface_ids(*bed.app).front();
    ASSERT_TRUE(close_surface(*bed.app, bed.context().surfaces, first, "programmatic"));
    // Closing one leaves one place free. This open fills it, and the next one is past the limit
    // again.
    auto again = open_surface(bed.app, bed.context(), web("again", "https://again.example/", SurfaceRole::Float));
    EXPECT_TRUE(again) << again.error().to_string();
    auto past = open_surface(bed.app, bed.context(), web("past", "https://past.example/", SurfaceRole::Float));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().to_string(), exhausted.to_string());
}

// The pages of closed surfaces that wait for their idle disposal count too: they are disposed,
// least recently active first, to make room, and an open that still finds no room is refused.
TEST(OpenSurface, PagesOfClosedSurfacesMakeRoomAndTheRestAreBounded)
{
    // Counts the pages in the app's map, which includes pages whose surface is already closed.
    auto const held_pages = [](nyapp::NyApp& app) {
        auto guard = app.lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        return guard.state.page_instances.value.size();
    };
    // Both passes fill the app with pages of closed surfaces. In the first, disposal frees a
    // place; in the second, pages outlive their disposal, so no room can be made.
    for (bool keep : { false, true }) {
        SCOPED_TRACE(keep ? "pages that stay" : "pages that go");
        OpenBed bed;
        auto context = holding_pages(bed, keep);
        std::size_t next = 0;
        // Closes the surface straight after opening it but returns the result of the open. No
        // surfaces pile up, so the limit met here is the one on pages, not the one on surfaces.
        auto open_and_close = [&] {
            auto const id = "page-float-" + std::to_string(next++);
            auto result = open_surface(bed.app, context, page_float(id));
            if (result)
                (void)close_surface(*bed.app, context.surfaces, id, "user");
            return result;
        };
        for (std::size_t index = 0; index < MAX_APP_SURFACE_PAGES; ++index)
            ASSERT_TRUE(open_and_close());
        // Up to and including the limit no page is disposed: closed surfaces keep theirs until the
        // room is needed.
        EXPECT_TRUE(bed.disposed.empty());
        EXPECT_EQ(held_pages(*bed.app), MAX_APP_SURFACE_PAGES);
        auto past = open_and_close();
        if (!keep) {
            ASSERT_TRUE(past) << past.error().to_string();
            // One page too many costs exactly the oldest one. With page-1 gone and the new page
            // added, the count is back at the limit.
            EXPECT_EQ(bed.disposed, std::vector<std::string> { "page-1" });
            EXPECT_EQ(held_pages(*bed.app), MAX_APP_SURFACE_PAGES);
        } else {
            ASSERT_FALSE(past);
            EXPECT_EQ(past.error().to_string(),
                nyapp::NyAppError(nyapp::NyAppError::Kind::ResourceExhausted,
                    fmt::format("this nyapp already holds {} surface pages; close a surface first", MAX_APP_SURFACE_PAGES))
                    .to_string());
            // Web addresses are no pages: they still open.
            EXPECT_TRUE(open_surface(bed.app, context, web("web", "https://web.example/", SurfaceRole::Float)));
        }
    }
}

// The page layer's pages for surfaces resolve names and queries before anything is created.
TEST(OpenSurface, ThePageLayerRefusesUnknownNamesAndQueriesThatAreNoObjects)
{
    OpenBed bed;
    // These are the page functions of the real page layer, not the bed's logging ones.
    auto pages = page_layer_surface_pages();
    ASSERT_TRUE(pages.create_page_instance);
    // Filled member by member: GCC's release build misreads the nested owner of a designated
    // initialiser as uninitialised.
    SurfacePageRequest unknown;
    unknown.owner = { SurfacePageOwner::Kind::Page, "opener" };
    // The manifest written by the bed names a single page, "home", so this name cannot be
    // resolved.
    unknown.target = PageTargetPage { "nowhere" };
    auto refused = pages.create_page_instance(bed.app, unknown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), nyapp::NyAppError::resource_not_found("page name: nowhere").to_string());
    SurfacePageRequest listed;
    listed.owner = { SurfacePageOwner::Kind::Page, "opener" };
    listed.target = PageTargetPage { "home" };
    // Valid JSON, but an array. As the page name is a known one, the refusal has to come from the
    // query.
    listed.query = "[1, 2]";
    auto bad_query = pages.create_page_instance(bed.app, listed);
    ASSERT_FALSE(bad_query);
    EXPECT_EQ(to_nyapp_error(bad_query.error()).kind(), nyapp::NyAppError::Kind::InvalidParameter);
    // Neither refusal may leave a page instance in the app.
    auto guard = bed.app->lock_state();
    EXPECT_TRUE(guard.state.page_instances.value.empty());
}

// Covers which addresses a callback surface accepts, that its id must be unused, and that the
// returned handle owns the surface and closes it when destroyed.
TEST(OpenSurface, AUrlCallbackSurfaceChecksItsAddressAndClosesWhenDropped)
{
    OpenBed bed;
    bed.services->set_active_main_in_graph(*bed.app);
    auto request = [](std::string url, std::string id = "signin") {
        return PageSurfaceRequest { .target = PageTargetUrl { std::move(url) }, .surface_id = std::move(id),
            .kind = PageSurfaceKind::Overlay, .role = SurfaceRole::Float };
    };
    struct Case {
        std::string url;
        bool accepted;
    };
    for (auto const& c : std::vector<Case> { { "file:///etc/passwd", false }, { "http://example.com/x", false },
             { "ftp://example.com", false }, { "http://127.0.0.1:8080/cb", true }, { "http://app.localhost./cb", true } }) {
        // The id "probe" can be used again in each round because the handle is destroyed at the
        // end of the loop body, which closes the surface.
        auto opened = open_url_callback_surface(bed.app, bed.context(), request(c.url, "probe"), "velmora://cb", false);
        EXPECT_EQ(opened.has_value(), c.accepted) << c.url;
    }
    {
        auto held = open_url_callback_surface(bed.app, bed.context(), request("https://id.example/login"), "velmora://signin/done", false);
        ASSERT_TRUE(held) << held.error().to_string();
        EXPECT_EQ(held->surface().surface_id, "signin");
        EXPECT_TRUE(has_surface(*bed.app, "signin"));
        // The id is still held, so this is refused even though the address is the same. A callback
        // surface is not shared between two callers.
        auto taken = open_url_callback_surface(bed.app, bed.context(), request("https://id.example/login"), "velmora://x", false);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().to_string(),
            nyapp::NyAppError::invalid_parameter("a URL callback surface requires a unique surface id: signin").to_string());
        // Ownership passes to `moved`. The emptied `held` is destroyed in this block too and must
        // not close the surface a second time.
        auto moved = std::move(*held);
        EXPECT_TRUE(has_surface(*bed.app, "signin")) << "moving the handle closes nothing";
    }
    // Leaving the block destroyed the handle, and both the app's record and the window's node are
    // gone.
    EXPECT_FALSE(has_surface(*bed.app, "signin"));
    EXPECT_FALSE(bed.window->contains("signin"));
}

}
}
