/*
 * Exercises opening, first installation and updating of apps, with fakes at the edges: a loopback
 * package server, and update and registry providers that answer from tables. The fixture builds
 * the registry and the services over an index in a temporary directory. Its callbacks record
 * events and timers, and keep each background job as a thread. A test fills the tables, calls the
 * services, then reads the index, the request counters and the recorded events. Results of
 * background jobs can be relied on after drain() has joined them, and timers run when a test calls
 * them. The closing tests check error shapes and provider registration without the fixture.
 */
#include <velmora/base/text/strings.h>
#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/install/store_services.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include "store/archive_fixture.h"
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/testing/nyapp_manager_doubles.h>
#include "warning_capture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
namespace metadata = velmora::nyapp::metadata;
namespace provider = velmora::provider;
namespace update = velmora::update;
using velmora::app_context::AppEnv;
using velmora::nyapp::NyAppError;
using velmora::nyapp::test::TarEntry;
using velmora::update::Channel;
using namespace std::chrono_literals;

namespace {

// The version goes into both the manifest and the page, so two versions of one app differ in their
// bytes and in their digests.
std::string package_bytes(std::string const& appid, std::string const& version)
{
    return nyapp::test::make_tar_zst({
        TarEntry::file("nyapp.json",
            R"({"appId":")" + appid + R"(","version":")" + version + R"(","pages":[{"name":"home","path":"pages/home.html"}]})"),
        TarEntry::file("pages/home.html", "<p>" + version + "</p>"),
    });
}

// Serves package archives on loopback.
class PackageServer {
public:
    PackageServer()
    {
        // Whatever follows /pkg/ is the key into the file table. The lock is shared with put() and
        // requests(), so tests can add packages and read the counter while the server runs.
        m_server.Get(R"(/pkg/(.+))", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            // Counted before the lookup, so a request that ends in 404 shows up as well. Tests
            // compare this number before and after a step to prove that nothing was fetched.
            ++m_requests;
            auto it = m_files.find(request.matches[1]);
            if (it == m_files.end()) {
                response.status = 404;
                return;
            }
            response.set_content(it->second, "application/octet-stream");
        });
        // The port is bound before the thread starts, so put() can build complete addresses as
        // soon as the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop that came before the listening loop started would not end it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PackageServer()
    {
        // The listening call returns after stop(), and the join must come before the thread object
        // is destroyed.
        m_server.stop();
        m_thread.join();
    }
    // Replaces earlier bytes under the same name and returns the address to put into an offer.
    std::string put(std::string const& name, std::string bytes)
    {
        std::lock_guard lock(m_mutex);
        m_files[name] = std::move(bytes);
        return "http://127.0.0.1:" + std::to_string(m_port) + "/pkg/" + name;
    }
    int requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    int m_requests = 0;
};

// An update provider answering from a table; a target without an entry is never answered.
class FakeUpdateProvider final : public update::UpdateProvider {
public:
    void check_update(update::UpdateTarget const& target, update::ProviderCheckDone done) override
    {
        // The completion is called with this lock held, and the mutex is not recursive: a
        // completion that asked this provider again on the same thread would block.
        std::lock_guard lock(m_mutex);
        targets.push_back(target);
        // A target of another kind than an app, such as a plugin, is treated like an app without
        // an entry.
        auto const* nyapp = std::get_if<update::UpdateTarget::NyApp>(&target.value);
        auto it = nyapp ? answers.find(nyapp->nyapp_id) : answers.end();
        if (it == answers.end()) {
            // The completion is kept instead of being destroyed, so the check stays open, as with
            // a silent server, and a test can still answer it later.
            unanswered.push_back(std::move(done));
            return;
        }
        done(it->second);
    }

    std::mutex m_mutex;
    std::map<std::string, std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError>> answers;
    std::vector<update::UpdateTarget> targets;
    std::vector<update::ProviderCheckDone> unanswered;
};

// A registry provider answering from a table; an app without an entry is never answered.
class FakeRegistryProvider final : public provider::NyAppRegistryProvider {
public:
    void fetch_registry_info(std::string const& appid, bool, provider::ProviderDone<provider::NyAppRegistryInfo> done) override
    {
        std::lock_guard lock(m_mutex);
        // Counted whether or not an answer exists, so tests can see that the registry was asked
        // even when the check times out.
        ++requests;
        auto it = answers.find(appid);
        if (it == answers.end()) {
            unanswered.push_back(std::move(done));
            return;
        }
        done(it->second);
    }
    int request_count()
    {
        std::lock_guard lock(m_mutex);
        return requests;
    }

    std::mutex m_mutex;
    std::map<std::string, std::expected<provider::NyAppRegistryInfo, provider::ProviderError>> answers;
    std::vector<provider::ProviderDone<provider::NyAppRegistryInfo>> unanswered;
    int requests = 0;
};

// Holds the store, the fakes and what the callbacks record. The fixture's own mutex guards the
// lists that background jobs write, and the two provider flags are atomic because jobs read them
// from their threads.
class StoreServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        nyapp::set_fingerprint_source([]() -> std::expected<std::string, std::string> { return std::string("device"); });
        // The index lives in the same data directory that the platform receives and install()
        // writes to, so records and folders belong together. Should this step fail, the fatal
        // assertion ends SetUp and the test body does not run.
        auto prepared = metadata::prepare_database(m_dir.path() / "data");
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        m_index.emplace(*prepared, AppEnv::Prod);
        m_platform = velmora::platform::Platform::create({ .data_dir = (m_dir.path() / "data").string(),
            .cache_dir = (m_dir.path() / "cache").string(),
            .market_name = "test",
            .bundle_dirs = { m_dir.path() / "bundle" } });

