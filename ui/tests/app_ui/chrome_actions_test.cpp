/*
 * Checks how the sidebar header combines the fixed Settings entry with items supplied at run time:
 * Settings comes first, one runtime item fits beside it, and the rest are dropped with a warning.
 */
#include <velmora/ui/app_ui/chrome_actions.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

namespace {

// The label equals the id, so a Settings label in the result shows that the entry was built by the
// merge and not passed through.
NyAppUIActionItem action_item(std::string id)
{
    NyAppUIActionItem made;
    made.id = id;
    made.label = id;
    return made;
}

std::vector<std::string> ids(std::vector<NyAppUIActionItem> const& items)
{
    std::vector<std::string> out;
    for (auto const& entry : items)
        out.push_back(entry.id);
    return out;
}

TEST(StaticSettingsSource, TheHeaderPutsSettingsFirstAndKeepsOneRuntimeItemBesideIt)
{
    std::vector<std::string> warnings;
    auto warn = [&](std::string const& line) { warnings.push_back(line); };
    NyAppStaticSettingsSource const source { NyAppStaticSettingsSource::DestinationKind::NativeAction };

    // The list already holds an item with the reserved id. It is replaced, not duplicated, and
    // does not appear among the dropped ones: of a, b and c, only a stays.
    auto merged = merge_settings_header({ action_item("a"), action_item(std::string(STATIC_SETTINGS_ITEM_ID)), action_item("b"), action_item("c") },
        source, "Settings", warn);
    EXPECT_EQ(ids(merged), (std::vector<std::string> { "velmora:static-settings", "a" }));
    EXPECT_EQ(merged[0].label, "Settings");
    EXPECT_EQ(merged[0].built_in_icon, "gearshape");
    EXPECT_FALSE(merged[0].closable);
    EXPECT_EQ(merged[0].sidebar_action_source, SidebarActionSource::staticSettings);
    EXPECT_EQ(merged[1].sidebar_action_source, SidebarActionSource::runtime);
    EXPECT_EQ(warnings,
        (std::vector<std::string> { "header sidebar actions exceed the slots left beside Settings; dropping b, c" }));

    // No source: the reserved id goes and nothing takes its place; nothing is cut.
    warnings.clear();
    EXPECT_EQ(ids(merge_settings_header({ action_item(std::string(STATIC_SETTINGS_ITEM_ID)), action_item("a"), action_item("b"), action_item("c") },
                  std::nullopt, "Settings", warn)),
        (std::vector<std::string> { "a", "b", "c" }));
    // A single runtime item fits, so neither this call nor the one before adds a warning.
    EXPECT_EQ(ids(merge_settings_header({ action_item("a") }, source, "Settings", warn)),
        (std::vector<std::string> { "velmora:static-settings", "a" }));
    EXPECT_TRUE(warnings.empty());
}

}
