/*
 * Tracks panels docked on the four edges of a window and works out where they go, while an overlay
 * holds the views that are drawn. A panel is a slot in m_panels, and m_visible_order lists the
 * shown ones per edge, outermost first. Showing, hiding or resizing changes the slot first, then
 * derives edge offsets and frames from it, places the cards and reports the insets left for the
 * content card. Call configure before registering panels, since it supplies the overlay and the
 * padding that slots are built with. The overlay is held weakly and locked at each use. The y axis
 * points up, so a bottom card sits at y = padding.
 */
#include <velmora/ui/workspace/workspace_manager.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::workspace {

namespace {

// Side panels stack next to one another and their size is a width; a top or bottom panel's size is
// a height, and such an edge shows one panel at a time.
bool is_side(PanelPosition position) { return position == PanelPosition::left || position == PanelPosition::right; }

char const* flag(bool value) { return value ? "true" : "false"; }

// The container of a slot registered before the manager had an overlay: it holds its content
// views but shows nothing, since such a slot is never installed.
class DetachedContainer final : public LoadingContentView {
public:
    void* native_view() const override { return nullptr; }
    // The list is returned by value, so a caller can loop over it and call remove_content on the
    // container without disturbing its own iteration.
    std::vector<void*> content_subviews() const override { return m_views; }
    void add_content(void* view) override { m_views.push_back(view); }
    void remove_content(void* view) override { std::erase(m_views, view); }

private:
    std::vector<void*> m_views;
};

}

std::string_view raw_value(PanelPosition position)
{
    switch (position) {
    case PanelPosition::left:
        return "left";
    case PanelPosition::right:
        return "right";
    case PanelPosition::top:
        return "top";
    case PanelPosition::bottom:
        return "bottom";
    }
    // Reached only by a value outside the four enumerators, since each named case returns above.
    return "right";
}

std::string format_rect(Rect const& rect)
{
    // Values are rounded to whole units for the log: a card at 8, 8 measuring 300.4 by 784 prints
    // as "8,8 300x784".
    return fmt::format("{:.0f},{:.0f} {:.0f}x{:.0f}", rect.x, rect.y, rect.width, rect.height);
}

std::shared_ptr<WorkspaceManager> WorkspaceManager::create(std::shared_ptr<PanelSizeStore> sizes, WorkspaceLog log)
{
    // The manager has to be owned by a shared_ptr: the handlers and completions given to the
    // overlay hold weak_from_this(), which is empty for an object without such an owner, and they
    // would then do nothing.
    return std::shared_ptr<WorkspaceManager>(new WorkspaceManager(std::move(sizes), std::move(log)));
}

WorkspaceManager::WorkspaceManager(std::shared_ptr<PanelSizeStore> sizes, WorkspaceLog log)
    : m_sizes(std::move(sizes))
    , m_log(std::move(log))
{
}

void WorkspaceManager::debug(std::string const& line) const
{
    if (m_log.debug)
        m_log.debug(line);
}

// Empty both when the overlay is gone and when it has no sidebar frame; register_panel defers
// installation in either case.
std::optional<Rect> WorkspaceManager::sidebar() const
{
    auto overlay = m_overlay.lock();
    return overlay ? overlay->sidebar_frame() : std::nullopt;
}

PanelSlot* WorkspaceManager::find(std::string const& id)
{
    auto found = m_panels.find(id);
    return found == m_panels.end() ? nullptr : found->second.get();
}

PanelSlot const* WorkspaceManager::find(std::string const& id) const
{
    auto found = m_panels.find(id);
    return found == m_panels.end() ? nullptr : found->second.get();
}

PanelSlot const* WorkspaceManager::slot(std::string const& id) const { return find(id); }

// Slots that already exist are not revisited here. register_panel copies the padding into a slot's
// edge offset and wires the drag handlers to the overlay it finds at that moment, so this has to
// run first.
void WorkspaceManager::configure(
    std::weak_ptr<WorkspaceOverlay> overlay, double padding, std::function<void(CardEdges const&)> on_card_edges_changed)
{
    m_overlay = std::move(overlay);
    m_padding = padding;
    m_on_card_edges_changed = std::move(on_card_edges_changed);
    auto live = m_overlay.lock();
    auto side = sidebar();
    // With no live overlay or no sidebar, an empty Rect stands in, so the line is logged in every
    // state.
    debug(fmt::format("configure parentBounds={} sidebarFrame={} padding={:.1f}", format_rect(live ? live->bounds() : Rect {}),
        format_rect(side.value_or(Rect {})), m_padding));
}

