#pragma once

// The workspace manager of the shell window: the panels (asides) docked at the left, right, top
// and bottom edges around the main content card, their slots, sizes, visibility, full screen and
// the handles of collapsed asides. The manager decides everything here, without a toolkit: it
// computes every card's frame and drives a `WorkspaceOverlay`, which the GTK shell implements
// over its widgets and tests implement with a recording double. Main thread only.
//
// Geometry is in points in the overlay's coordinates, origin at the bottom left.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::workspace {

enum class PanelPosition : std::uint8_t { left, right, top, bottom };

// "left", "right", "top", "bottom".
std::string_view raw_value(PanelPosition position);

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double max_x() const { return x + width; }
    double max_y() const { return y + height; }
    bool operator==(Rect const&) const = default;
};

// "%.0f,%.0f %.0fx%.0f": minimum x, minimum y, width, height.
std::string format_rect(Rect const& rect);

struct Offset {
    double dx = 0;
    double dy = 0;
    bool operator==(Offset const&) const = default;
};

struct PanelConfig {
    std::string id;
    PanelPosition position = PanelPosition::right;
    double default_size = 320; // width (left, right) or height (top, bottom)
    bool operator==(PanelConfig const&) const = default;
};

// One tab of an aside slot's tab strip.
struct AsideSlotTab {
    std::string id; // the mini-app id, or the aside surface id of a docked browser tab
    std::string title;
    std::optional<std::string> icon_path;
    bool is_browser = false;
    // A browser tab's favicon (the picture's bytes), shown in place of an icon file.
    std::shared_ptr<std::string const> image;
    bool operator==(AsideSlotTab const&) const = default;
};

// The handle of a collapsed aside; one per kind.
struct CollapsedAsideHandle {
    std::string kind;
    PanelPosition position = PanelPosition::right;
    std::string title;
    std::string graph_app_id;
    bool operator==(CollapsedAsideHandle const&) const = default;
};

// The container a panel's content goes into; shows a spinner until the first content view.
// Views are the toolkit's own, passed as opaque handles.
class LoadingContentView {
public:
    virtual ~LoadingContentView() = default;
    // The toolkit's view of the container itself.
    virtual void* native_view() const = 0;
    // The content views, in order, without the spinner.
    virtual std::vector<void*> content_subviews() const = 0;
    // Adds a content view filling the container; the spinner stops for good.
    virtual void add_content(void* view) = 0;
    // Takes a content view out of the container (the caller keeps it alive).
    virtual void remove_content(void* view) = 0;
};

// The callbacks of a slot's tab strip, as the layout reconciler gives them.
struct SlotTabCallbacks {
    std::function<void(std::string const&)> on_select;
    std::function<void(std::string const&)> on_close;
    std::function<void()> on_collapse;
    std::function<void()> on_toggle_maximize; // unset: the strip has no maximise button
    std::function<void(std::string const&)> on_menu; // unset: the tabs have no menu
};

// What the manager asks of the view that holds the cards (the shell window's content view).
class WorkspaceOverlay {
public:
    virtual ~WorkspaceOverlay() = default;
    virtual Rect bounds() const = 0;
    // The frame of the sidebar reference view; none while there is no sidebar.
    virtual std::optional<Rect> sidebar_frame() const = 0;

