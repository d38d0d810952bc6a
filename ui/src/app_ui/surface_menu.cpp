#include <velmora/json/lenient.h>
#include <velmora/ui/app_ui/surface_menu.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace velmora::ui::app_ui {

namespace {

using Json = nlohmann::json;

struct Fault {
    std::string description;
};

Json const* find(Json const& object, char const* key, bool required, std::string const& where)
{
    if (!object.is_object())
        throw Fault { where + ": expected an object" };
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required)
            throw Fault { fmt::format("{}.{}: required key is missing", where, key) };
        return nullptr;
    }
    return &*found;
}

std::optional<std::string> text(Json const& object, char const* key, bool required, std::string const& where)
{
    auto const* value = find(object, key, required, where);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw Fault { fmt::format("{}.{}: expected a string", where, key) };
    return value->get<std::string>();
}

std::optional<std::uint64_t> counter(Json const& object, char const* key, bool required, std::string const& where)
{
    auto const* value = find(object, key, required, where);
    if (!value)
        return std::nullopt;
    if (!value->is_number_unsigned())
        throw Fault { fmt::format("{}.{}: expected an unsigned 64-bit integer", where, key) };
    return value->get<std::uint64_t>();
}

bool flag(Json const& object, char const* key, std::string const& where)
{
    auto const* value = find(object, key, true, where);
    if (!value->is_boolean())
        throw Fault { fmt::format("{}.{}: expected a boolean", where, key) };
    return value->get<bool>();
}

Json const& array(Json const& object, char const* key, std::string const& where)
{
    auto const* value = find(object, key, true, where);
    if (!value->is_array())
        throw Fault { fmt::format("{}.{}: expected an array", where, key) };
    return *value;
}

SurfaceMenuAction decode_action(Json const& value, std::string const& where)
{
    return { *text(value, "owner", true, where), text(value, "action", false, where), text(value, "namespace", false, where),
        counter(value, "generation", false, where), text(value, "actionId", false, where) };
}

}

std::expected<SurfaceMenuSnapshot, std::string> decode_surface_menu(std::string_view json_text)
{
    auto json = velmora::json::parse_lenient<Json>(json_text);
    if (json.is_discarded())
        return std::unexpected("the menu is not valid JSON");
    try {
        SurfaceMenuSnapshot menu;
        menu.revision = *counter(json, "revision", true, "menu");
        menu.surface_id = *text(json, "surfaceId", true, "menu");
        auto const& sections = array(json, "sections", "menu");
        for (std::size_t i = 0; i < sections.size(); ++i) {
            auto where = fmt::format("menu.sections[{}]", i);
            SurfaceMenuSnapshot::Section section { *text(sections[i], "kind", true, where), {} };
            auto const& items = array(sections[i], "items", where);
            for (std::size_t j = 0; j < items.size(); ++j) {
                auto item_where = fmt::format("{}.items[{}]", where, j);
                section.items.push_back({ decode_action(*find(items[j], "action", true, item_where), item_where + ".action"),
                    text(items[j], "label", false, item_where), text(items[j], "icon", false, item_where),
                    flag(items[j], "enabled", item_where), *text(items[j], "role", true, item_where) });
            }
            menu.sections.push_back(std::move(section));
        }
        return menu;
    } catch (Fault const& fault) {
        return std::unexpected(fault.description);
    }
}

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
    plan.select = !selected || selected_closes ? around : *selected;
    return plan;
}

std::string main_area_rows_json(std::vector<MainAreaRow> const& rows)
{
    auto list = Json::array();
    for (auto const& row : rows)
        list.push_back({ { "id", row.id }, { "closable", row.closable } });
    return list.dump();
}

std::optional<SurfaceMenuSnapshot> SurfaceMenuBridge::snapshot(
    std::string const& owner_app_id, std::string const& surface_id, std::vector<MainAreaRow> const& rows) const
{
    return m_core.surface_menu(owner_app_id, surface_id, rows);
}

std::optional<SurfaceMenuSnapshot> SurfaceMenuBridge::browser_tab_snapshot(
    std::vector<MainAreaRow> const& rows, std::string const& tab_id) const
{
    auto const text = m_core.browser_tab_menu(main_area_rows_json(rows), tab_id);
    if (text.empty())
        return std::nullopt;
    auto menu = decode_surface_menu(text);
    return menu ? std::optional(*menu) : std::nullopt;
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
        if (!entries.empty())
            entries.push_back({ .separator = true });
        for (auto const& item : section.items) {
            bool const informative = item.action.owner == "information";
            std::string title;
            if (!informative && item.action.owner != "external" && item.action.action)
                title = title_of(*item.action.action);
            if (title.empty())
                title = item.label.value_or(std::string());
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
