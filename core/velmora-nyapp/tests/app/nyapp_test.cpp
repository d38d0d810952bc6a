/*
 * Drives app objects through creation, setup, manifest reloads and session changes, using real
 * folders below the bed's directories. Most tests write a package, open the app through the bed
 * and compare the paths, version or tab state it worked out; some call NyApp::create alone, which
 * builds the object and its session without reading a package. What setup reads, such as the
 * manifest, the installed record, profile overrides and bundle sources, must be arranged before
 * the open. The last tests cover the session itself: cancelling work at shutdown, the foreground
 * record and closes that race.
 */
#include "app/nyapp_fixture.h"

#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/data_profiles.h>
#include <velmora/nyapp/store/synthetic_apps.h>
#include <velmora/testing/log_records.h>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace velmora::nyapp {
namespace {

using testing::AppBed;
namespace fs = std::filesystem;

TEST(NyAppObject, EveryInstanceTakesTheNextSessionIdEvenWhenSetupFails)
{
    AppBed bed;
    auto const broken = AppBed::unique_id("app.broken");
    auto const good = AppBed::unique_id("app.good");
    bed.write_package(bed.installed_dir(good), good);

    // No package exists for this id, but create succeeds all the same: the manifest is first
    // needed in setup.
    auto first = NyApp::create(broken, bed.platform, nullptr, update::Channel::Release, NyAppSessionClass::Standard, bed.store());
    auto const first_id = first->session().id();
    // Creates and sets up in one step, so the missing manifest fails it after its session id has
    // been taken.
    auto failed = NyApp::new_(broken, bed.platform, nullptr, update::Channel::Release, bed.store());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), NyAppError::Kind::ResourceNotFound); // no nyapp.json
    auto app = bed.open(good);
    ASSERT_TRUE(app) << app.error().to_string();
    // If the first session had id 5, the failed one took 6 and this one has 7. The check relies on
    // no other session being created in between.
    EXPECT_EQ((*app)->session().id(), first_id + 2);
    // Opening the app object does not open its session; the status is moved on separately.
    EXPECT_EQ((*app)->session().status(), NyAppSessionStatus::Closed);
    EXPECT_FALSE((*app)->session().is_cancelled());
}

TEST(NyAppObject, SetupLaysOutTheFoldersAndSweepsOnlyStaleUnprotectedSessions)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.dirs");
    bed.write_package(bed.installed_dir(id), id);
    auto const fp = AppBed::fingermark_of(id);
    auto const temp_root = bed.cache() / "velmora" / "nyapps" / "temp" / fp;
    // Stands for a folder left by an earlier session of this app, named by its session id.
    fs::create_directories(temp_root / "999");
    fs::create_directories(temp_root / "held");
    // The unnamed stream closes at the end of the statement, so the file is on disk before the
    // sweep runs.
    std::ofstream(temp_root / "loose.txt") << "x";
    auto const held = cache::protect_from_cleanup(temp_root / "held");

    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    auto const& a = **app;
    EXPECT_EQ(a.nyapp_dir(), bed.installed_dir(id));
    EXPECT_EQ(a.user_data_dir(), bed.data() / "velmora" / "userdata" / fp);
    EXPECT_EQ(a.user_cache_dir(), bed.data() / "velmora" / "usercache" / fp);
    EXPECT_EQ(a.storage_path(), bed.data() / "velmora" / "storage" / (fp + ".db"));
    EXPECT_EQ(a.temp_dir(), temp_root / std::to_string(a.session().id()));
    EXPECT_TRUE(fs::is_directory(a.user_data_dir()));
    EXPECT_TRUE(fs::is_directory(a.temp_dir()));
    // The sweep removes a session folder nobody protects, keeps a protected one and leaves a plain
    // file alone, though all three lie in the same root.
    EXPECT_FALSE(fs::exists(temp_root / "999"));
    EXPECT_TRUE(fs::exists(temp_root / "held"));
    EXPECT_TRUE(fs::exists(temp_root / "loose.txt"));
    // The app protects its own folders as well. Otherwise a second instance of the same app,
    // sweeping the same temp root, would delete the folder this one is using.
    EXPECT_TRUE(cache::is_protected_from_cleanup(a.temp_dir()));
    EXPECT_TRUE(cache::is_protected_from_cleanup(a.user_cache_dir()));
}

