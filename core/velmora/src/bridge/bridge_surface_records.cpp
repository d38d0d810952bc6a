/*
 * Copies surface switcher and menu values from the core into plain bridge records, and turns menu
 * intents and main-area rows from the bridge back into core types. Owners, actions, section kinds
 * and roles travel as words, which intent_of hands to the shell to find the action again. No state
 * is kept: each function builds a fresh value from its argument, and execution_record reuses
 * switcher_record for the snapshot it embeds.
 */
#include "bridge_surface_records.h"

namespace velmora::bridge {

namespace {

SurfaceIcon icon_record(surface::SurfaceIcon const& icon)
{
    switch (icon.source) {
    case surface::SurfaceIcon::Source::BuiltIn:
        return { .source = "builtIn", .name = icon.first };
    case surface::SurfaceIcon::Source::Resource:
        return { .source = "resource", .uri = icon.first };
    case surface::SurfaceIcon::Source::ProviderAsset:
        break;
    }
    // A provider asset leaves the switch and lands here. It needs both strings of the core icon,
    // the provider in `first` and the key in `second`, where the other two sources use `first`
    // alone.
    return { .source = "providerAsset", .provider = icon.first, .key = icon.second };
}

}

SurfaceSwitcherSnapshot switcher_record(surface::SurfaceSwitcherSnapshot const& snapshot)
{
    using Kind = surface::SwitcherContentKind::Kind;
    SurfaceSwitcherSnapshot record { .revision = snapshot.revision,
        .root_surface_id = snapshot.root_surface_id,
        .active_surface_id = snapshot.active_surface_id,
        .items = {} };
    for (auto const& item : snapshot.items) {
        auto const kind = item.content.kind;
        // The single core value goes to a field chosen by kind: a Nyapp or Page item fills app_id,
        // a Native item fills capability, and another kind leaves both empty.
        record.items.push_back({
            .surface_id = item.surface_id,
            .content = { .kind = std::string(surface::as_str(kind)),
                .app_id = kind == Kind::Nyapp || kind == Kind::Page ? std::optional(item.content.value) : std::nullopt,
                .capability = kind == Kind::Native ? std::optional(item.content.value) : std::nullopt },
            .title = item.title,
            .icon = item.icon ? std::optional(icon_record(*item.icon)) : std::nullopt,
            .active = item.active,
            .root = item.root,
            .closable = item.closable,
            .renameable = item.renameable,
            .title_overridden = item.title_overridden,
        });
    }
    return record;
}

namespace {

bridge::SurfaceMenuAction action_record(shell::SurfaceMenuAction const& action)
{
    bridge::SurfaceMenuAction record { .owner = std::string(shell::owner_word(action.owner)) };
    if (auto word = shell::action_word(action))
        record.action = std::string(*word);
    // Namespace, generation and action id are copied for an external owner alone. For another
    // owner they keep the record's defaults, so a reader should look at `owner` first.
    if (action.owner == shell::SurfaceMenuAction::Owner::External) {
        record.name_space = action.ns;
        record.generation = action.generation;
        record.action_id = action.action_id;
    }
    return record;
}

}

SurfaceMenuSnapshot menu_record(shell::SurfaceMenuSnapshot const& menu)
{
    SurfaceMenuSnapshot record { .revision = menu.revision, .surface_id = menu.surface_id, .sections = {} };
    for (auto const& section : menu.sections) {
        // The reference stays valid through this turn because `sections` does not grow again until
        // the next one.
        auto& out = record.sections.emplace_back();
        out.kind = std::string(shell::section_word(section.kind));
        for (auto const& item : section.items)
            out.items.push_back({ .action = action_record(item.action),
                .label = item.label,
                .icon = item.icon,
                .enabled = item.enabled,
                .role = item.role == shell::SurfaceMenuRole::Normal ? "normal" : "destructive" });
    }
    return record;
}

SurfaceMenuExecution execution_record(surface::HostSurfaceMenuExecution const& execution)
{
    return { .accepted = execution.accepted,
        .removed_surface_ids = execution.removed_surface_ids,
        .snapshot = switcher_record(execution.snapshot) };
}

std::optional<shell::SurfaceMenuIntent> intent_of(SurfaceMenuIntent const& intent)
{
    auto const& action = intent.action;
    auto core = shell::action_of_words(action.owner, action.action, action.name_space, action.generation, action.action_id);
    // This test must stay ahead of the dereference below. The revision is carried over as it came
    // and is not compared with anything here.
    if (!core)
        return std::nullopt;
    return shell::SurfaceMenuIntent {
        .revision = intent.revision, .surface_id = intent.surface_id, .action = std::move(*core), .value = intent.value };
}

std::vector<shell::MainRow> rows_of(std::vector<MainAreaRow> const& rows)
{
    std::vector<shell::MainRow> out;
    out.reserve(rows.size());
    for (auto const& row : rows)
        out.push_back({ row.id, row.closable });
    return out;
}

}
