#include "handlers.h"
#include "widgets.h"

#include <velmora/bridge/shell_exports.h>
#include <velmora/shell/runtime.h>
#include <velmora/ui/shell/nyapp_shell.h>

#include <vector>

namespace brevon::ui_steps::sidebar {

bool actions(Run& run, nlohmann::json const& step)
{
    // The shell window does not draw sidebar actions yet: the shell state holds what the
    // control app committed, "id:label" each, in order.
    std::vector<std::string> seen;
    if (auto shell = velmora::shell::runtime::active_shell())
        for (auto const& action : shell->manager->snapshot().sidebar_actions.items)
            seen.push_back(action.id + ":" + action.label);
    run.last = nlohmann::json(seen).dump();
    return nlohmann::json(seen) == step.at("sidebar actions");
}

bool activate(Run& run, nlohmann::json const& step)
{
    // What a click on the sidebar button reports to the core.
    auto shell = velmora::shell::runtime::active_shell();
    if (!shell)
        return false;
    auto generation = shell->manager->snapshot().sidebar_actions.generation;
    auto done = velmora::shell::runtime::activate(generation, text(step, "sidebar activate"));
    if (!done)
        run.last = done.error().to_string();
    return done.has_value();
}

bool pins(Run& run, nlohmann::json const& step)
{
    // The shell's pins in stored order, "kind:key" each.
    nlohmann::json seen = nlohmann::json::array();
    for (auto const& pin : velmora::bridge::shell_pins().value_or(std::vector<velmora::platform::ShellPinItem> {}))
        seen.push_back(pin.kind + ":" + pin.key);
    run.last = seen.dump();
    return seen == step.at("pins");
}

// What a drop in the sidebar does: [from, slot], the entry's place and the drop's slot (the
// toolkit's drag and drop itself is driven with the real pointer in the ui tests).
bool move_group(Run& run, nlohmann::json const& step)
{
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    auto const& move = step.at("moveGroup");
    shell->move_sidebar_group(move[0].get<std::size_t>(), move[1].get<std::size_t>());
    return true;
}

bool move_pin(Run& run, nlohmann::json const& step)
{
    auto shell = shell_or_note(run);
    if (!shell)
        return false;
    auto const& move = step.at("movePin");
    shell->move_pin_tile(move[0].get<std::size_t>(), move[1].get<std::size_t>());
    return true;
}

bool group_order(Run& run, nlohmann::json const& step)
{
    // The sidebar's groups from the top, by their headers.
    auto* list = named_widget("velmora-sidebar-mains");
    nlohmann::json seen = nlohmann::json::array();
    std::string const prefix = "velmora-sidebar-group-header-";
    if (list && GTK_IS_CONTAINER(list)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(list));
        for (GList* child = children; child; child = child->next)
            if (std::string name = gtk_widget_get_name(GTK_WIDGET(child->data)); name.starts_with(prefix))
                seen.push_back(name.substr(prefix.size()));
        g_list_free(children);
    }
    run.last = seen.dump();
    return seen == step.at("groupOrder");
}

}