TEST(NyAppObject, ADataProfileHoldsTheStorageAndFolders)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.profile");
    bed.write_package(bed.installed_dir(id), id);
    auto const root = bed.dir.path() / "profile";
    overrides().insert(id, root);
    auto app = bed.open(id);
    // The override matters only while the app is opened, as the app keeps the paths it worked out.
    // Removing it before the first assertion means a failed check cannot leave it behind for later
    // tests.
    overrides().remove(id);
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_EQ((*app)->storage_path(), ProfilePaths::under(root).storage_file);
    EXPECT_EQ((*app)->user_data_dir(), root / "userdata");
    // Temp folders are split by session id inside a profile too, but without the fingermark level,
    // since the profile belongs to one app.
    EXPECT_EQ((*app)->temp_dir(), root / "temp" / std::to_string((*app)->session().id()));
}

TEST(NyAppObject, TheManifestMustNameTheRequestedAppWhenItNamesOne)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.named");
    // The folder is the one for the requested id while the manifest inside names another app, so
    // the package is found and then refused.
    bed.write_package(bed.installed_dir(id), "app.other");
    auto refused = bed.open(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), NyAppError::Kind::InvalidJsonFile);
    EXPECT_EQ(refused.error().text(),
        "nyapp.json appId 'app.other' does not match the host-selected application '" + id + "'");

    auto const anonymous = AppBed::unique_id("app.anonymous");
    // With an empty id in the package there is nothing to compare, and the app opens under the id
    // the caller asked for.
    bed.write_package(bed.installed_dir(anonymous), "");
    auto app = bed.open(anonymous);
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_EQ((*app)->config().config.app_name, "Bed");
    EXPECT_EQ((*app)->current_version(), "2.3.4");
    EXPECT_TRUE((*app)->logic_enabled()); // the default "logic.js"
    // The platform was asked to apply the app's appearance.
    EXPECT_EQ(bed.ui->last_call()->name, "apply_appearance");
}

TEST(NyAppObject, AnAppearanceTheInterfaceRefusesIsLoggedAndTheAppStillStarts)
{
    // Must exist before the app is set up, or the warning would be logged with nobody recording
    // it.
    velmora::testing::LogRecords records;
    AppBed bed;
    // Makes the fake interface answer false to apply_appearance, which setup must treat as a
    // warning and not as a failure.
    bed.ui->flags["apply_appearance"] = false;
    auto const id = AppBed::unique_id("app.dark");
    bed.write_package(bed.installed_dir(id), id);
    auto app = NyApp::create(id, bed.platform, nullptr, update::Channel::Release, NyAppSessionClass::Standard, bed.store());
    auto setup = app->setup();
    ASSERT_TRUE(setup) << setup.error().to_string();
    EXPECT_EQ(app->config().config.version, "2.3.4");
    auto const logged = records.texts();
    // Compares only the end of the record, so text in front of the message does not matter.
    EXPECT_TRUE(std::ranges::any_of(logged, [&](auto const& text) { return text.ends_with("Failed to apply appearance for appId: " + id); }))
        << ::testing::PrintToString(logged);
}

TEST(NyAppObject, TheInstalledRecordChoosesFoldersAndVersion)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.record");
    auto const install = bed.dir.path() / "installs" / "x";
    bed.write_package(install, id);
    // The record disagrees with the defaults on purpose: the manifest says 2.3.4, the record
    // 9.8.7, and neither the install path nor the fingermark is the one derived from the id. Each
    // check below can pass only if the record wins.
    bed.record = metadata::NyAppRecord { .nyappid = id, .version = { 9, 8, 7 }, .fingermark = "recorded", .install_path = install };
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_EQ((*app)->fingermark(), "recorded");
    EXPECT_EQ((*app)->nyapp_dir(), install);
    EXPECT_EQ((*app)->user_data_dir(), bed.data() / "velmora" / "userdata" / "recorded");
    EXPECT_EQ((*app)->current_version(), "9.8.7");
}

