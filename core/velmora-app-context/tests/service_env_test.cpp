/*
 * Checks which service environment, dev or prod, a start runs in and how a toggle schedules the
 * other one through an override file. The build and the configured servers decide what is
 * available; init then settles the running environment, which stays put until a restart. snapshot
 * looks at the override file again on each call, so its next_launch_env can differ from the
 * running one. A restart is played by a second ServiceEnv set up on the same folder. Each
 * ServiceEnv also takes a callback for the app configuration, which answers for it before init.
 */
#include <velmora/app_context/service_env.h>

#include <velmora/base/files/atomic_file.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace velmora;
using namespace velmora::app_context;
namespace fs = std::filesystem;

namespace {

// Gives each test a temporary folder of its own and a configuration pointer that starts out null.
// The callbacks read m_config when they are called, so a test may set it after building its
// ServiceEnv.
class ServiceEnvTest : public ::testing::Test {
protected:
    // Takes raw text and not an environment, so that tests can also store broken files.
    void write_override_text(std::string const& text)
    {
        fs::create_directories(persist_path(m_dir).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the text is in the
        // file before the next call reads it.
        std::ofstream(persist_path(m_dir)) << text;
    }
    std::optional<std::string> override_text() const
    {
        auto text = base::read_file(persist_path(m_dir));
        // A failed read and a missing file both come back as nullopt.
        return text ? std::optional(*text) : std::nullopt;
    }

    // A prod build with both servers, the setup in which a toggle is allowed.
    static ServiceEnvConfig both_servers()
    {
        return { .env = AppEnv::Prod, .velmora_servers = { .dev = "https://dev.example", .prod = "https://prod.example" } };
    }

    velmora::testing::TempDir m_temp { "service-env-test" };
    // Set from m_temp, so it must stay declared after it.
    fs::path m_dir = m_temp.path();
    AppConfig const* m_config = nullptr;
};

}

TEST(ServiceEnvAvailable, FollowsTheBuildAndTheConfiguredServers)
{
    using Envs = std::vector<AppEnv>;
    struct Case {
        char const* name;
        VelmoraServers servers;
        AppEnv build;
        std::optional<std::string_view> server;
        Envs expected;
    };
    // A dev build offers dev alone, whatever servers there are. In a prod build an environment
    // needs a server that is not blank, and the separate server argument counts for prod: dev "d"
    // plus "s" gives both. The lists are compared in order, dev first.
    Case const cases[] = {
        { "dev build", { .dev = "d", .prod = "p" }, AppEnv::Dev, "s", { AppEnv::Dev } },
        { "prod, server only", {}, AppEnv::Prod, "s", { AppEnv::Prod } },
        { "prod, nothing", {}, AppEnv::Prod, std::nullopt, {} },
        { "prod, blank dev only", { .dev = " " }, AppEnv::Prod, std::nullopt, {} },
        { "prod, both", { .dev = "d", .prod = "p" }, AppEnv::Prod, std::nullopt, { AppEnv::Dev, AppEnv::Prod } },
        { "prod, dev plus server", { .dev = "d" }, AppEnv::Prod, "s", { AppEnv::Dev, AppEnv::Prod } },
        { "prod, dev only", { .dev = "d" }, AppEnv::Prod, std::nullopt, { AppEnv::Dev } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(available_envs(c.servers, c.build, c.server), c.expected);
    }
}

TEST_F(ServiceEnvTest, DevBuildRunsDevAndCannotToggle)
{
    // The override asks for prod, to show that a dev build does not follow it.
    write_override_text(R"({"serviceEnv": "prod"})");
    ServiceEnv env([&] { return m_config; });
    auto snapshot = env.init(m_dir, { .env = AppEnv::Dev, .velmora_servers = { .dev = "d", .prod = "p" } });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->available, std::vector { AppEnv::Dev });
    EXPECT_EQ(snapshot->service_env, AppEnv::Dev);
    EXPECT_EQ(env.snapshot().next_launch_env, AppEnv::Dev);
    auto toggled = env.toggle_next_launch_env();
    ASSERT_FALSE(toggled);
    EXPECT_EQ(toggled.error().text(), "only a prod build can switch the service environment");
}

TEST_F(ServiceEnvTest, NextLaunchReportsAnAvailableOverrideEvenWhereStartUpKeepsProd)
{
    // Only dev has a server: start-up keeps prod, which is not available, but the report of
    // the next launch asks only whether the override is.
    write_override_text(R"({"serviceEnv": "dev"})");
    ServiceEnv env([&] { return m_config; });
    auto snapshot = env.init(m_dir, { .env = AppEnv::Prod, .velmora_servers = { .dev = "d" } });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->available, std::vector { AppEnv::Dev });
    EXPECT_EQ(snapshot->service_env, AppEnv::Prod);
    // The snapshot from init repeats the environment it settled on, while the call below reads the
    // override and gives dev, with the file unchanged in between.
    EXPECT_EQ(snapshot->next_launch_env, AppEnv::Prod);
    EXPECT_EQ(env.snapshot().next_launch_env, AppEnv::Dev);

