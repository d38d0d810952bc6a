#pragma once

// Makes the shell window and its workspace panels match the core's layout plan: stale plans
// are dropped, aside panels are placed, shown, hidden and switched between docked and full
// screen, slots get their tab strips, collapsed handles and maximise state, floats follow the
// plan and the plan's active mini-app main is brought up. The reconciler never creates panels
// or windows: what the core opened is only arranged. Main thread only.

#include <velmora/ui/app_ui/layout_plan.h>
#include <velmora/ui/workspace/workspace_manager.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::ui::app_ui {

class SurfacePresenter;

using workspace::PanelPosition;

// "left", "top" and "bottom" name their edge; anything else, and none, is the right.
PanelPosition panel_position_for(std::optional<std::string> const& edge);

// The reconciler's view of the shell window's workspace manager.
class LayoutWorkspace {
public:
    virtual ~LayoutWorkspace() = default;
    virtual bool has_panel(std::string const& id) const = 0;
    virtual std::optional<PanelPosition> panel_position(std::string const& id) const = 0;
    virtual bool panel_visible(std::string const& id) const = 0;
    virtual std::set<std::string> visible_panel_ids() const = 0;
    // The panel `to` takes the size `from` has.
    virtual void sync_panel_size(std::string const& from, std::string const& to) = 0;
    virtual void set_panel_fullscreen(std::string const& id, bool enabled, bool keeps_dock_room) = 0;
    virtual void reposition_panel(std::string const& id, PanelPosition position) = 0;
    // The tab strip of the panel (no tabs hides it; no maximise callback, no maximise button).
    virtual void set_slot_tabs(std::string const& panel_id, std::vector<workspace::AsideSlotTab> const& tabs,
        std::optional<std::string> const& active_id, workspace::SlotTabCallbacks callbacks, bool maximized)
        = 0;
    // Replaces the restore handles at the window's edges (none removes them).
    virtual void set_collapsed_aside_handles(std::vector<workspace::CollapsedAsideHandle> const& handles,
        std::function<void(workspace::CollapsedAsideHandle const&)> on_restore)
        = 0;
};

// The workspace manager itself as the reconciler's workspace.
std::unique_ptr<LayoutWorkspace> managed_workspace(std::shared_ptr<workspace::WorkspaceManager> manager);

// The shell window as the reconciler drives it.
class LayoutShell {
public:
    virtual ~LayoutShell() = default;
    virtual LayoutWorkspace& workspace() = 0;
    virtual void apply_surface_layout_projection(std::string const& size_class) = 0;
    virtual void hide_panel(std::string const& id, bool animated, bool update_card_edges) = 0;
    virtual void show_panel(std::string const& id, bool animated) = 0;
    virtual void aside_slot_maximize_did_change(bool maximized, std::optional<std::string> const& panel_id) = 0;
    virtual std::optional<std::string> attached_main_app_id() const = 0;
    // Whether a browser tab occupies the main area.
    virtual bool browser_tab_active() const = 0;
    virtual void mount_nyapp_main(std::string const& app_id) = 0;
    virtual void select_sidebar_nyapp(std::string const& app_id, std::string const& surface_id) = 0;
    virtual void raise() = 0;
};

// One line of a context menu the reconciler builds: a separator, a title that cannot be chosen
// (a header), or an entry that runs `on_choose`.
struct LayoutMenuItem {
    bool separator = false;
    std::string title;
    bool enabled = false;
    // A theme icon name, or an image file (an absolute path) of a mini-app's own entry.
    std::optional<std::string> icon;
    std::function<void()> on_choose;
};

// What the core tells of a mini-app for the header of its tab's menu.
struct LayoutAppInfo {
    std::string app_name;
    std::string version;
    std::string release_type;
};