        nyapp::registry::RegistryDeps deps;
        deps.provider = [this]() -> std::shared_ptr<provider::NyAppRegistryProvider> {
            // The flag is read at each request, so a test can take the provider away or bring it
            // back after the fixture has been built.
            return m_with_registry ? m_registry_provider : nullptr;
        };
        deps.index = [this] { return *m_index; };
        // The registry's clock is a number that tests move by hand, which makes the age of a
        // record exact to the second.
        deps.now = [this] { return m_now.load(); };
        // Runs the task on the calling thread, so work that the registry spawns has ended before
        // this returns.
        deps.spawn = [](velmora::base::Task task) { task(); };
        deps.icons_dir = [this] { return m_dir.path() / "cache" / "icons"; };
        deps.changed = [this](std::vector<std::string> const& ids) {
            std::lock_guard lock(m_mutex);
            m_changed.insert(m_changed.end(), ids.begin(), ids.end());
        };
        // Bounds the wait for a registry that stays silent, so the gate test loses a tenth of a
        // second there.
        deps.open_check_timeout = 100ms;
        m_registry = nyapp::registry::NyAppRegistry::create(std::move(deps));

        nyapp::StoreServicesOptions options;
        options.environment.platform = [this] { return m_platform; };
        options.environment.index = [this] { return *m_index; };
        options.environment.update_provider = [this]() -> std::shared_ptr<update::UpdateProvider> {
            // Read at each request like the registry's flag, so a test sets it just before the
            // call it is meant for.
            return m_with_update ? m_update_provider : nullptr;
        };
        options.environment.trusted_keys = [] { return std::vector<std::string>(); };
        options.environment.signature_environment = [] { return update::SignatureEnvironment { false, false }; };
        options.environment.download.sleep = [](std::chrono::seconds) { };
        options.registry = m_registry;
        options.home_app_id = [this]() -> std::optional<std::string> { return m_home; };
        options.live_app = [this](std::string const& id) -> std::optional<nyapp::StoreServicesOptions::LiveApp> {
            std::lock_guard lock(m_mutex);
            // With m_home_live off, the home id still falls through to the table below. A home app
            // counts as not live when the flag is off and the table has no entry for it.
            if (id == m_home && m_home_live)
                return nyapp::StoreServicesOptions::LiveApp { Channel::Release, true, "1.0.0" };
            auto it = m_live.find(id);
            if (it == m_live.end())
                return std::nullopt;
            return it->second;
        };
        options.environment.publish_app_event = [this](std::string const& id, std::string const& event,
                                                    velmora::json::Value payload) {
            std::lock_guard lock(m_mutex);
            // One string holds the app, the event and the payload, so a test can compare whole
            // events or just their beginning.
            m_events.push_back(id + " " + event + " " + payload.dump());
            m_event_ready.notify_all();
            return true;
        };
        options.spawn_blocking = [this](velmora::base::Task job) {
            // The thread starts while the lock is held. A job that needs this mutex waits until
            // its own handle is stored, so drain() cannot miss a job whose effects are already
            // visible.
            std::lock_guard lock(m_mutex);
            m_jobs.emplace_back(std::move(job));
        };
        options.prepare_dev_bundle = [this](std::string const& id) {
            std::lock_guard lock(m_mutex);
            m_dev_prepared.push_back(id);
        };
        // Shortens the wait for a silent update provider. The time-out error still says 15 s,
        // since its text does not follow this value.
        options.foreground_timeout = 150ms;
        options.spawn = [](velmora::base::Task task) { task(); };
        // Timers are stored with their delay and never run by themselves; the poll test takes the
        // task out and calls it when the period is meant to be over.
        options.schedule_after = [this](std::chrono::nanoseconds delay, velmora::base::Task task) {
            std::lock_guard lock(m_mutex);
            m_timers.emplace_back(delay, std::move(task));
        };
        // The extra 7 ms shows that a delay went through this hook: a period of 3600 s has to
        // arrive at the timer as 3600 s plus 7 ms.
        options.next_check_delay = [](std::chrono::nanoseconds interval) { return interval + 7ms; };
        // Copied before the options are moved away, so a test can change one callback and build
        // the services anew with the rest unchanged.
        m_options = options;
        m_services = nyapp::make_store_services(std::move(options));
    }

    // Turns the callback interface into a blocking call. The promise hands the result over from
    // whichever thread the callback runs on, and the wait is bounded to 10 s so that a lost
    // callback fails the test instead of hanging it.
    std::expected<void, NyAppError> prepare(std::string const& app_id, Channel channel = Channel::Release)
    {
        std::promise<std::expected<void, NyAppError>> promise;
        auto future = promise.get_future();
        std::atomic<int> calls { 0 };
        m_services->prepare_nyapp_open(app_id, channel, [&](std::expected<void, NyAppError> result) {
            ++calls;
            promise.set_value(std::move(result));
        });
        if (future.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "preparation did not finish";
            return std::unexpected(NyAppError::runtime("hung"));
        }
        auto result = future.get();
        // A preparation has to report exactly once; this holds for the successes as well as for
        // the refusals tested below.
        EXPECT_EQ(calls.load(), 1);
        return result;
    }

    // An installed copy of the app in the store, with its record.
    void install(std::string const& appid, std::string const& version, Channel channel = Channel::Release)
    {
        // The folder is named after the app and its version, as in app.test.gated-1.0.0, and the
        // record points at it. Tests that damage an installation rebuild this path by hand.
        auto const dir = m_dir.path() / "data" / "velmora" / "nyapps" / (appid + "-" + version);
        fs::create_directories(dir);
        std::ofstream(dir / "nyapp.json") << R"({"appId":")" << appid << R"(","version":")" << version << "\"}";
        metadata::NyAppRecord record;
        record.nyappid = appid;
        record.release_type = channel;
        // The parse result is used without a check, so callers must pass a version that parses,
        // such as 1.0.0.
        record.version = update::SemanticVersion::from(*update::Version::parse(version));
        record.install_path = dir;
        ASSERT_TRUE(m_index->upsert(record));
    }

    // Publishes a package on the server and describes it with a matching digest. Nothing is
    // offered yet: the test still has to place the result in the update provider's table, often
    // after changing a field to provoke a failure.
    update::UpdatePackageInfo offer(std::string const& appid, std::string const& version)
    {
        auto bytes = package_bytes(appid, version);
        update::UpdatePackageInfo info;
        info.version = version;
        info.download_url = m_server.put(appid + "-" + version + ".tar.zst", bytes);
        auto const archive = m_dir.path() / "digest.bin";
        // The same scratch file serves each call; opening it truncates the previous package before
        // the new bytes are hashed.
        std::ofstream(archive, std::ios::binary) << bytes;
        info.sha256 = *nyapp::sha256_hex(archive);
        return info;
    }

    velmora::testing::TempDir m_dir;
    std::optional<metadata::MetadataIndex> m_index;
    std::shared_ptr<velmora::platform::Platform> m_platform;
    PackageServer m_server;
    std::shared_ptr<FakeUpdateProvider> m_update_provider = std::make_shared<FakeUpdateProvider>();
    std::shared_ptr<FakeRegistryProvider> m_registry_provider = std::make_shared<FakeRegistryProvider>();
    std::atomic<bool> m_with_update { true };
    std::atomic<bool> m_with_registry { true };
    std::atomic<std::int64_t> m_now { 1'700'000'000 };
    std::shared_ptr<nyapp::registry::NyAppRegistry> m_registry;
    nyapp::StoreServicesOptions m_options;
    std::shared_ptr<nyapp::NyAppStoreServices> m_services;
    std::optional<std::string> m_home = "app.test.home";
    bool m_home_live = true;
    std::mutex m_mutex;
    std::vector<std::string> m_changed;
    std::vector<std::string> m_dev_prepared;
    std::map<std::string, nyapp::StoreServicesOptions::LiveApp> m_live;
    std::vector<std::string> m_events;
    std::condition_variable m_event_ready;
    std::vector<std::jthread> m_jobs;
    std::vector<std::pair<std::chrono::nanoseconds, velmora::base::Task>> m_timers;

    // Waits for every job started so far (jobs may start more).
    void drain()
    {
        // The list is swapped out under the lock, but the joining, done by clear(), happens
        // without it, because running jobs need the mutex to record events or start further jobs.
        // A job started by one being joined lands in the emptied list and is picked up by the next
        // round; an empty round ends the loop.
        for (;;) {
            std::vector<std::jthread> jobs;
            {
                std::lock_guard lock(m_mutex);
                jobs.swap(m_jobs);
            }
            if (jobs.empty())
                return;
            jobs.clear();
        }
    }
    std::vector<std::string> events()
    {
        // Joins the jobs first, then takes the list and leaves it empty, so each call returns what
        // happened since the previous one.
        drain();
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

    // Jobs must have ended before the members they work with are destroyed.
    void TearDown() override { drain(); }
};

TEST_F(StoreServices, HomeAppChecksComeFirst)
{
    // Without a configured home app no app can be opened, and the error is a runtime error instead
    // of "not found".
    m_home.reset();
    auto result = prepare("app.test.a");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NyAppError::runtime("host app config is not initialized"));

    m_home = "app.test.home";
    m_home_live = false;
    // The home app itself opens before it is live: no gate, no install.
    m_with_registry = true;
    EXPECT_TRUE(prepare("app.test.home"));
    // The registry provider is available here, so a count of 0 shows that the home app skips the
    // gate instead of passing it.
    EXPECT_EQ(m_registry_provider->request_count(), 0);
    // Any other app needs the home app to be live first, so this one is refused before the
    // question of its own installation comes up.
    result = prepare("app.test.other");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NyAppError::resource_not_found("home nyapp 'app.test.home' not found"));
}

