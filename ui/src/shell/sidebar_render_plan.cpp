#include <velmora/ui/shell/sidebar_render_plan.h>

#include <velmora/base/text/strings.h>
#include <velmora/webview/web_value.h>

#include <algorithm>
#include <string_view>

namespace velmora::ui::shell {

namespace {

// The list from the top: the pin grid from its fixed offset, each group at the current y, then
// the browser section's header, rows and new-tab button.
void lay_out(SidebarModel const& model, SidebarRenderInput const& input, SidebarRenderPlan& plan)
{
    auto const has_tile = input.has_tile ? input.has_tile : [](ShellPinItem const&) { return true; };
    plan.pin_grid = plan_pin_grid(input.pins, SIDEBAR_LIST_TOP, has_tile);
    double y = plan.pin_grid.end;
    for (auto const& group : model.app_groups()) {
        plan.groups.push_back({ group.app_id, y, false, std::nullopt, false });
        y += (input.group_height ? input.group_height(group) : SIDEBAR_GROUP_HEADER_HEIGHT) + SIDEBAR_GROUP_SPACING;
    }
    if (model.browser_root_visible()) {
        plan.browser_header_top = y;
        y += SIDEBAR_BROWSER_HEADER_ADVANCE;
    }
    for (auto const& tab : model.browser_tabs()) {
        plan.browser_rows.push_back({ tab.id, browser_tab_display_title(tab.title, input.new_tab_title),
            browser_tab_tooltip(tab.title, tab.url, input.new_tab_title), false, y });
        y += SIDEBAR_BROWSER_ROW_ADVANCE;
    }
    if (input.browser_available || model.browser_root_visible()) {
        plan.add_button_top = y;
        y += SIDEBAR_ADD_BUTTON_ADVANCE;
    }
    plan.height = y;
}

}

SidebarRenderPlan plan_sidebar_render(SidebarModel const& model, SidebarRenderInput const& input)
{
    using Step = SidebarRenderStep;
    SidebarRenderPlan plan;
    plan.steps = { Step::panel_items, Step::browser_rows, Step::pin_tiles, Step::pin_grid, Step::app_groups,
        Step::browser_section, Step::document_height, Step::selection };
    lay_out(model, input, plan);

    auto const& selection = model.selection();
    bool const browser = selection.kind == SidebarSelection::Kind::browser;
    for (auto& row : plan.browser_rows)
        row.selected = browser && row.id == selection.id;
    plan.browser_header_lit = browser;
    for (auto& rendered : plan.groups) {
        rendered.active = selection.kind == SidebarSelection::Kind::app && selection.id == rendered.app_id;
        if (!rendered.active)
            continue;
        if (selection.page_index) {
            rendered.page_mark = selection.page_index;
            continue;
        }
        // The group as a whole: the page its mini-app's tab bar has selected, asked of the core.
        auto const& group = *std::ranges::find(model.app_groups(), rendered.app_id, &SidebarAppGroup::app_id);
        auto const selected = input.tab_bar_selected_index ? input.tab_bar_selected_index(group.effective_app_id()) : std::nullopt;
        if (selected)
            rendered.page_mark = selected;
        else
            rendered.keep_marks = true;
    }
    if (input.compact) {
        plan.steps.push_back(Step::rail);
        plan.rail = plan_sidebar_rail(model, input.rail);
    }
    return plan;
}

std::string browser_tab_display_title(std::string const& title, std::string const& new_tab_title)
{
    return title.empty() ? new_tab_title : title;
}

namespace {

// Characters of an address that a sidebar tooltip's line draws whole at its widest, in its font.
constexpr std::size_t TOOLTIP_ADDRESS_CHARACTERS = 28;

}

std::string browser_tab_tooltip(std::string const& title, std::string const& url, std::string const& new_tab_title)
{
    // The page's title and address, each as long as a tooltip shows.
    auto tooltip = webview::WebValue::shown(browser_tab_display_title(title, new_tab_title));
    // Appended piece by piece: "\n" + text makes GCC 12's optimiser warn falsely (-Wrestrict)
    // about the literal's copy.
    // The tooltip's line is cut at its end past its width: a host longer than the line holds
    // gives up its start here instead, so that its end, which names the site, stays in sight.
    if (auto const address = base::trim_ascii(url); !address.empty()) {
        auto line = webview::WebValue::address_for_person(address);
        auto const marker = line.find("://");
        auto const site_end = marker == std::string::npos ? 0 : line.find_first_of("/?#\\", marker + 3);
        if (marker != std::string::npos
            && base::utf8_character_count(std::string_view(line).substr(0, site_end)) > TOOLTIP_ADDRESS_CHARACTERS)
            line = webview::WebValue::address_for_person(line, TOOLTIP_ADDRESS_CHARACTERS);
        tooltip.append(1, '\n').append(webview::WebValue::shown(line));
    }
    return tooltip;
}

SidebarBrowserRowLook browser_row_look(bool selected, bool hovered, bool has_menu)
{
    using Plate = SidebarBrowserRowLook::Plate;
    return { selected, hovered && has_menu, selected ? Plate::selected : hovered ? Plate::hover : Plate::clear, selected };
}

}
