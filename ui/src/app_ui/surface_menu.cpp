/*
 * Plans which main area rows a bulk close removes, and builds and runs the menus of surfaces.
 * SurfaceMenuBridge gets snapshots from the core; surface_menu_entries flattens one into titled
 * entries that carry the revision, surface id and action which perform later sends back to the
 * core.
 */
#include <velmora/ui/app_ui/surface_menu.h>

#include <algorithm>
#include <iterator>

namespace velmora::ui::app_ui {

// With below set, the rows after around are candidates, otherwise all the others; rows that are
// not closable stay. An unknown around or an empty plan gives nullopt, so a returned plan has at
// least one row to close.
std::optional<MainAreaRowsClose> main_area_rows_to_close(
    std::vector<MainAreaRow> const& rows, std::string const& around, bool below, std::optional<std::string> const& selected)
{
    auto at = std::ranges::find(rows, around, &MainAreaRow::id);
    if (at == rows.end())
        return std::nullopt;
    MainAreaRowsClose plan;
    auto const first = below ? std::next(at) : rows.begin();
    for (auto row = first; row != rows.end(); ++row)
        if (row->closable && row->id != around)
            plan.close.push_back(row->id);
    if (plan.close.empty())
        return std::nullopt;
    bool const selected_closes = selected && std::ranges::find(plan.close, *selected) != plan.close.end();
    // The selection moves only if it would vanish or there is none. For rows a, b, c, d closed
    // below b, a selected d moves to b, while a selected a stays.
    plan.select = !selected || selected_closes ? around : *selected;
    return plan;
}

std::optional<SurfaceMenuSnapshot> SurfaceMenuBridge::snapshot(
    std::string const& owner_app_id, std::string const& surface_id, std::vector<MainAreaRow> const& rows) const
{
    return m_core.surface_menu(owner_app_id, surface_id, rows);
}

std::optional<SurfaceMenuSnapshot> SurfaceMenuBridge::browser_tab_snapshot(
    std::vector<MainAreaRow> const& rows, std::string const& tab_id) const
{
    return m_core.browser_tab_menu(rows, tab_id);
}

std::optional<SurfaceMenuExecution> SurfaceMenuBridge::perform(std::string const& owner_app_id, std::uint64_t revision,
    std::string const& surface_id, SurfaceMenuAction const& action, std::optional<std::string> const& value) const
{
    return m_core.perform_surface_menu_intent(owner_app_id, { revision, surface_id, action, value });
}

std::vector<SurfaceMenuEntry> surface_menu_entries(
    SurfaceMenuSnapshot const& snapshot, std::function<std::string(std::string_view action)> const& title_of)
{
    std::vector<SurfaceMenuEntry> entries;
    for (auto const& section : snapshot.sections) {
        // The check keeps the menu from opening with a separator.
        if (!entries.empty())
            entries.push_back({ .separator = true });
        for (auto const& item : section.items) {
            bool const informative = item.action.owner == "information";
            std::string title;
            // Information and external items skip title_of and use their own label, which is also
            // the fallback when title_of returns an empty title.
            if (!informative && item.action.owner != "external" && item.action.action)
                title = title_of(*item.action.action);
            if (title.empty())
                title = item.label.value_or(std::string());
            // An action without a title is dropped, but an information item stays even when its
            // title is empty.
            if (title.empty() && !informative)
                continue;
            entries.push_back({ false, std::move(title), item.enabled,
                item.icon && !item.icon->empty() ? item.icon : std::nullopt, snapshot.revision, snapshot.surface_id,
                item.action });
        }
    }
    return entries;
}

}
