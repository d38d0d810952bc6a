/*
 * Gathers everything needed to draw one window into a single LayoutPresentationPlan value, with
 * the switcher snapshot, the aside slots, the floats and an optional layout tree nested inside it.
 * Surfaces appear in it by id, never by pointer, so a plan stays readable after the surfaces it
 * names have changed or gone. A finished plan leaves either as JSON through to_json or as a
 * platform record through presentation_record. Defaulted equality lets two plans or snapshots be
 * compared member by member.
 */
#pragma once

// The documents the user-interface layer renders: the layout presentation plan of a window
// and the switcher over its main surfaces. Written, never read, by the core.

#include <velmora/json/value.h>
#include <velmora/platform/presentation_plan.h>
#include <velmora/surface/content.h>
#include <velmora/surface/model.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::surface {

enum class SwitcherForm : std::uint8_t { None, Sidebar, Rail };
enum class SplitForm : std::uint8_t { None, Split, Collapsible, FullScreen };
enum class SplitAxis : std::uint8_t { Horizontal, Vertical };

// One struct serves all four kinds, so `kind` decides which members mean something and the others
// stay empty. Read `kind` first: an empty `surface_id` is normal for a split, and `axis` holds
// Horizontal even in a leaf.
struct LayoutTree {
    enum class Kind : std::uint8_t { Leaf, Split, Tabs, Freeform };
    Kind kind = Kind::Leaf;
    std::string surface_id;            // leaf, freeform; the active id of tabs
    SplitAxis axis = SplitAxis::Horizontal;
    // A vector may name LayoutTree while the type is still incomplete; holding a child directly or
    // in an optional would not compile.
    std::vector<LayoutTree> children;  // split
    std::vector<double> weights;       // split
    std::vector<std::string> tab_ids;  // tabs

    // The factories fill the members by position, so adding or reordering a member means changing
    // all three of them together.
    static LayoutTree leaf(std::string id) { return { Kind::Leaf, std::move(id), {}, {}, {}, {} }; }
    // For example, tabs("b", {"a", "b"}) stores "b" in `surface_id` and both ids in `tab_ids`. The
    // active id is not looked up in the list.
    static LayoutTree tabs(std::string active, std::vector<std::string> ids)
    {
        return { Kind::Tabs, std::move(active), {}, {}, {}, std::move(ids) };
    }
    // Children and weights are paired by index and taken as given; their lengths are not compared
    // here.
    static LayoutTree split(SplitAxis axis, std::vector<LayoutTree> children, std::vector<double> weights)
    {
        return { Kind::Split, {}, axis, std::move(children), std::move(weights), {} };
    }
    // Weights compare as numbers: a NaN weight is unequal even to itself.
    friend bool operator==(LayoutTree const&, LayoutTree const&) = default;
};

struct SwitcherContentKind {
    enum class Kind : std::uint8_t { Nyapp, Page, Browser, Native };
    Kind kind = Kind::Nyapp;
    std::string value; // app id or capability
    static SwitcherContentKind of(SurfaceContent const& content);
    friend bool operator==(SwitcherContentKind const&, SwitcherContentKind const&) = default;
};
// "nyapp", "page", "browser" or "native".
std::string_view as_str(SwitcherContentKind::Kind kind);

struct SurfaceSwitcherItem {
    std::string surface_id;
    SwitcherContentKind content;
    std::optional<std::string> title;
    std::optional<SurfaceIcon> icon;
    bool active = false;
    bool root = false;
    bool closable = false;
    bool renameable = false;
    bool title_overridden = false;
    friend bool operator==(SurfaceSwitcherItem const&, SurfaceSwitcherItem const&) = default;
};

// Equality includes `revision`, so two snapshots with identical items but revisions 4 and 5
// compare unequal.
struct SurfaceSwitcherSnapshot {
    std::uint64_t revision = 0;
    std::optional<std::string> root_surface_id;
    std::optional<std::string> active_surface_id;
    std::vector<SurfaceSwitcherItem> items;
    friend bool operator==(SurfaceSwitcherSnapshot const&, SurfaceSwitcherSnapshot const&) = default;
};

struct PlanAside {
    std::string id;
    std::optional<SurfaceEdge> edge;
    std::optional<double> preferred_size;
    friend bool operator==(PlanAside const&, PlanAside const&) = default;
};

// Visibility starts out false, so code that fills a slot has to set it explicitly, even when
// `children` is not empty.
struct PlanAsideSlot {
    AsideSlotKind kind = AsideSlotKind::Panel;
    std::optional<SurfaceEdge> edge;
    std::vector<std::string> children;
    std::optional<std::string> active_child;
    bool visible = false;
    bool overlay = false;
    bool collapsed = false;
    bool maximized = false;
    friend bool operator==(PlanAsideSlot const&, PlanAsideSlot const&) = default;
};

struct PlanFloat {
    std::string id;
    FloatAnchor anchor;
    FloatDismiss dismiss = FloatDismiss::TapOutside;
    bool modal = false;
    bool close_button = false;
    friend bool operator==(PlanFloat const&, PlanFloat const&) = default;
};

// Comparing plans compares `sequence` and the whole tree too: the same layout under a new sequence
// number is a different plan, and a NaN weight makes a plan unequal to its own copy.
struct LayoutPresentationPlan {
    std::uint64_t sequence = 0;
    SizeClass size_class = SizeClass::Medium;
    SwitcherForm switcher_form = SwitcherForm::None;
    SplitForm split_form = SplitForm::None;
    std::vector<std::string> mains;
    std::optional<std::string> active_main_id;
    SurfaceSwitcherSnapshot main_switcher;
    std::vector<PlanAside> asides;
    std::vector<PlanAsideSlot> aside_slots;
    std::vector<PlanFloat> floats;
    std::optional<LayoutTree> tree;
    friend bool operator==(LayoutPresentationPlan const&, LayoutPresentationPlan const&) = default;
};

json::Value to_json(LayoutTree const& tree);
json::Value to_json(SurfaceSwitcherSnapshot const& snapshot);
json::Value to_json(LayoutPresentationPlan const& plan);
// The plan as it crosses to the user interface, in the words to_json writes for pages.
platform::PresentationPlan presentation_record(LayoutPresentationPlan const& plan);

}