TEST_F(StoreServices, WithoutProvidersAnInstalledOrBundledAppOpensAndAMissingOneIsRefusedAtOnce)
{
    m_with_update = false;
    m_with_registry = false;
    install("app.test.installed", "1.0.0");
    EXPECT_TRUE(prepare("app.test.installed"));

    velmora::testing::TempDir unused;
    // The folder and its manifest are all that makes this app bundled; there is no index record
    // for it.
    fs::create_directories(m_dir.path() / "bundle" / "app.test.bundled");
    std::ofstream(m_dir.path() / "bundle" / "app.test.bundled" / "nyapp.json") << "{}";
    EXPECT_TRUE(prepare("app.test.bundled"));
    // Opening the app also notes where its files come from, here the application's own resources.
    EXPECT_EQ(nyapp::nyapp_bundle_source_for("app.test.bundled"), nyapp::NyAppBundleSource::builtin_assets());
    // The draft channel is never served from the application's resources.
    auto draft = prepare("app.test.bundled", Channel::Draft);
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().kind(), NyAppError::Kind::UnsupportedOperation);

    // Refused at once: the answer names the missing provider, where a wait for one would end
    // in the check's time-out error instead.
    auto missing = prepare("app.test.missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
        NyAppError::unsupported_operation("nyapp 'app.test.missing' is not installed; remote install unavailable"));
    // Four opens took place: the installed app, the bundled one, its draft and the missing one.
    // The development hook ran for each of them, the two refused ones included.
    EXPECT_EQ(m_dev_prepared.size(), 4u);
}