    // A new slot: a hidden card with a tab strip, a content container and a resize handle.
    // `on_drag` receives the proposed size of every drag step and of the release;
    // `current_size` answers the panel's size when a drag starts.
    virtual std::shared_ptr<LoadingContentView> create_slot(std::string const& id, PanelPosition position,
        std::function<void(double)> on_drag, std::function<double()> current_size)
        = 0;
    virtual void remove_slot(std::string const& id) = 0;
    virtual void place_card(std::string const& id, Rect const& card, Rect const& handle) = 0;
    virtual void set_card_hidden(std::string const& id, bool hidden) = 0;
    virtual void set_handle_hidden(std::string const& id, bool hidden) = 0;
    virtual void set_card_offset(std::string const& id, Offset offset) = 0;
    virtual void set_card_shadow(std::string const& id, double opacity) = 0;
    // Puts the card, then its handle, above every other child.
    virtual void raise_card(std::string const& id) = 0;
    virtual void set_slot_tabs(std::string const& id, std::vector<AsideSlotTab> const& tabs,
        std::optional<std::string> const& active_id, bool maximized, SlotTabCallbacks callbacks)
        = 0;
    // Runs `body` as one animation of `duration` seconds: offsets it sets move there gradually.
    // `completion` runs on the main loop once the animation ended (also for a duration of 0).
    virtual void animate(double duration, std::function<void()> const& body, std::function<void()> completion) = 0;
    // Lays the cards out at once with the frames placed so far.
    virtual void layout_now() = 0;
    // Collapsed aside handles, by kind.
    virtual void add_collapsed_handle(CollapsedAsideHandle const& handle, bool beside_sidebar,
        std::function<void(CollapsedAsideHandle const&)> on_restore)
        = 0;
    virtual void update_collapsed_handle(
        CollapsedAsideHandle const& handle, std::function<void(CollapsedAsideHandle const&)> on_restore)
        = 0;
    virtual void remove_collapsed_handle(std::string const& kind) = 0;
};

// Where the user's dragged aside sizes are kept (the shell persistence in the application).
class PanelSizeStore {
public:
    virtual ~PanelSizeStore() = default;
    // None when nothing greater than 0 is stored.
    virtual std::optional<double> aside_size(std::string const& panel_id) const = 0;
    virtual void set_aside_size(double size, std::string const& panel_id) = 0;
};

// Diagnostic and error lines of the manager; unset members drop them.
struct WorkspaceLog {
    std::function<void(std::string const&)> debug;
    std::function<void(std::string const&)> info;
    // Errors also reach the core's log (level 4, target "Workspace").
    std::function<void(std::string const&)> error;
};

struct PanelSlot {
    PanelConfig config;
    std::shared_ptr<LoadingContentView> container_view;
    bool is_visible = false;
    double current_size = 0;
    bool is_fullscreen = false;
    bool keeps_dock_room = false;
    // Distance of a side card from its edge (the sidebar for left, the window's trailing edge
    // for right), as the side chain last set it.
    double edge_offset = 6;
    // The tab strip's height: 37 with tabs, 0 without.
    double slot_strip_height = 0;
    std::vector<AsideSlotTab> tabs;
    double shadow_opacity = 0.15;
};

// Insets of the main content card, in the order the card-edge callback takes them.
struct CardEdges {
    double trailing = 6;
    double bottom = 6;
    double top = 6;
    double leading = 0;
    bool operator==(CardEdges const&) const = default;
};

class WorkspaceManager : public std::enable_shared_from_this<WorkspaceManager> {
public:
    static constexpr double PADDING = 6;
    static constexpr double SIDE_MINIMUM = 240;
    static constexpr double EDGE_MINIMUM = 180;
    static constexpr double CONTENT_WIDTH_KEPT = 320;
    static constexpr double CONTENT_HEIGHT_KEPT = 240;
    static constexpr double FALLBACK_MAXIMUM = 700;
    static constexpr double HANDLE_THICKNESS = 5;
    // The content card's distance from the window's leading edge while the sidebar has no width.
    static constexpr double NO_SIDEBAR_CARD_GAP = 6;
    static constexpr double SLOT_STRIP_HEIGHT = 37;
    static constexpr double SHOW_DURATION = 0.22;
    static constexpr double HIDE_DURATION = 0.22;
    static constexpr double REPLACE_DURATION = 0.11;

    static std::shared_ptr<WorkspaceManager> create(std::shared_ptr<PanelSizeStore> sizes, WorkspaceLog log = {});

    // Stores the overlay (weakly), the padding and the card-edge callback.
    void configure(std::weak_ptr<WorkspaceOverlay> overlay, double padding,
        std::function<void(CardEdges const&)> on_card_edges_changed);