    // An override that is not available reports prod.
    write_override_text(R"({"serviceEnv": "prod"})");
    EXPECT_EQ(env.snapshot().next_launch_env, AppEnv::Prod);
}

TEST_F(ServiceEnvTest, ProdBuildWithoutADevServerCannotToggle)
{
    ServiceEnv env([&] { return m_config; });
    // The single server setting stands in for prod when the per-environment ones are not set, and
    // it is trimmed.
    auto snapshot = env.init(m_dir, { .env = AppEnv::Prod, .velmora_server = " https://p " });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->service_server, "https://p");
    EXPECT_EQ(snapshot->build_server, "https://p");
    auto toggled = env.toggle_next_launch_env();
    ASSERT_FALSE(toggled);
    EXPECT_EQ(toggled.error(), ServiceEnvError::invalid("service environment 'dev' is not configured in this build"));
}

TEST_F(ServiceEnvTest, ToggleSchedulesDevForTheNextLaunchAndBackAfterARestart)
{
    ServiceEnv first([&] { return m_config; });
    ASSERT_TRUE(first.init(m_dir, both_servers()));
    auto toggled = first.toggle_next_launch_env();
    ASSERT_TRUE(toggled) << toggled.error().text();
    EXPECT_EQ(toggled->service_env, AppEnv::Prod);
    EXPECT_EQ(toggled->next_launch_env, AppEnv::Dev);
    // The exact bytes are compared: an indent of two spaces and no newline at the end.
    EXPECT_EQ(override_text(), "{\n  \"serviceEnv\": \"dev\"\n}");
    EXPECT_EQ(first.snapshot().next_launch_env, AppEnv::Dev);
    // The toggle touches the next launch alone; the running environment and its server stay as
    // they were.
    EXPECT_EQ(first.service_env(), AppEnv::Prod);
    EXPECT_EQ(first.service_velmora_server(), "https://prod.example");

    ServiceEnv restarted([&] { return m_config; });
    auto snapshot = restarted.init(m_dir, both_servers());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->service_env, AppEnv::Dev);
    EXPECT_EQ(restarted.service_velmora_server(), "https://dev.example");
    auto back = restarted.toggle_next_launch_env();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->next_launch_env, AppEnv::Prod);
    // Prod is what a start takes without an override, so going back removes the file and does not
    // write "prod".
    EXPECT_FALSE(fs::exists(persist_path(m_dir)));
}

TEST_F(ServiceEnvTest, ReadsTrimmedOverridesAndRefusesOthers)
{
    ASSERT_TRUE(read_override(m_dir));
    // No file is a success that holds nothing, unlike a file that cannot be parsed.
    EXPECT_EQ(read_override(m_dir).value(), std::nullopt);
    write_override_text(R"({"serviceEnv": " dev ", "other": 1})");
    ASSERT_TRUE(read_override(m_dir));
    EXPECT_EQ(read_override(m_dir).value(), AppEnv::Dev);

    // The raw string hands the parser a JSON escape, so the value ends in a real newline. The
    // message quotes it escaped and untrimmed.
    write_override_text(R"({"serviceEnv": "staging\n"})");
    auto refused = read_override(m_dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ServiceEnvError::invalid(R"(service environment "staging\n" is not dev or prod)"));

    // Broken JSON, a wrong type, a missing key and text after the object all count as parse
    // failures of kind Io, whereas a readable but unknown name is invalid. The parser's own words
    // follow the path, so just the start of the message is compared.
    for (auto text : { "{not json", R"({"serviceEnv": 1})", "{}", R"({"serviceEnv": "dev"} x)" }) {
        SCOPED_TRACE(text);
        write_override_text(text);
        auto failed = read_override(m_dir);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), ServiceEnvError::Kind::Io);
        EXPECT_TRUE(failed.error().text().starts_with("parse " + persist_path(m_dir).string() + ": "));
    }
}

