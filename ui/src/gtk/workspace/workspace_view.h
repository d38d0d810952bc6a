#pragma once

// The workspace on GTK: one GtkOverlay is the window's content view. Its children (the
// sidebar slot, the main content card, the panel cards with their resize handles, and the
// handles of collapsed asides) are placed at the frames the workspace manager computes, turned
// from its bottom-left coordinates into GTK's top-left ones. Main thread only.

#include "gtk/common/core/gobject_ptr.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/shell/aside_drag.h>
#include <velmora/ui/workspace/animation.h>
#include <velmora/ui/workspace/workspace_manager.h>

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::gtk {

class GtkWorkspaceOverlay final : public workspace::WorkspaceOverlay,
                                  public std::enable_shared_from_this<GtkWorkspaceOverlay> {
public:
    GtkWorkspaceOverlay();
    ~GtkWorkspaceOverlay() override;

    GtkWidget* widget() const { return m_overlay.get(); }
    // The container beside which the cards align, at the left edge, `width` wide.
    GtkWidget* sidebar_slot() const { return m_sidebar; }
    // The width at once; a running animation towards that same width is left to arrive.
    void set_sidebar_width(double width);
    // The width moves there along the ease-in-ease-out curve over `duration` seconds (at once
    // with no duration, or while the desktop turns animations off), on the same frame clock as
    // the panels; every frame it moves, the step handler lays out what lies beside it. The
    // completion runs once the width arrived, unless another width was set meanwhile.
    void animate_sidebar_width(double width, double duration, std::function<void()> completion);
    bool sidebar_animating() const { return m_sidebar_tween.has_value(); }
    void set_sidebar_step_handler(std::function<void()> handler) { m_on_sidebar_step = std::move(handler); }
    // The main content card and where it sits.
    GtkWidget* content_card() const { return m_content; }
    void set_content_card_frame(workspace::Rect const& frame);
    // Told within each allocation of a new size, before its children are placed: the frames it
    // sets are where that allocation places them.
    void set_resize_handler(std::function<void()> handler) { m_on_resize = std::move(handler); }
    // An aside tab dropped on the sidebar; whether it was taken.
    void set_aside_tab_drop_handler(std::function<bool(shell::AsideTabDragPayload const&)> handler);
    // The strip along the main area's right edge that takes a mini-app group from the sidebar.
    void install_main_aside_drop_zone(std::function<bool(shell::SidebarMainDragPayload const&, std::string const& edge)> on_drop);
    static constexpr int DROP_ZONE_WIDTH = 96;

    // The sidebar's own chrome over the workspace: the handle on its trailing edge that the
    // user drags to resize it, the button that brings a hidden sidebar back, and the peek, in
    // which the sidebar is drawn wider over the content with a shadow beside it.
    struct SidebarChromeCallbacks {
        // The width the drag proposes (the width at the press plus the pointer's travel), and
        // whether the button was let go.
        std::function<void(double width, bool ended)> on_drag;
        std::function<void()> on_reveal;
    };
    void install_sidebar_chrome(SidebarChromeCallbacks callbacks);
    // What shows: the edge handle, the reveal button, and the peek at its width (none: no peek;
    // the layout keeps the sidebar's own width either way) with its shadow over the workspace;
    // a pinned peek has none.
    void set_sidebar_chrome(bool edge_shown, bool reveal_shown, std::optional<double> peek_width, bool peek_backdrop = true);

    workspace::Rect bounds() const override;
    std::optional<workspace::Rect> sidebar_frame() const override;
    std::shared_ptr<workspace::LoadingContentView> create_slot(std::string const& id, workspace::PanelPosition position,
        std::function<void(double)> on_drag, std::function<double()> current_size) override;
    void remove_slot(std::string const& id) override;
    void place_card(std::string const& id, workspace::Rect const& card, workspace::Rect const& handle) override;
    void set_card_hidden(std::string const& id, bool hidden) override;
    void set_handle_hidden(std::string const& id, bool hidden) override;
    void set_card_offset(std::string const& id, workspace::Offset offset) override;
    void set_card_shadow(std::string const& id, double opacity) override;
    void raise_card(std::string const& id) override;
    void set_slot_tabs(std::string const& id, std::vector<workspace::AsideSlotTab> const& tabs,
        std::optional<std::string> const& active_id, bool maximized, workspace::SlotTabCallbacks callbacks) override;
    void animate(double duration, std::function<void()> const& body, std::function<void()> completion) override;
    void layout_now() override;
    void add_collapsed_handle(workspace::CollapsedAsideHandle const& handle, bool beside_sidebar,
        std::function<void(workspace::CollapsedAsideHandle const&)> on_restore) override;
    void update_collapsed_handle(workspace::CollapsedAsideHandle const& handle,
        std::function<void(workspace::CollapsedAsideHandle const&)> on_restore) override;
    void remove_collapsed_handle(std::string const& kind) override;

    struct Card;
    struct Handle;

private:
    static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self);
    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
    // Takes the overlay's allocated size when it changed, and the frames for it.
    void take_size(int width, int height);
    static gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer self);
    GdkRectangle to_gtk(workspace::Rect const& rect, workspace::Offset offset = {}) const;
    void start_ticking();
    // Runs `completion` on the main loop after `duration` seconds (soon, without one), unless
    // the overlay is gone by then.
    void run_after(double duration, std::function<void()> completion);
    // Puts the sidebar above the cards (a peek) or back below them.
    void lift_sidebar(bool above);

    GObjectPtr<GtkWidget> m_overlay;
    GtkWidget* m_base;
    GtkWidget* m_sidebar;
    GtkWidget* m_content;
    GtkWidget* m_drop_zone = nullptr;
    shell::MainAsideDropZone m_zone { "right" };
    std::function<bool(shell::AsideTabDragPayload const&)> m_on_aside_tab_drop;
    GObjectPtr<GtkCssProvider> m_style;
    double m_sidebar_width = 0;
    std::optional<workspace::Tween> m_sidebar_tween;
    // Counts the sidebar's width changes: a completion of an animation that another change
    // overtook does not run.
    std::uint64_t m_sidebar_generation = 0;
    std::function<void()> m_on_sidebar_step;
    workspace::Rect m_content_frame;
    int m_width = 0;
    int m_height = 0;
    std::map<std::string, std::unique_ptr<Card>> m_cards;
    std::map<std::string, std::unique_ptr<Handle>> m_handles;
    std::function<void()> m_on_resize;
    guint m_tick = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    GtkWidget* m_sidebar_edge = nullptr;
    GtkWidget* m_sidebar_reveal = nullptr;
    GtkWidget* m_peek_backdrop = nullptr;
    std::optional<double> m_peek_width;
    // The width the peek is drawn at while it opens or closes; none once it is over.
    std::optional<double> m_peek_drawn;
    std::optional<workspace::Tween> m_peek_tween;
    SidebarChromeCallbacks m_sidebar_callbacks;
    bool m_sidebar_dragging = false;
    double m_sidebar_drag_x = 0;
    double m_sidebar_drag_width = 0;
    base::ThreadChecker m_thread;
};

}
