#include <velmora/surface/appearance.h>

#include <velmora/json/text.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velmora::surface {
namespace {

TEST(LiveHostAppearance, AChangeIsAnnouncedOnceWithTheNextRevision)
{
    preference_slot().set(AppearancePreference::Auto);
    LiveHostAppearance appearance;
    bool system_dark = true;
    std::vector<std::string> calls;
    appearance.set_receivers({
        .has_platform = [] { return true; },
        .save_preference =
            [&](AppearancePreference p) -> std::expected<void, std::string> {
            calls.push_back(fmt::format("save {}", app_context::as_str(p)));
            return {};
        },
        .system_dark = [&] { return system_dark; },
        .set_host_color_mode = [&](std::int32_t mode) { calls.push_back(fmt::format("mode {}", mode)); },
        .publish_to_apps =
            [&](std::string const& event, json::Value const& payload) {
                calls.push_back(event + " " + json::write_compact(payload));
            },
        .refresh_auto_apps = [&] { calls.push_back("refresh"); },
    });
    // The starting state already holds revision 1, so the first change below is announced as 2.
    EXPECT_EQ(appearance.host_appearance_update(), (AppearanceUpdate { 1, true, AppearancePreference::Auto }));

    ASSERT_TRUE(appearance.set_host_appearance_preference(AppearancePreference::Dark));
    EXPECT_EQ(calls,
        (std::vector<std::string> { "save dark", "mode 2", R"(HostAppearanceChange {"revision":2,"preference":"dark"})",
            "refresh" }));
    // Choosing the same preference again still saves it, but announces nothing and uses no
    // revision.
    calls.clear();
    ASSERT_TRUE(appearance.set_host_appearance_preference(AppearancePreference::Dark));
    EXPECT_EQ(calls, std::vector<std::string> { "save dark" });

    // The system's change reaches only those who follow it.
    ASSERT_TRUE(appearance.set_host_appearance_preference(AppearancePreference::Auto));
    // Returning to Auto took revision 3, so the system's change is announced as 4.
    calls.clear();
    system_dark = false;
    appearance.refresh_automatic_appearances();
    EXPECT_EQ(calls, (std::vector<std::string> { R"(HostAppearanceChange {"revision":4,"preference":"auto"})", "refresh" }));
    preference_slot().set(AppearancePreference::Auto);
}

TEST(LiveHostAppearance, WithoutAPlatformAutoIsLightAndChangesAreRefused)
{
    preference_slot().set(AppearancePreference::Auto);
    LiveHostAppearance appearance;
    // No receivers were set, so there is no system setting to follow.
    EXPECT_FALSE(appearance.host_appearance_dark());
    EXPECT_EQ(appearance.set_host_appearance_preference(AppearancePreference::Dark).error().to_string(),
        "Runtime error: platform runtime is not initialized");
    // The refused change must not reach the shared slot.
    EXPECT_EQ(preference_slot().get(), AppearancePreference::Auto);
}

}
}