    // The slot's container; an id registered before answers its first container and keeps its
    // first config. Registration never shows a panel.
    std::shared_ptr<LoadingContentView> register_panel(PanelConfig const& config);
    void unregister_panel(std::string const& id);
    bool is_panel_registered(std::string const& id) const;
    bool is_panel_visible(std::string const& id) const;
    bool is_panel_fullscreen(std::string const& id) const;
    std::optional<PanelPosition> panel_position(std::string const& id) const;
    // The container only while the panel is visible.
    std::shared_ptr<LoadingContentView> panel_content_view(std::string const& id) const;
    std::shared_ptr<LoadingContentView> panel_container(std::string const& id) const;
    std::set<std::string> visible_panel_ids() const;
    std::vector<std::string> visible_order(PanelPosition position) const;
    void set_slot_tabs(std::string const& panel_id, std::vector<AsideSlotTab> const& tabs,
        std::optional<std::string> const& active_id, SlotTabCallbacks callbacks, bool maximized);
    PanelSlot const* slot(std::string const& id) const;

    void show_panel(std::string const& id, bool animated);
    void hide_panel(std::string const& id, bool animated, bool update_card_edges);
    void reposition_panel(std::string const& id, PanelPosition to);
    void set_panel_fullscreen(std::string const& id, bool enabled, bool keeps_dock_room);
    bool has_visible_fullscreen_panel() const;
    void set_collapsed_aside_handles(std::vector<CollapsedAsideHandle> const& handles,
        std::function<void(CollapsedAsideHandle const&)> on_restore);

    // Geometry.
    void relayout_panels();
    void sync_panel_size(std::string const& from, std::string const& to);
    void update_panel_size(std::string const& id, double new_size);
    double clamped_panel_size(double size, PanelPosition position, std::optional<std::string> const& excluded) const;
    double card_inset(PanelPosition position) const;
    double card_leading_inset() const;
    CardEdges card_edges() const;
    void relayout_side_chain(PanelPosition position);
    Offset exit_offset(PanelSlot const& slot) const;
    std::vector<PanelSlot const*> visible_slots(PanelPosition position) const;
    // The frames of a slot's card and handle as they are laid out now.
    Rect card_frame(PanelSlot const& slot) const;
    Rect handle_frame(PanelSlot const& slot) const;
    // The main content card beside the sidebar, inset by the card edges.
    Rect content_card_frame() const;
    // Where the cards beside the sidebar start: its trailing edge, or a gap from the window's
    // edge while it has no width (hidden, or on its way out).
    static double content_leading_edge(Rect const& sidebar);
    void layout_frame_driven_panels();
    void hide_panel_internal(std::string const& id, double duration, bool update_card_edges);

private:
    WorkspaceManager(std::shared_ptr<PanelSizeStore> sizes, WorkspaceLog log);
    PanelSlot* find(std::string const& id);
    PanelSlot const* find(std::string const& id) const;
    void install_card(PanelSlot& slot);
    void place(PanelSlot const& slot);
    void place_side_cards();
    void report_card_edges();
    void debug(std::string const& line) const;
    std::optional<Rect> sidebar() const;

    std::shared_ptr<PanelSizeStore> m_sizes;
    WorkspaceLog m_log;
    std::weak_ptr<WorkspaceOverlay> m_overlay;
    double m_padding = PADDING;
    std::function<void(CardEdges const&)> m_on_card_edges_changed;
    std::map<std::string, std::unique_ptr<PanelSlot>> m_panels;
    std::map<PanelPosition, std::vector<std::string>> m_visible_order;
    std::map<std::string, CollapsedAsideHandle> m_collapsed_handles;
    // Slots are replaced when they move; a pending hide completion only acts on its own slot.
    std::uint64_t m_slot_serial = 0;
    std::map<std::string, std::uint64_t> m_slot_serials;
};

}