TEST_F(StoreServices, StaleInstalledRecordIsDroppedAndTheFirstInstallRuns)
{
    m_with_update = false;
    m_with_registry = false;
    install("app.test.stale", "1.0.0");
    // Deleting the manifest leaves both the folder and the index record, so the record now claims
    // an installation that cannot be opened.
    fs::remove(m_dir.path() / "data" / "velmora" / "nyapps" / "app.test.stale-1.0.0" / "nyapp.json");
    velmora::testing::WarningCapture warnings;
    auto result = prepare("app.test.stale");
    ASSERT_FALSE(result);
    // Once the record is dropped the app counts as not installed, and without an update provider
    // it gets the same kind of error as an app that was never there.
    EXPECT_EQ(result.error().kind(), NyAppError::Kind::UnsupportedOperation);
    EXPECT_FALSE(m_index->get("app.test.stale", Channel::Release)->has_value());
    auto const texts = warnings.warnings();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
        [](auto const& t) { return t.starts_with("Stale installed metadata detected (release_type=release"); }));
}

TEST_F(StoreServices, FirstInstallDownloadsThePackageAndTheApplyInstallsIt)
{
    m_with_registry = false;
    auto info = offer("app.test.fresh", "1.2.0");
    // The plain digest is kept for comparison, since the offer is about to be rewritten in upper
    // case with a trailing space. The download has to accept that spelling.
    auto const digest = info.sha256;
    for (auto& c : info.sha256)
        c = velmora::base::to_ascii_upper(c);
    info.sha256 += " ";
    m_update_provider->answers["app.test.fresh"] = std::optional(info);

    auto prepared = prepare("app.test.fresh");
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    ASSERT_EQ(m_update_provider->targets.size(), 1u);
    // Nothing is installed, so the query for the latest package carries no current version.
    EXPECT_EQ(m_update_provider->targets[0], update::UpdateTarget::nyapp("app.test.fresh", Channel::Release,
                                                  update::NyAppUpdateQuery::latest()));
    // Preparing an open stops at a downloaded archive and a pending record. The installed record
    // appears after the apply step below.
    auto pending = m_index->downloaded_get("app.test.fresh", Channel::Release);
    ASSERT_TRUE(pending && *pending);
    EXPECT_EQ((*pending)->version, (update::SemanticVersion { 1, 2, 0 }));
    // Recorded trimmed and lower-cased.
    EXPECT_EQ((*pending)->checksum_sha256, digest);
    EXPECT_TRUE(fs::exists((*pending)->zip_path));
    EXPECT_TRUE(m_services->has_downloaded_update("app.test.fresh", Channel::Release));
    // Pending packages are kept per channel: the one for release does not count for draft.
    EXPECT_FALSE(m_services->has_downloaded_update("app.test.fresh", Channel::Draft));

    ASSERT_TRUE(m_services->apply_downloaded_update(nullptr, "app.test.fresh", Channel::Release));
    auto installed = m_index->get("app.test.fresh", Channel::Release);
    ASSERT_TRUE(installed && *installed);
    EXPECT_TRUE(fs::exists((*installed)->install_path / "pages" / "home.html"));
    // Applying uses up the pending record, so the same package is not offered for applying again.
    EXPECT_FALSE(m_services->has_downloaded_update("app.test.fresh", Channel::Release));
    // Installed now: the next open asks nobody.
    ASSERT_TRUE(prepare("app.test.fresh"));
    EXPECT_EQ(m_update_provider->targets.size(), 1u);
}

TEST_F(StoreServices, FirstInstallFailures)
{
    m_with_registry = false;
    // No package.
    m_update_provider->answers["app.test.none"] = std::optional<update::UpdatePackageInfo>();
    auto result = prepare("app.test.none");
    ASSERT_FALSE(result);
    // The provider did answer, with an empty optional, so this is "not found" and not the time-out
    // of the next case.
    EXPECT_EQ(result.error(), NyAppError::resource_not_found("nyapp 'app.test.none' package not found (release)"));

    // A provider that never answers: the foreground bound, with the message naming 15 s.
    result = prepare("app.test.silent");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NyAppError::runtime("first install update check for app.test.silent timed out after 15s"));

    // A provider failure keeps its business code.
    m_update_provider->answers["app.test.failing"]
        = std::unexpected(update::ProviderError { update::ProviderError::Kind::Timeout, "slow" });
    result = prepare("app.test.failing");
    ASSERT_FALSE(result);
    // The provider's time-out maps to the code 5002, which is what sets it apart from the
    // services' own time-out above.
    EXPECT_EQ(result.error(), NyAppError::runtime("5002: slow"));

    // A package needing a newer runtime is refused before anything is downloaded.
    auto info = offer("app.test.newer", "1.0.0");
    // One step above the running version, 0.30.0, which the failure event in the background test
    // reports.
    info.min_runtime = "0.31.0";
    m_update_provider->answers["app.test.newer"] = std::optional(info);
    auto const before = m_server.requests();
    result = prepare("app.test.newer");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), NyAppError::RUNTIME_UPGRADE_CODE);
    // An unchanged request count shows that the refusal came from the offer's data, before the
    // transfer.
    EXPECT_EQ(m_server.requests(), before);

    // A wrong checksum leaves no pending record and no archive.
    info = offer("app.test.tampered", "1.0.0");
    // Has the length and alphabet of a SHA-256 digest, so what fails is the comparison with the
    // received bytes and not the format.
    info.sha256 = std::string(64, 'a');
    m_update_provider->answers["app.test.tampered"] = std::optional(info);
    result = prepare("app.test.tampered");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), NyAppError::Kind::IoError);
    EXPECT_FALSE(m_index->downloaded_get("app.test.tampered", Channel::Release)->has_value());

    // A version that does not parse: the archive goes, nothing is recorded.
    info = offer("app.test.badversion", "1.0.0");
    // The archive itself is a proper 1.0.0 package with a matching digest; just the version stated
    // in the offer lacks its third part. The transfer therefore succeeds and the failure comes
    // when the download is recorded.
    info.version = "1.0";
    m_update_provider->answers["app.test.badversion"] = std::optional(info);
    result = prepare("app.test.badversion");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
        NyAppError::io("failed to record downloaded update: Invalid parameter: Invalid semantic version: 1.0"));
    EXPECT_FALSE(m_index->downloaded_get("app.test.badversion", Channel::Release)->has_value());
}

