/*
 * Covers the tab bar, from its computed look to the host that handles selection, and the manager
 * of the open mini-app tabs. tab_bar_look() and overflow_rows() work out what to draw from a
 * TabBar record and the items in FakeCore. TabBarHost adds the listener and the overflow panel,
 * which FakePanel plays by keeping the request and its callbacks. TabBarUpdateWaiters runs on a
 * manual clock, so a test decides when its time-outs fire. NyAppTabManager works without all of
 * these and is checked through its change callbacks and its tab list.
 */
#include "nyapp/fake_core.h"
#include "nyapp/fake_views.h"

#include <velmora/ui/nyapp/chrome/tab_bar.h>
#include <velmora/ui/nyapp/sessions/tab_manager.h>

#include <gtest/gtest.h>

#include <sstream>

using namespace velmora::ui::nyapp;
using velmora::bridge::TabBar;
using velmora::bridge::TabBarItem;
using velmora::ui::nyapp::testing::FakeCore;
using velmora::ui::nyapp::testing::ManualScheduler;

namespace {

// The normal and the selected tint differ, so a test can read the selection from the colour as
// well.
constexpr std::uint32_t GREY = 0xFF666666;
constexpr std::uint32_t BLUE = 0xFF1677FF;

// An overflow start of -1 folds nothing. bar_of(7, 4) keeps tabs 0 to 3 on a compact bar and puts
// 4 to 6 behind the more button.
TabBar bar_of(std::int32_t count, std::int32_t overflow_start = -1)
{
    return { .color = GREY, .selected_color = BLUE, .background_color = 0xFFFFFFFF, .dimension = 64, .items_count = count,
        .is_visible = true, .selected_index = 0, .overflow_start_index = overflow_start };
}

// Index and position are the same, so one number serves for both: item 2 has the path "pages/p2",
// which the listener test expects. A count of 0 gives no items.
std::vector<TabBarItem> items_of(std::int32_t count)
{
    std::vector<TabBarItem> items;
    for (std::int32_t i = 0; i < count; ++i)
        items.push_back({ .index = i, .page_path = "pages/p" + std::to_string(i), .text = "T" + std::to_string(i),
            .icon_path = "i" + std::to_string(i) + ".png" });
    return items;
}

// Stores everything under the app "a". The core gets its own list of items, so a marker set later
// in core->tab_items does not show up in the list a test has kept.
std::shared_ptr<FakeCore> core_with(TabBar bar, std::vector<TabBarItem> items)
{
    auto core = std::make_shared<FakeCore>();
    core->tab_bars["a"] = bar;
    core->tab_items["a"] = std::move(items);
    return core;
}

// Records what the host asks of the window's overflow panel.
struct FakePanel : OverflowPresenter {
    // When false, present() refuses, as a window does that cannot show the panel.
    bool available = true;
    // The last request stays here after close(), together with on_pick and on_dismiss, so a test
    // can play a pick or a late dismissal.
    std::optional<OverflowRequest> shown;
    // Counts the closes the host asks for, not a panel that went away on its own.
    int closes = 0;
    bool present(OverflowRequest request) override
    {
        if (!available)
            return false;
        shown = std::move(request);
        return true;
    }
    void close() override { ++closes; }
};

}

TEST(TabBarIcons, TemplateIconsAreSymbolsVectorsAndPathsWithoutExtension)
{
    struct Case {
        char const* path;
        bool template_icon;
    };
    // A template icon has the "SF:" prefix, the extension .svg in either case, or no extension.
    // The dot in "/a.b/icon" belongs to a folder and is no extension; .png and .PDF are ordinary
    // pictures.
    for (auto c : { Case { "SF:house", true }, Case { "images/home", true }, Case { "images/HOME.SVG", true },
             Case { "/a.b/icon", true }, Case { "images/home.png", false }, Case { "x.PDF", false } }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_template_icon(c.path), c.template_icon);
    }
}

