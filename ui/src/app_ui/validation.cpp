/*
 * Checks a declared app UI against what this platform supports and, when it passes, returns it
 * sorted for use: surfaces by id, the root, asides by parent and activators by kind. The first
 * broken rule ends the work with an error, so the caller never gets a partial result. The stages
 * build on each other: surfaces for other platforms are filtered out, then the root and the role
 * counts are settled, then asides are tied to the root, and last the activators are matched with
 * the surfaces that remain.
 */
#include <velmora/ui/app_ui/validation.h>

#include <fmt/format.h>

#include <set>

namespace velmora::ui::app_ui {

namespace {

using Role = NyAppUIConfig::Role;
using Edge = NyAppUIConfig::Edge;
using Kind = NyAppUIConfig::Content::Kind;
using ActivatorKind = NyAppUIConfig::Activator::Kind;

std::unexpected<NyAppUIError> invalid(std::string const& text)
{
    return std::unexpected(NyAppUIError { fmt::format("{}{}", INVALID_PREFIX, text) });
}

std::unexpected<NyAppUIError> unsupported(std::string const& text)
{
    return std::unexpected(NyAppUIError { fmt::format("{}{}", UNSUPPORTED_PREFIX, text) });
}

// Unset and zero-length text count alike, so a false result also means the value may be
// dereferenced.
bool empty(std::optional<std::string> const& text) { return !text || text->empty(); }

// Content and anchor of one available surface; none when it passes.
std::optional<std::unexpected<NyAppUIError>> content_fault(
    NyAppUIConfig::Surface const& surface, std::set<std::string>& nyapp_ids)
{
    auto const& content = surface.content;
    auto const& id = surface.id;
    switch (content.kind) {
    case Kind::NyApp:
        if (empty(content.app_id))
            return invalid(fmt::format("surface {} requires content.appId", id));
        // insert gives false for an id already seen. The set is carried across the calls of one
        // validation, and only surfaces available here reach it, so surfaces for different
        // platforms may name the same app.
        if (!nyapp_ids.insert(*content.app_id).second)
            return unsupported(fmt::format(
                "{} app UI currently requires unique nyapp content.appId values; duplicate {}", PLATFORM_LABEL, *content.app_id));
        break;
    case Kind::Page:
        return unsupported(fmt::format("declarative page surface {} is not supported on {}", id, PLATFORM_LABEL));
    case Kind::Url:
        if (empty(content.url))
            return invalid(fmt::format("surface {} requires content.url", id));
        if (surface.role != Role::Main)
            return unsupported(fmt::format("URL surface {} must use role main on {}", id, PLATFORM_LABEL));
        break;
    case Kind::Native:
        if (!content.name)
            return invalid(fmt::format("surface {} requires content.name", id));
        // The terminal's role and edge are checked later, in validate().
        if (content.is_native_browser() && surface.role != Role::Main)
            return unsupported(fmt::format("native browser surface {} must use role main on {}", id, PLATFORM_LABEL));
        break;
    }
    // Together with the next check this ties anchor to role: a float must have an anchor, and no
    // other role may set one.
    if (surface.anchor && surface.role != Role::Float)
        return invalid(fmt::format("surface {} can set anchor only when role is float", id));
    if (surface.role == Role::Float && !surface.anchor)
        return invalid(fmt::format("surface {} with role float requires anchor: activator", id));
    return std::nullopt;
}

}

std::expected<ValidationResult, NyAppUIError> validate(NyAppUIConfig const& ui)
{
    ValidationResult result;
    auto const& initial = ui.launch.initial_surface;

    // Ids are checked over every platform's surfaces: one declaration serves them all.
    if (initial.empty())
        return invalid("launch.initialSurface cannot be empty");
    std::set<std::string> ids;
    for (auto const& surface : ui.surfaces) {
        if (surface.id.empty())
            return invalid("surface id cannot be empty");
        if (!ids.insert(surface.id).second)
            return invalid(fmt::format("duplicate surface id {}", surface.id));
    }

    // Ids of the surfaces left out are kept, so later stages can tell a surface of another
    // platform from one that was not declared.
    std::set<std::string> unavailable;
    std::vector<NyAppUIConfig::Surface const*> available;
    std::set<std::string> nyapp_ids;
    for (auto const& surface : ui.surfaces) {
        if (!surface.available_here()) {
            unavailable.insert(surface.id);
            continue;
        }
        if (auto fault = content_fault(surface, nyapp_ids))
            return *fault;
        available.push_back(&surface);
        // The map is complete before attachments are looked up, so an aside may be declared ahead
        // of its parent.
        result.surface_by_id.emplace(surface.id, surface);
    }

    if (result.surface_by_id.empty())
        return invalid(fmt::format("surfaces must include at least one surface available on {}", PLATFORM_LABEL));
    auto root = result.surface_by_id.find(initial);
    if (root == result.surface_by_id.end()) {
        if (unavailable.contains(initial))
            return invalid(fmt::format("launch.initialSurface {} is not available on {}", initial, PLATFORM_LABEL));
        return invalid(fmt::format("launch.initialSurface references unknown surface {}", initial));
    }
    // Being available is not enough: an aside has to attach to another surface, so it cannot be
    // the root.
    if (root->second.role == Role::Aside)
        return unsupported(fmt::format("launch.initialSurface must reference a supported {} surface", PLATFORM_LABEL));
    result.root_surface = root->second;

    std::size_t mains = 0;
    std::size_t floats = 0;
    for (auto const* surface : available) {
        // A comparison adds 1 when true and 0 when false. Two combinations pass the checks below:
        // one main with no float, or one float with no main. Asides are not counted, so one main
        // with three asides passes.
        mains += surface->role == Role::Main;
        floats += surface->role == Role::Float;
    }
    if (mains >= 2)
        return unsupported(fmt::format("{} app UI requires exactly one declared main surface", PLATFORM_LABEL));
    if (mains == 1 && floats >= 1)
        return unsupported(fmt::format("{} app UI cannot combine main surfaces with a float root", PLATFORM_LABEL));
    if (mains == 0 && floats != 1)
        return unsupported(fmt::format("{} app UI requires at least one main or one float root", PLATFORM_LABEL));

    for (auto const* surface : available) {
        auto const& id = surface->id;
        if (surface->content.is_native_terminal()) {
            if (surface->role == Role::Float)
                return unsupported(fmt::format("terminal surface {} must use role main or aside", id));
            // An unset edge differs from both values, so a terminal aside without an edge fails
            // here, before the general edge check below.
            if (surface->role == Role::Aside && surface->edge != Edge::Top && surface->edge != Edge::Bottom)
                return unsupported(fmt::format("terminal surface {} must use edge top or bottom", id));
        }
        if (surface->role == Role::Aside) {
            if (empty(surface->attach_to))
                return invalid(fmt::format("aside surface {} requires attachTo", id));
            auto const& parent_id = *surface->attach_to;
            // Only available surfaces are in the map, so a parent meant for another platform is
            // reported as unknown.
            auto parent = result.surface_by_id.find(parent_id);
            if (parent == result.surface_by_id.end())
                return invalid(fmt::format("surface {} attaches to unknown surface {}", id, parent_id));
            // This also turns away an aside under a float root, since the parent has to be a main.
            if (parent->second.role != Role::Main)
                return unsupported(fmt::format(
                    "{} v1 does not support aside -> aside; surface {} attaches to {}", PLATFORM_LABEL, id, parent_id));
            if (parent_id != result.root_surface.id)
                return unsupported(fmt::format("{} v1 only supports asides attached to the root window surface", PLATFORM_LABEL));
            if (!surface->edge)
                return invalid(fmt::format("aside surface {} requires edge", id));
            // The list is created with its first aside, so a parent without any has no entry. Ids
            // follow the declared order.
            result.children_by_parent_id[parent_id].push_back(id);
        } else if (surface->attach_to) {
            return invalid(fmt::format("root window surface {} cannot set attachTo", id));
        }
    }

    // Unlike surface ids, activator ids are compared only among the activators that are kept. One
    // skipped for its platform does not reserve its id, so another activator may use the same one.
    std::set<std::string> retained;
    for (auto const& activator : ui.activators) {
        if (activator.id.empty())
            return invalid("activator id cannot be empty");
        auto const& target = activator.action.surface;
        // Skipped, not refused: the target is declared for another platform, so the activator has
        // nothing to open here.
        if (unavailable.contains(target))
            continue;
        if (!result.surface_by_id.contains(target))
            return invalid(fmt::format("activator {} references unknown surface {}", activator.id, target));
        switch (activator.kind) {
        case ActivatorKind::MenuBarItem:
        case ActivatorKind::AppActivation:
            if (activator.host_surface)
                return invalid(fmt::format("{} activator {} cannot set hostSurface", to_string(activator.kind), activator.id));
            break;
        case ActivatorKind::SidebarItem:
        case ActivatorKind::ToolbarItem:
        case ActivatorKind::TitlebarItem: {
            auto requires_host = [&] {
                return invalid(fmt::format("{} activator {} requires a valid hostSurface", to_string(activator.kind), activator.id));
            };
            if (!activator.host_surface)
                return requires_host();
            // This continue leaves the switch as well and moves to the next activator, dropping
            // one whose host belongs to another platform.
            if (unavailable.contains(*activator.host_surface))
                continue;
            if (!result.surface_by_id.contains(*activator.host_surface))
                return requires_host();
            break;
        }
        }
        if (!retained.insert(activator.id).second)
            return invalid(fmt::format("duplicate activator id {}", activator.id));
        // Runs after the checks, so the lists receive only accepted activators, each list in
        // declared order.
        switch (activator.kind) {
        case ActivatorKind::MenuBarItem: result.menu_bar_activators.push_back(activator); break;
        case ActivatorKind::AppActivation: result.app_activation_activators.push_back(activator); break;
        case ActivatorKind::SidebarItem: result.sidebar_activators.push_back(activator); break;
        case ActivatorKind::ToolbarItem: result.toolbar_activators.push_back(activator); break;
        case ActivatorKind::TitlebarItem: result.titlebar_activators.push_back(activator); break;
        }
    }
    return result;
}

}
