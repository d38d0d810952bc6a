#pragma once

// A terminal workspace without its widgets: the tabs in rail order, each a tree of split panes,
// the active tab and pane, pane and surface zoom, the tab titles, and the workspace's side of
// automation (running the core's commands and describing the workspace as a snapshot). The
// view that draws it hears of every change through its hooks and makes the pane widgets.

#include <velmora/bridge/terminal_exports.h>
#include <velmora/ui/terminal/canvas.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::ui::terminal {

enum class SplitDirection { left, right, up, down };
std::string_view split_direction_name(SplitDirection direction);
std::optional<SplitDirection> split_direction_named(std::string_view name);

enum class Presentation { main, aside };

// A node of a tab's pane tree: a pane, or a split of two or more nodes side by side
// (horizontal) or stacked.
struct PaneNode {
    std::string pane;
    bool horizontal = false;
    std::vector<std::unique_ptr<PaneNode>> children;
    bool is_pane() const { return !pane.empty(); }
};

struct TerminalTab {
    std::string id;
    std::string processTitle = "terminal";
    std::optional<std::string> detailTitle;
    std::optional<std::string> customTitle;
    bool titlePinnedByUser = false;
    std::unique_ptr<PaneNode> root;
    std::vector<std::string> panes;
    std::optional<std::string> activePaneID;
    std::optional<std::string> zoomedPaneID;

    std::string displayTitle() const;
    std::optional<std::string> displaySubtitle() const;
};

// Where a pane lies in its tab, for the snapshot.
// What a pane's canvas shows, with the font its settings gave it, which a pane without frames
// shows nowhere else.
struct PaneGrid {
    CanvasGrid canvas;
    std::string status; // empty while no status line shows
    std::string font_family;
    double font_size = 0;
    double line_height_scale = 1;
    bool ligatures = false;
    bool operator==(PaneGrid const&) const = default;
};

struct PaneGeometry {
    bool visible = false;
    double x = 0, y = 0, width = 0, height = 0;
    std::optional<PaneGrid> grid; // none for a pane without a canvas
};

struct TerminalWorkspaceHooks {
    // A fresh random id (upper-case UUID text).
    std::function<std::string()> make_id;
    // A new pane for a tab, with the directory its shell starts in.
    std::function<void(std::string const& pane_id, std::optional<std::string> const& directory)> make_pane;
    std::function<void(std::string const& pane_id)> destroy_pane;
    std::function<std::optional<std::string>(std::string const& pane_id)> pane_directory;
    std::function<void(std::string const& pane_id, std::string const& text)> send_input;
    std::function<void(std::string const& pane_id)> focus_pane;
    std::function<PaneGeometry(std::string const& pane_id)> pane_geometry;
    // The tree or the zoom of a tab changed, or the active tab did.
    std::function<void()> layout_changed;
    // The rail's items changed (titles, active tab, tab set).
    std::function<void()> tabs_changed;
    std::function<bool()> visible;
    std::function<void(bool zoomed)> on_toggle_surface_zoom;
    std::function<void()> on_request_close_panel;
    std::function<void(std::string const& title)> on_active_title_changed;
};

// Where a mouse-down that the window sees before its widgets fell, for the workspace's
// monitor of them.
struct LocalMouseDown {
    bool inside = false;
    bool on_rail = false;
    // On the shown find bar of the active pane.
    bool on_search_bar = false;
    bool secondary = false;
};

// What the window's key monitor knows of a key-down before it steers it.
struct LocalKeyDown {
    // The key went to the window that shows the workspace.
    bool same_window = false;
    bool rail_editing = false;
    // The window's focus lies in the active pane.
    bool pane_owns_focus = false;
    // Another widget of the window has the focus: the key is that widget's.
    bool other_has_focus = false;
};

// The core's end of automation.
struct TerminalAutomationPort {
    std::function<std::optional<bridge::TerminalHostCommand>(std::string_view surface)> take_command;
    std::function<bool(std::uint64_t id, bridge::TerminalCommandAnswer const& answer)> complete_command;
    std::function<bool(std::string_view surface, bridge::JsonText const& snapshot)> publish_snapshot;
    std::function<void(std::string_view surface)> remove_workspace;
    std::function<std::uint64_t()> config_generation;
    std::function<std::uint64_t()> visual_generation;
    std::function<std::optional<bridge::TerminalConfig>()> current_config;
    std::function<std::optional<bridge::TerminalChrome>()> surface_chrome;
    std::function<void(bool dark)> refresh_appearance;
};
TerminalAutomationPort core_automation_port();

