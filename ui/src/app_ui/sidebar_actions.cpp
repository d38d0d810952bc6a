/*
 * Turns resolved runtime actions into the items one sidebar placement shows, and routes a click
 * either to the runtime action's callback or to the static Settings destination.
 */
#include <velmora/ui/app_ui/sidebar_actions.h>

namespace velmora::ui::app_ui {

std::vector<NyAppUIActionItem> runtime_sidebar_action_items(
    std::vector<ResolvedRuntimeSidebarAction> const& actions, std::string_view placement)
{
    std::vector<NyAppUIActionItem> items;
    for (auto const& action : actions) {
        // The static Settings id has its own branch in run_sidebar_action, so a runtime action
        // with that id is left out.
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

// Three items give 66 - 2 = 64; zero items give 0 instead of -2.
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
    // Another id, an unset resolver and a resolver that returns false all fall through to the same
    // error.
    if (id == STATIC_SETTINGS_ACTION_ID && core.resolve_settings_destination && core.resolve_settings_destination())
        return;
    if (core.log_error)
        core.log_error("static Settings destination resolution failed");
}

}