TEST_F(StoreServices, SignaturesRequiredWithoutKeysMeanNoUpdateWithoutAsking)
{
    // Built from empty options instead of the fixture's copy, so what is not set here keeps its
    // default, the job and timer callbacks among them.
    nyapp::StoreServicesOptions options;
    options.environment.platform = [this] { return m_platform; };
    options.environment.index = [this] { return *m_index; };
    options.environment.update_provider = [this]() -> std::shared_ptr<update::UpdateProvider> { return m_update_provider; };
    options.environment.trusted_keys = [] { return std::vector<std::string>(); };
    // Both flags on with an empty key list: no package could be verified, so the check counts as
    // "no update" and the provider is not asked.
    options.environment.signature_environment = [] { return update::SignatureEnvironment { true, true }; };
    options.registry = m_registry;
    options.home_app_id = [this]() -> std::optional<std::string> { return m_home; };
    options.live_app = [](std::string const&) { return nyapp::StoreServicesOptions::LiveApp {}; };
    options.prepare_dev_bundle = [](std::string const&) { };
    auto services = nyapp::make_store_services(std::move(options));
    m_with_registry = false;
    // The blocking form returns the result directly, so the callback helper of the fixture is not
    // needed.
    auto result = services->prepare_open_blocking("app.test.signed", Channel::Release);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), NyAppError::resource_not_found("nyapp 'app.test.signed' package not found (release)"));
    EXPECT_TRUE(m_update_provider->targets.empty());
}

TEST_F(StoreServices, RegistryGate)
{
    m_with_update = false;
    // The app is installed, so its opens depend on the registry's answer alone.
    install("app.test.gated", "1.0.0");

    // A suspended record 899 s old refuses without a request; at 901 s the registry is asked,
    // and a registry that does not answer lets the open go on.
    metadata::RegistryRecord record;
    record.appid = "app.test.gated";
    // Spaces and a capital letter are deliberate: the stored text must still be read as the
    // suspended status.
    record.status = " Suspended ";
    record.fetched_at = m_now - 899;
    ASSERT_TRUE(m_index->registry_upsert(record));
    auto refused = prepare("app.test.gated");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), nyapp::registry::unavailable_error("app.test.gated",
                                               provider::NyAppStatus::Suspended).to_string());
    // The record was young enough to decide by itself, so the provider, although present, was not
    // asked.
    EXPECT_EQ(m_registry_provider->request_count(), 0);

    record.fetched_at = m_now - 901;
    ASSERT_TRUE(m_index->registry_upsert(record));
    {
        velmora::testing::WarningCapture warnings;
        // The table has no entry for the app, so the check runs into the 100 ms bound. The open
        // then succeeds and leaves a warning instead of an error.
        EXPECT_TRUE(prepare("app.test.gated"));
        auto const texts = warnings.warnings();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Registry status check timed out for app.test.gated"), texts.end());
    }
    EXPECT_EQ(m_registry_provider->request_count(), 1);
    // The late answer is dropped: nothing was written.
    EXPECT_EQ(m_index->registry_get("app.test.gated")->value().status, " Suspended ");

    // A record stamped in the future counts as expired; an answer of maintain refuses and is
    // stored.
    record.fetched_at = m_now + 10;
    ASSERT_TRUE(m_index->registry_upsert(record));
    provider::NyAppRegistryInfo info;
    info.status = provider::NyAppStatus::Maintain;
    info.name = "Gated";
    m_registry_provider->answers["app.test.gated"] = info;
    refused = prepare("app.test.gated");
    ASSERT_FALSE(refused);
    EXPECT_EQ(nyapp::registry::registry_unavailable_status(refused.error()), provider::NyAppStatus::Maintain);
    auto stored = m_index->registry_get("app.test.gated");
    ASSERT_TRUE(stored && *stored);
    // The answer is stored in its plain lower-case spelling and stamped with the test's clock, so
    // it replaces the record from the future.
    EXPECT_EQ((*stored)->status, "maintain");
    EXPECT_EQ((*stored)->fetched_at, m_now);

    // Every other status, and a failing registry, allow.
    for (auto status : { provider::NyAppStatus::Delisted, provider::NyAppStatus::Published, provider::NyAppStatus::Unknown }) {
        // Moving the clock by 1000 s takes the record stored by the previous round past its age
        // limit, which lies between 899 and 901 s. Otherwise the stored status would decide and
        // the new answer would not be read.
        m_now += 1000;
        info.status = status;
        m_registry_provider->answers["app.test.gated"] = info;
        EXPECT_TRUE(prepare("app.test.gated")) << provider::as_str(status);
    }
    m_now += 1000;
    m_registry_provider->answers["app.test.gated"]
        = std::unexpected(provider::ProviderError { "down", provider::ProviderErrorCode::Server });
    EXPECT_TRUE(prepare("app.test.gated"));
}

