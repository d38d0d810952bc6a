// The whole update path of a mini-app against an update service on loopback that serves signed
// package descriptions and archives: the check, the verification of the signed manifest, the
// download (resumed after a dropped connection), staging, the apply at the next open, and what
// happens to a tampered signature, a tampered package and a package that fails to apply.

#include <velmora/app_context/app_config.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/install/store_services.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/package_publisher.h>
#include <velmora/testing/temp_dir.h>

#include "store/archive_fixture.h"
#include "warning_capture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
namespace metadata = velmora::nyapp::metadata;
namespace update = velmora::update;
using velmora::app_context::AppEnv;
using velmora::nyapp::test::TarEntry;
using velmora::update::Channel;
using velmora::testing::base64url;
using velmora::testing::Publisher;
using namespace std::chrono_literals;

namespace {

// One long test walks the store services through five releases, and each step starts from the
// installed version that the step before left behind. UpdateService holds the descriptions and
// archives, HttpUpdateProvider turns a description into the package info the services work with,
// and the fixture's Publisher both signs the manifests and supplies the trusted key. Jobs handed
// to the services' spawn hooks run inline, so a step can look at events, the staged update and the
// index as soon as its call returns. A version goes live when reopen() has applied it.
constexpr char APP[] = "app.test.signed";


// The version written into the archive is separate from the one a release announces, which lets
// the last step pack 1.2.9 inside release 1.3.0. The page text marks the version, so page() can
// tell which one is installed.
std::string update_package_bytes(std::string const& manifest_version, std::string const& page)
{
    return nyapp::test::make_tar_zst({
        TarEntry::file("nyapp.json", std::string(R"({"appId":")") + APP + R"(","version":")" + manifest_version
                + R"(","pages":[{"name":"home","path":"pages/home.html"}]})"),
        TarEntry::file("pages/home.html", page),
    });
}