std::shared_ptr<LoadingContentView> WorkspaceManager::register_panel(PanelConfig const& config)
{
    // Registering a known id again returns its first container and ignores the new config,
    // including a different position or default size. Moving a panel to another edge goes through
    // reposition_panel.
    if (auto* existing = find(config.id)) {
        debug(fmt::format("registerPanel existing id={} position={} visible={} currentSize={:.1f} wrapperFrame={}", config.id,
            raw_value(existing->config.position), flag(existing->is_visible), existing->current_size,
            format_rect(card_frame(*existing))));
        return existing->container_view;
    }
    auto overlay = m_overlay.lock();
    auto slot = std::make_unique<PanelSlot>();
    slot->config = config;
    slot->current_size = config.default_size;
    slot->edge_offset = m_padding;
    // The overlay keeps these handlers, so they hold the manager weakly and look the slot up by id
    // on each call. They neither extend the manager's life nor dangle after the slot is erased.
    std::weak_ptr<WorkspaceManager> weak = weak_from_this();
    std::string id = config.id;
    double fallback = config.default_size;
    if (overlay) {
        // The drag step and the release are the same action: a clamped, stored size.
        auto on_drag = [weak, id](double proposed) {
            if (auto manager = weak.lock())
                manager->update_panel_size(id, proposed);
        };
        // Gives the overlay the size at the time of asking rather than at registration; the
        // default size answers once the manager or the slot is gone.
        auto current = [weak, id, fallback] {
            auto manager = weak.lock();
            auto const* live = manager ? manager->find(id) : nullptr;
            return live ? live->current_size : fallback;
        };
        slot->container_view = overlay->create_slot(id, config.position, on_drag, current);
        overlay->set_card_shadow(id, slot->shadow_opacity);
    } else {
        slot->container_view = std::make_shared<DetachedContainer>();
    }
    // A stored size replaces the default but is clamped first, because the window may now be
    // smaller than when it was saved. Without a store, or without an entry for this id, the
    // default stays as given until show_panel clamps it.
    if (auto stored = m_sizes ? m_sizes->aside_size(id) : std::nullopt)
        slot->current_size = clamped_panel_size(*stored, config.position, id);
    // The reference is taken before the move and stays valid after it: moving the unique_ptr into
    // the map hands over ownership without relocating the slot.
    auto& stored_slot = *slot;
    m_panels[id] = std::move(slot);
    // The counter only goes up, so an id that is unregistered and registered again gets a
    // different serial. Animation completions compare serials to tell the slot they started with
    // from a later one of the same name.
    m_slot_serials[id] = ++m_slot_serial;
    debug(fmt::format("registerPanel new id={} position={} defaultSize={:.1f} currentSize={:.1f}", id,
        raw_value(config.position), config.default_size, stored_slot.current_size));
    auto side = sidebar();
    if (overlay && side) {
        debug(fmt::format("registerPanel install id={} parentBounds={} sidebarFrame={}", id, format_rect(overlay->bounds()),
            format_rect(*side)));
        install_card(stored_slot);
        debug(fmt::format("registerPanel installed id={} wrapperFrame={} handleFrame={}", id,
            format_rect(card_frame(stored_slot)), format_rect(handle_frame(stored_slot))));
        return stored_slot.container_view;
    }
    // Reached without an overlay or without a sidebar frame. The container is still returned, so
    // the caller can add content to it, but install_card has not run for the slot.
    if (m_log.error)
        m_log.error("registerPanel: configure() not called yet \xE2\x80\x94 panel " + id + " deferred");
    debug("registerPanel deferred id=" + id + " missing parent/sidebar");
    return stored_slot.container_view;
}

void WorkspaceManager::unregister_panel(std::string const& id)
{
    auto* slot = find(id);
    if (!slot)
        return;
    // Hiding comes first, while the slot still exists, so that the neighbours close up and the
    // content card gets its room back. The completion started here may run later; it then finds no
    // slot and returns.
    if (slot->is_visible)
        hide_panel_internal(id, 0, true);
    for (auto* view : slot->container_view->content_subviews())
        slot->container_view->remove_content(view);
    // Copied out because the erase below destroys the slot, and the position is still needed to
    // lay out the rest of its edge.
    auto position = slot->config.position;
    if (auto overlay = m_overlay.lock())
        overlay->remove_slot(id);
    m_panels.erase(id);
    m_slot_serials.erase(id);
    std::erase(m_visible_order[position], id);
    relayout_side_chain(position);
}

bool WorkspaceManager::is_panel_registered(std::string const& id) const { return find(id) != nullptr; }

bool WorkspaceManager::is_panel_visible(std::string const& id) const
{
    auto const* slot = find(id);
    return slot && slot->is_visible;
}