TEST_F(StoreServices, TargetVersion)
{
    m_with_registry = false;
    // All targets below are compared with this version: 1.1.9 is a downgrade, " 1.2.0 " is already
    // there once trimmed, and 1.3.0 has to be asked for.
    install("app.test.target", "1.2.0");
    struct Case {
        std::string target;
        std::optional<NyAppError> error;
    };
    for (auto const& c : std::vector<Case> {
             { " 1.2.0 ", std::nullopt },
             { "", NyAppError::invalid_parameter("targetVersion cannot be empty") },
             { "   ", NyAppError::invalid_parameter("targetVersion cannot be empty") },
             { "1.2", NyAppError::invalid_parameter("targetVersion must be semantic version: 1.2") },
             { "1.1.9",
                 NyAppError::invalid_parameter(
                     "targetVersion 1.1.9 is older than installed 1.2.0; downgrades are not supported") },
             { "1.3.0",
                 NyAppError::resource_not_found("No package available for app.test.target@1.3.0 (release)") },
         }) {
        // One case gets as far as the provider, and an empty answer turns it into "no package".
        // The others have to be decided without a request, as the count after the loop confirms.
        if (c.target == "1.3.0")
            m_update_provider->answers["app.test.target"] = std::optional<update::UpdatePackageInfo>();
        auto ready = m_services->ensure_target_version_ready("app.test.target", Channel::Release, c.target);
        if (c.error) {
            ASSERT_FALSE(ready) << c.target;
            EXPECT_EQ(ready.error(), *c.error) << c.target;
        } else {
            EXPECT_TRUE(ready) << c.target << ": " << ready.error().to_string();
        }
    }
    // The installed version is never asked about.
    ASSERT_EQ(m_update_provider->targets.size(), 1u);

    // A package already downloaded and pending is not downloaded again.
    m_update_provider->answers["app.test.target"] = std::optional(offer("app.test.target", "1.4.0"));
    ASSERT_TRUE(m_services->ensure_target_version_ready("app.test.target", Channel::Release, "1.4.0"));
    // Taken after the first call for 1.4.0, which did download. The second call finds the pending
    // record and must leave the number as it is.
    auto const downloads = m_server.requests();
    ASSERT_TRUE(m_services->ensure_target_version_ready("app.test.target", Channel::Release, "1.4.0"));
    EXPECT_EQ(m_server.requests(), downloads);
    // A target version is asked for exactly, unlike an update check, which asks for the latest
    // package.
    EXPECT_EQ(m_update_provider->targets.back(),
        update::UpdateTarget::nyapp("app.test.target", Channel::Release, update::NyAppUpdateQuery::exact("1.4.0")));
}

TEST_F(StoreServices, BackgroundCheckDownloadsANewerPackageAndTellsTheApp)
{
    m_with_registry = false;
    install("app.test.bg", "1.0.0");
    // A background check starts from the running instance, so the app needs an entry here besides
    // its installed copy.
    m_live["app.test.bg"] = { Channel::Release, true, "1.0.0" };
    m_update_provider->answers["app.test.bg"] = std::optional(offer("app.test.bg", "1.1.0"));

    m_services->schedule_nyapp_update_check("app.test.bg", Channel::Release);
    // The call to events() joins the check's job first; the payload names the new version and the
    // channel.
    EXPECT_EQ(events(), std::vector<std::string> { R"(app.test.bg UpdateReady {"version":"1.1.0","channel":"release"})" });
    ASSERT_EQ(m_update_provider->targets.size(), 1u);
    // The query carries the live instance's version, so the provider can tell what counts as
    // newer.
    EXPECT_EQ(m_update_provider->targets[0],
        update::UpdateTarget::nyapp("app.test.bg", Channel::Release, update::NyAppUpdateQuery::latest("1.0.0")));
    EXPECT_TRUE(m_services->has_downloaded_update("app.test.bg", Channel::Release));

    // Found again: ready again, nothing downloaded.
    auto const downloads = m_server.requests();
    m_services->schedule_nyapp_update_check("app.test.bg", Channel::Release);
    // The pending package is announced again, although the request count shows that it was not
    // fetched again.
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(m_server.requests(), downloads);

    // Another channel than the live instance's, or a development bundle: nothing at all.
    m_services->schedule_nyapp_update_check("app.test.bg", Channel::Draft);
    // An instance that is not managed by updates stands for a development bundle; the check ends
    // before the provider is asked.
    m_live["app.test.bg"].ota_managed = false;
    m_services->schedule_nyapp_update_check("app.test.bg", Channel::Release);
    EXPECT_TRUE(events().empty());
    // Two requests come from the two release checks above; the draft and the development attempts
    // added none.
    EXPECT_EQ(m_update_provider->targets.size(), 2u);

    velmora::testing::WarningCapture warnings;
    m_services->schedule_nyapp_update_check("app.test.gone", Channel::Release);
    // The warnings are read without draining, so the message has to be written on the calling
    // thread, before a job starts.
    auto const texts = warnings.warnings();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "NyApp 'app.test.gone' not found for background update check"),
        texts.end());
}

