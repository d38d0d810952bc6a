#include <velmora/ui/shell/shell_persistence.h>
#include <velmora/ui/shell/sidebar_model.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace velmora::ui::shell;
using velmora::testing::TempDir;

namespace {

std::vector<std::string> group_ids(SidebarModel const& model)
{
    std::vector<std::string> ids;
    for (auto const& group : model.app_groups())
        ids.push_back(group.app_id);
    return ids;
}

std::vector<std::string> row_ids(SidebarModel const& model)
{
    std::vector<std::string> ids;
    for (auto const& row : model.main_area_rows())
        ids.push_back(row.id);
    return ids;
}

SidebarManagedInput managed(std::string id, std::optional<std::string> content = std::nullopt)
{
    return { id, "Label " + id, std::move(content), false, true };
}

struct Defaults {
    TempDir dir { "sidebar-model" };
    explicit Defaults() { NyAppShellPersistence::install(std::make_shared<UserDefaults>(dir.path() / USER_DEFAULTS_FILE), {}); }
    ~Defaults() { NyAppShellPersistence::install(nullptr, {}); }
};

}

// Each step changes the model; after it the groups, the main-area rows, the selected row and the
// selection are as listed.
TEST(SidebarModel, GroupsRowsAndSelectionFollowEachChange)
{
    using S = SidebarSelection;
    struct Step {
        std::string what;
        std::function<void(SidebarModel&)> change;
        std::vector<std::string> groups;
        std::vector<std::string> rows;
        std::optional<std::string> selected_row;
        S selection;
    };
    std::vector<Step> const steps = {
        { "two tabs, the second active", [](SidebarModel& m) { m.update_for_tabs({ { "app.a", {} }, { "app.b", "side" } }, "app.b"); },
            { "app.a", "app.b" }, {}, std::nullopt, S::app("app.b") },
        { "managed items after the tabs; one shares a tab's id and stays hidden",
            [](SidebarModel& m) { m.update_managed_main_items({ managed("home"), managed("app.a") }, std::nullopt); },
            { "app.a", "app.b", "home" }, { "home" }, std::nullopt, S::app("app.b") },
        { "a managed item selected gives its row", [](SidebarModel& m) { m.update_managed_main_items({ managed("home"), managed("app.a") }, "home"); },
            { "app.a", "app.b", "home" }, { "home" }, "home", S::app("home") },
        { "no tabs and no active one keeps the selection and shows the hidden item",
            [](SidebarModel& m) { m.update_for_tabs({}, std::nullopt); }, { "home", "app.a" }, { "home", "app.a" }, "home", S::app("home") },
        { "browser tabs without an active one leave an app selection",
            [](SidebarModel& m) { m.update_browser_items({ { "t1", "One", "http://127.0.0.1/1" } }, std::nullopt); },
            { "home", "app.a" }, { "home", "app.a", "t1" }, "home", S::app("home") },
        { "an active browser tab is selected", [](SidebarModel& m) { m.update_browser_items({ { "t1", "One", "" }, { "t2", "Two", "" } }, "t2"); },
            { "home", "app.a" }, { "home", "app.a", "t1", "t2" }, "t2", S::browser("t2") },
        { "without an active one a browser selection clears", [](SidebarModel& m) { m.update_browser_items({ { "t1", "One", "" } }, std::nullopt); },
            { "home", "app.a" }, { "home", "app.a", "t1" }, std::nullopt, S::none() },
        { "a page row of a managed group still names its row", [](SidebarModel& m) { m.set_selection(S::app("app.a", 2)); },
            { "home", "app.a" }, { "home", "app.a", "t1" }, "app.a", S::app("app.a", 2) },
    };
    SidebarModel model;
    for (auto const& step : steps) {
        step.change(model);
        EXPECT_EQ(group_ids(model), step.groups) << step.what;
        EXPECT_EQ(row_ids(model), step.rows) << step.what;
        EXPECT_EQ(model.selected_main_area_row_id(), step.selected_row) << step.what;
        EXPECT_EQ(model.selection(), step.selection) << step.what;
    }
}