TEST(TabBarView, FoldsTheTabsFromTheOverflowStartOnlyInCompactMode)
{
    auto core = core_with(bar_of(7, 4), items_of(7));
    // compact is not set here and the tabs still fold, so compact is the default.
    TabBarViewState state { .app_id = "a", .config = bar_of(7, 4), .selected_index = 5 };
    auto look = tab_bar_look(*core, state);
    ASSERT_EQ(look.tabs.size(), 4u);
    ASSERT_TRUE(look.more);
    EXPECT_EQ(look.more->overflow_start, 4);
    EXPECT_TRUE(look.more->active) << "the selected tab is behind the more button";
    EXPECT_EQ(look.more->tint, BLUE);
    // Tab 5 is selected but folded away. None of the four visible tabs may look selected in its
    // place.
    for (auto const& tab : look.tabs)
        EXPECT_FALSE(tab.selected);

    state.compact = false;
    look = tab_bar_look(*core, state);
    EXPECT_EQ(look.tabs.size(), 7u);
    EXPECT_FALSE(look.more);

    state.compact = true;
    // Only the record in state changes while the core's copy keeps its start of 4, so the look has
    // to follow the state.
    state.config.overflow_start_index = 7;
    look = tab_bar_look(*core, state);
    EXPECT_EQ(look.tabs.size(), 7u);
    EXPECT_FALSE(look.more) << "an overflow start at the item count folds nothing";

    // Position 2 turns the bar into a column. The start is put back to 4, which folds a row, so
    // seven tabs show that a column ignores it.
    state.config.position = 2;
    state.config.overflow_start_index = 4;
    look = tab_bar_look(*core, state);
    EXPECT_TRUE(look.vertical);
    EXPECT_EQ(look.tabs.size(), 7u) << "a column shows every tab";
}

TEST(TabBarView, SelectionTintsMarkersAndHeight)
{
    auto items = items_of(3);
    auto core = core_with(bar_of(3), items);
    // The live items carry the markers: a badge wins over a dot.
    core->tab_items["a"][1].badge = "3";
    // Tab 1 carries both markers and tab 2 only the dot, so tab 1 shows which of them wins.
    core->tab_items["a"][1].has_red_dot = true;
    core->tab_items["a"][2].has_red_dot = true;
    auto config = bar_of(3);
    // A dimension of 0 falls back to a height of 64, which the scale of 0.5 brings down to 32.
    config.dimension = 0;
    auto look = tab_bar_look(*core, { .app_id = "a", .config = config, .selected_index = 1, .display_scale = 0.5 });
    EXPECT_DOUBLE_EQ(look.height, 32);
    ASSERT_EQ(look.tabs.size(), 3u);
    EXPECT_FALSE(look.tabs[0].selected);
    EXPECT_EQ(look.tabs[0].tint, GREY);
    EXPECT_TRUE(look.tabs[1].selected);
    EXPECT_EQ(look.tabs[1].tint, BLUE);
    EXPECT_EQ(look.tabs[1].marker, TabMarker::Badge);
    EXPECT_EQ(look.tabs[1].badge, "3");
    EXPECT_EQ(look.tabs[2].marker, TabMarker::RedDot);

    look = tab_bar_look(*core, { .app_id = "a", .config = config, .selected_index = 1, .overflow_presented = true });
    EXPECT_FALSE(look.tabs[1].selected) << "no tab is selected while the overflow panel is open";

    auto empty = core_with(bar_of(0), {});
    look = tab_bar_look(*empty, { .app_id = "a", .config = bar_of(0) });
    EXPECT_TRUE(look.tabs.empty());
    EXPECT_DOUBLE_EQ(look.height, 64) << "an empty bar keeps its height";
}

TEST(TabBarView, TheMoreButtonShowsADotForAnyMarkedOverflowTab)
{
    auto core = core_with(bar_of(7, 4), items_of(7));
    EXPECT_FALSE(overflow_has_notification(*core, "a", 4, 7));
    core->tab_items["a"][6].badge = "new";
    EXPECT_TRUE(overflow_has_notification(*core, "a", 4, 7));
    // Reset because the calls above have fetched items. A start of 7 with 7 items leaves nothing
    // to look at, so the core must not be asked at all.
    core->item_fetches = 0;
    EXPECT_FALSE(overflow_has_notification(*core, "a", 7, 7));
    EXPECT_EQ(core->item_fetches, 0);
}