TEST_F(StoreServices, UpdateEventsReachTheRunningAppsLogicWithoutAnInjectedPublisher)
{
    nyapp::testing::ManagerBed bed;
    // Registers the double for the length of the test, so the services can find a manager without
    // being handed one.
    nyapp::testing::RegisteredManager registered(bed.manager);
    ASSERT_TRUE(registered.installed);
    auto options = m_options;
    // With no publisher injected, the event has to travel through the registered manager, whose
    // log is read below.
    options.environment.publish_app_event = nullptr;
    m_services = nyapp::make_store_services(std::move(options));

    m_with_registry = false;
    install("app.test.events", "1.0.0");
    m_live["app.test.events"] = { Channel::Release, true, "1.0.0" };
    m_update_provider->answers["app.test.events"] = std::optional(offer("app.test.events", "1.1.0"));
    m_services->schedule_nyapp_update_check("app.test.events", Channel::Release);
    drain();
    EXPECT_EQ(bed.log.count("publish_app_event app.test.events UpdateReady"), 1u);

    auto damaged = offer("app.test.events", "1.2.0");
    // Replaces the digest that offer() worked out, so the bytes arrive but do not match and the
    // check ends in a failure event.
    damaged.sha256 = std::string(64, '0');
    m_update_provider->answers["app.test.events"] = std::optional(damaged);
    m_services->schedule_nyapp_update_check("app.test.events", Channel::Release);
    drain();
    EXPECT_EQ(bed.log.count("publish_app_event app.test.events UpdateFailed"), 1u);
}