TEST(NyAppObject, ABuiltinAppRunsFromItsInstalledCopyOnlyWhenTheBundleLacksIt)
{
    // One combination of bundle, installed copy and channel, with the source and folder the app
    // must then use.
    struct Case {
        bool bundled;
        bool installed_manifest;
        update::Channel channel;
        NyAppBundleSource::Kind kind;
        bool runs_from_install;
    };
    // On the Release channel the installed copy is used only if the bundle lacks the app and the
    // copy has a manifest. With neither, the choice still falls on the builtin assets. On the
    // Draft channel the installed copy wins even though the bundle has the app.
    for (auto const& c : {
             Case { false, true, update::Channel::Release, NyAppBundleSource::Kind::Installed, true },
             Case { true, true, update::Channel::Release, NyAppBundleSource::Kind::BuiltinAssets, false },
             Case { false, false, update::Channel::Release, NyAppBundleSource::Kind::BuiltinAssets, false },
             Case { true, true, update::Channel::Draft, NyAppBundleSource::Kind::Installed, true },
         }) {
        SCOPED_TRACE(::testing::Message() << c.bundled << c.installed_manifest << static_cast<int>(c.channel));
        AppBed bed;
        auto const id = AppBed::unique_id("app.shipped");
        register_builtin_asset_bundle(id);
        // This flag alone tells the app whether the bundle has it; the package on the next line is
        // written in each case, so that opening from builtin assets has something to read.
        bed.bundled = c.bundled;
        bed.write_package(bed.bundle(id), id);
        auto const install = bed.dir.path() / "installs" / id;
        // The install folder exists either way, so the third case shows that the manifest inside
        // counts and not the folder.
        if (c.installed_manifest)
            bed.write_package(install, id);
        else
            fs::create_directories(install);
        bed.record = metadata::NyAppRecord { .nyappid = id, .fingermark = "fp", .install_path = install };
        auto app = bed.open(id, c.channel);
        ASSERT_TRUE(app) << app.error().to_string();
        EXPECT_EQ((*app)->bundle_source().kind(), c.kind);
        EXPECT_EQ((*app)->channel(), c.channel);
        // Builtin assets run from a folder in the data directory named by the record's fingermark,
        // not from the install path in that record.
        EXPECT_EQ((*app)->nyapp_dir(), c.runs_from_install ? install : bed.data() / "velmora" / "builtin" / "fp");
    }
}

TEST(NyAppObject, ASyntheticAppReadsNoManifestAndIsGrantedNothing)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.synthetic");
    // No package is written for this id; registering it as synthetic is what lets the open succeed
    // without a manifest.
    register_synthetic_nyapp(id);
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_FALSE((*app)->logic_enabled());
    EXPECT_EQ((*app)->current_version(), "0.0.1");
    EXPECT_FALSE((*app)->is_domain_allowed("example.com"));
    EXPECT_FALSE((*app)->has_security_privilege(NyAppSecurityPrivilege::of(AppResourceGrant::Downloads)));
    auto read = (*app)->read_bytes("nyapp.json");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "nyapp.json: synthetic nyapp host " + id + " has no on-disk content");
}

TEST(NyAppObject, ReloadingTheManifestKeepsTheTabSelection)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.tabs");
    // The raw text is spliced into the bed's manifest after other keys, hence the leading comma.
    // Home has index 0 and list index 1.
    bed.write_package(bed.installed_dir(id), id, R"(, "tabBar": {"items": [
        {"page": "home", "text": "Home"}, {"page": "list", "text": "List"}]})");
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    // Takes the state lock for one read and lets it go when the expression ends, so it is never
    // held while apply_nyapp_json runs.
    auto selected = [&] { return (*app)->lock_state().state.tab_bar->selected_index; };
    EXPECT_EQ(selected(), 0);

    // The page "more" is not a tab, so the selection becomes -1 and does not stay on the old tab.
    // The query after the path does not get in the way.
    ASSERT_TRUE((*app)->apply_nyapp_json(false, "pages/more/index.html?tab=1"));
    EXPECT_EQ(selected(), -1);
    // The tab names the page "list", the path names its file; they are matched through the
    // manifest's pages.
    ASSERT_TRUE((*app)->apply_nyapp_json(false, "pages/list/index.tsx"));
    EXPECT_EQ(selected(), 1);
    // Without a path and with false the current selection, 1, survives the reload.
    ASSERT_TRUE((*app)->apply_nyapp_json(false));
    EXPECT_EQ(selected(), 1);
    // Passing true starts over at the first tab.
    ASSERT_TRUE((*app)->apply_nyapp_json(true));
    EXPECT_EQ(selected(), 0);
}