bool WorkspaceManager::is_panel_fullscreen(std::string const& id) const
{
    auto const* slot = find(id);
    return slot && slot->is_fullscreen;
}

std::optional<PanelPosition> WorkspaceManager::panel_position(std::string const& id) const
{
    auto const* slot = find(id);
    return slot ? std::optional(slot->config.position) : std::nullopt;
}

std::shared_ptr<LoadingContentView> WorkspaceManager::panel_content_view(std::string const& id) const
{
    auto const* slot = find(id);
    // A hidden panel yields null here, whereas panel_container hands out the container of a
    // registered panel whether it is shown or not.
    return slot && slot->is_visible ? slot->container_view : nullptr;
}

std::shared_ptr<LoadingContentView> WorkspaceManager::panel_container(std::string const& id) const
{
    auto const* slot = find(id);
    if (!slot) {
        debug("panelContainer missing id=" + id);
        return nullptr;
    }
    debug(fmt::format("panelContainer id={} wrapperFrame={} visible={}", id, format_rect(card_frame(*slot)), flag(slot->is_visible)));
    return slot->container_view;
}

std::set<std::string> WorkspaceManager::visible_panel_ids() const
{
    std::set<std::string> ids;
    for (auto const& [id, slot] : m_panels)
        if (slot->is_visible)
            ids.insert(id);
    return ids;
}

std::vector<std::string> WorkspaceManager::visible_order(PanelPosition position) const
{
    // Uses find rather than operator[], which would insert an empty list and is not available on a
    // const map; an edge that never showed a panel gives an empty list.
    auto found = m_visible_order.find(position);
    return found == m_visible_order.end() ? std::vector<std::string> {} : found->second;
}

void WorkspaceManager::set_slot_tabs(std::string const& panel_id, std::vector<AsideSlotTab> const& tabs,
    std::optional<std::string> const& active_id, SlotTabCallbacks callbacks, bool maximized)
{
    auto* slot = find(panel_id);
    if (!slot)
        return;
    slot->tabs = tabs;
    // The strip takes height only while there are tabs. The slot's own copy is updated even when
    // no overlay is there to draw it.
    slot->slot_strip_height = tabs.empty() ? 0 : SLOT_STRIP_HEIGHT;
    if (auto overlay = m_overlay.lock())
        overlay->set_slot_tabs(panel_id, tabs, active_id, maximized, std::move(callbacks));
}

// Showing, hiding and moving.

void WorkspaceManager::show_panel(std::string const& id, bool animated)
{
    auto* slot = find(id);
    if (!slot) {
        debug("showPanel missing id=" + id);
        return;
    }
    if (slot->is_visible) {
        debug(fmt::format("showPanel already-visible id={} position={} currentSize={:.1f} wrapperFrame={}", id,
            raw_value(slot->config.position), slot->current_size, format_rect(card_frame(*slot))));
        return;
    }
    auto overlay = m_overlay.lock();
    debug(fmt::format("showPanel start id={} position={} currentSize={:.1f} parentBounds={} wrapperFrame={}", id,
        raw_value(slot->config.position), slot->current_size, format_rect(overlay ? overlay->bounds() : Rect {}),
        format_rect(card_frame(*slot))));
    auto position = slot->config.position;
    // The window or the neighbouring panels may have changed since the size was set, so it is
    // clamped again. Passing the id keeps the panel from being counted among the others that take
    // up width.
    double clamped = clamped_panel_size(slot->current_size, position, id);
    if (clamped != slot->current_size) {
        debug(fmt::format("showPanel normalized id={} from={:.1f} to={:.1f}", id, slot->current_size, clamped));
        slot->current_size = clamped;
    }
    auto& order = m_visible_order[position];
    if (is_side(position)) {
        // The id is added at the end, which makes a newly shown side panel the innermost of its
        // edge. The check keeps it from being listed twice and taking room twice.
        if (std::find(order.begin(), order.end(), id) == order.end())
            order.push_back(id);
    } else {
        // One panel per top or bottom edge: the one shown before slides away.
        for (auto const& other : std::vector<std::string>(order))
            if (other != id && find(other))
                hide_panel_internal(other, REPLACE_DURATION, false);
        m_visible_order[position] = { id };
    }
    // Must be set before the relayout: visible_slots skips slots without this flag, and the new
    // panel would get no offset of its own.
    slot->is_visible = true;
    relayout_side_chain(position);
    auto exit = exit_offset(*slot);
    // The card is made visible and, when animated, moved to its exit position before the animation
    // starts; the body then brings the offset back to zero, which is the slide in.
    if (overlay) {
        overlay->set_card_hidden(id, false);
        overlay->set_handle_hidden(id, slot->is_fullscreen);
        if (slot->is_fullscreen)
            overlay->raise_card(id);
        if (animated)
            overlay->set_card_offset(id, exit);
    }
    std::weak_ptr<WorkspaceManager> weak = weak_from_this();
    // Remembered now so that the completion can notice if the panel was unregistered or moved to
    // another edge while the slide was running.
    auto serial = m_slot_serials[id];
    auto body = [this, id, overlay] {
        if (overlay)
            overlay->set_card_offset(id, {});
        auto edges = card_edges();
        debug(fmt::format("showPanel animate id={} trailingInset={:.1f} bottomInset={:.1f}", id, edges.trailing, edges.bottom));
        report_card_edges();
    };
    // Once the slide has started, the top and bottom cards are framed again from the layout
    // the content card settled into.
    auto after = [weak, id, serial] {
        // Slot and serial are erased together, so a matching serial also means the slot is still
        // registered, and find below returns it.
        auto manager = weak.lock();
        if (!manager || manager->m_slot_serials[id] != serial)
            return;
        manager->layout_frame_driven_panels();
        auto const* live = manager->find(id);
        auto edges = manager->card_edges();
        manager->debug(fmt::format("showPanel after-layout id={} wrapperFrame={} handleFrame={} trailingInset={:.1f} bottomInset={:.1f}",
            id, format_rect(manager->card_frame(*live)), format_rect(manager->handle_frame(*live)), edges.trailing, edges.bottom));
    };
    // Without an overlay there is nothing to animate, but the body still runs so that the card
    // edges are reported.
    if (overlay)
        overlay->animate(animated ? SHOW_DURATION : 0, body, after);
    else
        body();
    auto edges = card_edges();
    if (m_log.info)
        m_log.info(fmt::format("Panel shown: {} trailing={:.1f} bottom={:.1f}", id, edges.trailing, edges.bottom));
}

