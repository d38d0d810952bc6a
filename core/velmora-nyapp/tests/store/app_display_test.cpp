/*
 * Checks how an app's display name and icon are chosen from the user's own choice, the running
 * app's manifest and the registry, and how they are cached. The fixture joins a real metadata
 * index, registry and display, and replaces the network, the clocks and the task spawner with
 * functions that read its members. Background work runs inline, so a query that triggers a refresh
 * has its result on return and the tests need no waiting. After writing a display record, a test
 * must call forget, or the display keeps answering from memory.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/store/app_display.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
namespace metadata = velmora::nyapp::metadata;
namespace provider = velmora::provider;
using velmora::app_context::AppEnv;
using velmora::nyapp::app_display::NyAppIcon;
using namespace std::chrono_literals;

namespace {

class RegistryProvider final : public provider::NyAppRegistryProvider {
public:
    // Answers at once on the calling thread, with NotFound for an id that has no prepared answer.
    // The callback runs while the lock is held, so it must not call back into this provider.
    void fetch_registry_info(std::string const& appid, provider::ProviderDone<provider::NyAppRegistryInfo> done) override
    {
        std::lock_guard lock(mutex);
        ++requests;
        auto it = answers.find(appid);
        if (it == answers.end())
            done(std::unexpected(provider::ProviderError { "unknown", provider::ProviderErrorCode::NotFound }));
        else
            done(it->second);
    }
    std::mutex mutex;
    int requests = 0;
    std::map<std::string, provider::NyAppRegistryInfo> answers;
};

class Display : public ::testing::Test {
protected:
    // The order matters: the index needs the prepared database, and the display is given the
    // registry, so the registry is created first.
    void SetUp() override
    {
        auto prepared = metadata::prepare_database(m_dir.path() / "data");
        ASSERT_TRUE(prepared);
        m_index.emplace(*prepared, AppEnv::Prod);
        m_platform = velmora::platform::Platform::create({ .data_dir = (m_dir.path() / "data").string(),
            .cache_dir = (m_dir.path() / "cache").string(), .market_name = "test" });
        nyapp::registry::RegistryDeps deps;
        // The flag is read at each call, so a test can take the provider away after SetUp.
        deps.provider = [this]() -> std::shared_ptr<provider::NyAppRegistryProvider> {
            return m_with_provider ? m_provider : nullptr;
        };
        deps.index = [this] { return *m_index; };
        deps.now = [this] { return m_now; };
        deps.monotonic = [this] { return m_clock; };
        // Runs the task on the spot, which makes a refresh complete before the call that started
        // it returns.
        deps.spawn = [](velmora::base::Task task) { task(); };
        deps.icons_dir = [this] { return m_dir.path() / "cache" / "icons"; };
        deps.changed = [](std::vector<std::string> const&) { };
        // Counts attempts, failed ones included. An address containing "broken" fails before a
        // file is written; others get a small file in place of an image.
        deps.download_icon = [this](std::string const& url, fs::path const& file) -> std::expected<void, std::string> {
            ++m_downloads;
            if (url.find("broken") != std::string::npos)
                return std::unexpected(std::string("HTTP status 404"));
            std::ofstream(file, std::ios::binary) << "image of " << url;
            return {};
        };
        m_registry = nyapp::registry::NyAppRegistry::create(std::move(deps));
        nyapp::app_display::AppDisplayDeps display;
        display.registry = m_registry;
        display.index = [this] { return *m_index; };
        display.platform = [this] { return m_platform; };
        display.home_app_id = [] { return std::optional<std::string>("app.home"); };
        display.running_app_name = [this](std::string const& id) -> std::optional<std::string> {
            if (id == "app.running")
                return std::string("Manifest Name");
            return std::nullopt;
        };
        m_display = nyapp::app_display::AppDisplay::create(std::move(display));
    }

    // Declared first and therefore destroyed last, after the index, registry and display that use
    // the folder.
    velmora::testing::TempDir m_dir;
    std::optional<metadata::MetadataIndex> m_index;
    std::shared_ptr<velmora::platform::Platform> m_platform;
    std::shared_ptr<RegistryProvider> m_provider = std::make_shared<RegistryProvider>();
    bool m_with_provider = true;
    // Wall time and the monotonic clock are separate. Advancing only m_clock tests the spacing of
    // refreshes without making stored records older.
    std::int64_t m_now = 1'000'000;
    std::chrono::steady_clock::time_point m_clock = std::chrono::steady_clock::time_point(1000s);
    int m_downloads = 0;
    std::shared_ptr<nyapp::registry::NyAppRegistry> m_registry;
    std::shared_ptr<nyapp::app_display::AppDisplay> m_display;
};

TEST(IconFile, ExtensionFromTheUrl)
{
    // The query is cut off, the extension is lowercased and "jpeg" becomes "jpg". A missing
    // extension and "gif" both end up as "png", and a fragment after "svg" is dropped.
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/Logo.JPEG?v=2"), "jpg");
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/icon"), "png");
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/a.gif"), "png");
    EXPECT_EQ(nyapp::registry::resolve_icon_file("https://x.test/p/a.svg#x"), "svg");
}

TEST_F(Display, RefreshFetchesTheNameAndIconOnceAndTheQueriesUseThem)
{
    provider::NyAppRegistryInfo info;
    info.name = "Shop";
    info.icon_url = "https://cdn.test/p/shop.webp?v=1";
    info.status = provider::NyAppStatus::Published;
    m_provider->answers["app.shop"] = info;

    // The first query finds nothing stored, so it fetches the info and downloads the icon before
    // returning; both counters therefore stand at 1.
    EXPECT_EQ(m_display->display_name("app.shop"), "Shop");
    EXPECT_EQ(m_provider->requests, 1);
    EXPECT_EQ(m_downloads, 1);
    auto const icon = m_display->display_icon("app.shop");
    ASSERT_EQ(icon.kind, NyAppIcon::Kind::File);
    ASSERT_TRUE(icon.path);
    EXPECT_TRUE(icon.path->ends_with(".webp"));
    EXPECT_TRUE(fs::is_regular_file(*icon.path));

    // Within 2 s from memory; 10 s later skipped by the spacing (the record is fresh anyway).
    m_clock += 10s;
    EXPECT_EQ(m_display->display_name("app.shop"), "Shop");
    EXPECT_EQ(m_provider->requests, 1);

    // The same icon URL again: no second download.
    m_registry->fetch_icons("app.shop", info);
    EXPECT_EQ(m_downloads, 1);
}

TEST_F(Display, NameAndIconPrecedence)
{
    // With no provider, names can come only from local sources.
    m_with_provider = false;
    EXPECT_EQ(m_display->display_name("app.running"), "Manifest Name");
    // Neither running nor recorded, so there is no name at all, and the id is not used in its
    // place.
    EXPECT_EQ(m_display->display_name("app.none"), std::nullopt);
    EXPECT_EQ(m_display->display_icon("app.none"), NyAppIcon {});
    EXPECT_EQ(m_display->display_icon("app.home"), (NyAppIcon { NyAppIcon::Kind::Home, std::nullopt }));

    // The app's own choice wins; a blank one hides every other name.
    ASSERT_TRUE(m_index->app_display_set("app.running", metadata::AppDisplayRecord { "Mine", std::nullopt }));
    m_display->forget("app.running"); // as a display change does after its write
    EXPECT_EQ(m_display->display_name("app.running"), "Mine");
    ASSERT_TRUE(m_index->app_display_set("app.running", metadata::AppDisplayRecord { "  ", std::nullopt }));
    EXPECT_EQ(m_display->display_name("app.running"), "Mine"); // cached until forgotten
    m_display->forget("app.running");
    // The two spaces count as a choice of no name, so even the running app's "Manifest Name" is
    // not used.
    EXPECT_EQ(m_display->display_name("app.running"), std::nullopt);

    auto const dir = *m_display->icon_dir();
    fs::create_directories(dir);
    std::ofstream(dir / "abc.png") << "png";
    // The record holds the bare file name, and the display joins it to icon_dir. A chosen icon
    // also takes the place of the built-in Home kind seen above.
    ASSERT_TRUE(m_index->app_display_set("app.home", metadata::AppDisplayRecord { std::nullopt, "abc.png" }));
    m_display->forget("app.home");
    EXPECT_EQ(m_display->display_icon("app.home"), (NyAppIcon { NyAppIcon::Kind::File, (dir / "abc.png").string() }));
}

TEST_F(Display, AFailedIconDownloadKeepsTheRecordWithoutAnIcon)
{
    provider::NyAppRegistryInfo info;
    info.name = "Broken";
    info.icon_url = "https://cdn.test/broken.png";
    m_provider->answers["app.broken"] = info;
    // The name survives the failed download, as the record is stored without its icon.
    EXPECT_EQ(m_display->display_name("app.broken"), "Broken");
    EXPECT_EQ(m_display->display_icon("app.broken"), NyAppIcon {});
    auto stored = m_index->registry_get("app.broken");
    // The first check is that the read succeeded, the second that a record exists.
    ASSERT_TRUE(stored && *stored);
    EXPECT_FALSE((*stored)->icon_file);
    // The folder must exist, or the iterator throws. Anything found in it, such as a partial
    // download, fails the test.
    for (auto const& entry : fs::directory_iterator(m_dir.path() / "cache" / "icons"))
        ADD_FAILURE() << "left behind: " << entry.path();
}

}
