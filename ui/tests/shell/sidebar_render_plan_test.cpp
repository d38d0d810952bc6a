#include <velmora/ui/shell/sidebar_render_plan.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace velmora::ui::shell;

namespace {

using RenderStep = SidebarRenderStep;

// A core with two mini-apps whose tab bars have pages 1 and 0 selected; any other app has none.
struct RenderCore {
    std::map<std::string, double> heights { { "app.a", 110 }, { "home", 40 } };
    std::map<std::string, int> tab_bar_selected { { "app.a", 1 }, { "app.h", 0 } };
    std::vector<ShellPinItem> pins;

    SidebarRenderInput input(bool compact = false) const
    {
        SidebarRenderInput in;
        in.pins = pins;
        in.has_tile = [](ShellPinItem const& pin) { return pin.key != "gone"; };
        in.group_height = [this](SidebarAppGroup const& group) {
            auto found = heights.find(group.app_id);
            return found == heights.end() ? SIDEBAR_GROUP_HEADER_HEIGHT : found->second;
        };
        in.tab_bar_selected_index = [this](std::string const& app_id) -> std::optional<int> {
            auto found = tab_bar_selected.find(app_id);
            return found == tab_bar_selected.end() ? std::nullopt : std::optional(found->second);
        };
        in.browser_available = true;
        in.compact = compact;
        in.new_tab_title = "New Tab";
        in.rail.pins = pins;
        in.rail.browser_available = true;
        in.rail.new_tab_tooltip = "New Tab";
        return in;
    }
};

SidebarModel render_model()
{
    SidebarModel model;
    model.update_for_tabs({ { "app.a", {} } }, std::nullopt);
    model.update_managed_main_items({ { "home", "Home", "app.h", true, false } }, std::nullopt);
    model.update_browser_items({ { "t1", "", " http://127.0.0.1/one\n" }, { "t2", "Two", "" } }, std::nullopt);
    return model;
}

std::vector<std::string> rendered_groups(SidebarRenderPlan const& plan)
{
    std::vector<std::string> ids;
    for (auto const& group : plan.groups)
        ids.push_back(group.app_id);
    return ids;
}

std::vector<std::string> rendered_rows(SidebarRenderPlan const& plan)
{
    std::vector<std::string> ids;
    for (auto const& row : plan.browser_rows)
        ids.push_back(row.id);
    return ids;
}

}

// Every render runs the same steps in the same order; the rail is rebuilt only while compact.
TEST(SidebarRenderPlan, ARenderRunsItsStepsInOneFixedOrder)
{
    RenderCore core;
    auto const model = render_model();
    std::vector<RenderStep> const expanded = { RenderStep::panel_items, RenderStep::browser_rows, RenderStep::pin_tiles, RenderStep::pin_grid, RenderStep::app_groups,
        RenderStep::browser_section, RenderStep::document_height, RenderStep::selection };
    EXPECT_EQ(plan_sidebar_render(model, core.input()).steps, expanded);
    auto with_rail = expanded;
    with_rail.push_back(RenderStep::rail);
    auto const compact = plan_sidebar_render(model, core.input(true));
    EXPECT_EQ(compact.steps, with_rail);
    ASSERT_TRUE(compact.rail);
    EXPECT_FALSE(plan_sidebar_render(model, core.input()).rail);
}

// The list from the top: the pin grid from 6, the groups one below the other 4 apart, the
// browser header, rows 44 apart and the new-tab button; the height is what lies below it.
TEST(SidebarRenderPlan, TheListIsLaidOutFromTheTopInSectionOrder)
{
    struct Case {
        std::string what;
        std::vector<ShellPinItem> pins;
        bool root_visible;
        bool browser_available;
        std::vector<double> group_tops;
        std::optional<double> header_top;
        std::vector<double> row_tops;
        std::optional<double> add_top;
        double height;
    };
    std::vector<Case> const cases = {
        { "no pins: the groups start at 6", {}, false, true, { 6, 120 }, std::nullopt, { 164, 208 }, 252, 288 },
        { "one row of pins ends at 52", { { "nyapp", "app.p" } }, false, true, { 52, 166 }, std::nullopt, { 210, 254 }, 298, 334 },
        { "a pin without a tile takes no cell", { { "bookmark", "gone" } }, false, true, { 6, 120 }, std::nullopt, { 164, 208 }, 252, 288 },
        { "five pins take two rows", { { "nyapp", "1" }, { "nyapp", "2" }, { "nyapp", "3" }, { "nyapp", "4" }, { "nyapp", "5" } },
            false, true, { 93, 207 }, std::nullopt, { 251, 295 }, 339, 375 },
        { "the root header comes before the rows", {}, true, false, { 6, 120 }, 164, { 208, 252 }, 296, 332 },
        { "without the browser no new-tab button", {}, false, false, { 6, 120 }, std::nullopt, { 164, 208 }, std::nullopt, 252 },
    };
    for (auto const& c : cases) {
        RenderCore core;
        core.pins = c.pins;
        auto model = render_model();
        model.set_browser_root_visible(c.root_visible);
        auto input = core.input();
        input.browser_available = c.browser_available;
        auto const plan = plan_sidebar_render(model, input);
        EXPECT_EQ(rendered_groups(plan), (std::vector<std::string> { "app.a", "home" })) << c.what;
        std::vector<double> group_tops, row_tops;
        for (auto const& group : plan.groups)
            group_tops.push_back(group.top);
        for (auto const& row : plan.browser_rows)
            row_tops.push_back(row.top);
        EXPECT_EQ(group_tops, c.group_tops) << c.what;
        EXPECT_EQ(plan.browser_header_top, c.header_top) << c.what;
        EXPECT_EQ(row_tops, c.row_tops) << c.what;
        EXPECT_EQ(plan.add_button_top, c.add_top) << c.what;
        EXPECT_EQ(plan.height, c.height) << c.what;
    }
}

