#pragma once

// The surfaces of one window with the state that ties them together: root and active main,
// focus, the focus to restore after a modal float, and the aside slots with their recency
// and collapsed state. Pure data; the window's controller serialises every call.

#include <velmora/surface/layout.h>
#include <velmora/surface/model.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace velmora::surface {

// The result of closing: closed with the removed ids (the closed surface first), refused for
// the root main, or not found.
struct CloseOutcome {
    enum class Kind : std::uint8_t { Closed, RefusedRoot, NotFound };
    Kind kind = Kind::NotFound;
    std::vector<std::string> removed; // closed: the removed ids; refused: the root id
    static CloseOutcome closed(std::vector<std::string> removed) { return { Kind::Closed, std::move(removed) }; }
    static CloseOutcome refused_root(std::string id) { return { Kind::RefusedRoot, { std::move(id) } }; }
    static CloseOutcome not_found() { return {}; }
    std::vector<std::string> into_removed() const { return kind == Kind::Closed ? removed : std::vector<std::string> {}; }
    friend bool operator==(CloseOutcome const&, CloseOutcome const&) = default;
};

inline constexpr std::size_t UNLIMITED_SLOTS = std::numeric_limits<std::size_t>::max();

struct SlotBudget {
    std::size_t expanded = 2;
    std::size_t medium = 1;
    std::size_t compact = 1;
    double main_width = 360.0;
    double slot_width = 240.0;
    std::size_t limit_for(SizeClass size_class) const
    {
        return size_class == SizeClass::Expanded ? expanded : size_class == SizeClass::Medium ? medium : compact;
    }
};

class SurfaceGraph {
public:
    std::vector<Surface> surfaces;
    std::vector<std::optional<std::string>> focus_stack;
    std::vector<AsideSlotKind> slot_recency;
    std::vector<std::string> child_recency;
    std::vector<AsideSlotKind> collapsed_slots;
    std::optional<std::string> root_main;
    std::optional<std::string> active_main;
    std::optional<std::string> focus;

    Surface const* get(std::string_view id) const;
    Surface* get(std::string_view id);
    std::optional<SurfaceRole> role_of(std::string_view id) const;
    bool is_root_main(std::string_view id) const { return root_main && *root_main == id; }
    std::vector<Surface const*> by_role(SurfaceRole role) const;
    std::vector<std::string> main_ids() const;
    bool slot_collapsed(AsideSlotKind kind) const;

    void insert(Surface surface);
    CloseOutcome close(std::string_view id);
    bool set_focus(std::string_view id);
    bool set_active_main(std::string_view id);
    void touch_aside_slot(AsideSlotKind kind);
    void touch_aside_child(std::string_view id);
    void converge_after_insert();
    void prune_aside_slot_mru();

    std::vector<PlanAsideSlot> aside_slots_recency(std::size_t limit) const;
    std::vector<PlanAsideSlot> aside_slots(SizeClass size_class) const;
    std::vector<std::size_t> slot_indices_by_recency(std::vector<PlanAsideSlot> const& slots) const;
    std::vector<PlanAsideSlot> aside_slots_admitted(SizeClass size_class, SlotBudget const& budget, double available_width) const;
    static LayoutTree canonical_layout(std::string const& active_id, std::vector<std::string> const& ids);

private:
    bool names_visible_aside(std::string_view id) const;
};

}