void WorkspaceManager::hide_panel(std::string const& id, bool animated, bool update_card_edges)
{
    auto* slot = find(id);
    if (!slot || !slot->is_visible) {
        debug("hidePanel ignored id=" + id);
        return;
    }
    debug(fmt::format("hidePanel start id={} position={} wrapperFrame={}", id, raw_value(slot->config.position),
        format_rect(card_frame(*slot))));
    hide_panel_internal(id, animated ? HIDE_DURATION : 0, update_card_edges);
    if (m_log.info)
        m_log.info("Panel hidden: " + id);
}

// Shared by hiding, replacing, unregistering and moving. State changes at once, the card slides
// out during the animation, and the completion hides the views at the end. Pass false for
// update_card_edges when the caller reports the edges itself.
void WorkspaceManager::hide_panel_internal(std::string const& id, double duration, bool update_card_edges)
{
    auto* slot = find(id);
    if (!slot)
        return;
    // Cleared before exit_offset and the relayout, so that neither counts the leaving panel among
    // those that take up room.
    slot->is_visible = false;
    auto position = slot->config.position;
    std::erase(m_visible_order[position], id);
    auto exit = exit_offset(*slot);
    auto overlay = m_overlay.lock();
    auto body = [this, id, exit, position, update_card_edges, overlay] {
        if (overlay)
            overlay->set_card_offset(id, exit);
        // Runs inside the animation body, so the remaining side panels move into the gap while
        // this card slides out.
        relayout_side_chain(position);
        if (update_card_edges)
            report_card_edges();
    };
    if (!overlay) {
        body();
        return;
    }
    std::weak_ptr<WorkspaceManager> weak = weak_from_this();
    auto serial = m_slot_serials[id];
    overlay->animate(duration, body, [weak, id, serial] {
        auto manager = weak.lock();
        if (!manager)
            return;
        // The state is looked up afresh, because the panel may have been shown again, removed or
        // registered anew during the slide.
        auto* live = manager->find(id);
        // A slot shown again (or replaced) meanwhile keeps its card.
        if (!live || live->is_visible || manager->m_slot_serials[id] != serial)
            return;
        if (auto overlay = manager->m_overlay.lock()) {
            // The card is hidden before its offset is reset; in the other order it would jump back
            // into view for a moment.
            overlay->set_card_hidden(id, true);
            overlay->set_card_offset(id, {});
            overlay->set_handle_hidden(id, true);
        }
        manager->debug(fmt::format("hidePanel complete id={} wrapperFrame={} handleFrame={}", id,
            format_rect(manager->card_frame(*live)), format_rect(manager->handle_frame(*live))));
    });
}

