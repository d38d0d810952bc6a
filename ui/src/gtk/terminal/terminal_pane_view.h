#pragma once

// The GTK view of one pane of a terminal workspace: the canvas with its session's frames (drawn
// through OpenGL where the display gives a context, on the image path elsewhere), its find bar,
// close button, grip and drop highlight, and the state of a session that could not start.

#include "terminal_gl.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/terminal/canvas.h>
#include <velmora/ui/terminal/frame_builder.h>
#include <velmora/ui/terminal/glyph_atlas.h>
#include <velmora/ui/terminal/pane_drag.h>
#include <velmora/ui/terminal/runtime.h>
#include <velmora/ui/terminal/search.h>
#include <velmora/ui/terminal/selection.h>
#include <velmora/ui/terminal/settings.h>
#include <velmora/ui/terminal/workspace_model.h>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ui::terminal {
class TerminalSession;
}

namespace velmora::ui::gtk {

// The window that shows one terminal image larger: 760 x 560 points at first, black, the image
// fitted into it with its proportions kept. It is shown by its caller.
GtkWidget* terminal_image_preview_window(terminal::ImageSurface image, std::string const& title);

// One pane: the canvas that shows the session's latest frame, and over it the state of a
// session that could not start, so an empty pane never passes for a working terminal.
class TerminalPaneView {
public:
    TerminalPaneView(std::string id, std::optional<std::string> directory, terminal::TerminalRuntime const& runtime);
    ~TerminalPaneView();

    GtkWidget* widget() const { return m_root.get(); }
    void focus();
    void send_input(std::string const& text);
    std::optional<std::string> directory();
    terminal::PaneGrid grid_snapshot() const;

    std::function<void(std::string const&, std::optional<std::string> const&)> on_title_changed;
    std::function<void()> on_exited;
    std::function<void()> on_activated;
    std::function<void()> on_close_requested;
    std::function<void(terminal::SplitDirection)> on_split_requested;
    std::function<void()> on_title_edit_requested;
    // A pane was dropped on this one; whether it moved.
    std::function<bool(std::string const& source, terminal::SplitDirection direction)> on_pane_move_requested;

    // The close button and the grip show only while the pointer is over a pane that may be
    // closed and moved: at rest they would lie over the first row's text.
    void set_controls_enabled(bool enabled);

    // The workspace hands over a key whose focus strayed from the terminal.
    bool consume_key_down(GdkEventKey* event, std::string_view source);

    bool owns_focus(GtkWidget* focus) const;
    GtkWidget* shown_search_bar() const;

private:
    static gboolean pointer_crossed(GtkWidget*, GdkEventCrossing*, gpointer self);
    void show_controls();

    void build_canvas();
    void connect_input_method();
    void connect_canvas_layout();
    void build_close_button();
    void build_state_labels();
    void build_focus_ring();
    void draw_focus_ring(GtkWidget* ring, cairo_t* cr) const;

    void start_session(terminal::TerminalRuntime const& runtime, std::optional<std::string> directory);

    void build_drag_and_drop();
    void build_drag_handle();
    void connect_handle_presses();
    void connect_handle_drag();
    void build_drop_overlay();
    void accept_pane_drops();
    void draw_handle(GtkWidget* widget, cairo_t* cr);
    std::optional<std::string> dragged_pane(GdkDragContext* context) const;
    bool update_drop_target(GdkDragContext* context, double x, double y, double width, double height);
    void clear_drop_target();
    void dropped(GdkDragContext* context, GtkSelectionData* data, guint time);

    void committed(char const* text);
    gboolean key_press(GdkEventKey* event);

    void build_search_bar();
    terminal::SearchQuery bar_query() const;
    void show_search();
    void submit_search();
    void step_search(int delta);
    void apply_search();

    // The pointer events a pane takes: its widgets ask the toolkit for them, or a real mouse's
    // presses, releases and drags never reach the pane.
    static constexpr int POINTER_EVENTS
        = GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK;

    void connect_pointer(GtkWidget* widget);
    bool over_controls(GdkEvent* event) const;
    void wheel(GdkEventScroll* event);
    void popup_menu(GdkEvent* event);
    template<typename F>
    static void on_activate(GtkWidget* entry, F action);
    std::optional<terminal::GridPoint> point_at_root(double x_root, double y_root) const;
    std::optional<terminal::GridPoint> point_at(double x, double y) const;

    void queue_render();
    static bool gl_available(GdkWindow* window);
    void choose_render_path(GdkWindow* window);
    terminal::TerminalGlyphs* glyphs_at(float scale);
    void recalculate_grid_size();
    terminal::CellGeometry cell_geometry() const;
    std::vector<terminal::RenderImagePlacement> drawn_images() const;
    std::optional<std::uint32_t> image_at_root(double x_root, double y_root) const;
    void preview(terminal::ImageSurface const& image, std::uint32_t id);
    void copy();
    void paste();
    static void append(std::string const& text);
    static bool prefers_dark();
    void apply_settings(terminal::TerminalSettings const& settings);
    std::optional<std::pair<terminal::FrameQuads, terminal::RenderContext>> build(GtkWidget* widget);
    void render_gl(GtkGLArea* area);
    void draw(GtkWidget* widget, cairo_t* cr);

    std::string m_id;
    GObjectPtr<GtkWidget> m_root;
    GtkWidget* m_canvas = nullptr;
    GtkWidget* m_status = nullptr;
    GtkWidget* m_input_note = nullptr;
    std::shared_ptr<terminal::TerminalSession> m_session;
    std::optional<terminal::TerminalGpuFrame> m_frame;
    std::unique_ptr<terminal::TerminalGlyphs> m_glyphs;
    GObjectPtr<GtkIMContext> m_im;
    GtkWidget* m_gl = nullptr;
    GtkWidget* m_close = nullptr;
    GtkWidget* m_focus_ring = nullptr;
    GtkWidget* m_handle = nullptr;
    // The picture's window, which the person may close first.
    GObjectWatch<GtkWidget> m_preview;
    terminal::CanvasImages m_images;
    std::uint64_t m_images_generation = 0;
    std::optional<std::uint32_t> m_pressed_image;
    GtkWidget* m_drop_overlay = nullptr;
    terminal::PaneDragGesture m_drag;
    bool m_handle_hovered = false;
    bool m_controls_enabled = false;
    bool m_pane_hovered = false;
    bool m_dragging = false; // the grip carries this pane: it stays until the drag ends
    std::optional<terminal::SplitDirection> m_drop_direction;
    std::optional<terminal::SplitDirection> m_dropping;
    std::optional<terminal::SplitDirection> m_left_direction;
    GtkWidget* m_search_bar = nullptr;
    GtkWidget* m_search_field = nullptr;
    GtkWidget* m_case_button = nullptr;
    GtkWidget* m_word_button = nullptr;
    GtkWidget* m_search_status = nullptr;
    GtkWidget* m_previous_button = nullptr;
    GtkWidget* m_next_button = nullptr;
    GtkWidget* m_clear_button = nullptr;
    terminal::PaneSearch m_search;
    std::optional<terminal::GridPoint> m_anchor, m_focus;
    double m_scroll_remainder = 0;
    std::string m_marked_text;
    bool m_read_only = false;
    terminal::TerminalSettings m_settings;
    std::string m_font_family = "monospace";
    TerminalGlRenderer m_renderer;
    terminal::GridSizer m_grid;
    bool m_gl_ready = false;
    bool m_gl_failed = false;
    bool m_accumulating = false;
    std::string m_accumulated;
    float m_glyph_scale = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // A pane is its widgets': the main thread's.
    base::ThreadChecker m_thread;
};

}
