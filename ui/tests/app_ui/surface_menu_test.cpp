/*
 * Checks how surface menus travel between the core and the user interface, and which main area
 * rows a bulk close would take. The fixture's bridge is built from callbacks that record their
 * arguments and return whatever answer the test has stored beforehand. A snapshot is fetched
 * through the bridge, flattened into entries, and the chosen entry's action is sent back with the
 * snapshot's revision. The row-closing rule needs no bridge and is checked from a table.
 */
#include <velmora/ui/app_ui/surface_menu.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

namespace {

SurfaceMenuSnapshot::Item item(SurfaceMenuAction action, std::optional<std::string> label, bool enabled = true)
{
    return { .action = std::move(action), .label = std::move(label), .icon = {}, .enabled = enabled, .role = "normal" };
}

SurfaceMenuSnapshot menu()
{
    // The revision is the largest unsigned 64-bit value, 2^64 - 1. A detour through a signed
    // integer or a double would change it, so the later comparisons show that it survives the
    // whole way.
    return { .revision = 18446744073709551615ull,
        .surface_id = "home",
        .sections = {
            { "content",
                { item({ .owner = "information" }, std::nullopt, false),
                    item({ .owner = "external", .name_space = "app.a", .generation = 0, .action_id = "x" }, "Share") } },
            { "management", {} },
            { "lifecycle",
                { item({ .owner = "switcher", .action = "close" }, "Close it"),
                    item({ .owner = "switcher", .action = "unknownThing" }, std::nullopt) } },
        } };
}

// The callbacks capture this and read the stored answers when they are called, so a test can
// change an answer between two calls. Until a test sets one, the bridge receives an empty
// optional.
struct SurfaceMenuTest : ::testing::Test {
    std::optional<SurfaceMenuSnapshot> answer;
    std::optional<SurfaceMenuExecution> executed;
    std::optional<SurfaceMenuSnapshot> tab_menu;
    std::vector<std::string> tab_sent;
    // Two callbacks write here in different forms: a menu request adds the owner and the surface,
    // an intent adds the owner alone.
    std::vector<std::string> sent;
    // Shared by the surface menu and the browser tab menu, so read the last element straight after
    // the call it belongs to.
    std::vector<std::vector<MainAreaRow>> rows_sent;
    std::vector<SurfaceMenuIntent> intents;
    SurfaceMenuBridge bridge { SurfaceMenuCore {
        .surface_menu = [this](std::string const& owner, std::string const& surface, std::vector<MainAreaRow> const& rows) {
            sent.push_back(owner + " " + surface);
            rows_sent.push_back(rows);
            return answer;
        },
        .browser_tab_menu = [this](std::vector<MainAreaRow> const& rows, std::string const& tab) {
            tab_sent.push_back(tab);
            rows_sent.push_back(rows);
            return tab_menu;
        },
        .perform_surface_menu_intent = [this](std::string const& owner, SurfaceMenuIntent const& intent) {
            sent.push_back(owner);
            intents.push_back(intent);
            return executed;
        },
    } };
};

TEST_F(SurfaceMenuTest, TheMenuComesFromTheCoreAndItsEntriesAreShownInSections)
{
    answer = menu();
    auto snapshot = bridge.snapshot("owner", "home", { { "home", false }, { "tab-1", true } });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(sent.back(), "owner home");
    EXPECT_EQ(rows_sent.back(), (std::vector<MainAreaRow> { { "home", false }, { "tab-1", true } }));
    // Supplies titles for built-in actions and knows just "close"; an empty string means no title.
    // The close entry therefore reads "Close" although its snapshot label is "Close it", and the
    // unknown action disappears.
    auto entries = surface_menu_entries(*snapshot, [](std::string_view action) {
        return action == "close" ? std::string("Close") : std::string();
    });
    std::vector<std::string> lines;
    // Flattens each entry to one string. The disabled information entry has no label but is kept,
    // so its line is the suffix alone.
    for (auto const& entry : entries)
        lines.push_back(entry.separator ? "---" : entry.title + (entry.enabled ? "" : " (disabled)"));
    // The empty management section still separates; an untitled built-in entry is left out.
    EXPECT_EQ(lines, (std::vector<std::string> { " (disabled)", "Share", "---", "---", "Close" }));
    EXPECT_EQ(entries.back().revision, 18446744073709551615ull);

    // The chosen entry goes back with the revision and the action as read.
    EXPECT_FALSE(bridge.perform("owner", snapshot->revision, "home", entries[1].action, std::nullopt));
    // Entry 1 is "Share", since the disabled entry comes first. No execution was stored, so the
    // perform call above returned empty, yet the intent must still have been sent, with generation
    // 0 intact and no value.
    EXPECT_EQ(intents.back(),
        (SurfaceMenuIntent { .revision = 18446744073709551615ull,
            .surface_id = "home",
            .action = { .owner = "external", .name_space = "app.a", .generation = 0, .action_id = "x" } }));
    // Once the core has an answer, the bridge must return it unchanged. The empty string passed as
    // the value must also arrive as an engaged optional, distinct from the missing value of the
    // call before.
    executed = SurfaceMenuExecution { .accepted = true, .removed_surface_ids = { "home" }, .snapshot = { .revision = 2 } };
    EXPECT_EQ(bridge.perform("owner", 1, "home", SurfaceMenuAction { "switcher", "rename" }, ""), executed);
    EXPECT_EQ(intents.back(),
        (SurfaceMenuIntent { .revision = 1, .surface_id = "home", .action = { "switcher", "rename" }, .value = "" }));
}

TEST_F(SurfaceMenuTest, TheBrowserTabMenuIsAskedWithTheRowsAndHandedOnAsTheCoreComposedIt)
{
    std::vector<MainAreaRow> const rows { { "tab", true }, { "home", false } };
    tab_menu = SurfaceMenuSnapshot { .revision = 3,
        .surface_id = "tab",
        .sections = { { "content", { item({ "browser", "copyLink" }, "Copy Link") } } } };
    EXPECT_EQ(bridge.browser_tab_snapshot(rows, "tab"), tab_menu);
    EXPECT_EQ(tab_sent.back(), "tab");
    EXPECT_EQ(rows_sent.back(), rows);
    // When the core has no menu for the tab, the bridge has to report none instead of an empty
    // snapshot.
    tab_menu.reset();
    EXPECT_FALSE(bridge.browser_tab_snapshot(rows, "tab"));
}

}