// A slot's edge is fixed at registration, so moving means taking the slot down and registering it
// anew. Content views and size are carried over into a new container. A panel that was visible
// ends up hidden, and the caller has to show it on the new edge.
void WorkspaceManager::reposition_panel(std::string const& id, PanelPosition to)
{
    auto* slot = find(id);
    if (!slot) {
        debug("repositionPanel missing id=" + id);
        return;
    }
    auto from = slot->config.position;
    if (from == to)
        return;
    debug(fmt::format("repositionPanel id={} from={} to={}", id, raw_value(from), raw_value(to)));
    auto contents = slot->container_view->content_subviews();
    for (auto* view : contents)
        slot->container_view->remove_content(view);
    if (slot->is_visible)
        hide_panel_internal(id, 0, true);
    // Both sizes are saved before the slot is erased.
    double size = slot->current_size;
    double default_size = slot->config.default_size;
    if (auto overlay = m_overlay.lock())
        overlay->remove_slot(id);
    m_panels.erase(id);
    m_slot_serials.erase(id);
    std::erase(m_visible_order[from], id);
    relayout_side_chain(from);
    auto container = register_panel({ id, to, default_size });
    if (auto* moved = find(id)) {
        // Overrides the default or stored size that register_panel just chose. The value is not
        // clamped for the new edge here; show_panel does that before the panel appears.
        moved->current_size = size;
        place(*moved);
    }
    for (auto* view : contents)
        container->add_content(view);
}

void WorkspaceManager::set_panel_fullscreen(std::string const& id, bool enabled, bool keeps_dock_room)
{
    auto* slot = find(id);
    if (!slot) {
        debug("setPanelFullscreen missing id=" + id);
        return;
    }
    // Keeping dock room has meaning only in full screen, so leaving full screen clears it. With it
    // set, the content card's insets still include the panel's docked size behind the full-screen
    // card.
    bool effective = keeps_dock_room && enabled;
    // Both values are compared, so a full-screen panel can still switch whether it keeps its dock
    // room.
    if (enabled == slot->is_fullscreen && effective == slot->keeps_dock_room) {
        debug(fmt::format("setPanelFullscreen no-op id={} enabled={}", id, flag(enabled)));
        return;
    }
    slot->is_fullscreen = enabled;
    slot->keeps_dock_room = effective;
    slot->shadow_opacity = enabled ? 0 : 0.15;
    auto overlay = m_overlay.lock();
    if (overlay)
        overlay->set_card_shadow(id, slot->shadow_opacity);
    debug(fmt::format("setPanelFullscreen id={} enabled={} visible={}", id, flag(enabled), flag(slot->is_visible)));
    if (overlay) {
        // The full-screen card has no handle; a docked one shows it while visible.
        overlay->set_handle_hidden(id, enabled || !slot->is_visible);
        // The frame is set before the animated relayout; card_frame already sees the new
        // is_fullscreen value.
        place(*slot);
        if (enabled)
            overlay->raise_card(id);
    }
    auto position = slot->config.position;
    auto relayout = [this, position] {
        relayout_side_chain(position);
        report_card_edges();
    };
    // A hidden panel has nothing to animate, so its layout is updated directly.
    if (slot->is_visible && overlay)
        overlay->animate(SHOW_DURATION, relayout, [] { });
    else
        relayout();
}

bool WorkspaceManager::has_visible_fullscreen_panel() const
{
    return std::any_of(m_panels.begin(), m_panels.end(),
        [](auto const& entry) { return entry.second->is_visible && entry.second->is_fullscreen; });
}

void WorkspaceManager::set_collapsed_aside_handles(
    std::vector<CollapsedAsideHandle> const& handles, std::function<void(CollapsedAsideHandle const&)> on_restore)
{
    auto overlay = m_overlay.lock();
    if (!overlay)
        return;
    // One handle per kind: the first of a kind wins.
    std::vector<CollapsedAsideHandle> distinct;
    for (auto const& handle : handles)
        if (std::none_of(distinct.begin(), distinct.end(), [&](auto const& kept) { return kept.kind == handle.kind; }))
            distinct.push_back(handle);
    // First pass: drops handles whose kind is no longer wanted or whose edge changed. A moved
    // handle is then missing from the map, so the second pass adds it on its new edge instead of
    // updating it in place.
    for (auto it = m_collapsed_handles.begin(); it != m_collapsed_handles.end();) {
        auto wanted = std::find_if(distinct.begin(), distinct.end(), [&](auto const& handle) { return handle.kind == it->first; });
        if (wanted != distinct.end() && wanted->position == it->second.position) {
            ++it;
            continue;
        }
        overlay->remove_collapsed_handle(it->first);
        it = m_collapsed_handles.erase(it);
    }
    bool has_sidebar = sidebar().has_value();
    for (auto const& handle : distinct) {
        if (m_collapsed_handles.contains(handle.kind)) {
            m_collapsed_handles[handle.kind] = handle;
            overlay->update_collapsed_handle(handle, on_restore);
        } else {
            m_collapsed_handles[handle.kind] = handle;
            // The flag is true only for a handle on the left while a sidebar exists.
            overlay->add_collapsed_handle(handle, handle.position == PanelPosition::left && has_sidebar, on_restore);
        }
    }
}

