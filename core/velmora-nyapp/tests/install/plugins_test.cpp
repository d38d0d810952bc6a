/*
 * Runs plugin download and installation against an HTTP server on loopback, with a scripted update
 * provider answering the version check. The fixture wires both into a store environment rooted in
 * a temporary directory. A test calls download_and_install with the fixture's tracker, then reads
 * the returned path, the folders on disk and the counters of the fakes to tell whether a check or
 * a transfer took place. Transfers that end badly come from a substitute download facility instead
 * of the server. The last test needs none of this: it reads plugin files through symbolic links in
 * a folder it builds itself.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/install/plugins.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include "store/archive_fixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
namespace plugins = velmora::nyapp::plugins;
namespace update = velmora::update;
using velmora::nyapp::NyAppError;
using velmora::nyapp::test::TarEntry;
using namespace std::chrono_literals;

namespace {

class PluginServer {
public:
    PluginServer()
    {
        // The handler runs on the server's threads, hence the atomic counter. The body has no
        // lock, so it must stay unchanged once a request can arrive.
        m_server.Get("/plugin.tar.zst", [this](httplib::Request const&, httplib::Response& response) {
            ++downloads;
            response.set_content(body, "application/octet-stream");
        });
        // Binding happens on the constructing thread, so the port is known before url() can be
        // called. Letting the system pick a free port keeps parallel test runs from colliding.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop that came before the listening loop started would not end it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PluginServer()
    {
        // Stopping makes listen_after_bind return, and the join has to follow: destroying a
        // std::thread that is still joinable ends the process.
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/plugin.tar.zst"; }

    // The smallest package the tests need: a manifest with no pages, and a logic.js whose presence
    // on disk later proves that the archive was unpacked.
    std::string body = nyapp::test::make_tar_zst(
        { TarEntry::file("nyplugin.json", R"({"pages":[]})"), TarEntry::file("logic.js", "registerPlugin('maps', {});") });
    std::atomic<int> downloads { 0 };

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// Answers every plugin check with `package`, after `gate` opens when one is set.
class PluginProvider final : public update::UpdateProvider {
public:
    void check_update(update::UpdateTarget const& target, update::ProviderCheckDone done) override
    {
        ++checks;
        {
            // The lock covers the list alone and is released before the gate, so a check held at
            // the latch does not keep another from being recorded. The answer is read without a
            // lock and has to be set before the call.
            std::lock_guard lock(mutex);
            targets.push_back(target);
        }
        if (gate)
            gate->wait();
        done(answer);
    }
    std::mutex mutex;
    std::vector<update::UpdateTarget> targets;
    std::atomic<int> checks { 0 };
    // Borrowed from the test, which must keep the latch alive until the calls waiting on it have
    // returned. Null means that checks are answered at once.
    std::latch* gate = nullptr;
    // Three outcomes fit in here: a package, an empty optional for "no such package", and a
    // provider error. Left untouched it holds the empty optional.
    std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError> answer;
};

// The temporary directory is declared first and so destroyed last, after the server and the
// platform that work with paths inside it. The environment's callbacks capture the fixture, so
// copies of the environment must not be used after the test ends.
class Plugins : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_platform = velmora::platform::Platform::create(
            { .data_dir = m_dir.path().string(), .cache_dir = (m_dir.path() / "cache").string(), .market_name = "test" });
        auto const archive = m_dir.path() / "digest.bin";
        // The digest helper takes a file, so the served bytes are written out once. The unnamed
        // stream is closed at the end of this statement, which flushes it before the hash is
        // taken.
        std::ofstream(archive, std::ios::binary) << m_server.body;
        update::UpdatePackageInfo info;
        info.version = "1.0.0";
        info.download_url = m_server.url();
        info.sha256 = *nyapp::sha256_hex(archive);
        m_provider->answer = std::optional(info);
        m_env.platform = [this] { return m_platform; };
        m_env.update_provider = [this]() -> std::shared_ptr<update::UpdateProvider> { return m_provider; };
        // With no keys and both signature flags off, the unsigned test package is accepted. The
        // failure test turns both flags on, and the same empty key list then ends in an error.
        m_env.trusted_keys = [] { return std::vector<std::string>(); };
        m_env.signature_environment = [] { return update::SignatureEnvironment { false, false }; };
        // A wait requested through this hook returns at once and costs the tests no time.
        m_env.download.sleep = [](std::chrono::seconds) { };
    }

    // The id stays plg_maps whatever short name a test passes beside it; the sharing test
    // overwrites the id to get a second plugin under the same name.
    nyapp::NyPlugin plugin(std::string version = "1.0.0")
    {
        return { .ny_plugin_id = "plg_maps", .version = std::move(version), .main = "", .pages = {} };
    }

    velmora::testing::TempDir m_dir;
    std::shared_ptr<velmora::platform::Platform> m_platform;
    PluginServer m_server;
    std::shared_ptr<PluginProvider> m_provider = std::make_shared<PluginProvider>();
    nyapp::StoreEnvironment m_env;
    plugins::PluginDownloadTracker m_tracker;
};

TEST_F(Plugins, InstallsOnceAndServesTheInstalledVersionAfterwards)
{
    auto installed = plugins::download_and_install(m_env, "maps", plugin(), m_tracker);
    ASSERT_TRUE(installed) << installed.error().to_string();
    EXPECT_EQ(*installed, nyapp::plugin_paths::get_plugin_dir(m_dir.path(), "maps", "1.0.0"));
    EXPECT_TRUE(fs::exists(*installed / "logic.js"));
    // The archive is a stepping stone: once its content stands in the version folder, the download
    // folder must no longer hold it.
    EXPECT_FALSE(fs::exists(nyapp::plugin_paths::get_plugins_dir(m_dir.path()) / "download" / "maps-1.0.0.tar.zst"));
    ASSERT_EQ(m_provider->targets.size(), 1u);
    // The provider is asked by plugin id and version, while the short name "maps" decides the
    // folder on disk.
    EXPECT_EQ(m_provider->targets[0], (update::UpdateTarget { update::UpdateTarget::Plugin { "plg_maps", "1.0.0", update::Channel::Release } }));

    // The second call has to be answered from disk, so the check and download counters below stay
    // at 1.
    ASSERT_TRUE(plugins::download_and_install(m_env, "maps", plugin(), m_tracker));
    EXPECT_EQ(m_provider->checks.load(), 1);
    EXPECT_EQ(m_server.downloads.load(), 1);
}

TEST_F(Plugins, ConcurrentCallersShareOneDownload)
{
    std::latch gate(1);
    // Holding the first caller inside its version check keeps its tracker entry open long enough
    // for the second caller to find it.
    m_provider->gate = &gate;
    auto first = std::async(std::launch::async, [&] { return plugins::download_and_install(m_env, "maps", plugin(), m_tracker); });
    // Waits up to 500 times 5 ms, or 2.5 s, for the first caller to register. The tracker's key is
    // the short name and the version joined by "@".
    for (int i = 0; i < 500 && !m_tracker.is_downloading("maps@1.0.0"); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(m_tracker.is_downloading("maps@1.0.0"));
    auto second = std::async(std::launch::async, [&] { return plugins::download_and_install(m_env, "maps", plugin(), m_tracker); });
    // Gives the second caller time to reach the tracker. Should it arrive later, it finds the
    // version already installed, so the expected single check holds on either path.
    std::this_thread::sleep_for(20ms);
    gate.count_down();
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().to_string();
    ASSERT_TRUE(b) << b.error().to_string();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(m_provider->checks.load(), 1);
    EXPECT_FALSE(m_tracker.is_downloading("maps@1.0.0"));
}

TEST_F(Plugins, FailuresInstallNothingAndLeaveNoDownloadRunning)
{
    // Each case names the plugin, changes the fixture to provoke one failure and states the whole
    // error expected from it.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        NyAppError error;
    };
    std::vector<Case> cases {
        { "maps", [&] { m_provider->answer->value().sha256 = ""; },
            NyAppError::io("Plugin download failed: a package download needs its SHA-256 checksum") },
        { "maps", [&] { m_provider->answer = std::optional<update::UpdatePackageInfo>(); },
            NyAppError::io("Plugin maps (nyPluginId: plg_maps) not found on server") },
        { "maps",
            [&] {
                m_env.signature_environment = [] { return update::SignatureEnvironment { true, true }; };
            },
            NyAppError::invalid_parameter("plugin updates require update.trustedPublicKeys") },
        { "../maps", [] {}, NyAppError::invalid_parameter("Invalid plugin name or version: ../maps@1.0.0") },
    };
    for (auto& c : cases) {
        // The cases share one fixture. Without saving and restoring these two values, the empty
        // checksum of the first case, for example, would still be there when the signature case
        // runs.
        auto const saved_answer = m_provider->answer;
        auto const saved_env = m_env.signature_environment;
        c.arrange();
        auto result = plugins::download_and_install(m_env, c.name, plugin(), m_tracker);
        ASSERT_FALSE(result) << c.error.to_string();
        EXPECT_EQ(result.error(), c.error);
        // The folder checked is that of "maps" in each round, also in the one that asks for
        // "../maps".
        EXPECT_FALSE(fs::exists(nyapp::plugin_paths::get_plugin_dir(m_dir.path(), "maps", "1.0.0")));
        EXPECT_FALSE(m_tracker.is_downloading("maps@1.0.0"));
        m_provider->answer = saved_answer;
        m_env.signature_environment = saved_env;
    }
}

// A transfer that will not start, one that ends unreported (cancelled) and one that reports a
// failure, each as the downloader's facility answers it; a cancelled or failed one leaves no
// archive behind.
class AnsweringFacility final : public velmora::transfer::package_download::DownloadFacility {
public:
    enum class Answer { Refuse, Drop, Fail };
    explicit AnsweringFacility(Answer answer)
        : m_answer(answer)
    {
    }
    std::expected<void, std::string> start(velmora::transfer::package_download::TransferRequest request,
        velmora::transfer::package_download::Completion done) override
    {
        // Refusal is the one ending reported through the return value, and it comes before a byte
        // is written. The other two return success here and end through the completion.
        if (m_answer == Answer::Refuse)
            return std::unexpected(std::string("no thread for the transfer"));
        // Part of the archive arrived before the transfer ended.
        std::ofstream(request.destination, std::ios::binary) << "partial";
        if (m_answer == Answer::Fail)
            done.send(std::unexpected(std::string("disk full")));
        // In the Drop case the completion is destroyed unsent on return, and the caller has to
        // read that as a cancelled download instead of waiting on.
        return {};
    }

private:
    Answer m_answer;
};

TEST_F(Plugins, TheTransfersOwnEndingIsWhatTheCallerReads)
{
    using Answer = AnsweringFacility::Answer;
    struct Case {
        Answer answer;
        NyAppError error;
    };
    // The place where the facility leaves its partial bytes. If they survived a failed round, the
    // check below would find them.
    auto const archive = nyapp::plugin_paths::get_plugins_dir(m_dir.path()) / "download" / "maps-1.0.0.tar.zst";
    for (auto const& c : { Case { Answer::Refuse, NyAppError::io("Failed to start plugin download: no thread for the transfer") },
             Case { Answer::Drop, NyAppError::io("Plugin download task cancelled") },
             Case { Answer::Fail, NyAppError::io("Plugin download failed: disk full") } }) {
        SCOPED_TRACE(c.error.to_string());
        // A fresh facility for each round replaces the real transfer, so neither the server nor
        // its timing plays a part.
        m_env.download.facility = std::make_shared<AnsweringFacility>(c.answer);
        auto result = plugins::download_and_install(m_env, "maps", plugin(), m_tracker);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_FALSE(fs::exists(nyapp::plugin_paths::get_plugin_dir(m_dir.path(), "maps", "1.0.0")));
        EXPECT_FALSE(m_tracker.is_downloading("maps@1.0.0"));
    }
}

TEST_F(Plugins, TrackerPublishesOnceAndAnAbandonedDownloadFailsItsWaiters)
{
    // Holding the ticket is what marks the download as running; a second start under the same key
    // gets none until it is given up.
    auto ticket = m_tracker.try_start_download("a@1");
    ASSERT_TRUE(ticket);
    EXPECT_FALSE(m_tracker.try_start_download("a@1"));
    auto watcher = m_tracker.wait_for_download("a@1");
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->wait(1ms)); // still downloading
    // Dropping the ticket without a result must still wake the waiters. The watcher, taken
    // earlier, receives the failed outcome, while a later wait finds no entry and the key can be
    // started again.
    ticket.reset();
    auto outcome = watcher->wait(1s);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->completed);
    EXPECT_EQ(outcome->message, "Plugin download was abandoned");
    EXPECT_FALSE(m_tracker.wait_for_download("a@1"));
    EXPECT_TRUE(m_tracker.try_start_download("a@1"));
}

TEST_F(Plugins, InstallerReportsThroughItsCompletion)
{
    // The installer receives its own copy of the environment and a way to start jobs, here a
    // detached thread. The result therefore comes back on another thread, and the promise carries
    // it to the test.
    auto installer = plugins::make_plugin_installer(std::make_shared<nyapp::StoreEnvironment const>(m_env),
        [](velmora::base::Task job) { std::thread(std::move(job)).detach(); });
    std::promise<std::expected<void, NyAppError>> promise;
    auto future = promise.get_future();
    // A second call of the completion would throw from set_value, so this also relies on the
    // result being reported once.
    installer->install("maps2", plugin(), [&](std::expected<void, NyAppError> result) { promise.set_value(result); });
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto result = future.get();
    EXPECT_TRUE(result) << result.error().to_string();
    EXPECT_TRUE(fs::exists(nyapp::plugin_paths::get_plugin_dir(m_dir.path(), "maps2", "1.0.0") / "logic.js"));
}


// Apps name their plugins: two apps may give one short name to different plugins. An installed
// version serves only the plugin it was installed for; folders from before owners were
// recorded are still found.
TEST_F(Plugins, AShortNameSharedByTwoPluginsNeverServesTheOther)
{
    ASSERT_TRUE(plugins::download_and_install(m_env, "maps", plugin(), m_tracker));
    EXPECT_EQ(nyapp::plugin_paths::plugin_owner(m_dir.path(), "maps", "1.0.0"), "plg_maps");

    auto other = plugin();
    other.ny_plugin_id = "plg_other_maps";
    // The version folder exists but belongs to plg_maps, so the call fails without asking the
    // provider: the check counter stays at 1.
    auto refused = plugins::download_and_install(m_env, "maps", other, m_tracker);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Plugin maps@1.0.0 is installed for nyPluginId plg_maps, not plg_other_maps");
    EXPECT_EQ(m_provider->checks.load(), 1);

    // Two apps' declarations that differ in nothing but the plugin id behind the name "maps".
    std::map<std::string, nyapp::NyPlugin> const mine { { "maps", plugin() } };
    std::map<std::string, nyapp::NyPlugin> const theirs { { "maps", other } };
    EXPECT_TRUE(nyapp::plugin_paths::resolve_plugin_resource_path(m_dir.path(), mine, "maps", "logic.js"));
    // For the app declaring the other plugin, the file looks missing altogether; the error does
    // not mention the owner.
    auto hidden = nyapp::plugin_paths::resolve_plugin_resource_path(m_dir.path(), theirs, "maps", "logic.js");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error().text(), "Plugin resource not found: plugin/maps/logic.js");

    // A version installed before owners were recorded serves whoever declares it.
    fs::remove(nyapp::plugin_paths::plugin_owner_file(m_dir.path(), "maps", "1.0.0"));
    EXPECT_TRUE(nyapp::plugin_paths::resolve_plugin_resource_path(m_dir.path(), theirs, "maps", "logic.js"));
    EXPECT_TRUE(plugins::download_and_install(m_env, "maps", other, m_tracker));
    EXPECT_EQ(m_provider->checks.load(), 1);
}

}

// A plugin folder placed by hand may carry links: its pages and files are read beneath it.
TEST(PluginResources, AreReadOnlyWhereTheyResolveInsideThePluginFolder)
{
    velmora::testing::TempDir dir;
    auto const folder = nyapp::plugin_paths::get_plugin_dir(dir.path(), "maps", "1.0.0");
    fs::create_directories(folder / "pages");
    std::ofstream(folder / "pages" / "map.html") << "map";
    std::ofstream(folder.parent_path() / "outside.html") << "secret";
    // The link y points to the plugin folder itself, and x points to "y/..". Shortened as text,
    // "y/.." is the plugin folder; followed on disk, y leads to the folder and ".." to its parent.
    // So chained.html ends at outside.html beside the folder, which a check on the path's text
    // alone would not notice.
    fs::create_directory_symlink(".", folder / "y");
    fs::create_symlink("y/..", folder / "x");
    fs::create_symlink("x/outside.html", folder / "chained.html");
    fs::create_symlink(folder.parent_path() / "outside.html", folder / "absolute.html");
    // This link stays within the folder, so it has to be readable: what counts is where a path
    // ends, not whether it passes through a link.
    fs::create_symlink("pages/map.html", folder / "alias.html");
    std::map<std::string, nyapp::NyPlugin> const plugins {
        { "maps", { .ny_plugin_id = "plg_maps", .version = "1.0.0", .main = "", .pages = {} } }
    };
    // The first two names are links that lead out; the third is a path that walks through the link
    // x, so a check of the last component alone would miss it.
    for (auto const* path : { "chained.html", "absolute.html", "x/outside.html" }) {
        SCOPED_TRACE(path);
        auto read = nyapp::plugin_paths::read_plugin_resource(dir.path(), plugins, "maps", path);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), "Plugin resource not found: plugin/maps/" + std::string(path) + ": path leads outside its folder");
    }
    EXPECT_EQ(nyapp::plugin_paths::read_plugin_resource(dir.path(), plugins, "maps", "alias.html").value(), "map");
}