// After each change of the model the plan lists groups and rows in model order, and the
// selection pass marks exactly what is selected: one active group with its page, one browser row
// with the header lit, or nothing.
TEST(SidebarRenderPlan, TheSelectionPassFollowsEachChange)
{
    using S = SidebarSelection;
    struct Expect {
        std::vector<std::string> groups;
        std::vector<std::string> rows;
        // The active group, its mark and whether its marks stay.
        std::optional<std::string> active;
        std::optional<int> page_mark;
        bool keep_marks;
        std::optional<std::string> selected_row;
    };
    struct Step {
        std::string what;
        std::function<void(SidebarModel&)> change;
        Expect expect;
    };
    std::vector<Step> const steps = {
        { "a tab made active selects its group, marking the core's page",
            [](SidebarModel& m) { m.update_for_tabs({ { "app.a", {} }, { "app.b", {} } }, "app.a"); },
            { { "app.a", "app.b" }, {}, "app.a", 1, false, std::nullopt } },
        { "a group whose mini-app has no tab bar keeps its marks",
            [](SidebarModel& m) { m.update_for_tabs({ { "app.a", {} }, { "app.b", {} } }, "app.b"); },
            { { "app.a", "app.b" }, {}, "app.b", std::nullopt, true, std::nullopt } },
        { "a managed group asks its content app's tab bar",
            [](SidebarModel& m) { m.update_managed_main_items({ { "home", "Home", "app.h", true, false } }, "home"); },
            { { "app.a", "app.b", "home" }, {}, "home", 0, false, std::nullopt } },
        { "a page row chosen marks that page",
            [](SidebarModel& m) { m.set_selection(S::app("app.a", 3)); },
            { { "app.a", "app.b", "home" }, {}, "app.a", 3, false, std::nullopt } },
        { "a browser tab made active selects its row and no group",
            [](SidebarModel& m) { m.update_browser_items({ { "t1", "One", "" }, { "t2", "Two", "" } }, "t2"); },
            { { "app.a", "app.b", "home" }, { "t1", "t2" }, std::nullopt, std::nullopt, false, "t2" } },
        { "the tabs reordered keep the selection",
            [](SidebarModel& m) { m.update_browser_items({ { "t2", "Two", "" }, { "t1", "One", "" } }, "t2"); },
            { { "app.a", "app.b", "home" }, { "t2", "t1" }, std::nullopt, std::nullopt, false, "t2" } },
        { "the browser left: nothing is selected",
            [](SidebarModel& m) { m.update_browser_items({ { "t2", "Two", "" }, { "t1", "One", "" } }, std::nullopt); },
            { { "app.a", "app.b", "home" }, { "t2", "t1" }, std::nullopt, std::nullopt, false, std::nullopt } },
        { "a tab's group gone, the managed one stays",
            [](SidebarModel& m) {
                m.update_for_tabs({ { "app.b", {} } }, std::nullopt);
                m.set_selection(S::app("app.a"));
            },
            { { "app.b", "home" }, { "t2", "t1" }, std::nullopt, std::nullopt, false, std::nullopt } },
    };
    RenderCore core;
    SidebarModel model;
    for (auto const& step : steps) {
        step.change(model);
        auto const plan = plan_sidebar_render(model, core.input());
        EXPECT_EQ(rendered_groups(plan), step.expect.groups) << step.what;
        EXPECT_EQ(rendered_rows(plan), step.expect.rows) << step.what;
        int active = 0;
        for (auto const& group : plan.groups) {
            if (!group.active) {
                // Another group collapses and loses its marks.
                EXPECT_EQ(group.page_mark, std::nullopt) << step.what << " " << group.app_id;
                EXPECT_FALSE(group.keep_marks) << step.what << " " << group.app_id;
                continue;
            }
            ++active;
            EXPECT_EQ(std::optional(group.app_id), step.expect.active) << step.what;
            EXPECT_EQ(group.page_mark, step.expect.page_mark) << step.what;
            EXPECT_EQ(group.keep_marks, step.expect.keep_marks) << step.what;
        }
        EXPECT_EQ(active, step.expect.active ? 1 : 0) << step.what;
        std::optional<std::string> selected;
        for (auto const& row : plan.browser_rows)
            if (row.selected) {
                EXPECT_FALSE(selected) << step.what;
                selected = row.id;
            }
        EXPECT_EQ(selected, step.expect.selected_row) << step.what;
        EXPECT_EQ(plan.browser_header_lit, step.expect.selected_row.has_value()) << step.what;
    }
}