// Geometry.

double WorkspaceManager::clamped_panel_size(double size, PanelPosition position, std::optional<std::string> const& excluded) const
{
    double minimum = is_side(position) ? SIDE_MINIMUM : EDGE_MINIMUM;
    double base = std::max(size, minimum);
    auto overlay = m_overlay.lock();
    if (!overlay)
        return std::min(base, FALLBACK_MAXIMUM);
    auto bounds = overlay->bounds();
    double max_by_window = 0;
    if (is_side(position)) {
        // Visible panels on both sides share the width. With padding 8, another panel of 300 takes
        // 308 from what is available.
        double others = 0;
        for (auto side : { PanelPosition::left, PanelPosition::right })
            for (auto const* slot : visible_slots(side))
                if (!excluded || slot->config.id != *excluded)
                    others += slot->current_size + m_padding;
        auto side = overlay->sidebar_frame();
        double sidebar_width = side ? side->width : 0;
        max_by_window = bounds.width - sidebar_width - 3 * m_padding - CONTENT_WIDTH_KEPT - others;
    } else {
        max_by_window = bounds.height - 3 * m_padding - CONTENT_HEIGHT_KEPT;
    }
    // The minimum wins over the window: if the space left comes out at -50, the panel still gets
    // its minimum size, and the content card has to give way.
    double result = std::min(base, std::max(minimum, max_by_window));
    debug(fmt::format("clampPanel position={} requested={:.1f} base={:.1f} maxByWindow={:.1f} result={:.1f} parentBounds={}",
        raw_value(position), size, base, max_by_window, result, format_rect(bounds)));
    return result;
}

std::vector<PanelSlot const*> WorkspaceManager::visible_slots(PanelPosition position) const
{
    std::vector<PanelSlot const*> slots;
    auto order = m_visible_order.find(position);
    if (order == m_visible_order.end())
        return slots;
    // The order of m_visible_order is kept, because relayout_side_chain turns it into distances
    // from the edge.
    for (auto const& id : order->second)
        if (auto const* slot = find(id); slot && slot->is_visible)
            slots.push_back(slot);
    return slots;
}

double WorkspaceManager::card_inset(PanelPosition position) const
{
    // The inset starts at one padding even with no panel. With padding 8 and right panels of 300
    // and 250 that fit the window, it is 8 + 308 + 258 = 574. A full-screen panel counts only if
    // it keeps its dock room.
    double inset = m_padding;
    for (auto const* slot : visible_slots(position))
        if (!slot->is_fullscreen || slot->keeps_dock_room)
            inset += clamped_panel_size(slot->current_size, position, slot->config.id) + m_padding;
    return inset;
}

double WorkspaceManager::card_leading_inset() const
{
    double inset = m_padding;
    bool any = false;
    for (auto const* slot : visible_slots(PanelPosition::left))
        if (!slot->is_fullscreen || slot->keeps_dock_room) {
            inset += clamped_panel_size(slot->current_size, PanelPosition::left, slot->config.id) + m_padding;
            any = true;
        }
    // Unlike the other edges, an empty left edge gives 0 rather than one padding, because
    // content_leading_edge already decides the gap there. One panel of 300 with padding 8 gives
    // 316.
    return any ? inset : 0;
}

CardEdges WorkspaceManager::card_edges() const
{
    // The values are matched by position: trailing, bottom, top, leading.
    return { card_inset(PanelPosition::right), card_inset(PanelPosition::bottom), card_inset(PanelPosition::top),
        card_leading_inset() };
}

void WorkspaceManager::relayout_side_chain(PanelPosition position)
{
    if (!is_side(position))
        return;
    // Walks from the edge inward: with padding 8 and a first panel of 300, the offsets are 8 and
    // then 316.
    double offset = m_padding;
    for (auto const* visible : visible_slots(position)) {
        auto* slot = find(visible->config.id);
        if (slot->is_fullscreen && !slot->keeps_dock_room)
            continue;
        // A full-screen panel that keeps its dock room still pushes its neighbours inward, but its
        // own offset stays untouched because its frame does not use it.
        if (!slot->is_fullscreen)
            slot->edge_offset = offset;
        offset += clamped_panel_size(slot->current_size, position, slot->config.id) + m_padding;
    }
    place_side_cards();
}

