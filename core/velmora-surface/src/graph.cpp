/*
 * Holds the set of open surfaces and decides which main is active, where focus lies and which
 * aside slots show. insert and close edit the surface list and then repair the root, active main,
 * focus and recency lists so they fit it. Recency lists run from oldest to newest. The aside_slots
 * functions change nothing; they group asides into slots and mark the visible ones from that
 * state.
 */
#include <velmora/surface/graph.h>

#include <algorithm>
#include <set>
#include <tuple>

namespace velmora::surface {

namespace {

template<class T, class V>
void remove_value(std::vector<T>& list, V const& value)
{
    std::erase_if(list, [&](T const& item) { return item == value; });
}

template<class T, class V>
bool contains(std::vector<T> const& list, V const& value)
{
    return std::ranges::find(list, value) != list.end();
}

}

// The pointer leads into the surfaces vector, so an insert or close can invalidate it. The same
// holds for the overload below and for by_role.
Surface const* SurfaceGraph::get(std::string_view id) const
{
    for (auto const& surface : surfaces)
        if (surface.id == id)
            return &surface;
    return nullptr;
}

Surface* SurfaceGraph::get(std::string_view id)
{
    for (auto& surface : surfaces)
        if (surface.id == id)
            return &surface;
    return nullptr;
}

std::optional<SurfaceRole> SurfaceGraph::role_of(std::string_view id) const
{
    if (auto const* surface = get(id))
        return surface->role;
    return std::nullopt;
}

std::vector<Surface const*> SurfaceGraph::by_role(SurfaceRole role) const
{
    std::vector<Surface const*> found;
    for (auto const& surface : surfaces)
        if (surface.role == role)
            found.push_back(&surface);
    return found;
}

std::vector<std::string> SurfaceGraph::main_ids() const
{
    std::vector<std::string> ids;
    for (auto const& surface : surfaces)
        if (surface.role == SurfaceRole::Main)
            ids.push_back(surface.id);
    return ids;
}

bool SurfaceGraph::slot_collapsed(AsideSlotKind kind) const { return contains(collapsed_slots, kind); }

bool SurfaceGraph::names_visible_aside(std::string_view id) const
{
    auto const* surface = get(id);
    return surface && surface->role == SurfaceRole::Aside && !surface->hidden;
}

// Adds a surface, or replaces the one with the same id in its place. A change that would take the
// root main out of the Main role is silently ignored.
void SurfaceGraph::insert(Surface surface)
{
    if (is_root_main(surface.id) && surface.role != SurfaceRole::Main)
        return;
    auto* existing = get(surface.id);
    // The old modal state and slot are read now, because `existing` points at the element that is
    // overwritten below.
    bool const new_modal = surface.is_modal_float();
    bool const old_modal = existing && existing->is_modal_float();
    auto const old_slot = existing ? existing->slot() : std::nullopt;
    auto const new_slot = surface.slot();
    // A surface becoming modal saves the current focus for close to restore. One that stops being
    // modal drops a saved entry without moving focus, which keeps the stack in step with the
    // number of modal floats.
    if (new_modal && !old_modal)
        focus_stack.push_back(focus);
    else if (old_modal && !new_modal && !focus_stack.empty())
        focus_stack.pop_back();
    // Copied because the surface is moved from on the next lines.
    std::string const id = surface.id;
    if (existing)
        *existing = std::move(surface);
    else
        surfaces.push_back(std::move(surface));
    // The surface changed slots. Its former slot leaves the recency list unless another surface
    // still sits in it.
    if (old_slot && old_slot != new_slot) {
        bool const remains = std::ranges::any_of(surfaces, [&](Surface const& s) { return s.slot() == old_slot; });
        if (!remains)
            remove_value(slot_recency, *old_slot);
    }
    if (new_slot) {
        touch_aside_slot(*new_slot);
        touch_aside_child(id);
    }
    converge_after_insert();
}

// Removes a surface and returns the ids that went with it, the requested one first. Focus is
// repaired in a fixed order: saved focus of a modal, a sibling in the same slot, the active main,
// then the first aside.
CloseOutcome SurfaceGraph::close(std::string_view id)
{
    if (is_root_main(id))
        return CloseOutcome::refused_root(std::string(id));
    auto position = std::ranges::find_if(surfaces, [&](Surface const& s) { return s.id == id; });
    if (position == surfaces.end())
        return CloseOutcome::not_found();
    std::size_t const index = static_cast<std::size_t>(position - surfaces.begin());
    // The element is moved out before the erase, since its slot, id and modal state are still
    // needed. `id` could be a view into the erased element, so the code below uses closed.id.
    Surface const closed = std::move(*position);
    surfaces.erase(position);
    std::vector<std::string> removed { closed.id };

    // The next main to the right takes over, otherwise the nearest to the left. With mains A, B,
    // C, closing an active B leaves C at index 1 and picks it; closing an active C finds nothing
    // from index 2 on and walks back to B.
    if (active_main == closed.id) {
        active_main.reset();
        for (std::size_t i = index; i < surfaces.size() && !active_main; ++i)
            if (surfaces[i].role == SurfaceRole::Main)
                active_main = surfaces[i].id;
        for (std::size_t i = std::min(index, surfaces.size()); i-- > 0 && !active_main;)
            if (surfaces[i].role == SurfaceRole::Main)
                active_main = surfaces[i].id;
    }
    bool const any_main = std::ranges::any_of(surfaces, [](Surface const& s) { return s.role == SurfaceRole::Main; });
    // Asides do not outlive the last main. Their ids are collected before the erase so the caller
    // learns of them; floats stay.
    if (!any_main) {
        for (auto const& surface : surfaces)
            if (surface.role == SurfaceRole::Aside)
                removed.push_back(surface.id);
        std::erase_if(surfaces, [](Surface const& s) { return s.role == SurfaceRole::Aside; });
    }
    if (closed.is_modal_float() && !focus_stack.empty()) {
        focus = focus_stack.back();
        focus_stack.pop_back();
    }
    // This also catches a focus just restored from the stack whose surface has been closed in the
    // meantime.
    if (!focus || !get(*focus)) {
        focus.reset();
        if (auto slot = closed.slot()) {
            // Walks from the newest child back. Ids of surfaces that are gone may still be listed
            // here, and get() filters them out.
            for (auto it = child_recency.rbegin(); it != child_recency.rend() && !focus; ++it) {
                auto const* candidate = get(*it);
                if (candidate && candidate->role == SurfaceRole::Aside && !candidate->hidden && candidate->slot() == slot)
                    focus = *it;
            }
        }
        if (!focus && active_main && get(*active_main))
            focus = active_main;
        if (!focus) {
            for (auto const& surface : surfaces)
                if (surface.role == SurfaceRole::Aside) {
                    focus = surface.id;
                    break;
                }
        }
    }
    // Comes last because the focus search above still reads child_recency.
    prune_aside_slot_mru();
    return CloseOutcome::closed(std::move(removed));
}

// Focusing a surface also unhides it and, if it has a slot, makes that slot the newest and expands
// it. The active main is left as it is.
bool SurfaceGraph::set_focus(std::string_view id)
{
    auto* surface = get(id);
    if (!surface)
        return false;
    surface->hidden = false;
    focus = std::string(id);
    if (auto slot = surface->slot()) {
        touch_aside_slot(*slot);
        touch_aside_child(id);
    }
    return true;
}

// Does not move focus; a caller that wants both calls set_focus as well.
bool SurfaceGraph::set_active_main(std::string_view id)
{
    auto const* surface = get(id);
    if (!surface || surface->role != SurfaceRole::Main)
        return false;
    active_main = std::string(id);
    return true;
}

// Removing before appending keeps each kind listed once, with the newest last. Touching a slot
// also ends its collapsed state, so inserting into it reopens it.
void SurfaceGraph::touch_aside_slot(AsideSlotKind kind)
{
    remove_value(slot_recency, kind);
    slot_recency.push_back(kind);
    remove_value(collapsed_slots, kind);
}

void SurfaceGraph::touch_aside_child(std::string_view id)
{
    std::erase_if(child_recency, [&](std::string const& item) { return item == id; });
    child_recency.emplace_back(id);
}

// Root and active main are replaced by the first main in list order if they no longer name one,
// and a valid choice is left alone. If an aside is inserted into an empty graph, it gets focus as
// the last surface; a main added next becomes root and active, but focus stays on the aside.
void SurfaceGraph::converge_after_insert()
{
    auto ids = main_ids();
    std::optional<std::string> first = ids.empty() ? std::nullopt : std::optional(ids.front());
    auto const is_main = [&](std::optional<std::string> const& id) { return id && contains(ids, *id); };
    if (!is_main(root_main))
        root_main = first;
    if (!is_main(active_main)) {
        active_main = first;
        if (!focus)
            focus = first;
    }
    if (!focus && !surfaces.empty())
        focus = surfaces.back().id;
}

// Drops slots and children that no longer have a surface, so a slot that is later created anew
// does not inherit an old collapsed state.
void SurfaceGraph::prune_aside_slot_mru()
{
    std::set<AsideSlotKind> kinds;
    std::set<std::string> ids;
    for (auto const& surface : surfaces)
        if (auto slot = surface.slot()) {
            kinds.insert(*slot);
            ids.insert(surface.id);
        }
    std::erase_if(slot_recency, [&](AsideSlotKind kind) { return !kinds.contains(kind); });
    std::erase_if(collapsed_slots, [&](AsideSlotKind kind) { return !kinds.contains(kind); });
    std::erase_if(child_recency, [&](std::string const& id) { return !ids.contains(id); });
}

// Groups asides by slot kind, picks an active child per slot and marks up to `limit` slots
// visible. The result keeps the order in which the kinds first appear among the surfaces, not the
// order of recency.
std::vector<PlanAsideSlot> SurfaceGraph::aside_slots_recency(std::size_t limit) const
{
    std::vector<PlanAsideSlot> slots;
    for (auto const& surface : surfaces) {
        auto kind = surface.slot();
        if (!kind)
            continue;
        auto slot = std::ranges::find_if(slots, [&](PlanAsideSlot const& s) { return s.kind == *kind; });
        if (slot == slots.end()) {
            slots.push_back(PlanAsideSlot { .kind = *kind, .collapsed = slot_collapsed(*kind) });
            // push_back may have moved the storage, so the iterator is taken again.
            slot = slots.end() - 1;
        }
        slot->children.push_back(surface.id);
        // The last surface that names an edge decides it for the whole slot.
        if (surface.edge)
            slot->edge = surface.edge;
    }
    for (auto& slot : slots) {
        // Focus wins if it lies in this slot and is not hidden, otherwise the most recently
        // touched visible child. A slot whose children are hidden gets no active child.
        if (focus && contains(slot.children, *focus) && names_visible_aside(*focus)) {
            slot.active_child = focus;
            continue;
        }
        for (auto it = child_recency.rbegin(); it != child_recency.rend(); ++it) {
            if (contains(slot.children, *it) && names_visible_aside(*it)) {
                slot.active_child = *it;
                break;
            }
        }
    }
    std::size_t marked = 0;
    for (auto index : slot_indices_by_recency(slots)) {
        if (marked >= limit)
            break;
        // A collapsed slot does not use up the limit, so an older open one can take its place.
        if (slots[index].collapsed)
            continue;
        slots[index].visible = true;
        ++marked;
    }
    return slots;
}

std::vector<PlanAsideSlot> SurfaceGraph::aside_slots(SizeClass size_class) const
{
    return aside_slots_recency(size_class == SizeClass::Expanded ? 2 : 1);
}

// Returns positions in `slots`, newest first, without reordering it. Keys compare as (listed,
// position, last child) in descending order: with slot_recency {Panel, Native}, Native at position
// 1 comes before Panel at 0. A kind missing from the list sorts after the listed ones, by the
// position of its last aside.
std::vector<std::size_t> SurfaceGraph::slot_indices_by_recency(std::vector<PlanAsideSlot> const& slots) const
{
    std::vector<Surface const*> asides = by_role(SurfaceRole::Aside);
    std::vector<std::tuple<bool, std::size_t, std::size_t>> keys;
    for (auto const& slot : slots) {
        std::size_t last_child = 0;
        for (std::size_t i = 0; i < asides.size(); ++i)
            if (contains(slot.children, asides[i]->id))
                last_child = i;
        auto found = std::ranges::find(slot_recency, slot.kind);
        bool const is_found = found != slot_recency.end();
        std::size_t const first = is_found ? static_cast<std::size_t>(found - slot_recency.begin()) : last_child;
        keys.emplace_back(is_found, first, last_child);
    }
    std::vector<std::size_t> indices(slots.size());
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = i;
    std::ranges::stable_sort(indices, [&](std::size_t a, std::size_t b) { return keys[a] > keys[b]; });
    return indices;
}

// Like aside_slots, but takes the limit from the budget and also checks width outside Compact.
std::vector<PlanAsideSlot> SurfaceGraph::aside_slots_admitted(
    SizeClass size_class, SlotBudget const& budget, double available_width) const
{
    std::size_t const limit = budget.limit_for(size_class);
    auto slots = aside_slots_recency(UNLIMITED_SLOTS);
    // The unlimited call is made for its grouping and active children; its visibility marks are
    // discarded and worked out again here.
    for (auto& slot : slots)
        slot.visible = false;
    double used = budget.main_width;
    std::size_t admitted = 0;
    for (auto index : slot_indices_by_recency(slots)) {
        if (admitted >= limit)
            break;
        auto& slot = slots[index];
        if (!slot.active_child || slot.collapsed)
            continue;
        if (size_class != SizeClass::Compact) {
            // A slot without an edge counts as a side slot and uses width.
            bool const vertical = slot.edge == SurfaceEdge::Top || slot.edge == SurfaceEdge::Bottom;
            if (!vertical) {
                // With main_width 600, slot_width 300 and 1000 available, the first side slot
                // brings `used` to 900 and fits; the second would need 1200 and is skipped. The
                // loop goes on because a top or bottom slot costs no width and may still be
                // admitted.
                if (used + budget.slot_width > available_width)
                    continue;
                used += budget.slot_width;
            }
        }
        slot.visible = true;
        ++admitted;
    }
    return slots;
}

// A single id becomes a plain leaf and active_id is not used. An empty list takes the tabs path
// too.
LayoutTree SurfaceGraph::canonical_layout(std::string const& active_id, std::vector<std::string> const& ids)
{
    if (ids.size() == 1)
        return LayoutTree::leaf(ids.front());
    return LayoutTree::tabs(active_id, ids);
}

}