TEST_F(StoreServices, BackgroundCheckDecidesWhatCountsAsAnUpdate)
{
    m_with_registry = false;
    struct Case {
        Channel channel;
        std::string installed;
        std::string offered;
        bool same_checksum;
        std::optional<std::string> min_runtime;
        std::string event; // "" for none
    };
    int n = 0;
    // On release the same version is no update whatever its checksum; on draft the same version
    // with another checksum is one. An older version (1.2.9 against 1.3.0) or one that does not
    // parse (1.2) is none. An installed version that does not parse loses to any proper offer,
    // even 0.0.1. A package that needs a newer runtime is reported as failed.
    for (auto const& c : std::vector<Case> {
             { Channel::Release, "1.2.0", "1.2.0", false, {}, "" },
             { Channel::Draft, "1.2.0", "1.2.0", true, {}, "" },
             { Channel::Draft, "1.2.0", "1.2.0", false, {}, "UpdateReady" },
             { Channel::Release, "1.3.0", "1.2.9", false, {}, "" },
             { Channel::Release, "1.2.0", "1.2", false, {}, "" },
             { Channel::Release, "banana", "0.0.1", false, {}, "UpdateReady" },
             { Channel::Release, "1.0.0", "2.0.0", false, "0.31.0", "UpdateFailed" },
         }) {
        // A new id for each case keeps records, answers and pending packages of one case out of
        // the next.
        auto const id = "app.test.case" + std::to_string(n++);
        m_live[id] = { c.channel, true, c.installed };
        // For the malformed "1.2" the archive is built as 1.2.5 and the offer's version is
        // overwritten afterwards, so the version text is the one thing wrong with it.
        auto info = offer(id, c.offered == "1.2" ? "1.2.5" : c.offered);
        info.version = c.offered;
        info.min_runtime = c.min_runtime;
        // An unparsable version cannot be put into an index record, so this case has a live
        // instance and no installed copy.
        if (c.installed != "banana") {
            install(id, c.installed, c.channel);
            auto record = m_index->get(id, c.channel)->value();
            // The record takes the digest before the offer's copy is padded with spaces below, so
            // "same checksum" holds only if the comparison trims it.
            record.checksum_sha256 = c.same_checksum ? info.sha256 : std::string(64, 'b');
            ASSERT_TRUE(m_index->upsert(record));
            info.sha256 = " " + info.sha256 + " ";
        }
        m_update_provider->answers[id] = std::optional(info);
        m_services->schedule_nyapp_update_check(id, c.channel);
        auto const seen = events();
        if (c.event.empty()) {
            EXPECT_TRUE(seen.empty()) << id;
            continue;
        }
        ASSERT_EQ(seen.size(), 1u) << id;
        EXPECT_TRUE(seen[0].starts_with(id + " " + c.event)) << seen[0];
        if (c.event == "UpdateFailed") {
            // The failure event carries both the required and the running version, so the app can
            // tell that a newer runtime is needed; the error text after them is left open.
            EXPECT_NE(seen[0].find(R"("minRuntime":"0.31.0","currentRuntimeVersion":"0.30.0","error":")"), std::string::npos)
                << seen[0];
        }
    }
}

TEST_F(StoreServices, OneBackgroundCheckPerAppAndChannel)
{
    m_with_registry = false;
    // The provider has no entry for this app, so the first check stays open until the test answers
    // it.
    m_live["app.test.once"] = { Channel::Release, true, "1.0.0" };
    m_services->schedule_nyapp_update_check("app.test.once", Channel::Release);
    auto const key = std::string("nyapp:app.test.once@release");
    // The key is entered by the job's thread, so the test polls for it, at most 500 times 10 ms,
    // or 5 s.
    for (int i = 0; i < 500 && !update::nyapp::active_nyapp_update_checks().contains(key); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(update::nyapp::active_nyapp_update_checks().contains(key));

    m_services->schedule_nyapp_update_check("app.test.once", Channel::Release);
    {
        std::lock_guard lock(m_mutex);
        // The second call did start a job; that job finds the key taken and ends without asking.
        ASSERT_EQ(m_jobs.size(), 2u);
    }
    m_jobs[1].join(); // the second check ends at once
    {
        std::lock_guard lock(m_update_provider->m_mutex);
        EXPECT_EQ(m_update_provider->targets.size(), 1u);
        ASSERT_EQ(m_update_provider->unanswered.size(), 1u);
        // Answering the kept completion by hand lets the first job finish, so that drain() can
        // join it. An empty answer means no update and therefore no event.
        m_update_provider->unanswered[0](std::optional<update::UpdatePackageInfo>());
    }
    drain();
    // The key has to go with the check, or later checks of this app and channel would be turned
    // away.
    EXPECT_FALSE(update::nyapp::active_nyapp_update_checks().contains(key));
    EXPECT_TRUE(events().empty());
}

TEST_F(StoreServices, HomePollStartsOnceAndChecksTheLiveHomeAppEachPeriod)
{
    m_with_registry = false;
    m_home = "app.test.polled";
    m_live["app.test.polled"] = { Channel::Release, true, "1.0.0" };
    m_update_provider->answers["app.test.polled"] = std::optional<update::UpdatePackageInfo>();
    m_services->start_home_update_poll(3600s);
    // A second start must not add a second timer: the list below holds one.
    m_services->start_home_update_poll(3600s);
    velmora::base::Task first;
    {
        std::lock_guard lock(m_mutex);
        ASSERT_EQ(m_timers.size(), 1u);
        EXPECT_EQ(m_timers[0].first, std::chrono::nanoseconds(3600s + 7ms));
        // The task is moved out under the lock but called after its release, because running it
        // schedules the next period, and that callback takes the same mutex.
        first = std::move(m_timers[0].second);
        m_timers.clear();
    }
    EXPECT_TRUE(m_update_provider->targets.empty()); // not at once
    first();
    drain();
    ASSERT_EQ(m_update_provider->targets.size(), 1u);
    velmora::base::Task second;
    {
        std::lock_guard lock(m_mutex);
        // Each period arms the next one, so exactly one new timer is waiting after the first has
        // run.
        ASSERT_EQ(m_timers.size(), 1u);
        second = std::move(m_timers[0].second);
        m_timers.clear();
    }
    // A period in which the home app is not live does nothing.
    {
        std::lock_guard lock(m_mutex);
        // Both ways of being live have to go: the table entry and the flag that reports the home
        // app as live.
        m_live.erase("app.test.polled");
        m_home_live = false;
    }
    second();
    drain();
    EXPECT_EQ(m_update_provider->targets.size(), 1u);
}

TEST(RegistryErrors, RefusalShapeAndStatusReading)
{
    // One refusal is checked in full, because its parts are read elsewhere: the code, the sentence
    // with the status, and the data from which the status is read back.
    auto const error = nyapp::registry::unavailable_error("a1", provider::NyAppStatus::Maintain);
    EXPECT_EQ(error.code(), "3000");
    EXPECT_EQ(error.text(), "nyapp a1 is maintain and cannot be opened");
    ASSERT_NE(error.data(), nullptr);
    EXPECT_EQ(error.data()->dump(), R"({"bizCode":3000,"code":"maintain","appId":"a1"})");
    EXPECT_EQ(nyapp::registry::registry_unavailable_status(error), provider::NyAppStatus::Maintain);
    EXPECT_EQ(nyapp::registry::registry_unavailable_status(NyAppError::runtime("x")), std::nullopt);
    // The code 3000 alone does not make a refusal. "delisted" is a status that lets an app open,
    // so it is not read back as one.
    EXPECT_EQ(nyapp::registry::registry_unavailable_status(
                  NyAppError::script_runtime_host("3000", "m", nlohmann::ordered_json { { "code", "delisted" } })),
        std::nullopt);

    // The arguments are the stamp, the permitted age and the current time. At time 100 with an age
    // of 10, a stamp of 101 lies in the future and counts as expired, 90 is exactly 10 old and
    // still holds, and 89 is 11 old and does not.
    EXPECT_TRUE(nyapp::registry::stamp_is_expired(101, 10, 100));
    EXPECT_FALSE(nyapp::registry::stamp_is_expired(90, 10, 100));
    EXPECT_TRUE(nyapp::registry::stamp_is_expired(89, 10, 100));
}

TEST(ProviderAccess, NoOpFallbackAndErrorCodes)
{
    // Relies on no provider having been registered in this process; the death test below registers
    // its providers in a child process, so they do not show up here.
    EXPECT_FALSE(nyapp::has_registered_provider());
    EXPECT_EQ(nyapp::nyapp_registry_provider(), nullptr);
    std::optional<std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError>> answer;
    nyapp::get_provider()->check_update(update::UpdateTarget::nyapp("a", Channel::Release, update::NyAppUpdateQuery::latest()),
        [&](auto result) { answer = std::move(result); });
    // Three layers are told apart: the outer optional shows that the callback ran before
    // check_update returned, the expected that there was no error, and the inner optional, empty
    // here, that there is no package.
    ASSERT_TRUE(answer && *answer);
    EXPECT_FALSE(answer->value().has_value());

    auto const error = nyapp::provider_error_to_nyapp_error(provider::ProviderError { "late", provider::ProviderErrorCode::Timeout });
    EXPECT_EQ(error.code(), "5002");
    EXPECT_EQ(error.text(), "late");
    // The data keeps the provider's own code and text beside the business code, so a caller can
    // still see what lay behind 5002.
    EXPECT_EQ(error.data()->dump(), R"({"bizCode":5002,"providerCode":"timeout","detail":"late"})");
    EXPECT_EQ(nyapp::provider_error_to_nyapp_error(update::ProviderError { update::ProviderError::Kind::PermissionDenied, "no" })
                  .code(),
        "3000");
}

TEST(ProviderAccessDeathTest, SecondRegistrationStopsTheProcess)
{
    // The block runs in a child process, so ending the process is something the test can observe,
    // and the first registration leaves no trace in the parent.
    EXPECT_DEATH(
        {
            nyapp::register_provider(std::make_shared<nyapp::NoOpProvider>());
            nyapp::register_provider(std::make_shared<nyapp::NoOpProvider>());
        },
        "register_provider called more than once");
}

}
