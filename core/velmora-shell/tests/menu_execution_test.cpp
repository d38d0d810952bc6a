/*
 * Drives surface menu intents through the dispatcher against a real window controller and real app
 * objects, with the outer edges replaced by recorders. A test fills a `MenuBed` with apps, builds
 * an intent that carries the window's current revision, and dispatches it with a context whose
 * callbacks log pins and fulfil a promise on restart. The checks then compare the result, the log
 * and the window's surfaces.
 */
#include <velmora/shell/menu_execution.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/controller.h>
#include <velmora/testing/recording_ui.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Agrees to every layout and provider request, so a refused intent in these tests cannot stem from
// the presenter.
class AcceptingPresenter final : public surface::WindowPresenter {
public:
    bool present_layout(std::string const&, platform::PresentationPlan const&) override { return true; }
    std::expected<void, surface::SurfaceError> ensure_managed_surface_provider(std::string const&,
        std::optional<std::pair<std::string, std::optional<std::string>>> const&, surface::SurfaceRole,
        std::optional<std::string> const&) override
    {
        return {};
    }
    std::expected<void, surface::SurfaceError> destroy_managed_surface_provider(
        std::string const&, surface::SurfaceRole) override
    {
        return {};
    }
};

// Member order matters: `dir` comes first because the platform's paths are built from it, and it
// is destroyed last. Contexts capture `this`, so the bed must outlive each context taken from it.
struct MenuBed {
    velmora::testing::TempDir dir { "menu-execution" };
    std::shared_ptr<platform::Platform> platform = platform::Platform::create({
        .data_dir = (dir.path() / "data").string(),
        .cache_dir = (dir.path() / "cache").string(),
        .market_name = "test",
        .bundle_dirs = { dir.path() / "bundle" },
        .ui = std::make_shared<platform::testing::RecordingUi>(),
    });
    std::shared_ptr<surface::WindowSurfaceController> window
        = std::make_shared<surface::WindowSurfaceController>("primary", std::make_shared<AcceptingPresenter>());
    std::map<std::string, std::shared_ptr<nyapp::NyApp>> apps;
    std::vector<std::string> pins;
    // Shared because the restart callback keeps its own reference. A promise takes one value, so a
    // bed supports a single restart; a second `set_value` would throw.
    std::shared_ptr<std::promise<std::string>> restarted = std::make_shared<std::promise<std::string>>();

    // Writes a manifest, builds the app from it, and makes it the window's active main. The app is
    // also entered in `apps`, which is what `live_app` looks in, so it counts as running.
    std::shared_ptr<nyapp::NyApp> app(std::string const& id)
    {
        auto const root = dir.path() / "data" / "velmora" / "nyapps" / id;
        fs::create_directories(root);
        // The stream is a temporary: it closes at the end of this statement, so the manifest is
        // complete on disk before the app is created below.
        std::ofstream(root / "nyapp.json") << R"({"appId": ")" << id
                                           << R"(", "appName": "Bed", "version": "1.0.0", "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
        // Reports no installed record and no bundled asset, and uses the app id as its own
        // fingermark. A failed creation makes `value()` throw, which ends the test here.
        nyapp::NyAppStoreAccess store {
            .installed_record = [](std::string_view, update::Channel) { return std::optional<nyapp::metadata::NyAppRecord>(); },
            .fingermark = [](std::string_view appid, update::Channel) { return std::string(appid); },
            .bundled_asset_available = [](std::string_view) { return false; },
        };
        std::shared_ptr<nyapp::NyApp> made = std::move(nyapp::NyApp::new_(id, platform, nullptr, update::Channel::Release, store).value());
        nyapp::NyApp::bind_and_seal_resource_grants(made);
        apps[id] = made;
        surface::set_active_main_in_graph(*window, id, id);
        // The region is changed under the app's state lock, which the guard holds until the
        // function returns.
        auto guard = made->lock_state();
        guard.state.open_region = nyapp::NyAppOpenRegion::Main;
        return made;
    }

    // Builds a new context over the same bed, so pins from several dispatches gather in one log.
    // `live_app` tests `contains` first because `apps[id]` would insert a null entry for an
    // unknown id.
    MenuExecutionContext context()
    {
        return {
            .window = window,
            .live_app = [this](std::string const& id) { return apps.contains(id) ? apps[id] : nullptr; },
            .cold_restart = [promise = restarted](std::shared_ptr<nyapp::NyApp> const& app) -> std::expected<void, nyapp::NyAppError> {
                promise->set_value(app->appid());
                return {};
            },
            .home_app_id = [] { return std::optional<std::string>("com.example.home"); },
            .set_pinned = [this](ShellPinTarget const& target, bool pinned) {
                // Logs the request as text, for example "pin com.example.tool", so one comparison
                // covers action, target and order.
                pins.push_back((pinned ? "pin " : "unpin ") + target.key);
                return true;
            },
        };
    }

    // Without an explicit revision the intent takes the window's revision at the time of the call.
    // Build it after the last change to the window, or it may be out of date when dispatched.
    SurfaceMenuIntent intent(std::string surface, NyappSurfaceMenuAction action, std::optional<std::uint64_t> revision = {})
    {
        return { .revision = revision.value_or(window->switcher_snapshot().revision), .surface_id = std::move(surface),
            .action = SurfaceMenuAction::of(action) };
    }
};