TEST(TabBarOverflow, CutsTheTabsIntoRowsOfFive)
{
    auto items = items_of(9);
    auto core = core_with(bar_of(9), items);
    core->tab_items["a"][8].has_red_dot = true;
    // Seven indices make two rows: 2 to 6, then 7 and 8. The second row is filled up with empty
    // cells, so every row can be read at positions 0 to 4.
    auto rows = overflow_rows(*core, "a", items, { 2, 3, 4, 5, 6, 7, 8 }, bar_of(9), 8);
    ASSERT_EQ(rows.size(), 2u);
    for (auto const& cell : rows[0])
        EXPECT_TRUE(cell);
    EXPECT_TRUE(rows[1][0]);
    EXPECT_TRUE(rows[1][1]);
    EXPECT_FALSE(rows[1][2]);
    EXPECT_FALSE(rows[1][4]);
    // The cell holds the tab's own index, not its place in the panel. Its dot comes from the core,
    // since items was copied before the dot was set.
    EXPECT_EQ(rows[1][1]->index, 8);
    EXPECT_TRUE(rows[1][1]->selected);
    EXPECT_EQ(rows[1][1]->tint, BLUE);
    EXPECT_EQ(rows[1][1]->marker, TabMarker::RedDot);

    rows = overflow_rows(*core, "a", items, { 8, 12 }, bar_of(9), 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0][0]);
    EXPECT_FALSE(rows[0][1]) << "a position past the items leaves its slot empty";
}

TEST(TabBarHost, SelectingWithNotificationNeedsATabWithThatIndex)
{
    auto core = core_with(bar_of(3), items_of(3));
    // Selection works without a presenter, so only the tests about the panel pass one.
    auto host = std::make_shared<TabBarHost>(core, nullptr);
    std::vector<std::pair<std::int32_t, std::string>> chosen;
    host->initialize(bar_of(3), "a");
    host->set_listener([&](std::int32_t index, std::string const& path) { chosen.emplace_back(index, path); });

    host->set_selected_index(2, true);
    EXPECT_EQ(host->selected_index(), 2);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::pair(2, std::string("pages/p2")));

    // With notification the host needs a tab whose path it can report, so an unknown index is
    // dropped before the selection changes. Without it there is nothing to look up, and the number
    // goes in unchecked.
    host->set_selected_index(9, true);
    EXPECT_EQ(host->selected_index(), 2) << "no tab has index 9";
    EXPECT_EQ(chosen.size(), 1u);

    host->set_selected_index(9, false);
    EXPECT_EQ(host->selected_index(), 9) << "without notification any number is stored";
    EXPECT_EQ(chosen.size(), 1u);
}

TEST(TabBarHost, RefreshTakesTheCoresSelectionAndHidesWithoutARecord)
{
    auto core = core_with(bar_of(3), items_of(3));
    auto host = std::make_shared<TabBarHost>(core, nullptr);
    host->initialize(bar_of(3), "a");
    EXPECT_FALSE(host->hidden());
    EXPECT_TRUE(host->takes_clicks());

    core->tab_bars["a"].selected_index = 1;
    // Differs from the core's 1 on purpose, so that the refresh is seen to overwrite the host's
    // own selection.
    host->set_selected_index(2, false);
    host->refresh_layout();
    EXPECT_EQ(host->selected_index(), 1);

    core->tab_bars["a"].is_visible = false;
    host->refresh_layout();
    EXPECT_TRUE(host->hidden());
    EXPECT_FALSE(host->takes_clicks());

    // A missing record only hides the bar. It is not read as an empty one, which would reset the
    // selection and lose the last configuration.
    core->tab_bars.clear();
    host->set_selected_index(2, false);
    host->refresh_layout();
    EXPECT_TRUE(host->hidden());
    EXPECT_EQ(host->selected_index(), 2) << "the old record and selection stay";
    ASSERT_TRUE(host->config());
}

