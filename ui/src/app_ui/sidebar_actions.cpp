#include <velmora/json/lenient.h>
#include <velmora/ui/app_ui/sidebar_actions.h>

#include <nlohmann/json.hpp>

namespace velmora::ui::app_ui {

namespace {

std::optional<ResolvedRuntimeSidebarAction> read_action(nlohmann::json const& object)
{
    if (!object.is_object())
        return std::nullopt;
    auto text = [&](char const* key) -> std::optional<std::string> {
        auto found = object.find(key);
        if (found == object.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    auto generation = object.find("generation");
    auto disabled = object.find("disabled");
    auto id = text("id");
    auto placement = text("placement");
    auto label = text("label");
    if (generation == object.end() || !generation->is_number_unsigned() || disabled == object.end()
        || !disabled->is_boolean() || !id || !placement || !label)
        return std::nullopt;
    ResolvedRuntimeSidebarAction action { generation->get<std::uint64_t>(), *id, *placement, *label, {}, {},
        disabled->get<bool>() };
    // An optional key may be left out or null; present, it must be text.
    for (auto [key, field] : { std::pair { "value", &action.value }, std::pair { "iconPath", &action.icon_path } }) {
        auto found = object.find(key);
        if (found == object.end() || found->is_null())
            continue;
        if (!found->is_string())
            return std::nullopt;
        *field = found->get<std::string>();
    }
    return action;
}

}

std::optional<std::vector<ResolvedRuntimeSidebarAction>> ResolvedRuntimeSidebarAction::read_list(std::string_view json)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json);
    if (!parsed.is_array())
        return std::nullopt;
    std::vector<ResolvedRuntimeSidebarAction> actions;
    for (auto const& entry : parsed) {
        auto action = read_action(entry);
        if (!action)
            return std::nullopt;
        actions.push_back(std::move(*action));
    }
    return actions;
}

std::vector<NyAppUIActionItem> runtime_sidebar_action_items(
    std::vector<ResolvedRuntimeSidebarAction> const& actions, std::string_view placement)
{
    std::vector<NyAppUIActionItem> items;
    for (auto const& action : actions) {
        if (action.placement != placement || action.id == STATIC_SETTINGS_ACTION_ID)
            continue;
        NyAppUIActionItem item;
        item.generation = action.generation;
        item.id = action.id;
        item.label = action.label;
        if (action.icon_path && !action.icon_path->empty())
            item.icon_url = *action.icon_path;
        item.closable = true;
        item.disabled = action.disabled;
        item.value = action.value;
        items.push_back(std::move(item));
    }
    return items;
}

double titlebar_strip_width(std::size_t items) { return items == 0 ? 0 : 22.0 * double(items) - 2; }

void run_sidebar_action(SidebarActionSource source, std::uint64_t generation, std::string const& id,
    bool has_static_settings_source, SidebarActionCore const& core)
{
    if (source == SidebarActionSource::runtime) {
        if (core.activate)
            core.activate(generation, id);
        return;
    }
    if (!has_static_settings_source)
        return;
    if (id == STATIC_SETTINGS_ACTION_ID && core.resolve_settings_destination && core.resolve_settings_destination())
        return;
    if (core.log_error)
        core.log_error("static Settings destination resolution failed");
}

}
