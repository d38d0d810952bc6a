/*
 * Tests what the product's addon does at start-up: registering itself, its commands and script
 * extension, cleaning up an old file and publishing the command locator. Several tests read or
 * change process-wide state, namely the addon list, the logger, environment variables and the app
 * configuration. Their result therefore depends on what ran earlier in the same process.
 */
#include <brevon/native/addon.h>
#include <brevon/native/brevon_extension.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/control_commands/extra.h>
#include <velmora/nyapp/routes/logic_extension_selection.h>
#include <velmora/start/product_cli.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brevon::native {
namespace {

long product_addons()
{
    // The snapshot may hold addons of other kinds; the dynamic_cast counts those of this product
    // alone.
    auto const addons = velmora::host_addon::snapshot_host_addons();
    return std::ranges::count_if(addons, [](auto const& addon) { return dynamic_cast<AppHostAddon*>(addon.get()) != nullptr; });
}

TEST(ProductAddon, RegistersOncePerProcessWhateverTheNumberOfCalls)
{
    // This holds only while nothing in the process has registered the addon yet, and it gives the
    // count of 1 below its meaning.
    EXPECT_EQ(product_addons(), 0);
    velmora_register_host_addon();
    velmora_register_host_addon();
    EXPECT_EQ(product_addons(), 1);
}

TEST(ProductAddon, ItsCommandCheckRegistersTheProductCommandsInOrder)
{
    velmora::product_cli::ProductCli cli;
    // A temporary addon is enough, since the commands land in a process-wide list that is read
    // back below.
    AppHostAddon().install_product_cli(cli);
    std::vector<std::pair<std::string, std::string>> registered;
    for (auto const& command : velmora::control_commands::extra::registrations())
        registered.emplace_back(command.name, command.about);
    std::vector<std::pair<std::string, std::string>> const expected {
        { "apps", "List apps available to the current identity" },
        { "function", "Call Orbane functions through this product's logged-in session" },
        { "agent-mcp", "Relay MCP for a Brevon Agent session (started by the agent engine)" },
    };
    // Comparing whole vectors checks the order and also catches an additional or missing command.
    EXPECT_EQ(registered, expected);
}

TEST(ProductAddon, StartUpRemovesTheControlFileOfEarlierVersions)
{
    velmora::testing::TempDir state;
    state.write("agent-control", "old");
    // A neighbouring file shows that the clean-up removes the named file and does not empty the
    // directory.
    state.write("kept", "mine");
    remove_earlier_files(state.path());
    EXPECT_FALSE(std::filesystem::exists(state / "agent-control"));
    EXPECT_TRUE(std::filesystem::exists(state / "kept"));
    // Nothing left to remove is no failure.
    remove_earlier_files(state.path());
}

// Start-up before the application's directories exist: the locator is the one service that
// still runs, and what stops the others is said once each.
TEST(ProductAddon, StartServicesPublishesTheLocatorUnderTheFirstHomeThatIsSet)
{
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    // HOME is set but empty, which must count as not set, so the lookup moves on to USERPROFILE
    // and the locator lands in this directory.
    velmora::testing::TempDir profile;
    ::setenv("HOME", "", 1);
    ::setenv("USERPROFILE", profile.path().c_str(), 1);
    AppHostAddon().start_services();
    std::ifstream locator(profile / ".brevon" / "path");
    std::stringstream text;
    text << locator.rdbuf();
    // The locator holds the path of the running executable and one newline. The expected value
    // comes from /proc, so this check needs Linux.
    EXPECT_EQ(text.str(), std::filesystem::read_symlink("/proc/self/exe").string() + "\n");

    // Messages of the first start are dropped, so the counts below belong to the second one, where
    // neither variable names a home.
    logger->clear();
    ::setenv("USERPROFILE", "", 1);
    AppHostAddon().start_services();
    auto const warned = logger->messages();
    EXPECT_EQ(std::ranges::count(warned,
                  std::string("brevon command locator not updated: cannot publish brevon command locator: user home is unavailable")),
        1);
    EXPECT_EQ(std::ranges::count_if(warned, [](std::string const& line) { return line.starts_with("local agent API unavailable: "); }), 1);
}

TEST(ProductAddon, WithoutAVelmoraIdTheScriptNamespaceStaysAndTheCloudInitIsSkippedWithOneError)
{
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    // The test needs a process in which no configuration with an id has been installed.
    ASSERT_FALSE(velmora::app_context::velmora_id().has_value());
    AppHostAddon().install_logic_extensions();
    std::vector<velmora::testing::RecordingLogger::Line> errors;
    for (auto const& line : logger->lines())
        if (line.level == velmora::log::plain::Level::Error)
            errors.push_back(line);
    // Stops the test before errors[0] is read from an empty vector.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "velmora");
    EXPECT_EQ(errors[0].message, "cloud provider init skipped: host velmoraId is not configured");
    EXPECT_FALSE(logger->contains("cloud provider init skipped: the app directory has no identity source"));
    auto const extensions = velmora::nyapp::logic_extensions_for(velmora::nyapp::NyAppSessionClass::Standard);
    // The missing id stops the cloud set-up alone; the script extension must still be there,
    // exactly once.
    EXPECT_EQ(std::ranges::count_if(extensions, [](auto const& extension) { return std::dynamic_pointer_cast<BrevonExtension>(extension) != nullptr; }), 1);
}

TEST(ProductAddon, OnlyAProductionBuildOrOneWithoutConfigurationPublishesTheLocator)
{
    EXPECT_TRUE(publishes_locator());
    velmora::app_context::AppConfig config;
    config.env = velmora::app_context::AppEnv::Dev;
    // The configuration is installed for the process and not taken back here, so a test that needs
    // none has to run before this one or in a process of its own.
    ASSERT_TRUE(velmora::app_context::install_app_config(config));
    EXPECT_FALSE(publishes_locator());
}

}
}