TEST(TabBarHost, TheMoreButtonOpensAndClosesTheOverflowPanel)
{
    auto core = core_with(bar_of(7, 4), items_of(7));
    auto panel = std::make_shared<FakePanel>();
    auto host = std::make_shared<TabBarHost>(core, panel);
    host->initialize(bar_of(7, 4), "a");
    int redraws = 0;
    host->set_changed_handler([&] { ++redraws; });

    host->toggle_overflow_panel();
    ASSERT_TRUE(panel->shown);
    EXPECT_TRUE(host->more_presented());
    // The panel gets every index from the overflow start to the last item: 4, 5 and 6 of seven.
    EXPECT_EQ(panel->shown->indices, (std::vector<std::int32_t> { 4, 5, 6 }));
    EXPECT_GT(redraws, 0);

    host->toggle_overflow_panel();
    EXPECT_FALSE(host->more_presented());
    EXPECT_EQ(panel->closes, 1);

    // A pick selects the tab by its index and closes the panel once.
    std::vector<std::int32_t> chosen;
    host->set_listener([&](std::int32_t index, std::string const&) { chosen.push_back(index); });
    host->toggle_overflow_panel();
    // The pick sets the selection, tells the listener and closes the panel, which takes closes
    // from 1 to 2. The panel may still report its dismissal afterwards; the host has let go of it
    // by then and must not ask for a third close.
    panel->shown->on_pick(6);
    EXPECT_EQ(chosen, std::vector<std::int32_t> { 6 });
    EXPECT_EQ(host->selected_index(), 6);
    EXPECT_FALSE(host->more_presented());
    EXPECT_EQ(panel->closes, 2);
    panel->shown->on_dismiss();
    EXPECT_EQ(panel->closes, 2) << "a panel closed by the host is not closed again";

    // The panel closing on its own is heard once, and the host does not close it again.
    host->toggle_overflow_panel();
    // This time the panel goes first. Its dismissal clears the open state, so the explicit dismiss
    // that follows finds nothing to close and the count stays 2.
    panel->shown->on_dismiss();
    EXPECT_FALSE(host->more_presented());
    host->dismiss_overflow_panel();
    EXPECT_EQ(panel->closes, 2);
}

TEST(TabBarHost, NoPanelOpensForAnOverflowStartOutsideTheItems)
{
    // -1 means no overflow, and 3 is one past the last of three items. Either way there would be
    // no tab to list, so the panel is not even asked.
    for (std::int32_t start : { -1, 3 }) {
        SCOPED_TRACE(start);
        auto core = core_with(bar_of(3, start), items_of(3));
        auto panel = std::make_shared<FakePanel>();
        auto host = std::make_shared<TabBarHost>(core, panel);
        host->initialize(bar_of(3, start), "a");
        host->toggle_overflow_panel();
        EXPECT_FALSE(panel->shown);
        EXPECT_FALSE(host->more_presented());
    }
    auto core = core_with(bar_of(7, 4), items_of(7));
    auto panel = std::make_shared<FakePanel>();
    // Here the overflow start is valid and the panel itself refuses. The host must not mark it as
    // open before present() has returned true.
    panel->available = false;
    auto host = std::make_shared<TabBarHost>(core, panel);
    host->initialize(bar_of(7, 4), "a");
    host->toggle_overflow_panel();
    EXPECT_FALSE(host->more_presented()) << "a window that cannot show the panel leaves the bar as it was";
}

TEST(TabBarHost, DisplayScaleIsClampedAndSmallChangesKeepThePanelOpen)
{
    auto core = core_with(bar_of(7, 4), items_of(7));
    auto panel = std::make_shared<FakePanel>();
    auto host = std::make_shared<TabBarHost>(core, panel);
    host->initialize(bar_of(7, 4), "a");
    // The scale is held between 0.4 and 1.0: 2.0 becomes 1.0, and 0.1 becomes 0.4.
    host->set_display_scale(2.0);
    EXPECT_DOUBLE_EQ(host->display_scale(), 1.0);
    host->set_display_scale(0.1);
    EXPECT_DOUBLE_EQ(host->display_scale(), 0.4);

    host->toggle_overflow_panel();
    // 0.0005 away from the current 0.4 is too little to count, so the stored scale is kept and the
    // panel stays open. 0.8 is a real change and closes it.
    host->set_display_scale(0.4005);
    EXPECT_TRUE(host->more_presented());
    EXPECT_DOUBLE_EQ(host->display_scale(), 0.4);
    host->set_display_scale(0.8);
    EXPECT_FALSE(host->more_presented());
    EXPECT_EQ(panel->closes, 1);

    int redraws = 0;
    host->set_changed_handler([&] { ++redraws; });
    host->set_compact(true);
    EXPECT_EQ(redraws, 0) << "the current compact mode changes nothing";
}