TEST_F(ServiceEnvTest, CorruptOverrideCountsAsNoneAndAToggleReplacesItWholeAtEveryStep)
{
    std::string const corrupt = "{\"serviceEnv\": \"de";
    write_override_text(corrupt);
    // Declared before env, because the hook held by env refers to it.
    std::vector<std::string> seen;
    // Runs after each step of the atomic write and records what a reader of the override would
    // find at that moment.
    ServiceEnv env([&] { return m_config; }, { .after_write_step = [&](base::AtomicWriteStep) {
        seen.push_back(override_text().value_or("<missing>"));
    } });
    // read_override fails on such a file, but init must still succeed and fall back to prod, or a
    // damaged file would block the start.
    auto snapshot = env.init(m_dir, both_servers());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->service_env, AppEnv::Prod);
    EXPECT_EQ(env.snapshot().next_launch_env, AppEnv::Prod);

    ASSERT_TRUE(env.toggle_next_launch_env());
    std::string const written = "{\n  \"serviceEnv\": \"dev\"\n}";
    // Had the hook never run, the loop below would pass without checking anything.
    ASSERT_FALSE(seen.empty());
    for (auto const& text : seen)
        EXPECT_TRUE(text == corrupt || text == written) << "torn override: " << text;
    EXPECT_EQ(override_text(), written);
    // The += adds to the file name itself, where / would name a child of it.
    EXPECT_FALSE(fs::exists(fs::path(persist_path(m_dir)) += ".tmp"));
}

TEST_F(ServiceEnvTest, InstallsOnceAndAnswersFromTheConfigurationBefore)
{
    ServiceEnv env([&] { return m_config; });
    EXPECT_EQ(env.running_snapshot(), ServiceEnvSnapshot {});
    EXPECT_EQ(env.toggle_next_launch_env().error(), ServiceEnvError::not_initialized());

    AppConfig config;
    config.env = AppEnv::Dev;
    config.velmora_server = "";
    // Set after env was built: the callback picks it up at the next call, and with no init yet the
    // answers come from this configuration.
    m_config = &config;
    auto fallback = env.snapshot();
    EXPECT_EQ(fallback.service_env, AppEnv::Dev);
    EXPECT_EQ(fallback.available, std::vector { AppEnv::Dev });
    EXPECT_EQ(env.build_velmora_server(), std::nullopt) << "empty text is no server";

    ASSERT_TRUE(env.init(m_dir, both_servers()));
    EXPECT_TRUE(env.init(m_dir, both_servers())) << "the same outcome again is fine";
    // The same configuration with another folder is a different outcome, so it is refused and the
    // first one stays in force.
    auto different = env.init(m_dir / "other", both_servers());
    ASSERT_FALSE(different);
    EXPECT_EQ(different.error(), ServiceEnvError::invalid("service env is already initialized"));
    EXPECT_EQ(env.service_env(), AppEnv::Prod);
}

TEST_F(ServiceEnvTest, AppLinkHostsFollowTheRunningEnvironment)
{
    AppConfig config;
    // Dev has a list of its own, whose blank entry is dropped, so a dev run gets "b" and not the
    // general "a".
    config.app_links = AppLinksConfig { .hosts = { "a" }, .hosts_by_env = { .dev = std::vector<std::string> { "b", " " } } };
    m_config = &config;

    ServiceEnv dev([&] { return m_config; });
    ASSERT_TRUE(dev.init(m_dir, { .env = AppEnv::Dev }));
    EXPECT_EQ(dev.service_app_link_hosts(), std::vector<std::string> { "b" });

    ServiceEnv prod([&] { return m_config; });
    ASSERT_TRUE(prod.init(m_dir, { .env = AppEnv::Prod, .velmora_server = "p" }));
    // Once an environment has a list, the general hosts are no longer used for the others either:
    // prod has none of its own and gets nothing.
    EXPECT_EQ(prod.service_app_link_hosts(), std::vector<std::string> {}) << "the dev list is not empty";
    // Changed in place after init, which works because the hosts are read from the configuration
    // at each call. With no list left for either environment, "a" applies again.
    config.app_links->hosts_by_env.dev = std::vector<std::string> {};
    EXPECT_EQ(prod.service_app_link_hosts(), std::vector<std::string> { "a" });
}