// The rail of a compact sidebar comes from the same model in the same render: its keyboard
// order runs through the pins, the groups, the browser tabs and the new-tab button, and its
// highlight is the selection the list marks.
TEST(SidebarRenderPlan, TheRailFollowsTheSameSelection)
{
    RenderCore core;
    core.pins = { { "nyapp", "app.p" } };
    auto model = render_model();
    model.set_selection(SidebarSelection::browser("t2"));
    auto const plan = plan_sidebar_render(model, core.input(true));
    ASSERT_TRUE(plan.rail);
    std::vector<std::string> keys, highlighted;
    for (auto const& entry : plan.rail->column) {
        keys.push_back(entry.key);
        if (entry.highlighted)
            highlighted.push_back(entry.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string> { "pin-nyapp:app.p", "", "app:app.a", "app:home", "web:t1", "web:t2", "action:add-tab" }));
    EXPECT_EQ(highlighted, (std::vector<std::string> { "web:t2" }));
    ASSERT_EQ(plan.browser_rows.size(), 2u);
    EXPECT_TRUE(plan.browser_rows[1].selected);
}

TEST(SidebarBrowserRow, TitleTooltipAndLookFollowTheTabAndItsState)
{
    struct Text {
        std::string title;
        std::string url;
        std::string shown;
        std::string tooltip;
    };
    for (auto const& c : std::vector<Text> {
             { "", "http://127.0.0.1/a", "New Tab", "New Tab\nhttp://127.0.0.1/a" },
             // A title of spaces is shown as it is; an address of white space adds no line.
             { "   ", " \n\t", "   ", "   " },
             { "Page", "  http://127.0.0.1/b\n", "Page", "Page\nhttp://127.0.0.1/b" },
             // A user name before the host is not shown, to read as the site.
             { "Page", "http://www.mybank.example.com:secure@localhost:28602/b", "Page", "Page\nhttp://localhost:28602/b" },
             // A host longer than the tooltip's line gives up its start, not its end.
             { "Page", "http://www.mybank.example.com.secure-login.customer-area.localhost:28602/b", "Page",
                 "Page\nhttp://\u2026rea.localhost:28602\u2026" },
             // A page's 32 KB address shows its first kilobyte in the tooltip, marked as going on.
             { "Page", "http://127.0.0.1/#" + std::string(32000, 'z'), "Page",
                 "Page\nhttp://127.0.0.1/#" + std::string(1024 - 18, 'z') + "\u2026" },
         }) {
        EXPECT_EQ(browser_tab_display_title(c.title, "New Tab"), c.shown) << c.title;
        EXPECT_EQ(browser_tab_tooltip(c.title, c.url, "New Tab"), c.tooltip) << c.title;
    }
    using Plate = SidebarBrowserRowLook::Plate;
    struct Look {
        bool selected, hovered, has_menu;
        SidebarBrowserRowLook look;
    };
    for (auto const& c : std::vector<Look> {
             { false, false, true, { false, false, Plate::clear, false } },
             // Hovering never shows the close button; the more button needs a menu.
             { false, true, true, { false, true, Plate::hover, false } },
             { false, true, false, { false, false, Plate::hover, false } },
             { true, false, true, { true, false, Plate::selected, true } },
             { true, true, true, { true, true, Plate::selected, true } },
         })
        EXPECT_EQ(browser_row_look(c.selected, c.hovered, c.has_menu), c.look) << c.selected << c.hovered << c.has_menu;
}
