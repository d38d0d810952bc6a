/*
 * Couples a window's surface graph with a presentation map keyed by surface id, and derives from
 * both what the window should show. Opening, closing, showing and slot changes go through the
 * manager's methods, which have the graph, the map and the overlay and maximize state within reach
 * together. The const methods then compute the plan and the switcher snapshot from whatever the
 * fields hold at that moment.
 */
#pragma once

// The whole surface state of one window: its graph, the presentation of every surface, the
// aside forced into view as an overlay, the maximized aside slot and the layout metrics.
// From it come the layout presentation plan and the switcher snapshot. Pure data; the
// window's controller serialises every call.

#include <velmora/surface/graph.h>
#include <velmora/surface/layout.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::surface {

// `id` names the surface that caused the refusal, for either kind.
struct ReplaceMainsError {
    enum class Kind : std::uint8_t { NotAMain, DuplicateId };
    Kind kind = Kind::NotAMain;
    std::string id;
    // "surface '{}' is not a main", "duplicate main surface id '{}'"
    std::string to_string() const;
    friend bool operator==(ReplaceMainsError const&, ReplaceMainsError const&) = default;
};

struct OpenResult {
    std::string id;
    bool overlay = false;
    SurfaceRole role = SurfaceRole::Main;
    friend bool operator==(OpenResult const&, OpenResult const&) = default;
};

// Works from the graph and the presentations alone; the manager's own `revision` is not passed in.
SurfaceSwitcherSnapshot derive_switcher(
    SurfaceGraph const& graph, std::unordered_map<std::string, SurfacePresentation> const& presentations);

class SurfaceManager {
public:
    SurfaceGraph graph;
    std::unordered_map<std::string, SurfacePresentation> presentations;
    // A single optional, so at most one surface is forced into view at a time; revealing another
    // replaces it.
    std::optional<std::string> revealed;
    std::uint64_t revision = 0;
    // presentation_plan() is const and cannot advance this counter, so a new number has to be set
    // before the plan is built.
    std::uint64_t plan_sequence = 0;
    SlotBudget slot_budget;
    double window_width = 700.0;
    double inset_width = 0.0;
    double size_class_margin = 24.0;
    // Stored apart from `window_width`: assigning a new width does not by itself change the class,
    // so both need updating on a resize.
    SizeClass size_class = SizeClass::Medium;
    std::optional<AsideSlotKind> maximized_slot;

    OpenResult open(Surface surface);
    std::expected<SurfaceSwitcherSnapshot, ReplaceMainsError> open_main(Surface surface, SurfacePresentation presentation);
    std::expected<SurfaceSwitcherSnapshot, ReplaceMainsError> replace_mains(
        std::vector<std::pair<Surface, SurfacePresentation>> mains);
    CloseOutcome close(std::string_view id);
    std::vector<std::string> close_other_mains(std::string_view id);
    std::vector<std::string> close_mains_after(std::string_view id);
    bool show(std::string_view id);
    bool hide(std::string_view id);
    // No title and an empty title are different arguments. Both parameters are views, so their
    // text must outlive the call.
    bool rename(std::string_view id, std::optional<std::string_view> title);
    bool update_automatic_title(std::string_view id, std::optional<std::string_view> title);
    bool set_active_main(std::string_view id);
    bool set_slot_collapsed(AsideSlotKind kind, bool collapsed);
    bool reveal_slot(AsideSlotKind kind);
    bool needs_overlay(std::string_view id) const;
    bool slot_has_children(AsideSlotKind kind) const;
    bool restore_maximized_slot();
    void reconcile_overlay_fallback();
    void remove_presentations(std::vector<std::string> const& ids);

    double available_width() const;
    LayoutPresentationPlan presentation_plan() const;
    SurfaceSwitcherSnapshot switcher_snapshot() const;

private:
    // Recomputed on every call with nothing cached, so a changed width, size class or budget
    // counts at once. With the default budget, limit_for gives 2 slots for Expanded and 1 for
    // Medium or Compact.
    std::vector<PlanAsideSlot> admitted() const { return graph.aside_slots_admitted(size_class, slot_budget, available_width()); }
    bool slot_containing_visible(std::string_view id) const;
    void drop_stale_presentations();
    void after_hidden_or_closed(std::string_view id);
    std::vector<std::string> close_items(std::vector<SurfaceSwitcherItem> const& items);
};

}