TEST(MainAreaRowsClose, OthersOrTheRowsBelowCloseWhenClosableAndTheRowInFrontIsKeptOrTheOneTheMenuWasOn)
{
    std::vector<MainAreaRow> const rows { { "a", true }, { "b", false }, { "c", true }, { "d", true } };
    // Here around is the row the menu was opened on, and below limits the candidates to the rows
    // after it. The plan lists the ids to close and then the row to select. With the menu on "a",
    // below set and "d" selected, the candidates are b, c and d; b cannot close, so c and d go,
    // and since the selected d is among them the selection moves to "a". An empty plan means that
    // nothing would close.
    struct Case {
        char const* name;
        std::vector<MainAreaRow> rows;
        std::string around;
        bool below;
        std::optional<std::string> selected;
        std::optional<MainAreaRowsClose> plan;
    };
    std::vector<Case> const cases {
        { "others: every closable row but this one", rows, "c", false, "c", MainAreaRowsClose { { "a", "d" }, "c" } },
        { "below: the closable rows after it", rows, "a", true, "a", MainAreaRowsClose { { "c", "d" }, "a" } },
        { "a selected row that survives stays selected", rows, "c", true, "b", MainAreaRowsClose { { "d" }, "b" } },
        { "a selected row that closes gives way to the menu's row", rows, "a", true, "d", MainAreaRowsClose { { "c", "d" }, "a" } },
        { "nothing selected: the menu's row", rows, "d", false, std::nullopt, MainAreaRowsClose { { "a", "c" }, "d" } },
        { "below the last row nothing closes", rows, "d", true, "d", std::nullopt },
        { "a single row has no others", { { "a", true } }, "a", false, "a", std::nullopt },
        { "only rows that cannot close", { { "a", true }, { "b", false } }, "a", true, "a", std::nullopt },
        { "a row that is not listed", rows, "z", false, "a", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(main_area_rows_to_close(c.rows, c.around, c.below, c.selected), c.plan) << c.name;
}