TEST(SurfaceMenuExecution, OnlyACurrentIntentOnARunningAppsMainIsRun)
{
    MenuBed bed;
    bed.app("com.example.home");
    auto app = bed.app("com.example.tool");
    bed.window->with_manager([](surface::SurfaceManager& manager) {
        // Filled member by member: GCC's release build misreads a designated initialiser's
        // default owner as uninitialised.
        surface::Surface tab;
        tab.id = "tab";
        tab.content = surface::SurfaceContent::browser("https://example.com");
        (void)manager.open_main(std::move(tab),
            surface::SurfacePresentation::for_content(surface::SurfaceContent::browser("https://example.com")));
    });
    // Read after both apps and the tab are in place, since the loop expects exactly this revision
    // after each refusal.
    auto const revision = bed.window->switcher_snapshot().revision;
    struct Case {
        std::string name;
        SurfaceMenuIntent intent;
    };
    // Each row has its own ground for refusal. The first is one revision ahead of the window, and
    // the others carry the current revision, so they test the target and the action instead.
    std::vector<Case> cases {
        { "stale revision", bed.intent(app->appid(), NyappSurfaceMenuAction::Pin, revision + 1) },
        { "browser main", bed.intent("tab", NyappSurfaceMenuAction::Pin) },
        { "unknown surface", bed.intent("nobody", NyappSurfaceMenuAction::Pin) },
        { "home pin", bed.intent("com.example.home", NyappSurfaceMenuAction::Pin) },
        { "home uninstall", bed.intent("com.example.home", NyappSurfaceMenuAction::Uninstall) },
    };
    // A refusal must also leave no trace: no surface is reported removed and the revision stays
    // put, which lets later rows still count as current.
    for (auto const& c : cases) {
        auto result = dispatch_provider_surface_menu_intent(c.intent, bed.context());
        EXPECT_FALSE(result.accepted) << c.name;
        EXPECT_TRUE(result.removed_surface_ids.empty()) << c.name;
        EXPECT_EQ(result.snapshot.revision, revision) << c.name;
    }
    EXPECT_TRUE(bed.pins.empty());
    // Only the lookup is swapped, so the app is still known to the window but has no running
    // instance.
    auto not_running = bed.context();
    not_running.live_app = [](std::string const&) { return std::shared_ptr<nyapp::NyApp>(); };
    EXPECT_FALSE(dispatch_provider_surface_menu_intent(bed.intent(app->appid(), NyappSurfaceMenuAction::Pin), not_running).accepted);
}

// The steps share one bed and depend on their order: pinning and restarting need the app as a
// main, and `OpenInSide` ends that.
TEST(SurfaceMenuExecution, MiniAppActions)
{
    MenuBed bed;
    bed.app("com.example.home");
    auto app = bed.app("com.example.tool");

    EXPECT_TRUE(dispatch_provider_surface_menu_intent(bed.intent(app->appid(), NyappSurfaceMenuAction::Pin), bed.context()).accepted);
    EXPECT_TRUE(dispatch_provider_surface_menu_intent(bed.intent(app->appid(), NyappSurfaceMenuAction::Unpin), bed.context()).accepted);
    EXPECT_EQ(bed.pins, (std::vector<std::string> { "pin com.example.tool", "unpin com.example.tool" }));

    EXPECT_TRUE(dispatch_provider_surface_menu_intent(bed.intent(app->appid(), NyappSurfaceMenuAction::Restart), bed.context()).accepted);
    auto restarted = bed.restarted->get_future();
    // The wait allows for a callback that runs after the dispatch has returned. Its bound turns a
    // missing restart into a failure, where a bare `get()` would block forever.
    ASSERT_EQ(restarted.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(restarted.get(), app->appid());

    auto moved = dispatch_provider_surface_menu_intent(bed.intent(app->appid(), NyappSurfaceMenuAction::OpenInSide), bed.context());
    EXPECT_TRUE(moved.accepted);
    EXPECT_EQ(bed.window->managed_surface_role(app->appid()), surface::SurfaceRole::Aside);
    // The app is no longer a main: the menu of its former main has nothing to act on.
    EXPECT_FALSE(dispatch_provider_surface_menu_intent(bed.intent(app->appid(), NyappSurfaceMenuAction::OpenInSide), bed.context())
                     .accepted);

    // A second app is needed because the first has moved aside. The surface id is padded on
    // purpose: " com.example.other " must match, and the removed id comes back without the spaces.
    auto other = bed.app("com.example.other");
    auto removed = dispatch_provider_surface_menu_intent(bed.intent(" " + other->appid() + " ", NyappSurfaceMenuAction::Uninstall), bed.context());
    EXPECT_TRUE(removed.accepted);
    EXPECT_EQ(removed.removed_surface_ids, std::vector<std::string> { other->appid() });
    EXPECT_FALSE(bed.window->contains(other->appid()));
}

}
}