class TerminalWorkspaceModel {
public:
    TerminalWorkspaceModel(std::string surface_id, Presentation presentation, TerminalWorkspaceHooks hooks,
        TerminalAutomationPort automation);
    ~TerminalWorkspaceModel();
    TerminalWorkspaceModel(TerminalWorkspaceModel const&) = delete;
    TerminalWorkspaceModel& operator=(TerminalWorkspaceModel const&) = delete;

    std::string const& surface_id() const { return m_surface_id; }
    Presentation presentation() const { return m_presentation; }
    std::vector<TerminalTab> const& tabs() const { return m_tabs; }
    std::optional<std::string> const& active_tab_id() const { return m_active_tab; }
    bool surface_zoomed() const { return m_surface_zoomed; }
    TerminalTab const* active_tab() const;
    TerminalTab const* tab_of_pane(std::string const& pane_id) const;
    std::optional<std::string> active_title() const;
    std::size_t pane_count() const;

    void ensure_open_tab();
    std::string create_tab_and_activate();
    // The tab shows; with `focus_active_pane` its active pane takes the keyboard too.
    void activate_tab(std::string const& id, bool focus_active_pane = true);
    void close_tab(std::string const& id);
    void activate_pane(std::string const& pane_id);
    bool split_active_pane(SplitDirection direction);
    // The same, chosen from a pane's menu.
    bool split_from_menu(SplitDirection direction);
    void close_pane(std::string const& pane_id);
    bool move_pane(std::string const& source, std::string const& target, SplitDirection direction);
    void toggle_pane_zoom(std::string const& pane_id);
    void set_surface_zoom_enabled(bool enabled, bool notify_runtime);
    void set_presentation(Presentation presentation);
    void update_title(std::optional<std::string> process, std::optional<std::string> detail, std::string const& pane_id);
    void update_manual_title(std::string const& text, std::string const& tab_id);

    // Whether the person is working in this workspace, which lets key-downs that no widget has
    // the focus for reach its active pane.
    bool input_armed() const { return m_input_armed; }
    void disarm_input();
    // The window gave the keyboard's focus to a widget outside the workspace: the person has
    // moved on, and the keys are that widget's.
    void focus_left_workspace();
    // A mouse-down anywhere in the window: inside the workspace it arms input and, away from the
    // rail and the find bar, focuses the active pane; elsewhere it disarms.
    void local_mouse_down(LocalMouseDown const& where);
    // The pane that takes a key-down the window's focus would not give the terminal, if any.
    std::optional<std::string> key_fallback_pane(LocalKeyDown const& key) const;

    // The system's light or dark look changed; the runtime hears of it while the workspace is
    // in a window, and its new palette comes back through the visual generation.
    void appearance_changed(bool in_window, bool dark);

    // Runs up to eight of the core's pending commands.
    void process_automation_commands();
    std::string automation_snapshot_json() const;
    void publish_snapshot();
    // The snapshot when the runtime's configuration or palette changed since the last tick.
    void visual_tick();

private:
    TerminalTab* find_tab(std::string const& id);
    TerminalTab* owning_tab(std::string const& pane_id);
    void refresh_tab_strip();
    void layout_changed();
    void focus_pane(std::string const& pane_id);
    // Asks the view for the pane of a new or split tab.
    void make_pane(std::string const& tab_id, std::string const& pane_id, std::optional<std::string> const& directory);
    nlohmann::json tree_json(PaneNode const& node, TerminalTab const& tab, bool tab_active) const;
    std::expected<std::string, std::string> run_command(std::string const& action, bridge::TerminalCommandParams const& params);

    std::string m_surface_id;
    Presentation m_presentation;
    TerminalWorkspaceHooks m_hooks;
    TerminalAutomationPort m_automation;
    std::vector<TerminalTab> m_tabs;
    std::optional<std::string> m_active_tab;
    bool m_surface_zoomed = false;
    bool m_input_armed = false;
    std::uint64_t m_last_config_generation = 0;
    std::uint64_t m_last_visual_generation = 0;
};

}
