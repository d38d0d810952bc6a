/*
 * Turns a layout plan into the two forms the host side reads: a JSON object and a typed platform
 * record. Both get their enum names from the as_str functions here, so a renamed string changes
 * both at once. The record is narrower than the JSON, leaving out the tree, float details and
 * switcher titles. Optional fields without a value are mostly left out of the JSON rather than
 * written as null.
 */
#include <velmora/surface/layout.h>

#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <cmath>

namespace velmora::surface {

namespace {

// JSON has no NaN or infinity, so such a value is written as null.
json::Value number(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return value;
}

// The return after the switch is reached only by a value outside the enum. The other as_str
// switches in this file end the same way, each with its own default.
std::string_view as_str(SwitcherForm form)
{
    switch (form) {
    case SwitcherForm::None:
        return "none";
    case SwitcherForm::Sidebar:
        return "sidebar";
    case SwitcherForm::Rail:
        return "rail";
    }
    return "none";
}

std::string_view as_str(SplitForm form)
{
    switch (form) {
    case SplitForm::None:
        return "none";
    case SplitForm::Split:
        return "split";
    case SplitForm::Collapsible:
        return "collapsible";
    case SplitForm::FullScreen:
        return "fullScreen";
    }
    return "none";
}

}

// Declared outside the unnamed namespaces around it, so it has external linkage, unlike the two
// overloads above.
std::string_view as_str(SwitcherContentKind::Kind kind)
{
    switch (kind) {
    case SwitcherContentKind::Kind::Nyapp:
        return "nyapp";
    case SwitcherContentKind::Kind::Page:
        return "page";
    case SwitcherContentKind::Kind::Browser:
        return "browser";
    case SwitcherContentKind::Kind::Native:
        return "native";
    }
    return "nyapp";
}

namespace {

// What `value` means depends on the kind: an app id for Nyapp and Page, a capability for Native.
// For Browser nothing but the kind is written.
json::Value to_json(SwitcherContentKind const& content)
{
    json::Value object = json::Value::object();
    object["kind"] = as_str(content.kind);
    switch (content.kind) {
    case SwitcherContentKind::Kind::Nyapp:
    case SwitcherContentKind::Kind::Page:
        object["appId"] = content.value;
        break;
    case SwitcherContentKind::Kind::Browser:
        break;
    case SwitcherContentKind::Kind::Native:
        object["capability"] = content.value;
        break;
    }
    return object;
}

}

std::string_view as_str(SurfaceRole role)
{
    switch (role) {
    case SurfaceRole::Main:
        return "main";
    case SurfaceRole::Aside:
        return "aside";
    case SurfaceRole::Float:
        return "float";
    }
    return "main";
}

std::string_view as_str(SurfaceEdge edge)
{
    switch (edge) {
    case SurfaceEdge::Left:
        return "left";
    case SurfaceEdge::Right:
        return "right";
    case SurfaceEdge::Top:
        return "top";
    case SurfaceEdge::Bottom:
        return "bottom";
    }
    // The default edge is right, not the first enumerator as in the overloads above.
    return "right";
}

std::string_view as_str(AsideSlotKind kind) { return kind == AsideSlotKind::Panel ? "panel" : "native"; }

std::string_view as_str(SizeClass size_class)
{
    switch (size_class) {
    case SizeClass::Compact:
        return "compact";
    case SizeClass::Medium:
        return "medium";
    case SizeClass::Expanded:
        return "expanded";
    }
    return "medium";
}

std::string_view as_str(FloatDismiss dismiss) { return dismiss == FloatDismiss::TapOutside ? "tapOutside" : "manual"; }

// Reduces full surface content to its kind and one string, which is empty for a browser.
SwitcherContentKind SwitcherContentKind::of(SurfaceContent const& content)
{
    return std::visit(
        [](auto const& kind) -> SwitcherContentKind {
            using T = std::decay_t<decltype(kind)>;
            // Picked at compile time for each variant alternative. The last branch takes whatever
            // is not named before it, so a new alternative without a `capability` member fails to
            // compile here instead of being mislabelled at run time.
            if constexpr (std::is_same_v<T, NyappContent>)
                return { Kind::Nyapp, kind.app_id };
            else if constexpr (std::is_same_v<T, PageContent>)
                return { Kind::Page, kind.app_id };
            else if constexpr (std::is_same_v<T, BrowserContent>)
                return { Kind::Browser, {} };
            else
                return { Kind::Native, kind.capability };
        },
        content.value);
}

// Writes a layout tree, calling itself for the children of a split. Keys in here use snake_case,
// unlike the camelCase of the plan around it, and readers look them up by exact name.
json::Value to_json(LayoutTree const& tree)
{
    json::Value object = json::Value::object();
    switch (tree.kind) {
    case LayoutTree::Kind::Leaf:
        object["kind"] = "leaf";
        object["surface_id"] = tree.surface_id;
        break;
    case LayoutTree::Kind::Freeform:
        object["kind"] = "freeform";
        object["surface_id"] = tree.surface_id;
        break;
    case LayoutTree::Kind::Tabs:
        object["kind"] = "tabs";
        // For tabs, surface_id holds the active tab, so it is written under another key.
        object["active_id"] = tree.surface_id;
        object["children"] = tree.tab_ids;
        break;
    case LayoutTree::Kind::Split: {
        object["kind"] = "split";
        object["axis"] = tree.axis == SplitAxis::Horizontal ? "horizontal" : "vertical";
        json::Value children = json::Value::array();
        for (auto const& child : tree.children)
            children.push_back(to_json(child));
        object["children"] = std::move(children);
        json::Value weights = json::Value::array();
        for (double weight : tree.weights)
            weights.push_back(number(weight));
        object["weights"] = std::move(weights);
        break;
    }
    }
    return object;
}

// The revision and items are written even when the list is empty. Root, active, title and icon
// appear only when set, so a reader must treat a missing key as no value.
json::Value to_json(SurfaceSwitcherSnapshot const& snapshot)
{
    json::Value object = json::Value::object();
    object["revision"] = snapshot.revision;
    if (snapshot.root_surface_id)
        object["rootSurfaceId"] = *snapshot.root_surface_id;
    if (snapshot.active_surface_id)
        object["activeSurfaceId"] = *snapshot.active_surface_id;
    json::Value items = json::Value::array();
    for (auto const& item : snapshot.items) {
        json::Value entry = json::Value::object();
        entry["surfaceId"] = item.surface_id;
        entry["content"] = to_json(item.content);
        if (item.title)
            entry["title"] = *item.title;
        if (item.icon)
            entry["icon"] = to_json(*item.icon);
        entry["active"] = item.active;
        entry["root"] = item.root;
        entry["closable"] = item.closable;
        entry["renameable"] = item.renameable;
        entry["titleOverridden"] = item.title_overridden;
        items.push_back(std::move(entry));
    }
    object["items"] = std::move(items);
    return object;
}

// Writes the complete plan. A field added here that the typed form should also carry has to be
// added to presentation_record by hand, as the two are filled separately.
json::Value to_json(LayoutPresentationPlan const& plan)
{
    json::Value object = json::Value::object();
    object["sequence"] = plan.sequence;
    object["sizeClass"] = as_str(plan.size_class);
    // A fixed value, repeated in presentation_record; the plan has no field for it.
    object["bottomOwner"] = "app";
    object["switcherForm"] = as_str(plan.switcher_form);
    object["splitForm"] = as_str(plan.split_form);
    object["mains"] = plan.mains;
    if (plan.active_main_id)
        object["activeMainId"] = *plan.active_main_id;
    object["mainSwitcher"] = to_json(plan.main_switcher);
    json::Value asides = json::Value::array();
    for (auto const& aside : plan.asides) {
        json::Value entry = json::Value::object();
        entry["id"] = aside.id;
        if (aside.edge)
            entry["edge"] = as_str(*aside.edge);
        if (aside.preferred_size)
            entry["preferredSize"] = number(*aside.preferred_size);
        asides.push_back(std::move(entry));
    }
    object["asides"] = std::move(asides);
    json::Value slots = json::Value::array();
    for (auto const& slot : plan.aside_slots) {
        json::Value entry = json::Value::object();
        entry["kind"] = as_str(slot.kind);
        if (slot.edge)
            entry["edge"] = as_str(*slot.edge);
        entry["children"] = slot.children;
        if (slot.active_child)
            entry["activeChild"] = *slot.active_child;
        entry["visible"] = slot.visible;
        entry["overlay"] = slot.overlay;
        entry["collapsed"] = slot.collapsed;
        entry["maximized"] = slot.maximized;
        slots.push_back(std::move(entry));
    }
    object["asideSlots"] = std::move(slots);
    json::Value floats = json::Value::array();
    for (auto const& item : plan.floats) {
        json::Value entry = json::Value::object();
        entry["id"] = item.id;
        json::Value anchor = json::Value::object();
        // An anchor with no surface is tied to the screen. The id is written just for the surface
        // form, so `to` has to be read first.
        if (item.anchor.surface_id) {
            anchor["to"] = "surface";
            anchor["surface_id"] = *item.anchor.surface_id;
        } else {
            anchor["to"] = "screen";
        }
        entry["anchor"] = std::move(anchor);
        entry["dismiss"] = as_str(item.dismiss);
        entry["modal"] = item.modal;
        entry["closeButton"] = item.close_button;
        floats.push_back(std::move(entry));
    }
    object["floats"] = std::move(floats);
    // The tree is optional, and without one the key is missing.
    if (plan.tree)
        object["tree"] = to_json(*plan.tree);
    return object;
}

// Builds the typed counterpart of to_json for the same plan. The enum fields become strings
// through the same as_str calls, and the entries keep the plan's order.
platform::PresentationPlan presentation_record(LayoutPresentationPlan const& plan)
{
    platform::PresentationPlan record;
    record.sequence = plan.sequence;
    record.size_class = as_str(plan.size_class);
    record.bottom_owner = "app";
    record.switcher_form = as_str(plan.switcher_form);
    record.split_form = as_str(plan.split_form);
    record.mains = plan.mains;
    record.active_main_id = plan.active_main_id;
    for (auto const& aside : plan.asides) {
        // The reference is filled before the next emplace_back, which could move the entries and
        // leave it dangling.
        auto& entry = record.asides.emplace_back();
        entry.id = aside.id;
        if (aside.edge)
            entry.edge = std::string(as_str(*aside.edge));
        // As to_json writes it: a size that is no number is no size.
        if (aside.preferred_size && std::isfinite(*aside.preferred_size))
            entry.preferred_size = aside.preferred_size;
    }
    // aside_slots is optional in the record. It is emplaced before the loop, so a plan without
    // slots gives an empty list rather than no value; main_switcher below is handled the same way.
    auto& slots = record.aside_slots.emplace();
    for (auto const& slot : plan.aside_slots) {
        auto& entry = slots.emplace_back();
        entry.kind = as_str(slot.kind);
        if (slot.edge)
            entry.edge = std::string(as_str(*slot.edge));
        entry.children = slot.children;
        entry.active_child = slot.active_child;
        entry.visible = slot.visible;
        entry.overlay = slot.overlay;
        entry.collapsed = slot.collapsed;
        entry.maximized = slot.maximized;
    }
    // Floats are reduced to their ids here. Anchor, dismiss mode, modal flag and close button are
    // found in the JSON form alone.
    for (auto const& item : plan.floats)
        record.floats.push_back(item.id);
    auto& switcher = record.main_switcher.emplace();
    switcher.revision = plan.main_switcher.revision;
    // Items carry the surface id, content kind and app id; the active, root and closable flags are
    // not copied.
    for (auto const& item : plan.main_switcher.items) {
        auto& entry = switcher.items.emplace_back();
        entry.surface_id = item.surface_id;
        entry.content_kind = as_str(item.content.kind);
        // `value` is an app id for these two kinds only. For Native it is a capability, which must
        // not end up in app_id, so the field is left unset.
        if (item.content.kind == SwitcherContentKind::Kind::Nyapp || item.content.kind == SwitcherContentKind::Kind::Page)
            entry.app_id = item.content.value;
    }
    return record;
}

}