// How far a card must move to leave the window through its own edge. A docked card travels its
// size plus the padding; a full-screen one travels the whole window, so 1208 for a width of 1200
// and padding 8.
Offset WorkspaceManager::exit_offset(PanelSlot const& slot) const
{
    auto position = slot.config.position;
    double distance = clamped_panel_size(slot.current_size, position, std::nullopt) + m_padding;
    if (slot.is_fullscreen)
        if (auto overlay = m_overlay.lock())
            distance = (is_side(position) ? overlay->bounds().width : overlay->bounds().height) + m_padding;
    switch (position) {
    case PanelPosition::left:
        return { -distance, 0 };
    case PanelPosition::right:
        return { distance, 0 };
    case PanelPosition::top:
        return { 0, distance };
    case PanelPosition::bottom:
        return { 0, -distance };
    }
    return {};
}

Rect WorkspaceManager::card_frame(PanelSlot const& slot) const
{
    auto overlay = m_overlay.lock();
    if (!overlay)
        return {};
    auto bounds = overlay->bounds();
    // Without a sidebar, a strip of zero width and full window height stands in, so the formulas
    // below need no separate case.
    auto side = overlay->sidebar_frame().value_or(Rect { 0, 0, 0, bounds.height });
    auto position = slot.config.position;
    if (slot.is_fullscreen) {
        if (is_side(position))
            return { side.max_x(), side.y, bounds.width - side.max_x(), side.height };
        double x = std::max(side.max_x(), 0.0);
        double y = side.y + m_padding;
        return { x, y, std::max(bounds.width - m_padding - x, 0.0), std::max(side.max_y() - m_padding - y, 0.0) };
    }
    // Side cards use the stored size as it is, so whoever sets it has to clamp it first; top and
    // bottom cards are clamped again below.
    double width = slot.current_size;
    double height = side.max_y() - m_padding - m_padding;
    switch (position) {
    case PanelPosition::left:
        return { side.max_x() + slot.edge_offset, m_padding, width, height };
    case PanelPosition::right:
        // In a window 1200 wide, a panel of 300 at offset 8 starts at 1200 - 8 - 300 = 892.
        return { bounds.width - slot.edge_offset - width, m_padding, width, height };
    case PanelPosition::top:
    case PanelPosition::bottom: {
        double h = clamped_panel_size(slot.current_size, position, std::nullopt);
        // Top and bottom cards span only the room between the side panels, so their frames change
        // whenever a side panel is shown, hidden or resized.
        double x = std::max(content_leading_edge(side) + card_leading_inset(), 0.0);
        double right = bounds.width - card_inset(PanelPosition::right);
        // When the side panels leave no room, the width becomes 0 instead of negative.
        double w = std::max(std::max(right, x) - x, 0.0);
        double y = position == PanelPosition::top ? std::max(bounds.height - m_padding - h, 0.0) : m_padding;
        return { x, y, w, h };
    }
    }
    return {};
}

// The handle lies outside the card on the side facing the content: a left card from x = 208 with
// width 300 has its handle at 508. With y pointing up, a top card's handle is below it.
Rect WorkspaceManager::handle_frame(PanelSlot const& slot) const
{
    if (slot.is_fullscreen)
        return {};
    auto card = card_frame(slot);
    switch (slot.config.position) {
    case PanelPosition::left:
        return { card.max_x(), card.y, HANDLE_THICKNESS, card.height };
    case PanelPosition::right:
        return { card.x - HANDLE_THICKNESS, card.y, HANDLE_THICKNESS, card.height };
    case PanelPosition::top:
        return { card.x, card.y - HANDLE_THICKNESS, card.width, HANDLE_THICKNESS };
    case PanelPosition::bottom:
        return { card.x, card.max_y(), card.width, HANDLE_THICKNESS };
    }
    return {};
}

double WorkspaceManager::content_leading_edge(Rect const& sidebar)
{
    // Without a sidebar the card keeps the same gap from the window's edge as from the others.
    return sidebar.width < 1 ? sidebar.x + NO_SIDEBAR_CARD_GAP : sidebar.max_x();
}