// The core's slot commands and the names it knows for mini-apps.
class LayoutCore {
public:
    virtual ~LayoutCore() = default;
    virtual bool focus_surface(std::string const& graph_app_id, std::string const& surface_id) = 0;
    virtual bool collapse_aside_slot(std::string const& graph_app_id, std::string const& slot) = 0;
    virtual bool restore_aside_slot(std::string const& graph_app_id, std::string const& slot) = 0;
    virtual bool set_aside_slot_maximized(std::string const& graph_app_id, std::string const& slot, bool maximized) = 0;
    // The mini-app's display name, empty when the core does not know it.
    virtual std::string app_name(std::string const& app_id) = 0;
    // The file of the mini-app's display icon, empty when it has none.
    virtual std::string app_icon_path(std::string const& app_id) = 0;
    virtual LayoutAppInfo app_info(std::string const& app_id) = 0;
    virtual bool promote_aside_nyapp_to_main(std::string const& app_id) = 0;
    // The entries of the mini-app's more-actions menu, each reporting its choice to the core.
    virtual std::vector<LayoutMenuItem> more_action_items(std::string const& app_id) = 0;
    // The translated text of a key of the user interface's tables.
    virtual std::string text(std::string_view key) = 0;
};

// What the declared-UI runtime offers the reconciler.
class LayoutRuntime {
public:
    virtual ~LayoutRuntime() = default;
    // A surface the core moved from the main area into an aside becomes a panel; whether it did.
    virtual bool adopt_demoted_main(std::string const& surface_id, PanelPosition position) = 0;
    virtual void close_aside_slot_child(std::string const& surface_id) = 0;
    virtual void refresh_chrome_actions() = 0;
    // The mini-app an aside surface of the runtime shows (a declared aside or a panel the core
    // opened under an id of its own); none for a surface the runtime does not hold.
    virtual std::optional<std::string> aside_app_id(std::string const& surface_id) const = 0;
};

class LayoutReconciler {
public:
    LayoutReconciler(std::shared_ptr<SurfacePresenter> presenter, std::shared_ptr<LayoutCore> core);

    // The shell and the runtime come and go; without a shell only full-screen pruning and the
    // floats are applied.
    void set_shell(std::weak_ptr<LayoutShell> shell) { m_shell = std::move(shell); }
    void set_runtime(std::weak_ptr<LayoutRuntime> runtime) { m_runtime = std::move(runtime); }
    // Shows the menus the reconciler builds; unset, aside tabs offer no menu.
    void set_menu_presenter(std::function<void(std::vector<LayoutMenuItem>)> presenter)
    {
        m_menu_presenter = std::move(presenter);
    }

    // The context menu of a mini-app's aside tab: its name with version and draft mark, opening
    // it in the main area, its more actions, and closing it.
    std::vector<LayoutMenuItem> nyapp_aside_tab_menu(std::string const& app_id) const;

    // A stale plan is dropped.
    void reconcile(std::string const& window_id, PresentationPlan const& plan);
    void request_nyapp_main_activation(std::string const& app_id, bool raise_host);

    // The strips of the last plan's slots again, after a docked browser tab changed.
    void reapply_slot_tabs();

    std::optional<std::string> nyapp_aside_child_id() const;
    // The mini-app of the first visible panel slot of the last plan, which the keyboard goes to
    // once the aside is revealed.
    std::optional<std::string> active_nyapp_aside_id() const;
    std::optional<std::string> const& requested_nyapp_main_activation() const { return m_requested_activation; }

private:
    void present_floats(std::vector<std::string> const& ids);
    void apply_panel_slot_tabs(LayoutShell& shell);
    void apply_collapsed_handles(LayoutShell& shell);
    void apply_maximize_focus(std::vector<PlanAsideSlot> const& from, LayoutShell& shell);
    std::string graph_app_id(LayoutShell& shell, std::string const& fallback) const;
    std::string tab_title(std::string const& id);
    std::optional<std::string> tab_icon(std::string const& id);

    std::shared_ptr<SurfacePresenter> m_presenter;
    std::shared_ptr<LayoutCore> m_core;
    std::weak_ptr<LayoutShell> m_shell;
    std::weak_ptr<LayoutRuntime> m_runtime;
    std::function<void(std::vector<LayoutMenuItem>)> m_menu_presenter;
    PlanFreshness m_freshness;
    std::vector<PlanAsideSlot> m_last_aside_slots;
    std::optional<std::string> m_requested_activation;
};

}