// The update service: "/latest/{app}" answers the package description of the app's newest
// release, "/pkg/{name}" its archive. An archive put with `drop_first` cuts its first answer
// off halfway and honours ranges afterwards.
class UpdateService {
public:
    UpdateService()
    {
        // The part of the path captured by the parentheses is the map key, here the app id.
        m_server.Get(R"(/latest/(.+))", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            auto it = m_descriptions.find(request.matches[1]);
            if (it == m_descriptions.end()) {
                response.status = 404;
                return;
            }
            response.set_content(it->second, "application/json");
        });
        m_server.Get(R"(/pkg/(.+))", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            auto it = m_packages.find(request.matches[1]);
            if (it == m_packages.end()) {
                response.status = 404;
                return;
            }
            // Counts requests, not finished downloads, so an archive that is cut off once and then
            // resumed counts as 2.
            ++m_package_requests[it->first];
            // The content provider runs after this handler has returned and released the lock. It
            // therefore owns a copy of the bytes, which a later publish() under the same name
            // cannot change.
            auto body = std::make_shared<std::string>(it->second.bytes);
            // Settled per request, before the flag below is set: the first request sees dropped as
            // false and is cut, the next one is served to its end.
            bool const cut = it->second.drop_first && !it->second.dropped;
            it->second.dropped = true;
            response.set_content_provider(body->size(), "application/octet-stream",
                [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // With 400 bytes the pieces are 101 long: offsets 0 and 101 are sent, then
                    // offset 202 is past 200 and the connection ends with 202 bytes delivered.
                    // Sent as one piece, the archive would be complete before this check could
                    // stop it.
                    if (cut && offset >= body->size() / 2)
                        return false; // the connection drops
                    // Small pieces, so that even a small archive is cut off.
                    sink.write(body->data() + offset, std::min<std::size_t>(length, body->size() / 4 + 1));
                    return true;
                });
        });
        // Binding comes before the thread starts, so the port is fixed by the time base() builds a
        // URL from it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Holds the constructor until the loop runs; a stop() that came earlier would not end the
        // loop, and the join in the destructor would hang.
        while (!m_server.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~UpdateService()
    {
        // Stopping makes listen_after_bind() return, which the join needs. A thread still joinable
        // at its destruction would terminate the process.
        m_server.stop();
        m_thread.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Publishes a release: the archive as served and the description naming `signed_text`
    // with `signature`.
    void publish(std::string const& name, std::string bytes, std::string const& announced_version,
        std::string const& signed_text, std::string const& signature, bool drop_first = false)
    {
        std::lock_guard lock(m_mutex);
        // Publishing a name again replaces its bytes and rearms the cut, but leaves its request
        // count running.
        m_packages[name] = { std::move(bytes), drop_first, false };
        nlohmann::json description = {
            { "version", announced_version },
            { "downloadUrl", base() + "/pkg/" + name },
            { "sha256", "" },
            { "authentication", { { "signed", base64url(signed_text) }, { "signatures", { signature } } } },
        };
        // There is one description per app, so a new release hides the previous one from the
        // check, while older archives can still be fetched by name.
        m_descriptions[APP] = description.dump();
    }

    int package_requests(std::string const& name)
    {
        // A name that was never requested gets a fresh entry of 0 from the subscript, which is why
        // this method is not const.
        std::lock_guard lock(m_mutex);
        return m_package_requests[name];
    }

private:
    // drop_first is what the publisher asked for; dropped records that a first request has come,
    // whether or not it was cut.
    struct Package {
        std::string bytes;
        bool drop_first = false;
        bool dropped = false;
    };
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    // Guards the three maps below, which the server's threads and the test's thread both use.
    std::mutex m_mutex;
    std::map<std::string, std::string> m_descriptions;
    std::map<std::string, Package> m_packages;
    std::map<std::string, int> m_package_requests;
};

// An update provider asking the service over HTTP for the latest release of an app.
class HttpUpdateProvider final : public update::UpdateProvider {
public:
    explicit HttpUpdateProvider(std::string base)
        : m_base(std::move(base))
    {
    }
    // Answers synchronously and calls done exactly once on each path. An empty optional means
    // there is no update; an error means the service could not be asked or its answer could not be
    // read.
    void check_update(update::UpdateTarget const& target, update::ProviderCheckDone done) override
    {
        auto const* app = std::get_if<update::UpdateTarget::NyApp>(&target.value);
        if (!app)
            return done(std::optional<update::UpdatePackageInfo>());
        // The client is made anew for each check, so the base address is the only state kept
        // between checks.
        httplib::Client client(m_base);
        client.set_connection_timeout(5s);
        client.set_read_timeout(5s);
        auto answer = client.Get("/latest/" + app->nyapp_id);
        if (!answer)
            return done(std::unexpected(update::ProviderError { update::ProviderError::Kind::Network, "unreachable" }));
        // Handled before parsing, because an app without a release is a normal answer here and the
        // 404 carries no JSON.
        if (answer->status == 404)
            return done(std::optional<update::UpdatePackageInfo>());
        // Only the form of the answer is judged here. The signature travels on inside the decoded
        // info.
        auto value = velmora::json::parse(answer->body);
        update::UpdatePackageInfo info;
        if (!value || !update::decode(*value, info))
            return done(std::unexpected(update::ProviderError { update::ProviderError::Kind::Network, "bad answer" }));
        done(std::optional(std::move(info)));
    }

private:
    std::string m_base;
};

// Wires the store services to a temporary directory, the loopback service and recorded events, and
// holds the steps the test is told in.
class SignedUpdateFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        nyapp::set_fingerprint_source([]() -> std::expected<std::string, std::string> { return std::string("device"); });
        // The database lies in the same data directory the platform gets below, so records and
        // installed packages share one root. A failed assertion here also keeps the test body from
        // running.
        auto prepared = metadata::prepare_database(m_dir.path() / "data");
        ASSERT_TRUE(prepared) << prepared.error().to_string();
        // The index is an optional because it can be built only once the database has been
        // prepared.
        m_index.emplace(*prepared, AppEnv::Prod);
        m_platform = velmora::platform::Platform::create({ .data_dir = (m_dir.path() / "data").string(),
            .cache_dir = (m_dir.path() / "cache").string(), .market_name = "test" });

        nyapp::registry::RegistryDeps registry;
        // A null provider leaves the registry without a source, so updates reach the test through
        // the update provider alone.
        registry.provider = [] { return std::shared_ptr<velmora::provider::NyAppRegistryProvider>(); };
        registry.index = [this] { return *m_index; };
        registry.icons_dir = [this] { return m_dir.path() / "cache" / "icons"; };
        registry.changed = [](std::vector<std::string> const&) { };

        nyapp::StoreServicesOptions options;
        options.environment.platform = [this] { return m_platform; };
        options.environment.index = [this] { return *m_index; };
        auto provider = std::make_shared<HttpUpdateProvider>(m_service.base());
        options.environment.update_provider = [provider]() -> std::shared_ptr<update::UpdateProvider> { return provider; };
        // A production build on the production service: every package must be signed.
        options.environment.trusted_keys = [key = m_publisher.public_key()] { return std::vector<std::string> { key }; };
        options.environment.signature_environment = [] { return update::SignatureEnvironment { true, true }; };
        // The retry after the cut download would otherwise really wait between attempts.
        options.environment.download.sleep = [](std::chrono::seconds) { };
        // Keeps the id and the event name as one string, such as "app.test.signed UpdateReady",
        // and drops the payload.
        options.environment.publish_app_event = [this](std::string const& id, std::string const& event, velmora::json::Value) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(id + " " + event);
            return true;
        };
        options.registry = nyapp::registry::NyAppRegistry::create(std::move(registry));
        options.home_app_id = [] { return std::optional<std::string>("app.test.home"); };
        // The home app is live throughout. The app under test counts as live only after reopen()
        // has set its version, so the first install runs while it is not live.
        options.live_app = [this](std::string const& id) -> std::optional<nyapp::StoreServicesOptions::LiveApp> {
            if (id == "app.test.home")
                return nyapp::StoreServicesOptions::LiveApp { Channel::Release, true, "1.0.0" };
            if (id == APP && m_live_version)
                return nyapp::StoreServicesOptions::LiveApp { Channel::Release, true, *m_live_version };
            return std::nullopt;
        };
        // Every job runs to its end before the call that started it returns.
        options.spawn_blocking = [](velmora::base::Task job) { job(); };
        options.spawn = [](velmora::base::Task job) { job(); };
        options.prepare_dev_bundle = [](std::string const&) { };
        options.foreground_timeout = 10s;
        m_services = nyapp::make_store_services(std::move(options));
    }

    // Signs the manifest of `version` with `sha256` and publishes the archive bytes.
    void release(std::string const& version, std::string const& bytes, std::string const& signed_sha256,
        bool drop_first = false)
    {
        // The signature covers these exact bytes, so the same string is both signed and published.
        // The checksum is a parameter of its own, so that a release can name one that its archive
        // does not match.
        auto const text = std::string(R"({"v":1,"kind":"nyapp","targetId":")") + APP
            + R"(","channel":"release","platform":"any","version":")" + version + R"(","sha256":")" + signed_sha256
            + R"("})";
        m_service.publish(version + ".tar.zst", bytes, version, text, m_publisher.sign(text), drop_first);
    }

    // value() throws if the index cannot be read, which fails the test; an empty optional means
    // that nothing is installed.
    std::optional<metadata::NyAppRecord> installed() { return m_index->get(APP, Channel::Release).value(); }
    bool pending() { return m_index->downloaded_get(APP, Channel::Release).value().has_value(); }
    std::vector<std::string> events()
    {
        std::lock_guard lock(m_mutex);
        // Empties the list as it is read, so each step sees only the events since the last look.
        return std::exchange(m_events, {});
    }
    // The background check a live app gets after it opens.
    void check() { m_services->schedule_nyapp_update_check(APP, Channel::Release); }
    // The next open applies what was staged.
    void reopen()
    {
        auto applied = m_services->apply_downloaded_update(nullptr, APP, Channel::Release);
        EXPECT_TRUE(applied) << applied.error().to_string();
        // Takes the version from the index rather than from the release, so live_app reports what
        // was really installed.
        if (auto record = installed())
            m_live_version = record->version.to_version_string();
    }
    // Needs an installed app, as the record is dereferenced unchecked. Reading through the
    // record's path shows the version the index points to, not merely one that lies on disk.
    std::string page() { return velmora::base::read_file(installed()->install_path / "pages" / "home.html").value(); }

    velmora::testing::TempDir m_dir;
    Publisher m_publisher;
    UpdateService m_service;
    std::optional<metadata::MetadataIndex> m_index;
    std::shared_ptr<velmora::platform::Platform> m_platform;
    std::shared_ptr<nyapp::NyAppStoreServices> m_services;
    std::optional<std::string> m_live_version;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

