/*
 * Keeps a graph of surfaces, a map of presentations keyed by surface id, and two pieces of
 * transient state, the revealed aside and the maximized slot, in step with each other. Mutators
 * change the graph first, then repair whatever pointed at the old graph: focus, overlay, maximized
 * slot and leftover presentations. A revision counter rises when the switcher's data changes and
 * is stamped on each switcher snapshot. Reading goes the other way: presentation_plan and
 * derive_switcher compute their results afresh from the current state and store nothing.
 */
#include <velmora/surface/manager.h>

#include <velmora/base/text/strings.h>
#include <velmora/surface/arbitrate.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velmora::surface {

namespace {

// A title that trims down to nothing counts as no title, so callers clear the stored value instead
// of keeping a blank one.
std::optional<std::string> trimmed_title(std::optional<std::string_view> title)
{
    if (!title)
        return std::nullopt;
    auto text = base::trim(*title);
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

}

std::string ReplaceMainsError::to_string() const
{
    if (kind == Kind::NotAMain)
        return fmt::format("surface '{}' is not a main", id);
    return fmt::format("duplicate main surface id '{}'", id);
}

// Lists the mains in graph order, which close_mains_after relies on for its meaning of "after".
// The revision is not filled in here; switcher_snapshot stamps it.
SurfaceSwitcherSnapshot derive_switcher(
    SurfaceGraph const& graph, std::unordered_map<std::string, SurfacePresentation> const& presentations)
{
    SurfaceSwitcherSnapshot snapshot;
    snapshot.root_surface_id = graph.root_main;
    snapshot.active_surface_id = graph.active_main;
    for (auto const& surface : graph.surfaces) {
        if (surface.role != SurfaceRole::Main)
            continue;
        auto stored = presentations.find(surface.id);
        // A main without a stored presentation still gets an item, built from the defaults for its
        // content.
        SurfacePresentation presentation
            = stored != presentations.end() ? stored->second : SurfacePresentation::for_content(surface.content);
        bool const root = graph.root_main == surface.id;
        snapshot.items.push_back(SurfaceSwitcherItem {
            .surface_id = surface.id,
            .content = SwitcherContentKind::of(surface.content),
            .title = presentation.title(),
            .icon = presentation.icon,
            .active = graph.active_main == surface.id,
            .root = root,
            .closable = !root && presentation.capabilities.close,
            .renameable = presentation.capabilities.rename,
            .title_overridden = presentation.custom_title.has_value(),
        });
    }
    return snapshot;
}

// Clamped at zero: a 300 wide window with an inset of 340 gives 0, not -40.
double SurfaceManager::available_width() const { return std::max(window_width - inset_width, 0.0); }

// Answers for the slot that lists the id as a child, whether or not that child is the one in
// front. An id that is in no admitted slot yields false, which callers read as needing an overlay.
bool SurfaceManager::slot_containing_visible(std::string_view id) const
{
    for (auto const& slot : admitted())
        if (std::ranges::find(slot.children, id) != slot.children.end())
            return slot.visible;
    return false;
}

// Must run after the graph has its new surfaces, since a presentation whose id the graph does not
// know yet would be erased.
void SurfaceManager::drop_stale_presentations()
{
    std::erase_if(presentations, [&](auto const& entry) { return !graph.get(entry.first); });
}

// The result may name another surface than the one passed in, and another role: an aside can be
// promoted to main, or answered by an existing aside with the same address. Callers must go on
// with the returned id and role.
OpenResult SurfaceManager::open(Surface surface)
{
    // Taken before the surface is moved into the graph, as its content is needed here.
    auto const defaults = SurfacePresentation::for_content(surface.content);
    auto const* existing = graph.get(surface.id);
    // Compared now because the insert below changes the list that existing points into.
    bool const content_changed = existing && !(existing->content == surface.content);
    std::string const requested = surface.id;
    std::string effective = requested;
    SurfaceRole role = surface.role;
    bool stored_own = true;

    // The root main cannot be turned into an aside or float by reopening its id. It is brought to
    // the front, and the surface passed in is dropped along with its content.
    if (graph.is_root_main(requested) && surface.role != SurfaceRole::Main) {
        graph.set_active_main(requested);
        graph.set_focus(requested);
        role = SurfaceRole::Main;
        stored_own = false;
    } else if (surface.role != SurfaceRole::Aside) {
        graph.insert(std::move(surface));
    } else if (graph.main_ids().empty()) {
        // With no main to sit beside, the first aside becomes the main, and its edge is cleared
        // because only a docked surface has a use for one.
        surface.role = SurfaceRole::Main;
        surface.edge.reset();
        graph.insert(std::move(surface));
        graph.set_active_main(requested);
        graph.set_focus(requested);
        role = SurfaceRole::Main;
    } else {
        std::optional<std::string> reused;
        // Web asides are matched by normalized address, so opening a page that another aside
        // already shows focuses that aside and adds nothing.
        if (auto url = web_url(surface)) {
            auto const wanted = normalize_initial_url(*url);
            for (auto const& other : graph.surfaces) {
                // The same id is skipped so that reopening an aside reaches the insert below
                // rather than being taken for a reuse of itself.
                if (other.id == requested || other.role != SurfaceRole::Aside)
                    continue;
                auto other_url = web_url(other);
                if (other_url && normalize_initial_url(*other_url) == wanted) {
                    reused = other.id;
                    break;
                }
            }
        }
        if (reused) {
            graph.set_focus(*reused);
            effective = *reused;
            stored_own = false;
        } else {
            graph.insert(std::move(surface));
            graph.set_focus(requested);
        }
    }
    if (stored_own) {
        // Reopening with equal content keeps the stored presentation, and with it a custom title;
        // changed content starts over from the defaults.
        if (content_changed || !presentations.contains(requested))
            presentations.insert_or_assign(requested, defaults);
    }
    drop_stale_presentations();
    ++revision;

    bool overlay = false;
    if (role == SurfaceRole::Aside) {
        // Asked after the insert, so the slots already include the new aside. On compact, or when
        // its slot is not visible, the aside is shown as an overlay; otherwise an earlier overlay
        // is dismissed.
        overlay = size_class == SizeClass::Compact || !slot_containing_visible(effective);
        if (overlay)
            revealed = effective;
        else
            revealed.reset();
    }
    return { effective, overlay, role };
}

// The role is checked before anything is touched, so an error leaves the state as it was. The
// presentation given replaces one already stored for the id.
std::expected<SurfaceSwitcherSnapshot, ReplaceMainsError> SurfaceManager::open_main(
    Surface surface, SurfacePresentation presentation)
{
    if (surface.role != SurfaceRole::Main)
        return std::unexpected(ReplaceMainsError { ReplaceMainsError::Kind::NotAMain, surface.id });
    std::string const id = surface.id;
    graph.insert(std::move(surface));
    presentations.insert_or_assign(id, std::move(presentation));
    drop_stale_presentations();
    ++revision;
    // Can raise the revision a second time when the active main changes, for example from 4 to 5
    // above and to 6 here. Readers may rely on it growing, not on steps of one.
    set_active_main(id);
    return switcher_snapshot();
}

// Swaps the whole set of mains in one go. With new mains a and b, a graph holding main x, float f
// and aside s becomes a, b, f, s; with an empty list only f remains.
std::expected<SurfaceSwitcherSnapshot, ReplaceMainsError> SurfaceManager::replace_mains(
    std::vector<std::pair<Surface, SurfacePresentation>> mains)
{
    // The whole list is checked before the first change, so a bad entry in last place still leaves
    // graph and presentations untouched.
    std::set<std::string> seen;
    for (auto const& [surface, presentation] : mains) {
        if (surface.role != SurfaceRole::Main)
            return std::unexpected(ReplaceMainsError { ReplaceMainsError::Kind::NotAMain, surface.id });
        if (!seen.insert(surface.id).second)
            return std::unexpected(ReplaceMainsError { ReplaceMainsError::Kind::DuplicateId, surface.id });
    }
    auto const current = graph.main_ids();
    for (auto const& id : current)
        presentations.erase(id);
    std::erase_if(graph.surfaces, [&](Surface const& s) { return std::ranges::find(current, s.id) != current.end(); });
    // Both may name a main that was just erased, so they are cleared before the graph converges on
    // the new list.
    graph.root_main.reset();
    graph.active_main.reset();
    std::vector<Surface> next;
    // Copied, not moved, because the ids are needed again below to store the presentations.
    for (auto const& [surface, presentation] : mains)
        next.push_back(surface);
    // Surviving surfaces follow the new mains. Asides are dropped when no main is left for them to
    // sit beside.
    for (auto& surface : graph.surfaces)
        if (!mains.empty() || surface.role != SurfaceRole::Aside)
            next.push_back(std::move(surface));
    graph.surfaces = std::move(next);
    graph.converge_after_insert();
    // Focus stays on a surviving aside or float and falls back to the active main only if its
    // surface is gone.
    if (!graph.focus || !graph.get(*graph.focus))
        graph.focus = graph.active_main;
    graph.prune_aside_slot_mru();
    for (auto& [surface, presentation] : mains)
        presentations.insert_or_assign(surface.id, std::move(presentation));
    drop_stale_presentations();
    ++revision;
    return switcher_snapshot();
}

// Expects the focus to have moved on already, since the focused aside is the candidate to take
// over the overlay. If it fits in its slot, or focus is on another role, the overlay ends.
void SurfaceManager::after_hidden_or_closed(std::string_view id)
{
    if (revealed && *revealed == id) {
        if (graph.focus && graph.role_of(*graph.focus) == SurfaceRole::Aside && needs_overlay(*graph.focus))
            revealed = graph.focus;
        else
            revealed.reset();
    }
}

CloseOutcome SurfaceManager::close(std::string_view id)
{
    auto const before = graph.active_main;
    auto outcome = graph.close(id);
    // Done before the check on the active main, so a slot that just lost its last child is
    // forgotten without building a plan for it.
    if (maximized_slot && !slot_has_children(*maximized_slot))
        maximized_slot.reset();
    if (graph.active_main != before)
        restore_maximized_slot();
    auto const removed = outcome.into_removed();
    // The copy gives the callee a view that stays valid while it rewrites revealed, the very
    // string the view would otherwise point into.
    if (revealed && std::ranges::find(removed, *revealed) != removed.end())
        after_hidden_or_closed(*std::optional<std::string>(revealed));
    remove_presentations(removed);
    if (outcome.kind == CloseOutcome::Kind::Closed)
        ++revision;
    return outcome;
}

// Counts as one change however many surfaces go: closing three raises the revision by one, and
// closing none leaves it alone.
std::vector<std::string> SurfaceManager::close_items(std::vector<SurfaceSwitcherItem> const& items)
{
    std::vector<std::string> removed;
    for (auto const& item : items) {
        auto outcome = graph.close(item.surface_id);
        for (auto& id : outcome.into_removed())
            removed.push_back(std::move(id));
    }
    remove_presentations(removed);
    if (!removed.empty())
        ++revision;
    return removed;
}

std::vector<std::string> SurfaceManager::close_other_mains(std::string_view id)
{
    if (graph.role_of(id) != SurfaceRole::Main)
        return {};
    // Chosen from a snapshot before the first close, because closing alters the list being walked.
    // The root main is not closable and so stays.
    std::vector<SurfaceSwitcherItem> chosen;
    for (auto const& item : switcher_snapshot().items)
        if (item.surface_id != id && item.closable)
            chosen.push_back(item);
    return close_items(chosen);
}

// With mains root, a, b and c, passing a closes b and c if their presentations allow it. An
// unknown id, or one that is not a main, closes nothing.
std::vector<std::string> SurfaceManager::close_mains_after(std::string_view id)
{
    auto items = switcher_snapshot().items;
    auto at = std::ranges::find_if(items, [&](SurfaceSwitcherItem const& item) { return item.surface_id == id; });
    if (at == items.end())
        return {};
    std::vector<SurfaceSwitcherItem> chosen;
    for (auto it = at + 1; it != items.end(); ++it)
        if (it->closable)
            chosen.push_back(*it);
    return close_items(chosen);
}

bool SurfaceManager::show(std::string_view id)
{
    auto* surface = graph.get(id);
    if (!surface)
        return false;
    surface->hidden = false;
    SurfaceRole const role = surface->role;
    if (role == SurfaceRole::Main) {
        auto const before = graph.active_main;
        graph.set_active_main(id);
        revealed.reset();
        // Called on its own line because inside the condition the || would skip it whenever the
        // active main had changed.
        bool const restored = restore_maximized_slot();
        if (graph.active_main != before || restored)
            ++revision;
    } else {
        graph.set_focus(id);
        if (role == SurfaceRole::Aside) {
            // The hidden flag is already cleared, so this asks whether the aside can now be seen
            // in its slot. If not, it is raised as an overlay.
            if (size_class != SizeClass::Compact && slot_containing_visible(id))
                revealed.reset();
            else
                revealed = std::string(id);
        }
    }
    return true;
}

// Mains are refused; they leave the front only by another main becoming active or by being closed.
bool SurfaceManager::hide(std::string_view id)
{
    auto* surface = graph.get(id);
    if (!surface || surface->role == SurfaceRole::Main)
        return false;
    surface->hidden = true;
    auto const slot = surface->slot();
    bool const aside = surface->role == SurfaceRole::Aside;
    if (graph.focus && *graph.focus == id) {
        std::optional<std::string> next;
        if (aside) {
            // Focus passes to the last entry in the recency list that is another unhidden aside of
            // the same slot. Without one, as for a float, it goes to the active main.
            for (auto it = graph.child_recency.rbegin(); it != graph.child_recency.rend() && !next; ++it) {
                auto const* other = graph.get(*it);
                if (other && *it != id && other->role == SurfaceRole::Aside && !other->hidden && other->slot() == slot)
                    next = *it;
            }
        }
        graph.focus = next ? next : graph.active_main;
    }
    // Must follow the focus change above, as the newly focused aside may take over the overlay.
    after_hidden_or_closed(id);
    return true;
}

// A missing or blank title removes the custom one, so this is also the way back to the automatic
// title.
bool SurfaceManager::rename(std::string_view id, std::optional<std::string_view> title)
{
    auto entry = presentations.find(std::string(id));
    if (entry == presentations.end() || !entry->second.capabilities.rename)
        return false;
    entry->second.custom_title = trimmed_title(title);
    ++revision;
    return true;
}

bool SurfaceManager::update_automatic_title(std::string_view id, std::optional<std::string_view> title)
{
    auto entry = presentations.find(std::string(id));
    if (entry == presentations.end())
        return false;
    auto next = trimmed_title(title);
    // Pages may report the same title again and again; an equal one leaves the revision alone, so
    // readers are not made to refresh.
    if (next == entry->second.automatic_title)
        return false;
    entry->second.automatic_title = std::move(next);
    ++revision;
    return true;
}

bool SurfaceManager::set_active_main(std::string_view id)
{
    // Read before the call below overwrites the active main. If that call refuses the id, the
    // overlay and the maximized slot are kept too.
    bool const differs = graph.active_main != id;
    if (!graph.set_active_main(id))
        return false;
    revealed.reset();
    bool const restored = restore_maximized_slot();
    if (differs || restored)
        ++revision;
    return true;
}

bool SurfaceManager::needs_overlay(std::string_view id) const
{
    if (graph.role_of(id) != SurfaceRole::Aside)
        return false;
    if (size_class == SizeClass::Compact)
        return true;
    return !slot_containing_visible(id);
}

// Ends an overlay that is no longer needed, for example once the window has grown enough for the
// aside's slot to be visible.
void SurfaceManager::reconcile_overlay_fallback()
{
    if (revealed && !needs_overlay(*revealed))
        revealed.reset();
}

// Returns whether the state changed. The early return also keeps a kind from being listed twice,
// so the single push and erase below stay balanced.
bool SurfaceManager::set_slot_collapsed(AsideSlotKind kind, bool collapsed)
{
    if (graph.slot_collapsed(kind) == collapsed)
        return false;
    if (!collapsed) {
        std::erase(graph.collapsed_slots, kind);
        return true;
    }
    graph.collapsed_slots.push_back(kind);
    if (maximized_slot == kind)
        maximized_slot.reset();
    if (revealed) {
        auto const* surface = graph.get(*revealed);
        // Both sides are compared as booleans: native content matches the Native kind, and other
        // content matches the other kind. Collapsing a slot thus dismisses an overlay that came
        // out of it.
        if (surface && surface->content.is_native() == (kind == AsideSlotKind::Native))
            revealed.reset();
    }
    return true;
}

// Expanding comes first, because the plan does not raise an overlay from a collapsed slot. If the
// slot still has no room, its active child is revealed over the mains.
bool SurfaceManager::reveal_slot(AsideSlotKind kind)
{
    bool const changed = set_slot_collapsed(kind, false);
    for (auto const& slot : graph.aside_slots(size_class)) {
        if (slot.kind != kind)
            continue;
        if (slot.active_child && needs_overlay(*slot.active_child) && revealed != slot.active_child) {
            revealed = slot.active_child;
            ++revision;
            return true;
        }
        break;
    }
    return changed;
}

bool SurfaceManager::slot_has_children(AsideSlotKind kind) const
{
    return std::ranges::any_of(graph.surfaces, [&](Surface const& s) { return s.slot() == kind; });
}

bool SurfaceManager::restore_maximized_slot()
{
    if (!maximized_slot)
        return false;
    // The plan has to be built before the reset, since it tells whether the slot was really drawn
    // maximized. A slot that was merely marked, but not visible, is cleared with a false result,
    // and callers then see no change.
    auto const plan = presentation_plan();
    bool const shown = std::ranges::any_of(plan.aside_slots, [](PlanAsideSlot const& slot) { return slot.maximized; });
    maximized_slot.reset();
    return shown;
}

void SurfaceManager::remove_presentations(std::vector<std::string> const& ids)
{
    for (auto const& id : ids)
        presentations.erase(id);
}

SurfaceSwitcherSnapshot SurfaceManager::switcher_snapshot() const
{
    auto snapshot = derive_switcher(graph, presentations);
    snapshot.revision = revision;
    return snapshot;
}

// Later steps depend on earlier ones: compact marks visible slots as overlays, the revealed aside
// may turn its slot into one, and only then is maximizing considered.
LayoutPresentationPlan SurfaceManager::presentation_plan() const
{
    LayoutPresentationPlan plan;
    plan.size_class = size_class;
    auto const mains = graph.main_ids();
    bool const compact = size_class == SizeClass::Compact;
    // A single main needs no switcher. Three mains give a rail on medium and a sidebar on
    // expanded.
    if (compact || mains.size() < 2)
        plan.switcher_form = SwitcherForm::None;
    else
        plan.switcher_form = size_class == SizeClass::Expanded ? SwitcherForm::Sidebar : SwitcherForm::Rail;
    // Hidden asides count here, so hiding the last one does not change the split form, though it
    // leaves the lists below.
    bool const any_aside = std::ranges::any_of(graph.surfaces, [](Surface const& s) { return s.role == SurfaceRole::Aside; });
    if (!any_aside)
        plan.split_form = SplitForm::None;
    else
        plan.split_form = compact ? SplitForm::FullScreen
            : size_class == SizeClass::Medium ? SplitForm::Collapsible
                                              : SplitForm::Split;
    plan.mains = mains;
    plan.active_main_id = graph.active_main ? graph.active_main
        : mains.empty()                     ? std::nullopt
                                            : std::optional(mains.front());
    plan.main_switcher = switcher_snapshot();
    std::vector<std::string> visible_asides;
    for (auto const& surface : graph.surfaces) {
        if (surface.hidden)
            continue;
        if (surface.role == SurfaceRole::Aside) {
            plan.asides.push_back({ surface.id, surface.edge, surface.preferred_size });
            visible_asides.push_back(surface.id);
        } else if (surface.role == SurfaceRole::Float) {
            FloatSpec spec = surface.float_spec.value_or(FloatSpec {});
            plan.floats.push_back({ surface.id, spec.anchor, spec.dismiss, spec.modal, spec.close_button });
        }
    }
    auto slots = admitted();
    if (compact)
        for (auto& slot : slots)
            if (slot.visible)
                slot.overlay = true;
    if (revealed) {
        for (auto& slot : slots) {
            if (std::ranges::find(slot.children, *revealed) == slot.children.end())
                continue;
            // A collapsed slot stays collapsed even when it holds the revealed aside.
            if (!slot.collapsed && (compact || !slot.visible)) {
                slot.visible = true;
                slot.overlay = true;
                slot.active_child = revealed;
            }
            break;
        }
    }
    if (maximized_slot) {
        for (auto& slot : slots) {
            if (slot.kind != *maximized_slot || !slot.visible || slot.collapsed)
                continue;
            // A slot that is already an overlay is not maximized as well, which rules out
            // maximizing on compact.
            if (!slot.overlay) {
                slot.maximized = true;
                slot.overlay = true;
            }
            break;
        }
    }
    plan.aside_slots = std::move(slots);
    if (!mains.empty()) {
        std::string const active = plan.active_main_id.value_or(mains.front());
        if (compact) {
            // Compact puts mains and asides into one canonical layout instead of side by side.
            auto ids = mains;
            ids.insert(ids.end(), visible_asides.begin(), visible_asides.end());
            plan.tree = SurfaceGraph::canonical_layout(active, ids);
        } else {
            auto main_tree = SurfaceGraph::canonical_layout(active, mains);
            if (visible_asides.empty()) {
                plan.tree = std::move(main_tree);
            } else {
                std::vector<LayoutTree> children { std::move(main_tree) };
                for (auto const& id : visible_asides)
                    children.push_back(LayoutTree::leaf(id));
                // Equal shares over the main tree and the asides: two asides make three children
                // of one third each, however many mains the first one holds.
                std::vector<double> weights(children.size(), 1.0 / static_cast<double>(children.size()));
                plan.tree = LayoutTree::split(SplitAxis::Horizontal, std::move(children), std::move(weights));
            }
        }
    }
    return plan;
}

}