TEST(TabBarUpdateWaiters, OneCompletionAnswersEveryWaiterOfTheAppOnce)
{
    auto core = std::make_shared<FakeCore>();
    auto scheduler = std::make_shared<ManualScheduler>();
    auto waiters = std::make_shared<TabBarUpdateWaiters>(core, scheduler);
    // The number is the callback id under which the core gets the answer. Each waiter also has a
    // time-out on the scheduler.
    waiters->add("a", 1);
    waiters->add("a", 2);
    waiters->add("b", 3);
    // Both waiters of "a" are answered in the order they were added, each with success and an
    // empty JSON object, while "b" goes on waiting.
    waiters->complete("a");
    ASSERT_EQ(core->callbacks.size(), 2u);
    EXPECT_EQ(core->callbacks[0], std::make_tuple(std::uint64_t(1), true, std::string("{}")));
    EXPECT_EQ(std::get<0>(core->callbacks[1]), 2u);

    // The time-outs find nothing for "a" and answer "b".
    scheduler->advance(TabBarUpdateWaiters::TIMEOUT);
    ASSERT_EQ(core->callbacks.size(), 3u);
    EXPECT_EQ(std::get<0>(core->callbacks[2]), 3u);
    // The waiters were removed when they were answered, so completing the app again reaches no
    // one.
    waiters->complete("a");
    EXPECT_EQ(core->callbacks.size(), 3u);
}

TEST(TabBarUpdateWaiters, AnEarlierTimeOutAnswersALaterWaiterOfTheSameApp)
{
    auto core = std::make_shared<FakeCore>();
    auto scheduler = std::make_shared<ManualScheduler>();
    auto waiters = std::make_shared<TabBarUpdateWaiters>(core, scheduler);
    waiters->add("a", 1);
    scheduler->advance(std::chrono::milliseconds(600));
    waiters->add("a", 2);
    EXPECT_TRUE(core->callbacks.empty());
    // 600 + 400 ms brings the first waiter to its time-out while the second has waited only 400
    // ms. A time-out completes the app and not a single waiter, so both are answered and none is
    // left.
    scheduler->advance(std::chrono::milliseconds(400));
    EXPECT_EQ(core->callbacks.size(), 2u);
    EXPECT_EQ(waiters->pending("a"), 0u);
}

TEST(NyAppTabManager, AddSelectAndCloseReportTheirChanges)
{
    NyAppTabManager tabs;
    std::vector<std::string> changed;
    int lists = 0;
    tabs.on_tab_changed = [&](NyAppTab const& tab) { changed.push_back(tab.app_id); };
    tabs.on_tabs_changed = [&](std::vector<NyAppTab> const&) { ++lists; };
    // Three new apps give three reports of the list, but c is added without activation, so
    // on_tab_changed hears only of a and b.
    tabs.add_tab("a", std::nullopt, true);
    tabs.add_tab("b", std::nullopt, true);
    tabs.add_tab("c", std::nullopt, false);
    EXPECT_EQ(lists, 3);
    tabs.add_tab("b", std::nullopt, false);
    EXPECT_EQ(lists, 3) << "a known app keeps its tab";

    // c is not the active tab, so closing it changes nothing for b and is not passed to
    // on_tab_changed.
    tabs.close_tab("c");
    EXPECT_EQ(tabs.active_tab()->app_id, "b");
    tabs.close_tab("b");
    EXPECT_EQ(tabs.active_tab()->app_id, "a") << "the first remaining tab, not a neighbour";
    EXPECT_EQ(changed, (std::vector<std::string> { "a", "b", "a" }));
    tabs.select_tab("a");
    EXPECT_EQ(changed.back(), "a");
    EXPECT_EQ(changed.size(), 4u) << "selecting the active tab reports it again";
    // Closing the last tab leaves no tab that could be reported as active, so on_tab_changed is
    // not called and the count stays 4.
    tabs.close_tab("a");
    EXPECT_FALSE(tabs.active_tab());
    EXPECT_EQ(changed.size(), 4u);
    EXPECT_FALSE(tabs.has_tab("a"));
}