// A manifest edited into one that breaks a rule (a restart reads it again) is refused with the
// rule it breaks: it is still valid JSON.
TEST(NyAppObject, ReloadingAManifestThatBreaksARuleNamesTheRule)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.tabs");
    bed.write_package(bed.installed_dir(id), id, R"(, "tabBar": {"items": [
        {"page": "home", "text": "Home"}, {"page": "list", "text": "List"}]})");
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    // Replaces the manifest on disk under the running app with one that has a single tab, one
    // short of the minimum of 2.
    bed.write_package(bed.installed_dir(id), id, R"(, "tabBar": {"items": [{"page": "home", "text": "Home"}]})");
    auto reloaded = (*app)->apply_nyapp_json(false);
    ASSERT_FALSE(reloaded);
    EXPECT_EQ(reloaded.error().to_string(), "Invalid parameter: nyapp.json: tabBar.items: expected 2 to 10 items");
}

// A tab's icon that the package does not hold is named with its key and path when the app
// starts and each time a restart reads the manifest again; one that is there is not.
TEST(NyAppObject, ATabIconTheManifestNamesButThePackageLacksIsWarnedOfAtStartAndAtEachReload)
{
    velmora::testing::LogRecords records;
    AppBed bed;
    auto const id = AppBed::unique_id("app.icons");
    auto const dir = bed.installed_dir(id);
    bed.write_package(dir, id, R"(, "tabBar": {"items": [
        {"page": "home", "text": "Home", "iconPath": "images/home.png"},
        {"page": "list", "text": "List", "iconPath": "images/gone.png"}]})");
    // The image is added before the open, because the icons are checked when the app starts.
    std::filesystem::create_directories(dir / "images");
    std::ofstream(dir / "images" / "home.png") << "png";
    // Counts matching records instead of only finding one, so that a second warning after a reload
    // can be told from the first.
    auto const warned = [&](std::string_view item, std::string_view path) {
        auto const line = fmt::format("nyapp.json: tabBar.items[{}].iconPath: there is no file {} in the package", item, path);
        auto const logged = records.texts();
        return std::ranges::count_if(logged, [&](auto const& text) { return text.find(line) != std::string::npos; });
    };
    auto app = bed.open(id);
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_EQ(warned("1", "images/gone.png"), 1) << ::testing::PrintToString(records.texts());
    EXPECT_EQ(warned("0", "images/home.png"), 0);
    ASSERT_TRUE((*app)->apply_nyapp_json(false));
    // The records pile up over the test: one from the start plus one from this reload makes two.
    EXPECT_EQ(warned("1", "images/gone.png"), 2) << ::testing::PrintToString(records.texts());
}

TEST(NyAppObject, TheHomeAppStartsAtItsInitialRouteWithEveryGrant)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.home");
    bed.write_package(bed.installed_dir(id), id);
    auto app = NyApp::new_as_home(id, bed.platform, nullptr, update::Channel::Release, bed.store());
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_TRUE((*app)->is_home());
    EXPECT_EQ((*app)->session_class(), NyAppSessionClass::ControlApp);
    // No startup path was given, so the home app fills in the manifest's initial route by itself.
    EXPECT_EQ((*app)->lock_state().state.startup_options.path, "pages/home/index.html");
    // The grant is already there when the call returns and is compared by value with the
    // unrestricted one.
    EXPECT_EQ(*(*app)->host_grant(), HostGrant::unrestricted());
}