// A mini-app's chrome changed: the groups that show its content are the ones redrawn.
TEST(SidebarModel, AMiniAppsChromeReachesItsTabGroupAndEveryManagedItemShowingIt)
{
    SidebarModel model;
    model.update_for_tabs({ { "app.t", {} } }, std::nullopt);
    model.update_managed_main_items(
        { managed("home", "app.c"), managed("files"), managed("work", "app.c"), managed("app.t", "app.x") }, std::nullopt);
    struct Case {
        std::string app_id;
        std::vector<std::string> groups;
    };
    std::vector<Case> const cases = {
        { "app.t", { "app.t" } },
        { "app.c", { "home", "work" } },
        { "files", { "files" } },
        // The managed item that shares the tab's id is hidden behind the tab's group.
        { "app.x", {} },
        { "app.none", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(model.groups_showing(c.app_id), c.groups) << c.app_id;
}

TEST(SidebarModel, AGroupAndOneOfItsPagesAreDifferentSelections)
{
    EXPECT_NE(SidebarSelection::app("app.a"), SidebarSelection::app("app.a", 0));
    EXPECT_NE(SidebarSelection::app("app.a", 2), SidebarSelection::app("app.a", 0));
    EXPECT_EQ(SidebarSelection::app("app.a", 2), SidebarSelection::app("app.a", 2));
    EXPECT_NE(SidebarSelection::app("x"), SidebarSelection::browser("x"));
}

TEST(SidebarModel, TheListPlacesGroupsBelowThePinsAndTheBrowserBelowThem)
{
    EXPECT_DOUBLE_EQ(sidebar_rows_height(0), 2);
    EXPECT_DOUBLE_EQ(sidebar_rows_height(1), 36);
    EXPECT_DOUBLE_EQ(sidebar_rows_height(2), 71);
    EXPECT_DOUBLE_EQ(sidebar_rows_height(3), 106);
    EXPECT_EQ(plan_sidebar_list(6, { 40, 110 }), (SidebarListPlan { { 6, 50 }, 164 }));
    EXPECT_EQ(plan_sidebar_list(6, {}), (SidebarListPlan { {}, 6 }));
}

// A group's expansion through a run: the sidebar keeps only the selected group open, the user's
// collapse of it is saved, and what is saved holds at the next launch.
TEST(SidebarGroupExpansion, OnlyTheSelectedGroupIsOpenAndTheUsersCollapseOutlivesARun)
{
    Defaults defaults;
    {
        SidebarGroupExpansion group("app.a");
        group.apply_rows(3, true);
        EXPECT_TRUE(group.expanded());
        EXPECT_DOUBLE_EQ(group.height(), 40 + 106);
        group.set_active(true);
        EXPECT_TRUE(group.expanded());
        // The header of the selected group collapses it and saves that.
        EXPECT_TRUE(group.header_clicked());
        EXPECT_FALSE(group.expanded());
        EXPECT_DOUBLE_EQ(group.height(), 40);
        EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.a"), true);
        // Selected again while selected: the collapse stays.
        group.set_active(true);
        EXPECT_FALSE(group.expanded());
    }
    {
        // Next launch: the group is made, gets its rows and becomes the selected one at once.
        SidebarGroupExpansion group("app.a");
        group.set_active(true);
        group.apply_rows(3, true);
        EXPECT_FALSE(group.expanded());
        // Another group selected, then this one again: it is revealed and its saved collapse
        // goes.
        group.set_active(false);
        EXPECT_FALSE(group.expanded());
        group.set_active(true);
        EXPECT_TRUE(group.expanded());
        EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.a"), false);
    }
}

TEST(SidebarGroupExpansion, ClicksTabBarVisibilityAndTheSwitcherCollapseWithoutSaving)
{
    Defaults defaults;
    SidebarGroupExpansion group("app.b");
    // A header click on a group that is not selected asks for its selection.
    group.apply_rows(2, true);
    EXPECT_FALSE(group.header_clicked());
    // Another group selected: this one closes, and nothing is saved.
    group.set_active(false);
    EXPECT_FALSE(group.expanded());
    EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.b"), std::nullopt);
    // Its chevron selects it, which opens it, and does not toggle it shut again.
    int selected = 0;
    group.chevron_clicked([&] {
        ++selected;
        group.set_active(true);
    });
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(group.expanded());
    // The chevron of the selected group toggles and saves.
    group.chevron_clicked([&] { ++selected; });
    EXPECT_EQ(selected, 1);
    EXPECT_FALSE(group.expanded());
    EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.b"), true);
    group.chevron_clicked([&] { ++selected; });
    EXPECT_TRUE(group.expanded());
    // The mini-app hides its tab bar: the group closes; shown again, it follows the saved state.
    group.apply_rows(2, false);
    EXPECT_FALSE(group.expanded());
    group.apply_rows(2, true);
    EXPECT_TRUE(group.expanded());
    EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.b"), false);
    // Without rows there is nothing to collapse: the header selects instead.
    group.apply_rows(0, true);
    EXPECT_FALSE(group.chevron_visible());
    EXPECT_FALSE(group.header_clicked());
}

TEST(SidebarGroupExpansion, AGroupSelectedBeforeItHasRowsOpensWhenTheyCome)
{
    Defaults defaults;
    SidebarGroupExpansion group("app.c");
    group.set_active(false);
    EXPECT_FALSE(group.expanded());
    group.set_active(true);
    EXPECT_FALSE(group.expanded());
    group.apply_rows(1, true);
    EXPECT_TRUE(group.expanded());
    EXPECT_DOUBLE_EQ(group.height(), 76);
}

TEST(ShellPins, OnlyMiniAppPinsNameMiniApps)
{
    std::vector<ShellPinItem> const pins { { "nyapp", "app.a" }, { "bookmark", "b1" }, { "other", "x" } };
    EXPECT_EQ(pinned_nyapp_ids(pins), std::vector<std::string> { "app.a" });
}

TEST(ShellPins, TheGridHasFourColumnsInPinOrderAndSkipsPinsWithoutATile)
{
    auto const all = [](ShellPinItem const&) { return true; };
    EXPECT_EQ(plan_pin_grid({}, 6, all), (PinGridPlan { {}, 6 }));
    std::vector<ShellPinItem> const five = { { "nyapp", "a" }, { "bookmark", "b" }, { "nyapp", "c" }, { "nyapp", "d" }, { "nyapp", "e" } };
    EXPECT_EQ(plan_pin_grid(five, 6, all),
        (PinGridPlan { { { "nyapp:a", 6, 7 }, { "b", 6, 48 }, { "nyapp:c", 6, 89 }, { "nyapp:d", 6, 130 }, { "nyapp:e", 47, 7 } }, 93 }));
    // A bookmark that is gone and a pin of another kind leave no gap.
    std::vector<ShellPinItem> const gaps = { { "nyapp", "a" }, { "bookmark", "gone" }, { "other", "x" }, { "nyapp", "c" } };
    EXPECT_EQ(plan_pin_grid(gaps, 6, [](ShellPinItem const& pin) { return pin.key != "gone"; }),
        (PinGridPlan { { { "nyapp:a", 6, 7 }, { "nyapp:c", 6, 48 } }, 52 }));
}

TEST(ShellPins, ANarrowSidebarsGridHasAsManyColumnsAsItHoldsWhole)
{
    auto const all = [](ShellPinItem const&) { return true; };
    std::vector<ShellPinItem> const four = { { "nyapp", "a" }, { "nyapp", "b" }, { "nyapp", "c" }, { "nyapp", "d" } };
    // At the sidebar's narrowest (148 points) a fourth tile would end at 166: it goes below.
    EXPECT_EQ(plan_pin_grid(four, 6, all, 148),
        (PinGridPlan { { { "nyapp:a", 6, 7 }, { "nyapp:b", 6, 48 }, { "nyapp:c", 6, 89 }, { "nyapp:d", 47, 7 } }, 93 }));
    struct Case {
        double width;
        int columns;
    };
    for (auto const& c : { Case { 173, 4 }, Case { 172, 3 }, Case { 400, 4 }, Case { 91, 2 }, Case { 90, 1 }, Case { 20, 1 }, Case { 0, 1 } })
        EXPECT_EQ(pin_grid_columns(c.width), c.columns) << c.width;
    EXPECT_EQ(pin_grid_columns(std::nullopt), 4);
}

// The rail's buttons top to bottom, the order its keyboard focus runs through: pins, a separator,
// the groups, the browser tabs and the new-tab button; then the action column. Only what is
// selected is highlighted and offers its close overlay.
TEST(SidebarRail, ButtonsComeInListOrderWithTheSelectionHighlighted)
{
    using K = RailEntryKind;
    SidebarModel model;
    model.update_for_tabs({ { "app.a", {} } }, std::nullopt);
    model.update_managed_main_items({ { "home", "Home", "app.h", true, false } }, std::nullopt);
    model.update_browser_items({ { "t1", "", "http://127.0.0.1/one" }, { "t2", "Two", "" } }, std::nullopt);
    SidebarRailInput input;
    input.pins = { { "nyapp", "app.p" }, { "bookmark", "gone" }, { "bookmark", "b1" }, { "other", "x" } };
    input.bookmarks = { { "b1", "", "http://127.0.0.1/b", "t2" } };
    input.app_name = [](std::string const& id) { return id == "app.a" ? std::string("App A") : std::string(); };
    input.browser_available = true;
    input.new_tab_tooltip = "New Tab";
    input.header_actions = { { "h", "Header", true, false } };
    input.panel_items = { { "on", "On", true, false }, { "off", "Off", false, false }, { "dis", "Disabled", true, true } };

    struct Case {
        SidebarSelection selection;
        std::vector<RailEntry> column;
    };
    auto const column = [](std::vector<std::pair<std::string, bool>> const& highlight_close) {
        std::vector<RailEntry> entries = {
            { K::pinned_nyapp, "pin-nyapp:app.p", "app.p", false, false },
            { K::pinned_bookmark, "pin-bookmark:b1", "127.0.0.1", false, false },
            {},
            { K::app, "app:app.a", "App A", false, false },
            { K::app, "app:home", "Home", false, false },
            { K::browser, "web:t1", "http://127.0.0.1/one", false, false },
            { K::browser, "web:t2", "Two", false, false },
            { K::add_tab, "action:add-tab", "New Tab", false, false },
        };
        for (auto const& [key, closable] : highlight_close)
            for (auto& entry : entries)
                if (entry.key == key) {
                    entry.highlighted = true;
                    entry.closable = closable;
                }
        return entries;
    };
    std::vector<Case> const cases = {
        { SidebarSelection::none(), column({}) },
        { SidebarSelection::app("app.a", 1), column({ { "app:app.a", true } }) },
        // The managed group is not closable: no overlay even while selected.
        { SidebarSelection::app("home"), column({ { "app:home", false } }) },
        // A pinned mini-app shows as selected with its group; a pinned bookmark with its tab.
        { SidebarSelection::app("app.p"), column({ { "pin-nyapp:app.p", false } }) },
        { SidebarSelection::browser("t2"), column({ { "pin-bookmark:b1", false }, { "web:t2", true } }) },
    };
    for (auto const& c : cases) {
        model.set_selection(c.selection);
        auto const plan = plan_sidebar_rail(model, input);
        EXPECT_EQ(plan.column, c.column) << rail_selection_key(c.selection).value_or("none");
        EXPECT_EQ(plan.actions, (std::vector<RailEntry> {
                                    { K::header_action, "sidebar-header-action:h", "Header", false, false },
                                    { K::footer_action, "sidebar-action:on", "On", false, true },
                                    { K::footer_action, "sidebar-action:off", "Off", false, false },
                                    { K::footer_action, "sidebar-action:dis", "Disabled", false, false },
                                }));
    }
}

TEST(SidebarRail, PinsAloneHaveNoSeparatorAndNoBrowserMeansNoNewTabButton)
{
    SidebarModel model;
    SidebarRailInput input;
    input.pins = { { "nyapp", "app.p" } };
    EXPECT_EQ(plan_sidebar_rail(model, input).column,
        (std::vector<RailEntry> { { RailEntryKind::pinned_nyapp, "pin-nyapp:app.p", "app.p", false, false } }));
    model.set_browser_root_visible(true);
    EXPECT_EQ(plan_sidebar_rail(model, input).column.back().key, "action:add-tab");
}

TEST(SidebarGroupMenu, TheTitleNamesTheMiniAppItsVersionAndADraft)
{
    struct Case {
        std::string name, version, release;
        std::string title;
    };
    std::vector<Case> const cases = {
        { " Notes ", " 1.2.0 ", "release", "Notes \u00B7 1.2.0" },
        { "  ", "", "", "app.n" },
        { "Notes", "", "Draft", "Notes [DRAFT]" },
        { "Notes", "0.1", "DRAFT", "Notes \u00B7 0.1 [DRAFT]" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sidebar_group_menu_title("app.n", c.name, c.version, c.release), c.title) << c.name;
}

TEST(SidebarGroupMenu, TheHomeMiniAppOnlyRestartsAndOthersPinMoveUninstallAndRunTheirOwnActions)
{
    using K = SidebarGroupMenuItem::Kind;
    auto const kinds = [](std::vector<SidebarGroupMenuItem> const& menu) {
        std::vector<K> out;
        for (auto const& item : menu)
            out.push_back(item.kind);
        return out;
    };
    EXPECT_EQ(kinds(sidebar_group_menu("Home", true, false, {})), (std::vector<K> { K::title, K::separator, K::restart, K::clean_cache }));

    velmora::ui::MoreActionSnapshot const more { 7, { { "Share", "" }, { "Export", "/icons/e.png" } } };
    auto const menu = sidebar_group_menu("Notes", false, true, more);
    EXPECT_EQ(kinds(menu),
        (std::vector<K> { K::title, K::separator, K::toggle_pin, K::separator, K::restart, K::clean_cache, K::separator, K::open_in_side,
            K::separator, K::uninstall, K::separator, K::more, K::more }));
    EXPECT_EQ(menu[2].text, "ny_browser_unpin");
    EXPECT_EQ(sidebar_group_menu("Notes", false, false, {})[2].text, "ny_browser_pin_to_sidebar");
    EXPECT_EQ(menu[4].payload, "cold_restart");
    EXPECT_EQ(menu[5].payload, "clean_cache_cold_restart");
    EXPECT_EQ(menu[9].payload, "uninstall");
    EXPECT_EQ(menu[11], (SidebarGroupMenuItem { K::more, "Share", "more:7:0", "" }));
    EXPECT_EQ(menu[12], (SidebarGroupMenuItem { K::more, "Export", "more:7:1", "/icons/e.png" }));
}

// Only what the mini-app styled colours its group; the rest stays the theme's.
TEST(SidebarGroupColours, EachColourComesFromTheTabBarOnlyWhereItsMaskSaysTheMiniAppDefinedIt)
{
    std::uint32_t const color = 0xFF111111, selected = 0xFF222222, background = 0xFF333333, border = 0x40FF0000;
    struct Case {
        std::uint32_t mask;
        SidebarGroupColours expected;
    };
    for (auto const& [mask, expected] : std::vector<Case> {
             { 0, {} },
             { 1, { color, std::nullopt, std::nullopt, std::nullopt } },
             { 2, { std::nullopt, selected, std::nullopt, std::nullopt } },
             { 4, { std::nullopt, std::nullopt, background, std::nullopt } },
             { 8, { std::nullopt, std::nullopt, std::nullopt, border } },
             { 15, { color, selected, background, border } },
         })
        EXPECT_EQ(sidebar_group_colours(mask, color, selected, background, border), expected) << mask;
    // The attribution line takes its own alpha, not the border colour's.
    EXPECT_EQ(css_colour(border, 0.5), "rgba(255,0,0,0.500)");
    EXPECT_EQ(css_colour(0x80102030), "rgba(16,32,48,0.502)");
}

TEST(SidebarGroupHeader, ThePointerShowsTheMenuAndTheCloseOfAClosableGroupOtherThanHomes)
{
    struct Case {
        bool hovered, home, closable;
        SidebarHeaderControls expected;
    };
    for (auto const& [hovered, home, closable, expected] : std::vector<Case> {
             { false, false, true, { false, false } },
             { true, false, true, { true, true } },
             { true, true, true, { true, false } },
             { true, false, false, { true, false } },
         })
        EXPECT_EQ(sidebar_header_controls(hovered, home, closable), expected) << hovered << home << closable;
    EXPECT_TRUE(sidebar_group_dot_shown(false, true));
    EXPECT_FALSE(sidebar_group_dot_shown(true, true));
    EXPECT_FALSE(sidebar_group_dot_shown(false, false));
}

// An untitled bookmark (the store keeps a blank title as given) is shown by its URL's host, its
// tile by the first letter of that.
TEST(SidebarBookmarks, ABookmarkIsShownByItsTitleOrItsHostAndItsTileByTheirFirstLetter)
{
    struct Case {
        char const* title;
        char const* url;
        char const* shown;
        char const* letter;
    };
    for (auto const& [title, url, shown, letter] : std::vector<Case> {
             { "news", "https://n.example/", "news", "N" },
             { "  zebra ", "https://z.example/", "zebra", "Z" },
             { "", "https://www.example.org:8443/a", "www.example.org:8443", "W" },
             { "   ", "https://blank.test?q=1#f", "blank.test", "B" },
             { "", "https://frag.test#top", "frag.test", "F" },
             { "Élan", "https://e.example/", "Élan", "É" },
             { "", "no-scheme", "no-scheme", "N" },
             { "", "http://www.mybank.example:secure@evil.test:81/b", "evil.test:81", "E" },
             { "", "", "", "" },
         }) {
        EXPECT_EQ(bookmark_shown_title(title, url), shown) << title << " " << url;
        EXPECT_EQ(bookmark_tile_letter(title, url), letter) << title << " " << url;
    }
}

TEST(SidebarBookmarks, ATileIsRingedWhileItsTabIsShownAndDottedWhileItIsOpenBehindAnother)
{
    struct Case {
        std::optional<std::string> open, shown;
        BookmarkTileMarks expected;
    };
    for (auto const& [open, shown, expected] : std::vector<Case> {
             { std::nullopt, std::nullopt, { false, false } },
             { std::nullopt, "t1", { false, false } },
             { "t1", "t1", { true, false } },
             { "t1", "t2", { false, true } },
             { "t1", std::nullopt, { false, true } },
         })
        EXPECT_EQ(bookmark_tile_marks(open, shown), expected) << open.value_or("-") << " " << shown.value_or("-");
}

TEST(SidebarBookmarks, ABookmarksTabIsTheShownOneAmongItsTabsElseTheFirst)
{
    // The core's matching form, enough of it here: no fragment, no trailing slash.
    auto const normalize = [](std::string const& url) {
        auto plain = url.substr(0, url.find('#'));
        if (plain.ends_with('/'))
            plain.pop_back();
        return plain;
    };
    std::vector<std::pair<std::string, std::string>> const tabs = {
        { "t1", "https://a.test/x" }, { "t2", "https://b.test/" }, { "t3", "https://a.test/x#part" }
    };
    struct Case {
        std::string url;
        std::optional<std::string> shown, open;
    };
    Case const cases[] = {
        { "https://a.test/x", std::nullopt, "t1" },
        { "https://a.test/x", "t3", "t3" },
        { "https://a.test/x/", "t2", "t1" },
        { "https://b.test", "t2", "t2" },
        { "https://c.test/", "t1", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url + " shown " + c.shown.value_or("-"));
        EXPECT_EQ(bookmark_open_tab(c.url, tabs, c.shown, normalize), c.open);
    }
}

TEST(SidebarReorder, AnEntryDroppedAtASlotEndsAtItsIndexUnlessItStaysOrEitherIsOutside)
{
    struct Case {
        std::size_t from, slot, count;
        std::optional<std::size_t> index;
    };
    Case const cases[] = {
        { 0, 2, 3, 1 },
        { 0, 3, 3, 2 },
        { 2, 0, 3, 0 },
        { 2, 1, 3, 1 },
        { 1, 0, 3, 0 },
        // Onto itself: its own slot and the one after it.
        { 1, 1, 3, std::nullopt },
        { 1, 2, 3, std::nullopt },
        { 0, 0, 1, std::nullopt },
        { 0, 1, 1, std::nullopt },
        // Outside the list.
        { 3, 0, 3, std::nullopt },
        { 0, 4, 3, std::nullopt },
        { 0, 0, 0, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to slot " << c.slot << " of " << c.count);
        EXPECT_EQ(sidebar_drop_index(c.from, c.slot, c.count), c.index);
    }
}

TEST(SidebarReorder, GroupsKeepTheOrderTheyWereDraggedIntoAndNewOnesJoinAtTheEnd)
{
    Defaults defaults;
    auto const saved = [](std::string const& id) { return NyAppShellPersistence::group_place(id); };
    auto const save = [](double place, std::string const& id) { NyAppShellPersistence::set_group_place(place, id); };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ordered_sidebar_groups({ "home", "a", "b" }, saved), (Ids { "home", "a", "b" }));
    struct Case {
        Ids shown;
        std::size_t from, slot;
        bool moved;
        // The list after the move, and a later list as the next run shows it.
        Ids after;
        Ids later;
        Ids later_order;
    };
    Case const cases[] = {
        { { "home", "a", "b" }, 2, 0, true, { "b", "home", "a" }, { "home", "a", "b" }, { "b", "home", "a" } },
        { { "b", "home", "a" }, 0, 3, true, { "home", "a", "b" }, { "home", "a", "b", "c" }, { "home", "a", "b", "c" } },
        { { "home", "a", "b", "c" }, 3, 1, true, { "home", "c", "a", "b" }, { "home", "d", "c", "a", "b" }, { "home", "c", "a", "b", "d" } },
        // Onto itself or out of the list: nothing is saved.
        { { "home", "c", "a", "b" }, 1, 2, false, { "home", "c", "a", "b" }, { "home", "a", "b", "c" }, { "home", "c", "a", "b" } },
        { { "home", "c", "a", "b" }, 4, 0, false, { "home", "c", "a", "b" }, { "a", "c" }, { "c", "a" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to slot " << c.slot);
        EXPECT_EQ(move_sidebar_group(c.shown, c.from, c.slot, save), c.moved);
        EXPECT_EQ(ordered_sidebar_groups(c.shown, saved), c.after);
        EXPECT_EQ(ordered_sidebar_groups(c.later, saved), c.later_order);
    }
    // The order outlives the run: a new store on the same file reads it.
    auto const file = defaults.dir.path() / USER_DEFAULTS_FILE;
    NyAppShellPersistence::install(std::make_shared<UserDefaults>(file), {});
    EXPECT_EQ(ordered_sidebar_groups({ "a", "b", "c", "home" }, saved), (Ids { "home", "c", "a", "b" }));
}

// The model keeps its groups, tab groups and managed ones alike, in the dragged order, and the
// main area's rows follow it.
TEST(SidebarReorder, TheModelListsItsGroupsAndRowsInTheDraggedOrder)
{
    std::map<std::string, double> places { { "app.b", 0 }, { "home", 1 } };
    SidebarModel model;
    model.set_group_places([&](std::string const& id) -> std::optional<double> {
        auto found = places.find(id);
        return found == places.end() ? std::nullopt : std::optional(found->second);
    });
    model.update_for_tabs({ { "app.a", {} }, { "app.b", {} } }, std::nullopt);
    model.update_managed_main_items({ managed("home"), managed("docs") }, std::nullopt);
    using Ids = std::vector<std::string>;
    EXPECT_EQ(group_ids(model), (Ids { "app.b", "home", "app.a", "docs" }));
    EXPECT_EQ(row_ids(model), (Ids { "home", "docs" }));
    places["docs"] = 0.5;
    model.update_managed_main_items({ managed("home"), managed("docs") }, std::nullopt);
    EXPECT_EQ(group_ids(model), (Ids { "app.b", "docs", "home", "app.a" }));
    EXPECT_EQ(row_ids(model), (Ids { "docs", "home" }));
}

TEST(SidebarReorder, ADroppedTileLandsBetweenTheTilesItWasDroppedBetweenWhateverPinsHaveNoTile)
{
    std::vector<ShellPinItem> const pins = {
        { "nyapp", "a" }, { "bookmark", "gone" }, { "nyapp", "b" }, { "other", "x" }, { "nyapp", "c" }
    };
    auto const has_tile = [](ShellPinItem const& pin) { return pin.kind == "nyapp"; };
    struct Case {
        std::size_t from, slot;
        std::optional<std::size_t> index;
    };
    // The tiles are a, b and c at pins 0, 2 and 4.
    Case const cases[] = {
        { 0, 2, 2 },
        { 0, 3, 4 },
        { 2, 0, 0 },
        { 2, 1, 2 },
        { 1, 3, 4 },
        { 1, 1, std::nullopt },
        { 1, 2, std::nullopt },
        { 3, 0, std::nullopt },
        { 0, 4, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to slot " << c.slot);
        EXPECT_EQ(pin_drop_index(pins, has_tile, c.from, c.slot), c.index);
    }
}