Rect WorkspaceManager::content_card_frame() const
{
    auto overlay = m_overlay.lock();
    if (!overlay)
        return {};
    auto bounds = overlay->bounds();
    auto side = overlay->sidebar_frame().value_or(Rect {});
    // The content card takes what the panels leave. A side that would come out negative becomes 0.
    auto edges = card_edges();
    double x = content_leading_edge(side) + edges.leading;
    double right = bounds.width - edges.trailing;
    double top = bounds.height - edges.top;
    return { x, edges.bottom, std::max(right - x, 0.0), std::max(top - edges.bottom, 0.0) };
}

void WorkspaceManager::place(PanelSlot const& slot)
{
    if (auto overlay = m_overlay.lock())
        overlay->place_card(slot.config.id, card_frame(slot), handle_frame(slot));
}

// Hidden side cards are placed too, so they are already in position when show_panel reveals them.
void WorkspaceManager::place_side_cards()
{
    for (auto const& [id, slot] : m_panels)
        if (is_side(slot->config.position))
            place(*slot);
}

void WorkspaceManager::install_card(PanelSlot& slot)
{
    // The caller must have checked that the overlay is alive, as register_panel does; the pointer
    // is used without another test. Card and handle start out hidden until show_panel reveals
    // them.
    auto overlay = m_overlay.lock();
    overlay->set_card_hidden(slot.config.id, true);
    overlay->set_handle_hidden(slot.config.id, true);
    if (!is_side(slot.config.position))
        debug(fmt::format("installCard {} frameDriven id={} size={:.1f} parentBounds={} padding={:.1f}",
            raw_value(slot.config.position), slot.config.id, slot.current_size, format_rect(overlay->bounds()), m_padding));
    place(slot);
    overlay->layout_now();
    debug(fmt::format("installCard complete id={} position={} wrapperFrame={} handleFrame={}", slot.config.id,
        raw_value(slot.config.position), format_rect(card_frame(slot)), format_rect(handle_frame(slot))));
}

void WorkspaceManager::layout_frame_driven_panels()
{
    auto overlay = m_overlay.lock();
    if (!overlay || !overlay->sidebar_frame())
        return;
    for (auto const& [id, slot] : m_panels) {
        if (is_side(slot->config.position))
            continue;
        place(*slot);
        // The same rule as in set_panel_fullscreen: a handle appears only for a visible panel that
        // is docked.
        overlay->set_handle_hidden(id, slot->is_fullscreen || !slot->is_visible);
        debug(fmt::format("layout{}Panel id={} fullscreen={} wrapperFrame={} handleFrame={} visible={}",
            slot->config.position == PanelPosition::top ? "Top" : "Bottom", id, flag(slot->is_fullscreen),
            format_rect(card_frame(*slot)), format_rect(handle_frame(*slot)), flag(slot->is_visible)));
    }
}

void WorkspaceManager::report_card_edges()
{
    // The listener hears the new edges first, so the content card can adjust before layout_now.
    // Top and bottom cards follow last and take their frames from the settled layout.
    if (m_on_card_edges_changed)
        m_on_card_edges_changed(card_edges());
    place_side_cards();
    if (auto overlay = m_overlay.lock())
        overlay->layout_now();
    layout_frame_driven_panels();
}

void WorkspaceManager::relayout_panels()
{
    // Places the cards again from the current bounds, but neither tells the listener nor
    // recomputes the edge offsets.
    place_side_cards();
    layout_frame_driven_panels();
    if (auto overlay = m_overlay.lock())
        overlay->layout_now();
}

void WorkspaceManager::update_panel_size(std::string const& id, double new_size)
{
    auto* slot = find(id);
    if (!slot)
        return;
    // Any proposed size is accepted and limited here. The clamped value is what gets stored, so a
    // drag beyond the limit does not come back at the next registration.
    double clamped = clamped_panel_size(new_size, slot->config.position, id);
    debug(fmt::format("resizePanel id={} requested={:.1f} clamped={:.1f} position={}", id, new_size, clamped,
        raw_value(slot->config.position)));
    slot->current_size = clamped;
    if (m_sizes)
        m_sizes->set_aside_size(clamped, id);
    relayout_side_chain(slot->config.position);
    report_card_edges();
}

void WorkspaceManager::sync_panel_size(std::string const& from, std::string const& to)
{
    if (from == to)
        return;
    auto const* source = find(from);
    auto* target = find(to);
    // Sizes are comparable only on one edge, since a width means nothing as a height.
    if (!source || !target || source->config.position != target->config.position)
        return;
    // Differences of up to half a unit are ignored: 300 and 300.4 count as equal, and nothing is
    // written to the store.
    if (std::abs(source->current_size - target->current_size) <= 0.5)
        return;
    target->current_size = clamped_panel_size(source->current_size, target->config.position, from);
    if (m_sizes)
        m_sizes->set_aside_size(target->current_size, to);
    place(*target);
}

}