TEST_F(SignedUpdateFlow, SignedReleasesInstallAndEverythingElseLeavesTheInstalledVersion)
{
    // First install: the download is cut off halfway and resumes; the package is staged, then
    // installed at the open.
    auto const v1 = update_package_bytes("1.0.0", "one");
    release("1.0.0", v1, velmora::testing::sha256_hex(v1), true);
    auto prepared = m_services->prepare_open_blocking(APP, Channel::Release);
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    // One request for the answer that was cut and one for the rest.
    EXPECT_EQ(m_service.package_requests("1.0.0.tar.zst"), 2);
    ASSERT_TRUE(pending());
    reopen();
    ASSERT_TRUE(installed());
    EXPECT_EQ(page(), "one");
    // Remembered so that the update below can be shown to remove the old version's directory.
    auto const first_dir = installed()->install_path;

    // An update found by the background check waits for the next open.
    auto const v2 = update_package_bytes("1.1.0", "two");
    release("1.1.0", v2, velmora::testing::sha256_hex(v2));
    check();
    EXPECT_EQ(events(), std::vector<std::string> { std::string(APP) + " UpdateReady" });
    // Staging must not touch the running version; the page changes only after reopen().
    EXPECT_EQ(page(), "one");
    reopen();
    EXPECT_EQ(page(), "two");
    EXPECT_FALSE(fs::exists(first_dir));
    EXPECT_FALSE(pending());

    // A signature that does not cover the manifest: nothing is downloaded.
    auto const v3 = update_package_bytes("1.2.0", "three");
    {
        auto const text = std::string(R"({"v":1,"kind":"nyapp","targetId":")") + APP
            + R"(","channel":"release","platform":"any","version":"1.2.0","sha256":")" + velmora::testing::sha256_hex(v3) + R"("})";
        // Changes the version to 1.2.1 and nothing else. The signature is thus a genuine one by
        // the trusted key, but over a different text than the one published.
        auto const other = std::string(text).replace(text.find("1.2.0"), 5, "1.2.1");
        m_service.publish("1.2.0.tar.zst", v3, "1.2.0", text, m_publisher.sign(other));
    }
    {
        // A background check returns no result to its caller, so the captured warning is what
        // shows why it ended.
        velmora::testing::WarningCapture warnings;
        check();
        auto const texts = warnings.warnings();
        EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                      [](std::string const& text) {
                          return text.starts_with("Background update check failed") && text.find("signature") != std::string::npos;
                      }),
            texts.end());
    }
    EXPECT_TRUE(events().empty());
    // A count of 0 shows that the refusal came before the archive was asked for.
    EXPECT_EQ(m_service.package_requests("1.2.0.tar.zst"), 0);
    EXPECT_FALSE(pending());

    // A signed manifest whose archive was altered on the way: refused after the download.
    std::string altered = v3;
    // Flipping one bit always changes the byte and keeps the length, so the checksum is what gives
    // the change away.
    altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x20);
    // This time the signature is valid, and its checksum is that of the unaltered archive.
    release("1.2.0", altered, velmora::testing::sha256_hex(v3));
    check();
    EXPECT_EQ(events(), std::vector<std::string> { std::string(APP) + " UpdateFailed" });
    // The exact number of attempts is left open; one is enough to show that the refusal came after
    // a download.
    EXPECT_GE(m_service.package_requests("1.2.0.tar.zst"), 1);
    EXPECT_FALSE(pending());
    // The iterator throws if the folder does not exist, so this expects a folder that is there and
    // empty.
    for (auto const& entry : fs::directory_iterator(m_dir.path() / "cache" / "velmora" / "nyapps" / "download"))
        ADD_FAILURE() << "left in the download folder: " << entry.path();
    EXPECT_EQ(page(), "two");

    // Signed and intact, but its manifest names another version: the apply fails and the
    // installed version stays in place.
    auto const wrong = update_package_bytes("1.2.9", "wrong");
    // The checksum is taken from these very bytes, so both signature and checksum hold and the
    // package gets as far as being staged.
    release("1.3.0", wrong, velmora::testing::sha256_hex(wrong));
    check();
    EXPECT_EQ(events(), std::vector<std::string> { std::string(APP) + " UpdateReady" });
    ASSERT_TRUE(pending());
    auto const before = installed().value();
    // Called directly because reopen() expects the apply to succeed.
    auto failed = m_services->apply_downloaded_update(nullptr, APP, Channel::Release);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(),
        std::string("package nyapp.json version '1.2.9' does not match '1.3.0' for ") + APP);
    EXPECT_EQ(installed(), before);
    EXPECT_EQ(page(), "two");
    // The failed package is no longer staged, so the next open does not run into it again.
    EXPECT_FALSE(pending());
    // Just the 1.1.0 directory may remain: 1.0.0 went with its update, and the failed 1.3.0 must
    // not leave one.
    std::size_t installs = 0;
    for ([[maybe_unused]] auto const& entry : fs::directory_iterator(m_dir.path() / "data" / "velmora" / "nyapps"))
        ++installs;
    EXPECT_EQ(installs, 1u);
}

}
