/*
 * Exercises the installed configuration, localized product names, the runner flag and the launch
 * state. Tests that install something build their own AppContext, so nothing they install reaches
 * another test. The functions called without a context read process-wide state instead: the first
 * test relies on nothing being installed there, and the runner and launch tests reset what they
 * change.
 */
#include <velmora/app_context/access.h>
#include <velmora/app_context/launch_state.h>
#include <velmora/app_context/update_policy.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace velmora::app_context;

namespace {

AppConfig minimal()
{
    AppConfig config;
    config.product_name = "Brevon";
    config.product_version = "1.2.3";
    return config;
}

}

// Nothing in this test binary installs the process-wide configuration, so these are the
// answers of a process that never started the core.
TEST(AppContextAccess, ReadersBeforeInstallationGiveDefaults)
{
    // With a configuration installed the answers below would differ, so the test stops here if
    // there is one.
    ASSERT_EQ(app_config(), nullptr);
    EXPECT_EQ(product_name(), std::nullopt);
    EXPECT_EQ(product_version(), std::nullopt);
    EXPECT_EQ(velmora_id(), std::nullopt);
    EXPECT_EQ(home_app_id(), std::nullopt);
    // This is 2048 MiB in bytes, the same default that an installed minimal configuration gives.
    EXPECT_EQ(cache_max_size_bytes(), 2'147'483'648u);
    EXPECT_FALSE(browser_enabled());
    EXPECT_EQ(host_build(), HostBuild {});
    EXPECT_FALSE(capability::browser());
    EXPECT_FALSE(capability::build::proxy());
    EXPECT_EQ(update::check_interval(), std::nullopt);
    EXPECT_TRUE(update::self_update_allowed(false));
}

TEST(AppContextAccess, InstallsOnceAndRefusesDifferentValues)
{
    AppContext context;
    auto config = minimal();
    ASSERT_TRUE(context.install_app_config(config));
    EXPECT_TRUE(context.install_app_config(config)); // equal: success, no change

    // One map entry is enough to make the copy unequal. The size check below shows that the
    // refusal left the installed map empty.
    auto other = config;
    other.product_names["fr"] = "Brévon";
    auto refused = context.install_app_config(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid app config: app config is already initialized with different values");
    EXPECT_EQ(context.app_config()->product_names.size(), 0u);

    EXPECT_TRUE(context.install_host_build({ .browser_shell = true }));
    // A differing second host build is refused too, and the first one stays in force.
    EXPECT_FALSE(context.install_host_build({ .proxy = true }));
    EXPECT_EQ(context.host_build(), (HostBuild { .browser_shell = true }));
}

TEST(AppContextAccess, ReadsTheInstalledValues)
{
    struct Case {
        std::string_view what;
        std::function<void(AppConfig&)> change;
        std::uint64_t cache_bytes;
    };
    // Megabytes become bytes by a shift of 20. 2^44 - 1 gives 2^64 - 2^20, which still fits; 2^44
    // would give 2^64, so the answer stays at the maximum. In the last case a storage record with
    // its default of 2048 outranks the 100 set beside it.
    Case const cases[] = {
        { "defaults", [](AppConfig&) { }, 2048u << 20 },
        { "zero", [](AppConfig& c) { c.cache_max_size_mb = 0; }, 0 },
        { "largest exact", [](AppConfig& c) { c.cache_max_size_mb = (std::uint64_t { 1 } << 44) - 1; }, std::numeric_limits<std::uint64_t>::max() - ((1u << 20) - 1) },
        { "saturates", [](AppConfig& c) { c.cache_max_size_mb = std::uint64_t { 1 } << 44; }, std::numeric_limits<std::uint64_t>::max() },
        { "storage wins", [](AppConfig& c) { c.cache_max_size_mb = 100; c.storage.emplace(); }, 2048u << 20 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        AppContext context;
        auto config = minimal();
        c.change(config);
        ASSERT_TRUE(context.install_app_config(config));
        EXPECT_EQ(context.cache_max_size_bytes(), c.cache_bytes);
    }

    AppContext context;
    auto config = minimal();
    config.velmora_id = "app-1";
    config.capabilities = CapabilitiesConfig { .browser = true };
    ASSERT_TRUE(context.install_app_config(config));
    EXPECT_EQ(context.product_version(), "1.2.3");
    EXPECT_EQ(context.velmora_id(), "app-1");
    EXPECT_EQ(context.home_app_id(), std::nullopt); // empty text reads as nothing
    EXPECT_TRUE(context.browser_enabled());
    EXPECT_FALSE(context.browser_capability()); // not built with the browser shell
    // The capability needs both the configured wish and a build that has the browser shell.
    // Installing the build later changes the answer, so it is not fixed when the configuration
    // goes in.
    context.install_host_build({ .browser_shell = true });
    EXPECT_TRUE(context.browser_capability());
}

TEST(ProductName, CandidatesRunFromTheFullTagToTheLanguage)
{
    struct Case {
        std::string_view locale;
        std::vector<std::string> candidates;
    };
    // Underscores become hyphens, letter case is normalised, and an encoding or modifier such as
    // ".UTF-8" or "@euro" is dropped. With both script and region present, the region form comes
    // before the script form. A lone language also tries itself as region, "fr-fr". Malformed text
    // such as "en-" yields no candidates.
    Case const cases[] = {
        { "zh_Hant_TW.UTF-8", { "zh-Hant-TW", "zh-TW", "zh-Hant", "zh" } },
        { "fr", { "fr", "fr-fr" } },
        { "ZH-tw", { "zh-TW", "zh" } },
        { " de_DE@euro", { "de-DE", "de" } },
        { "abcdefghij", {} },
        { "", {} },
        { "en-", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(product_name_candidates(c.locale), c.candidates);
    }
}

TEST(ProductName, LooksUpTheLocaleThroughItsCandidates)
{
    struct Case {
        std::map<std::string, std::string> names;
        std::string_view locale;
        std::string_view expected;
    };
    // zh_Hant_TW meets zh-TW before zh, zh_CN falls back to zh, and fr finds neither and gets the
    // plain product name. Keys match whatever their case, so the candidate fr-fr finds "fr-FR".
    Case const cases[] = {
        { { { "zh-TW", "A" }, { "zh", "B" } }, "zh_Hant_TW", "A" },
        { { { "zh-TW", "A" }, { "zh", "B" } }, "zh_CN", "B" },
        { { { "zh-TW", "A" }, { "zh", "B" } }, "fr", "Brevon" },
        { { { "ZH-tw", "A" } }, "zh-TW", "A" },
        { { { "fr-FR", "A" } }, "fr", "A" },
        { { { "fr", "A" } }, "abcdefghij", "Brevon" },
        { { { "fr", "A" } }, "", "Brevon" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.locale);
        auto config = minimal();
        config.product_names = c.names;
        EXPECT_EQ(localized_product_name(config, c.locale), c.expected);

        AppContext context;
        ASSERT_TRUE(context.install_app_config(config));
        // The same lookup now runs through the context, with the provider supplying the locale.
        // The lambda refers to c, which outlives the context.
        context.install_locale_provider([&] { return std::optional<std::string>(c.locale); });
        EXPECT_EQ(context.product_name(), c.expected);
    }

    // Without a locale provider the translations are not consulted.
    AppContext without_provider;
    auto config = minimal();
    config.product_names = { { "fr", "A" } };
    ASSERT_TRUE(without_provider.install_app_config(config));
    EXPECT_EQ(without_provider.product_name(), "Brevon");
}

TEST(RunnerFlag, NeedsNonBlankText)
{
    struct Case {
        char const* value;
        bool active;
    };
    // The byte 0xff is not valid UTF-8 and counts as inactive. As the value changes from round to
    // round, runner_active must read the environment anew.
    for (auto const& c : { Case { nullptr, false }, Case { "  ", false }, Case { "1", true }, Case { "\xff", false } }) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("VELMORA_RUNNER", c.value, 1);
        else
            unsetenv("VELMORA_RUNNER");
        EXPECT_EQ(runner_active(), c.active);
    }
    unsetenv("VELMORA_RUNNER");
}

TEST(LaunchState, KeepsTheStartupInstantAndHandoff)
{
    EXPECT_EQ(startup_instant(), startup_instant());
    EXPECT_FALSE(splash_visible());
    set_splash_visible(true);
    EXPECT_TRUE(splash_visible());
    set_splash_visible(false);

    with_campaign_handoff([](CampaignHandoff& handoff) {
        EXPECT_FALSE(handoff.home_ready);
        handoff.pending_art = "/tmp/art.png";
        handoff.display_duration_ms = 1500;
    });
    std::optional<std::string> taken;
    // Reads and clears the path within one callback, so a later taker would find nothing.
    with_campaign_handoff([&](CampaignHandoff& handoff) {
        handoff.home_ready = true;
        taken = std::exchange(handoff.pending_art, std::nullopt);
    });
    EXPECT_EQ(taken, "/tmp/art.png");
    // The handoff is shared by the process; left as it is, a repeated run would fail the
    // home_ready check above.
    with_campaign_handoff([](CampaignHandoff& handoff) { handoff = {}; });
}
