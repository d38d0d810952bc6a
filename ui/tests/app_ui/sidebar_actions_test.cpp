/*
 * Checks how resolved mini-app actions become sidebar items, how wide the titlebar strip is, and
 * where a click on an action goes. The click test replaces the core with callbacks that write to a
 * list, so that list shows both the route taken and its order.
 */
#include <velmora/ui/app_ui/sidebar_actions.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

TEST(RuntimeSidebarActions, EachPlacementShowsItsOwnActionsButNeverTheSettingsId)
{
    // The placement must match exactly, so "side" and the capitalised "Header" appear in neither
    // list. The reserved settings id is left out although its placement is header.
    std::vector<ResolvedRuntimeSidebarAction> const actions {
        { 2, "a", "header", "A", "9", "/a.png", false },
        { 2, "velmora:static-settings", "header", "S", std::nullopt, std::nullopt, false },
        { 2, "b", "footer", "B", "3", "", true },
        { 2, "c", "side", "C", std::nullopt, std::nullopt, false },
        { 2, "d", "Header", "D", std::nullopt, std::nullopt, false },
    };
    auto header = runtime_sidebar_action_items(actions, "header");
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].id, "a");
    EXPECT_EQ(header[0].icon_url, std::filesystem::path("/a.png"));
    EXPECT_EQ(header[0].value, "9") << "the item keeps it; the header's button shows none";
    auto footer = runtime_sidebar_action_items(actions, "footer");
    ASSERT_EQ(footer.size(), 1u);
    EXPECT_EQ(footer[0].id, "b");
    EXPECT_EQ(footer[0].icon_url, std::nullopt) << "an empty icon path is no icon";
    EXPECT_TRUE(footer[0].disabled);
    EXPECT_TRUE(footer[0].closable);
    // The generation is kept on the item because a click has to hand it back to the core when
    // activating.
    EXPECT_EQ(footer[0].generation, 2u);
}

TEST(RuntimeSidebarActions, TheTitlebarStripIsTwentyPointsAButtonTwoApart)
{
    EXPECT_EQ(titlebar_strip_width(0), 0);
    EXPECT_EQ(titlebar_strip_width(1), 20);
    // Three buttons take 60 and the two gaps between them 4. With no button or just one there is
    // no gap to add.
    EXPECT_EQ(titlebar_strip_width(3), 64);
}

TEST(RuntimeSidebarActions, AClickRunsTheMiniAppsActionOrOpensSettingsThroughTheCoreAndLogsWhatCannotOpen)
{
    using Source = SidebarActionSource;
    struct Case {
        char const* name;
        Source source;
        std::string id;
        // Matters only for the Settings source: a mini-app's action runs even when this is false.
        bool has_source;
        // What the core answers when asked to open Settings; false leads to the logged error.
        bool opens;
        std::vector<std::string> expected; // what reached the core, in order
    };
    std::string const settings(STATIC_SETTINGS_ACTION_ID);
    // The source decides the route, not the id, so a mini-app action under the reserved id is
    // still activated. From the Settings source, a wrong id logs the error without asking the core
    // to resolve, and a source that is gone ends the click silently.
    std::vector<Case> const cases {
        { "a mini-app's action", Source::runtime, "jobs", true, true, { "activate 7 jobs" } },
        { "a mini-app's action under the reserved id", Source::runtime, settings, false, true, { "activate 7 " + settings } },
        { "Settings opened", Source::staticSettings, settings, true, true, { "resolve" } },
        { "Settings not opened", Source::staticSettings, settings, true, false,
            { "resolve", "error static Settings destination resolution failed" } },
        { "another id from the Settings source", Source::staticSettings, "other", true, true,
            { "error static Settings destination resolution failed" } },
        { "no Settings source any more", Source::staticSettings, settings, false, true, {} },
    };
    for (auto const& c : cases) {
        std::vector<std::string> seen;
        SidebarActionCore const core {
            .activate = [&](std::uint64_t generation, std::string const& id) { seen.push_back("activate " + std::to_string(generation) + " " + id); },
            .resolve_settings_destination = [&] { seen.push_back("resolve"); return c.opens; },
            .log_error = [&](std::string const& message) { seen.push_back("error " + message); },
        };
        // The 7 shows up only in "activate" entries, as the Settings route does not use the
        // generation.
        run_sidebar_action(c.source, 7, c.id, c.has_source, core);
        EXPECT_EQ(seen, c.expected) << c.name;
    }
}
