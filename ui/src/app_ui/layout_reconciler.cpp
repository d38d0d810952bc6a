/*
 * Brings the shell window, its panel workspace and the presenter's floats into line with a
 * presentation plan. A plan that passes the freshness check is turned into a map of panel ids and
 * positions, which is compared with what the workspace shows now; panels are then hidden, moved or
 * shown. The plan's aside slots are kept as the last known slots, and the tab strip, the collapsed
 * handles and the maximise report are all derived from them, so they must be stored before those
 * steps run. User actions on the strip go to the core, the presenter or the runtime through weak
 * pointers. With no shell window, a plan only closes unnamed full-screen surfaces and settles the
 * floats.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/app_ui/layout_reconciler.h>

#include <velmora/ui/app_ui/surface_presenter.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <map>

namespace velmora::ui::app_ui {

namespace {

// The slot every strip command addresses.
constexpr char const* PANEL_SLOT = "panel";

}

namespace {

// Adapts a WorkspaceManager to the LayoutWorkspace interface that the reconciler works against. It
// forwards each call and keeps no state beyond its share of the manager, which therefore lives at
// least as long as the adapter.
class ManagedWorkspace final : public LayoutWorkspace {
public:
    explicit ManagedWorkspace(std::shared_ptr<workspace::WorkspaceManager> manager)
        : m_manager(std::move(manager))
    {
    }
    bool has_panel(std::string const& id) const override { return m_manager->is_panel_registered(id); }
    std::optional<PanelPosition> panel_position(std::string const& id) const override { return m_manager->panel_position(id); }
    bool panel_visible(std::string const& id) const override { return m_manager->is_panel_visible(id); }
    std::set<std::string> visible_panel_ids() const override { return m_manager->visible_panel_ids(); }
    void sync_panel_size(std::string const& from, std::string const& to) override { m_manager->sync_panel_size(from, to); }
    void set_panel_fullscreen(std::string const& id, bool enabled, bool keeps_dock_room) override
    {
        m_manager->set_panel_fullscreen(id, enabled, keeps_dock_room);
    }
    void reposition_panel(std::string const& id, PanelPosition position) override { m_manager->reposition_panel(id, position); }
    void set_slot_tabs(std::string const& panel_id, std::vector<workspace::AsideSlotTab> const& tabs,
        std::optional<std::string> const& active_id, workspace::SlotTabCallbacks callbacks, bool maximized) override
    {
        m_manager->set_slot_tabs(panel_id, tabs, active_id, std::move(callbacks), maximized);
    }
    void set_collapsed_aside_handles(std::vector<workspace::CollapsedAsideHandle> const& handles,
        std::function<void(workspace::CollapsedAsideHandle const&)> on_restore) override
    {
        m_manager->set_collapsed_aside_handles(handles, std::move(on_restore));
    }

private:
    std::shared_ptr<workspace::WorkspaceManager> m_manager;
};

}

// Right is the fallback: a missing edge compares unequal to each string here, so it ends up on the
// right just as "right" or an unknown word does.
PanelPosition panel_position_for(std::optional<std::string> const& edge)
{
    if (edge == "left")
        return PanelPosition::left;
    if (edge == "top")
        return PanelPosition::top;
    if (edge == "bottom")
        return PanelPosition::bottom;
    return PanelPosition::right;
}

std::unique_ptr<LayoutWorkspace> managed_workspace(std::shared_ptr<workspace::WorkspaceManager> manager)
{
    return std::make_unique<ManagedWorkspace>(std::move(manager));
}

LayoutReconciler::LayoutReconciler(std::shared_ptr<SurfacePresenter> presenter, std::shared_ptr<LayoutCore> core)
    : m_presenter(std::move(presenter))
    , m_core(std::move(core))
{
}

// Applies one plan from start to end. Hiding comes before showing, and the slot state is replaced
// before the strip, handle and maximise steps that read it.
void LayoutReconciler::reconcile(std::string const& window_id, PresentationPlan const& plan)
{
    // The check also records the plan's numbers for the window, so it must run once per plan;
    // asking again elsewhere would alter what later plans are measured against.
    if (!m_freshness.admit(window_id, plan))
        return;

    auto shell = m_shell.lock();
    if (!shell) {
        // Without a shell, full-screen surfaces the plan no longer names are closed.
        std::set<std::string> named(plan.mains.begin(), plan.mains.end());
        for (auto const& aside : plan.asides)
            named.insert(aside.id);
        // Mains and asides both count as named here. Floats do not, since present_floats settles
        // them separately just below. A surface whose app the presenter cannot name is left open.
        for (auto const& id : m_presenter->presented_full_screen_ids())
            if (!named.contains(id))
                if (auto app = m_presenter->app_of(id))
                    m_presenter->close(id, *app, "programmatic");
        present_floats(plan.floats);
        return;
    }

    // A plan without aside slots is handled like one with an empty list, which lets the
    // older-style list of asides supply the positions further down.
    auto const slots = plan.aside_slots.value_or(std::vector<PlanAsideSlot> {});
    shell->apply_surface_layout_projection(plan.size_class);
    auto& workspace = shell->workspace();

    // In this form each visible slot's child takes the full screen, whether or not the slot itself
    // is an overlay.
    bool const split_full_screen = plan.split_form == "fullScreen";
    // The wanted end state, keyed by panel id: a panel absent from positions gets hidden. For
    // example, a visible overlay slot that is maximised puts its child in both full_screen and
    // dock_room; under the "fullScreen" split the same child is in full_screen alone.
    std::map<std::string, PanelPosition> positions;
    std::set<std::string> full_screen;
    std::set<std::string> dock_room;
    std::set<std::string> swapped;
    for (auto const& slot : slots) {
        auto child = slot.child();
        if (!slot.visible || !child)
            continue;
        bool const slot_full_screen = slot.overlay || split_full_screen;
        positions[*child] = panel_position_for(slot.edge);
        if (slot_full_screen) {
            full_screen.insert(*child);
            if (slot.is_maximized() && !split_full_screen)
                dock_room.insert(*child);
        }
    }
    // Plain asides stand in only when there are no slots at all. With no slots and a full-screen
    // split, positions stays empty and the visible panels are hidden.
    if (slots.empty() && !split_full_screen)
        for (auto const& aside : plan.asides)
            positions[aside.id] = panel_position_for(aside.edge);

    // Taken once, before anything is hidden or shown, so the swap check and the hiding loop both
    // judge by the state that preceded this plan.
    auto const visible = workspace.visible_panel_ids();
    for (auto const& slot : slots) {
        auto child = slot.child();
        if (!slot.visible || !child)
            continue;
        // Finds slots whose tab changes while the slot stays open. With children a and b, b wanted
        // and a visible, a's size is carried over to b and both ids go into swapped, so the hide
        // of a and the show of b below are made with their flags off.
        std::set<std::string> candidates(slot.children.begin(), slot.children.end());
        for (auto const& candidate : candidates)
            if (candidate != *child && visible.contains(candidate)) {
                swapped.insert(candidates.begin(), candidates.end());
                workspace.sync_panel_size(candidate, *child);
                break;
            }
    }
    // Full screen is cleared together with the hide, so that the state does not linger on a panel
    // the plan no longer places.
    for (auto const& id : visible) {
        if (positions.contains(id))
            continue;
        bool const quiet = swapped.contains(id);
        shell->hide_panel(id, !quiet, !quiet);
        workspace.set_panel_fullscreen(id, false, false);
    }
    auto runtime = m_runtime.lock();
    for (auto const& [id, position] : positions) {
        // A wanted panel may not exist in the workspace yet. The runtime gets the chance to adopt
        // a former main under this id; if there is no runtime or it declines, the panel is skipped
        // and the rest of the plan still applies.
        if (!workspace.has_panel(id) && (!runtime || !runtime->adopt_demoted_main(id, position)))
            continue;
        // Both facts are read before the panel is touched. The full-screen state is then set even
        // for a panel that already stands in the right place, because a maximise or restore
        // changes nothing else about it.
        bool const in_place = workspace.panel_position(id) == position;
        bool const was_visible = workspace.panel_visible(id);
        workspace.set_panel_fullscreen(id, full_screen.contains(id), dock_room.contains(id));
        if (!in_place)
            workspace.reposition_panel(id, position);
        else if (was_visible)
            continue;
        // Repositioning may already have left the panel on screen, so visibility is asked again
        // here instead of relying on was_visible.
        if (workspace.panel_visible(id))
            continue;
        shell->show_panel(id, !swapped.contains(id));
    }

    // The old slots are kept for one comparison: apply_maximize_focus needs the state before and
    // after to tell whether the maximise changed. The steps that follow read m_last_aside_slots
    // and must see the new value.
    auto previous = std::exchange(m_last_aside_slots, slots);
    apply_panel_slot_tabs(*shell);
    apply_collapsed_handles(*shell);
    apply_maximize_focus(previous, *shell);
    present_floats(plan.floats);

    if (plan.active_main_id && plan.main_switcher) {
        auto const& items = plan.main_switcher->items;
        auto item = std::ranges::find(items, *plan.active_main_id, &MainSwitcherItem::surface_id);
        // Only a mini-app main with a known app id is mounted here; for other kinds of main this
        // step does nothing.
        if (item != items.end() && item->content_kind == "nyapp" && item->app_id) {
            auto const& app = *item->app_id;
            // A request left by request_nyapp_main_activation is used up by the first plan whose
            // active main is that app. Until then it stays pending, and plans for other mains do
            // not clear it.
            bool const requested = m_requested_activation == app;
            if (requested)
                m_requested_activation.reset();
            // A browser tab in front keeps its place when a plan merely repeats the active main.
            // An explicit request overrides that. If the app is already attached, it is only
            // selected again, and only when requested, so routine plans leave the sidebar
            // selection alone.
            if (!shell->browser_tab_active() || requested) {
                if (shell->attached_main_app_id() == app) {
                    if (requested)
                        shell->select_sidebar_nyapp(app, *plan.active_main_id);
                } else {
                    shell->mount_nyapp_main(app);
                    shell->select_sidebar_nyapp(app, *plan.active_main_id);
                }
            }
        }
    }
    if (runtime)
        runtime->refresh_chrome_actions();
}

// Records the request first, so that without a shell it waits for a later plan. When a browser tab
// is in front, the app is mounted at once and the request dropped; otherwise the mount is left to
// reconcile, and only the sidebar selection moves now.
void LayoutReconciler::request_nyapp_main_activation(std::string const& app_id, bool raise_host)
{
    m_requested_activation = app_id;
    auto shell = m_shell.lock();
    if (!shell)
        return;
    if (raise_host)
        shell->raise();
    if (shell->browser_tab_active()) {
        m_requested_activation.reset();
        if (shell->attached_main_app_id() != app_id)
            shell->mount_nyapp_main(app_id);
    }
    shell->select_sidebar_nyapp(app_id, app_id);
}

// Visibility is not considered: a hidden or collapsed panel slot still answers with its child.
// active_nyapp_aside_id is the variant that wants the slot visible. Both give nothing once the
// shell window is gone.
std::optional<std::string> LayoutReconciler::nyapp_aside_child_id() const
{
    if (!m_shell.lock())
        return std::nullopt;
    auto slot = std::ranges::find(m_last_aside_slots, std::string(PANEL_SLOT), &PlanAsideSlot::kind);
    if (slot == m_last_aside_slots.end())
        return std::nullopt;
    if (auto child = slot->child())
        return child;
    return std::nullopt;
}

std::optional<std::string> LayoutReconciler::active_nyapp_aside_id() const
{
    if (!m_shell.lock())
        return std::nullopt;
    for (auto const& slot : m_last_aside_slots)
        if (slot.kind == PANEL_SLOT && slot.visible)
            return slot.child();
    return std::nullopt;
}

// Closes the visible floats that are not listed, then brings back the listed ones that are not
// visible. Ids go through a set, so duplicates count once and floats return in id order, not in
// the plan's order. Ids with no known app are skipped in both loops.
void LayoutReconciler::present_floats(std::vector<std::string> const& ids)
{
    std::set<std::string> const listed(ids.begin(), ids.end());
    for (auto const& id : m_presenter->visible_float_ids())
        if (!listed.contains(id))
            if (auto app = m_presenter->app_of(id))
                m_presenter->close(id, *app, "programmatic");
    // Visibility is asked anew for each id, since bringing one float back can change the set.
    for (auto const& id : listed)
        if (auto app = m_presenter->app_of(id); app && !m_presenter->visible_float_ids().contains(id))
            m_presenter->bring_float_back(id);
}

// Picks the app id under which the core is addressed about the slot: the attached main first, then
// the panel slot's child, and the caller's fallback last.
std::string LayoutReconciler::graph_app_id(LayoutShell& shell, std::string const& fallback) const
{
    if (auto attached = shell.attached_main_app_id())
        return *attached;
    if (auto child = nyapp_aside_child_id())
        return *child;
    return fallback;
}

std::string LayoutReconciler::tab_title(std::string const& id)
{
    auto name = m_core->app_name(id);
    return name.empty() ? id : name;
}

std::optional<std::string> LayoutReconciler::tab_icon(std::string const& id)
{
    auto path = m_core->app_icon_path(id);
    return path.empty() ? std::nullopt : std::optional(std::move(path));
}

namespace {

// Returns a view into the given text, which must outlive it. For "  ab " the first kept index is 2
// and the last is 3, so the length is 3 - 2 + 1 = 2. Text of nothing but white space gives an
// empty view.
std::string_view trim_space(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An aside tab's close: a surface the presenter docked closes through it, so that the core
// hears of the close; anything else is the runtime's aside slot child.
void close_aside_tab(std::weak_ptr<SurfacePresenter> const& presenter, std::weak_ptr<LayoutRuntime> const& runtime,
    std::string const& tab)
{
    if (auto docked = presenter.lock(); docked && docked->is_docked(tab)) {
        docked->close_aside_tab(tab);
        return;
    }
    if (auto r = runtime.lock())
        r->close_aside_slot_child(tab);
}

// A tab is named by its surface: one the presenter docked or the runtime opened under a surface
// id of its own stands for its mini-app, which is what the tab and its menu name, what moves to
// the main area and whose more actions the menu offers.
std::string aside_tab_app_id(std::string const& tab, std::weak_ptr<SurfacePresenter> const& presenter,
    std::weak_ptr<LayoutRuntime> const& runtime)
{
    if (auto docked = presenter.lock())
        if (auto app = docked->app_of(tab))
            return *app;
    if (auto r = runtime.lock())
        if (auto app = r->aside_app_id(tab))
            return *app;
    return tab;
}

// Builds the header, the move to the main area, the app's own extra actions if it has some, and
// the close. The move uses the app id while the close uses the tab id, because the two can differ.
std::vector<LayoutMenuItem> aside_tab_menu(std::string const& tab, std::shared_ptr<LayoutCore> const& core,
    std::weak_ptr<SurfacePresenter> const& presenter, std::weak_ptr<LayoutRuntime> const& runtime)
{
    auto const app_id = aside_tab_app_id(tab, presenter, runtime);
    auto const info = core->app_info(app_id);
    // A name "Notes" with version "1.2" and release type "Draft" gives "Notes · 1.2 [DRAFT]".
    // Blank names fall back to the app id, and a blank version adds nothing.
    std::string header(trim_space(info.app_name));
    if (header.empty())
        header = app_id;
    if (auto version = trim_space(info.version); !version.empty())
        header += fmt::format(" \u00B7 {}", version);
    auto release = info.release_type;
    release = base::to_ascii_lower(release);
    if (release == "draft")
        header += " [DRAFT]";
    std::vector<LayoutMenuItem> items;
    items.push_back({ .title = header });
    items.push_back({ .separator = true });
    // The menu item holds the core weakly, so a menu that stays open does not keep it alive;
    // choosing the item after the core is gone does nothing.
    std::weak_ptr<LayoutCore> weak_core = core;
    items.push_back({ .title = core->text("ny_aside_open_in_main"), .enabled = true, .icon = "view-fullscreen-symbolic",
        .on_choose = [weak_core, app_id] {
            if (auto c = weak_core.lock())
                c->promote_aside_nyapp_to_main(app_id);
        } });
    if (auto more = core->more_action_items(app_id); !more.empty()) {
        items.push_back({ .separator = true });
        for (auto& entry : more)
            items.push_back(std::move(entry));
    }
    items.push_back({ .separator = true });
    items.push_back({ .title = core->text("ny_common_close"), .enabled = true, .icon = "window-close-symbolic",
        .on_choose = [presenter, runtime, tab] { close_aside_tab(presenter, runtime, tab); } });
    return items;
}

}

std::vector<LayoutMenuItem> LayoutReconciler::nyapp_aside_tab_menu(std::string const& app_id) const
{
    return aside_tab_menu(app_id, m_core, m_presenter, m_runtime);
}

// Rebuilds the strip from the last plan's slots, for when tab names or icons may have changed
// without a new plan.
void LayoutReconciler::reapply_slot_tabs()
{
    if (auto shell = m_shell.lock())
        apply_panel_slot_tabs(*shell);
}

void LayoutReconciler::apply_panel_slot_tabs(LayoutShell& shell)
{
    for (auto const& slot : m_last_aside_slots) {
        auto child = slot.child();
        if (!slot.visible || slot.kind != PANEL_SLOT || !child || !shell.workspace().has_panel(*child))
            continue;
        std::vector<workspace::AsideSlotTab> tabs;
        for (auto const& id : slot.children) {
            // A docked browser tab shows its page, not the mini-app that opened it.
            if (auto info = m_presenter ? m_presenter->docked_tab_info(id) : std::nullopt) {
                tabs.push_back({ id, info->title.empty() ? id : info->title, std::nullopt, true, info->favicon });
                continue;
            }
            auto const app = aside_tab_app_id(id, m_presenter, m_runtime);
            tabs.push_back({ id, tab_title(app), tab_icon(app), false });
        }
        auto const graph = graph_app_id(shell, *child);
        // An overlay slot that is not maximised gets no maximise control. One that is maximised
        // still gets it, as a way back, and so does a slot that is no overlay.
        bool const maximize_offered = !(slot.overlay && !slot.is_maximized());
        std::weak_ptr<LayoutCore> core = m_core;
        std::weak_ptr<LayoutRuntime> runtime = m_runtime;
        workspace::SlotTabCallbacks callbacks;
        // The callbacks fix the graph id and the active tab as they are now; the next call of this
        // method replaces them with current ones. Choosing the tab that is already active is
        // ignored.
        callbacks.on_select = [core, graph, active = *child](std::string const& tab) {
            if (auto c = core.lock(); c && tab != active)
                c->focus_surface(graph, tab);
        };
        std::weak_ptr<SurfacePresenter> presenter = m_presenter;
        callbacks.on_close = [presenter, runtime](std::string const& tab) { close_aside_tab(presenter, runtime, tab); };
        if (m_menu_presenter)
            callbacks.on_menu = [core, presenter, runtime, show = m_menu_presenter](std::string const& tab) {
                if (auto c = core.lock())
                    show(aside_tab_menu(tab, c, presenter, runtime));
            };
        callbacks.on_collapse = [core, graph] {
            if (auto c = core.lock())
                c->collapse_aside_slot(graph, PANEL_SLOT);
        };
        // Stays an empty function when maximising is not offered, and is handed on in that form,
        // so the strip and the docked browser tabs get the same answer.
        std::function<void()> toggle;
        if (maximize_offered)
            toggle = [core, graph, maximized = slot.is_maximized()] {
                if (auto c = core.lock())
                    c->set_aside_slot_maximized(graph, PANEL_SLOT, !maximized);
            };
        callbacks.on_toggle_maximize = toggle;
        // A docked browser tab of the slot carries the same maximise in its own chrome.
        if (m_presenter)
            for (auto const& tab : tabs)
                if (tab.is_browser)
                    m_presenter->set_docked_maximize(tab.id, toggle, maximize_offered && slot.is_maximized());
        shell.workspace().set_slot_tabs(
            *child, tabs, *child, std::move(callbacks), maximize_offered && slot.is_maximized());
    }
}

// Makes a handle for a panel slot that has an active child but is collapsed or hidden, and only at
// the left or right edge. A slot without an edge counts as right.
void LayoutReconciler::apply_collapsed_handles(LayoutShell& shell)
{
    std::vector<workspace::CollapsedAsideHandle> handles;
    for (auto const& slot : m_last_aside_slots) {
        auto const position = panel_position_for(slot.edge);
        if (!slot.active_child || !(slot.is_collapsed() || !slot.visible) || slot.kind != PANEL_SLOT
            || (position != PanelPosition::left && position != PanelPosition::right))
            continue;
        // A collapsed docked browser tab is named by its page, as its tab in the strip is, not by the
        // mini-app that opened it.
        std::string title;
        if (auto info = m_presenter ? m_presenter->docked_tab_info(*slot.active_child) : std::nullopt)
            title = info->title;
        if (title.empty())
            title = tab_title(aside_tab_app_id(*slot.active_child, m_presenter, m_runtime));
        handles.push_back({ slot.kind, position, std::move(title), graph_app_id(shell, *slot.active_child) });
    }
    std::weak_ptr<LayoutCore> core = m_core;
    // Called with an empty list too, so that a plan with nothing collapsed can do away with
    // earlier handles.
    shell.workspace().set_collapsed_aside_handles(std::move(handles), [core](workspace::CollapsedAsideHandle const& handle) {
        if (auto c = core.lock())
            c->restore_aside_slot(handle.graph_app_id, handle.kind);
    });
}

// Tells the shell about a change of the maximised state, not about the state itself, so repeated
// plans stay silent. A panel slot that vanished while maximised is reported as an end of
// maximising with no child.
void LayoutReconciler::apply_maximize_focus(std::vector<PlanAsideSlot> const& from, LayoutShell& shell)
{
    auto const old_slot = std::ranges::find(from, std::string(PANEL_SLOT), &PlanAsideSlot::kind);
    bool const was_maximized = old_slot != from.end() && old_slot->visible && old_slot->is_maximized();
    auto const new_slot = std::ranges::find(m_last_aside_slots, std::string(PANEL_SLOT), &PlanAsideSlot::kind);
    if (new_slot == m_last_aside_slots.end()) {
        if (was_maximized)
            shell.aside_slot_maximize_did_change(false, std::nullopt);
        return;
    }
    bool const maximized = new_slot->visible && new_slot->is_maximized();
    if (maximized == was_maximized)
        return;
    shell.aside_slot_maximize_did_change(maximized, new_slot->child());
}

}