TEST(NyAppObject, WhileAliveDropsWorkOnceTheSessionShutsDown)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.alive");
    bed.write_package(bed.installed_dir(id), id);
    auto app = bed.open(id);
    ASSERT_TRUE(app);
    auto& session = (*app)->session();

    std::promise<std::optional<int>> finished;
    // The work gets a done callback and the second function gets its value, or nothing if the
    // session shuts down first. The promise carries the result over in case that function runs on
    // another thread.
    session.while_alive<int>([](auto done) { done(7); }, [&](std::optional<int> value) { finished.set_value(value); });
    auto first = finished.get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(first.get(), 7);

    std::move_only_function<void(int)> late;
    std::promise<std::optional<int>> cut;
    // Keeps done without calling it, so the shutdown below is the only thing that can end the
    // wait.
    session.while_alive<int>([&](auto done) { late = std::move(done); }, [&](std::optional<int> value) { cut.set_value(value); });
    session.signal_shutdown();
    auto result = cut.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), std::nullopt);
    // If this reached the finishing function again, set_value on the already used promise would
    // throw.
    late(1); // the work finishing afterwards changes nothing
    EXPECT_TRUE(session.is_cancelled());

    // Shutdown is not final for the session object: rearming clears the cancelled state.
    session.rearm_shutdown();
    EXPECT_FALSE(session.is_cancelled());
}

TEST(NyAppObject, OnlyTheStepFromShownToHiddenRecordsWhenTheAppWasHidden)
{
    AppBed bed;
    auto const id = AppBed::unique_id("app.shown");
    auto app = NyApp::create(id, bed.platform, nullptr, update::Channel::Release, NyAppSessionClass::Standard, bed.store());
    EXPECT_TRUE(app->in_foreground());
    EXPECT_EQ(app->hidden_since(), std::nullopt);

    // The times are passed in, so the test needs no sleeping and can compare exact values.
    auto const start = std::chrono::steady_clock::now();
    app->set_foreground(true, start);
    EXPECT_EQ(app->hidden_since(), std::nullopt);
    app->set_foreground(false, start + std::chrono::seconds(1));
    EXPECT_FALSE(app->in_foreground());
    app->set_foreground(false, start + std::chrono::seconds(2)); // already hidden
    // Hidden at second 1 and told again at second 2: the record stays at 1, the moment the app
    // really left the screen.
    EXPECT_EQ(app->hidden_since(), start + std::chrono::seconds(1));
    app->set_foreground(true, start + std::chrono::seconds(3));
    // Coming back does not clear the record; hidden_since keeps the last time, so in_foreground
    // must be asked for the current state.
    EXPECT_EQ(app->hidden_since(), start + std::chrono::seconds(1));
    app->set_foreground(false, start + std::chrono::seconds(4));
    EXPECT_EQ(app->hidden_since(), start + std::chrono::seconds(4));

    // Each instance keeps its own: a new session of the same app starts shown.
    auto next = NyApp::create(id, bed.platform, nullptr, update::Channel::Release, NyAppSessionClass::Standard, bed.store());
    EXPECT_TRUE(next->in_foreground());
    EXPECT_EQ(next->hidden_since(), std::nullopt);
}

TEST(NyAppObject, OfClosesRacingOnOneSessionExactlyOneClosesIt)
{
    AppBed bed;
    auto app = NyApp::create(AppBed::unique_id("app.close"), bed.platform, nullptr, update::Channel::Release,
        NyAppSessionClass::Standard, bed.store());
    auto& session = app->session();
    // close returns true only to the caller that moves the session to Closed, so closing a closed
    // session returns false.
    EXPECT_FALSE(session.close()) << "a new session is Closed";
    for (auto status : { NyAppSessionStatus::Opening, NyAppSessionStatus::Opened, NyAppSessionStatus::Closing,
             NyAppSessionStatus::Restarting }) {
        // Each round puts the session back into a status other than Closed, as the round before
        // left it Closed.
        session.set_status(status);
        std::atomic<int> closed { 0 };
        {
            // Holds the four threads until all have arrived, so their closes overlap as much as
            // possible.
            std::latch start(4);
            std::vector<std::jthread> closers;
            for (int i = 0; i < 4; ++i)
                closers.emplace_back([&] {
                    start.arrive_and_wait();
                    closed += session.close() ? 1 : 0;
                });
        }
        // The block above has ended, which joined the threads, so the count is final.
        EXPECT_EQ(closed.load(), 1) << debug_name(status);
        EXPECT_EQ(session.status(), NyAppSessionStatus::Closed);
    }
}

}
}