// Tabs opened for asides sit beside the main area's tabs and never become the active one, so
// the main area never switches to a mini-app that only lives in an aside.
TEST(NyAppTabManager, AsideTabsNeverBecomeActiveAndGiveWayToAMainTabOfTheirApp)
{
    // Each case is a small script run on a new manager. Afterwards the tab list, the active tab
    // and all reported changes are compared.
    struct Case {
        char const* name;
        std::vector<std::string> steps; // "main a", "main! a" (activated), "aside a s", "aside! a s", "close a", "select a", "remove a"
        std::string tabs; // "a b(s)"
        std::optional<std::string> active;
        std::vector<std::string> changed;
    };
    // Closing and removing the active tab differ: "close m" activates the first remaining main tab
    // and reports it, while "remove m" leaves n in the list with no tab active. In the fourth case
    // the order is x(side), m, n, so closing m has to skip x and end at n.
    std::vector<Case> const cases {
        { "an aside's open leaves the active main tab alone", { "main! m", "aside! x side" }, "m x(side)", "m", { "m" } },
        { "an aside tab alone is never active", { "aside! x side" }, "x(side)", std::nullopt, {} },
        { "selecting an aside tab does nothing", { "main! m", "aside x side", "select x" }, "m x(side)", "m", { "m" } },
        { "closing the active tab passes over aside tabs", { "aside x side", "main! m", "main n", "close m" }, "x(side) n", "n", { "m", "n" } },
        { "with only aside tabs left no tab is active", { "main! m", "aside x side", "close m" }, "x(side)", std::nullopt, { "m" } },
        { "a main tab takes the place of the app's aside tab", { "aside x side", "main! x" }, "x", "x", { "x" } },
        { "an aside open keeps the app's main tab", { "main! x", "aside x side" }, "x", "x", { "x" } },
        { "a known aside keeps its surface", { "aside x s1", "aside x s2" }, "x(s1)", std::nullopt, {} },
        { "removing the active tab switches to nothing", { "main! m", "main n", "remove m" }, "n", std::nullopt, { "m" } },
    };
    for (auto const& c : cases) {
        NyAppTabManager tabs;
        std::vector<std::string> changed;
        tabs.on_tab_changed = [&](NyAppTab const& tab) { changed.push_back(tab.app_id); };
        for (auto const& step : c.steps) {
            // Only the aside steps have a third word. For the others surface stays empty and is
            // not used.
            std::istringstream words(step);
            std::string verb, app, surface;
            words >> verb >> app >> surface;
            // The mark asks for activation on main and aside steps alike, so "aside! x side" shows
            // that an aside tab stays inactive even when activation is asked for.
            bool const activate = verb.ends_with("!");
            if (verb.starts_with("main"))
                tabs.add_tab(app, std::nullopt, activate);
            else if (verb.starts_with("aside"))
                tabs.add_tab(app, surface, activate);
            else if (verb == "close")
                tabs.close_tab(app);
            else if (verb == "select")
                tabs.select_tab(app);
            else if (verb == "remove")
                tabs.remove_tab(app);
        }
        std::string listed;
        // Writes the tabs in their stored order, for example "x(side) n", so that order, app and
        // surface are compared in one string.
        for (auto const& tab : tabs.tabs())
            listed += (listed.empty() ? "" : " ") + tab.app_id + (tab.aside_surface_id ? "(" + *tab.aside_surface_id + ")" : "");
        EXPECT_EQ(listed, c.tabs) << c.name;
        // Compared as optionals, so a case can expect that no tab is active without reading
        // through a null pointer.
        EXPECT_EQ(tabs.active_tab() ? std::optional(tabs.active_tab()->app_id) : std::nullopt, c.active) << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
    }
}
