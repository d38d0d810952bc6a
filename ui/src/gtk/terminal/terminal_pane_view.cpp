/*
 * Shows one terminal session as a GTK overlay: a focusable canvas at the bottom, an OpenGL area
 * above it where the display allows one, and the find bar, controls, labels and focus ring on top.
 * The session's callbacks store the latest frame and images and queue a redraw; render_gl or draw
 * then turns them into quads through the shared build step. Keys, input method text, paste and the
 * wheel go the other way, into the session. Work that may run after the pane has gone holds a weak
 * reference to m_alive and checks it before touching the pane. Closing, splitting, moving and
 * title changes are passed to the owner through the on_ callbacks.
 */
#include "terminal_pane_view.h"

#include "terminal_view_helpers.h"
#include "gtk/common/widgets/cairo_shapes.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"

#include <velmora/bridge/entry.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/terminal/chrome.h>
#include <velmora/ui/terminal/key_mapper.h>
#include <velmora/ui/terminal/log.h>
#include <velmora/ui/terminal/session.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::ui::gtk {

namespace {

// Pane drags stay inside the process: only panes of this application take them.
GtkTargetList* pane_drag_targets()
{
    // One entry and one list serve all panes for the life of the process. The cast is there
    // because GtkTargetEntry declares its name as a plain char pointer.
    static GtkTargetEntry entry { const_cast<char*>(terminal::PANE_DRAG_TYPE.data()), GTK_TARGET_SAME_APP, 0 };
    static GtkTargetList* list = gtk_target_list_new(&entry, 1);
    return list;
}

// The given alpha multiplies the colour's own, so 0.94 on a colour of alpha 0.5 gives 0.47.
void source_colour(cairo_t* cr, terminal::Colour const& colour, double alpha)
{
    cairo_set_source_rgba(cr, colour[0], colour[1], colour[2], colour[3] * alpha);
}

// How far the resting grip's dots go from the terminal's surface toward its text.
constexpr float GRIP_AT_REST = 0.55f;

// The grid sits this far in from the canvas's edges (in points), on the terminal's own
// background: text drawn from x = 0 touched the pane's edge and the split line beside it.
constexpr int TEXT_INSET_X = 6;
// Both insets are used in four places that must agree: recalculate_grid_size takes them off twice,
// build and drawn_images add them, and point_at subtracts them. If one is left out, clicks and
// drawing land on different cells.
constexpr int TEXT_INSET_Y = 4;

// The grip's three dots, centred in a box of the given size.
void grip_dots(cairo_t* cr, double width, double height)
{
    // Three dots 3 wide at steps of 7 span 17. In a box 34 by 20, left and top are both 8.5, so
    // the centres are at x 10, 17 and 24 on y 10. The arcs share one path; the lines joining them
    // run along that same y and enclose no area.
    double const left = (width - 17) / 2;
    double const top = (height - 3) / 2;
    for (int i = 0; i < 3; ++i)
        cairo_arc(cr, left + 7 * i + 1.5, top + 1.5, 1.5, 0, 2 * G_PI);
    cairo_fill(cr);
}

// The theme's accent, which marks where a dropped pane goes.
terminal::Colour accent_of(GtkWidget* widget)
{
    // This blue stays in use when the theme does not define the colour, because a failed lookup
    // leaves the value alone.
    GdkRGBA rgba { 0.21, 0.52, 0.89, 1 };
    gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_selected_bg_color", &rgba);
    return { float(rgba.red), float(rgba.green), float(rgba.blue), float(rgba.alpha) };
}

}

// Returns the window without showing it: only the drawing area is made visible here, and preview
// presents the window after tying it to the pane's own. The window is a toplevel, so its owner
// must destroy it.
GtkWidget* terminal_image_preview_window(terminal::ImageSurface image, std::string const& title)
{
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "velmora-terminal-image-preview");
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 760, 560);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // Closing only hides the window; the pane replaces it when another image opens.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    auto* area = gtk_drawing_area_new();
    gtk_widget_set_name(area, "velmora-terminal-image-preview-image");
    // The draw handler reads the picture at each expose, long after this call, so it is kept on
    // the heap and deleted with the handler's closure.
    auto* held = new terminal::ImageSurface(std::move(image));
    auto* draw = +[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
        auto* surface = static_cast<terminal::ImageSurface*>(data)->get();
        double const width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        double const image_w = cairo_image_surface_get_width(surface), image_h = cairo_image_surface_get_height(surface);
        // An empty picture would divide by zero in the scale below; the black background is all
        // that is drawn for it.
        if (image_w <= 0 || image_h <= 0)
            return TRUE;
        // Scaled up or down to fit, keeping its proportions, centred.
        auto const fit = terminal::fit_image(image_w, image_h, width, height);
        cairo_translate(cr, fit.x, fit.y);
        // The scale is the fitted size over the picture's own: 200 pixels fitted to a width of 600
        // are drawn at 3. The translation comes first, so the offset itself is not scaled.
        cairo_scale(cr, fit.width / image_w, fit.height / image_h);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        return TRUE;
    };
    g_signal_connect_data(area, "draw", G_CALLBACK(draw),
        held, [](gpointer data, GClosure*) { delete static_cast<terminal::ImageSurface*>(data); }, GConnectFlags(0));
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_widget_show_all(area);
    return window;
}

constexpr char const* INPUT_NOT_SENT = "Typing is not sent: this terminal has no running session.";

// The order matters. The canvas comes before the handlers connected to it, and the overlays exist
// before show_all, which leaves out those marked no_show_all. The session is made last, so earlier
// steps must not reach m_session: apply_settings does call recalculate_grid_size, but a canvas
// without an allocation is 1 wide and that method returns before it would report a size.
TerminalPaneView::TerminalPaneView(std::string id, std::optional<std::string> directory, terminal::TerminalRuntime const& runtime)
    : m_id(std::move(id))
{
    m_root = GObjectPtr<GtkWidget>::sink(gtk_overlay_new());
    gtk_widget_set_name(m_root.get(), "velmora-terminal-pane");
    gtk_widget_set_hexpand(m_root.get(), TRUE);
    gtk_widget_set_vexpand(m_root.get(), TRUE);
    build_canvas();
    connect_input_method();
    gtk_container_add(GTK_CONTAINER(m_root.get()), m_canvas);
    connect_canvas_layout();
    build_search_bar();
    build_close_button();
    build_drag_and_drop();
    build_state_labels();
    build_focus_ring();
    // Pointer events of the canvas, the GL area and the state label all reach the pane.
    connect_pointer(m_root.get());
    gtk_widget_show_all(m_root.get());

    apply_settings(terminal::TerminalSettings::load(prefers_dark()));
    start_session(runtime, std::move(directory));
}

TerminalPaneView::~TerminalPaneView()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_preview)
        gtk_widget_destroy(m_preview);
    // Leaving the window takes the focus from a focused canvas, whose handler still needs
    // the input method; only then do the two part.
    unparent(m_root.get());
    // Disconnecting by data works because the realize and focus handlers on the canvas were
    // connected with the input method as their data, while the input method's own handlers carry
    // the pane.
    g_signal_handlers_disconnect_by_data(m_canvas, m_im.get());
    g_signal_handlers_disconnect_by_data(m_im.get(), this);
    gtk_im_context_set_client_window(m_im.get(), nullptr);
    // The input method goes before the session stops, the root only after it.
    m_im.reset();
    // From here on the weak references held by session callbacks, deferred calls and clipboard
    // requests have expired. This precedes stop so that a callback arriving during the stop finds
    // the pane gone.
    m_alive.reset();
    m_session->stop();
    m_root.reset();
}

void TerminalPaneView::focus()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    gtk_widget_grab_focus(m_canvas);
}

void TerminalPaneView::send_input(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_session->send(text);
}

std::optional<std::string> TerminalPaneView::directory()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return m_session->current_working_directory();
}

// A copy of what the pane shows at this moment. Without a frame the canvas snapshot is taken from
// null, and the status is empty unless its label is visible, so an old message left in a hidden
// label is not reported.
terminal::PaneGrid TerminalPaneView::grid_snapshot() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return {
        .canvas = terminal::canvas_snapshot(m_frame ? &*m_frame : nullptr),
        .status = gtk_widget_get_visible(m_status) ? gtk_label_get_text(GTK_LABEL(m_status)) : "",
        .font_family = m_font_family,
        .font_size = m_settings.size,
        .line_height_scale = m_settings.lineHeight,
        .ligatures = m_settings.ligatures,
    };
}

void TerminalPaneView::set_controls_enabled(bool enabled)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // The flag and the drag's state are both set before show_controls, which reads them.
    m_controls_enabled = enabled;
    m_drag.set_enabled(enabled);
    show_controls();
}

// Lets a caller that caught a key elsewhere pass it through the same path as the canvas. True
// means the pane used the key and the caller should stop there; source only names the caller in
// the log.
bool TerminalPaneView::consume_key_down(GdkEventKey* event, std::string_view source)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    bool const consumed = key_press(event) != FALSE;
    terminal::terminal_log(fmt::format("{}.keyDown pane={} keyval={} consumed={}", source, m_id, event->keyval, consumed));
    return consumed;
}

// The find field and the buttons count too, as they are descendants of the root. A null focus
// belongs to no pane.
bool TerminalPaneView::owns_focus(GtkWidget* focus) const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return focus && (focus == m_root.get() || gtk_widget_is_ancestor(focus, m_root.get()));
}

GtkWidget* TerminalPaneView::shown_search_bar() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return gtk_widget_get_visible(m_search_bar) ? m_search_bar : nullptr;
}

// The pointer crossed into or out of the canvas or one of the controls over it: whether it
// is over the pane is read from where it is, as moving onto a control leaves the canvas.
gboolean TerminalPaneView::pointer_crossed(GtkWidget*, GdkEventCrossing*, gpointer self)
{
    // The event is not read, which lets the grip's release and drag-end handlers call this with a
    // null one.
    auto* pane = static_cast<TerminalPaneView*>(self);
    bool inside = false;
    auto* toplevel = gtk_widget_get_toplevel(pane->m_root.get());
    // A pane outside a window has a topmost ancestor that is not a toplevel; it then has no window
    // to ask and counts as not hovered.
    auto* window = gtk_widget_is_toplevel(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
    if (window && gtk_widget_get_mapped(pane->m_root.get())) {
        auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(pane->m_root.get()));
        int x = 0, y = 0, in_x = 0, in_y = 0;
        gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
        // The device position is relative to the toplevel and is moved into the pane's own
        // coordinates. The far edges are excluded: a pane 300 wide holds x from 0 to 299.
        if (gtk_widget_translate_coordinates(toplevel, pane->m_root.get(), x, y, &in_x, &in_y))
            inside = in_x >= 0 && in_y >= 0 && in_x < gtk_widget_get_allocated_width(pane->m_root.get())
                && in_y < gtk_widget_get_allocated_height(pane->m_root.get());
    }
    // The controls are refreshed only when the hover state changes. A caller that changed another
    // condition, such as the end of a drag, has to call show_controls itself.
    if (inside != pane->m_pane_hovered) {
        pane->m_pane_hovered = inside;
        pane->show_controls();
    }
    return FALSE;
}

void TerminalPaneView::show_controls()
{
    // A press or drag from the grip keeps the controls up after the pointer has left the pane;
    // otherwise the widget the drag starts from would be hidden while it is in use.
    bool const shown = m_controls_enabled && (m_pane_hovered || m_drag.pending() || m_dragging);
    gtk_widget_set_visible(m_close, shown);
    gtk_widget_set_visible(m_handle, shown);
    gtk_widget_queue_draw(m_handle);
}

// The canvas the frame is drawn on, which takes the keys and reports the pointer's crossings.
void TerminalPaneView::build_canvas()
{
    m_canvas = gtk_drawing_area_new();
    gtk_widget_set_name(m_canvas, "velmora-terminal-canvas");
    // A drawing area does not take the focus by default, and without the focus it would get
    // neither keys nor input method text.
    gtk_widget_set_can_focus(m_canvas, TRUE);
    // The least size the pane asks for, which also limits how far a split can squeeze it.
    gtk_widget_set_size_request(m_canvas, 80, 40);
    g_signal_connect(m_canvas, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer self) -> gboolean {
        static_cast<TerminalPaneView*>(self)->draw(widget, cr);
        return TRUE;
    }),
        this);
    // A drawing area gets no key or button events until it asks for them.
    gtk_widget_add_events(m_canvas, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(m_canvas, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
        return static_cast<TerminalPaneView*>(self)->key_press(event);
    }),
        this);
    // The canvas asks for motion only while the primary button is held, which is what selecting
    // text needs.
    gtk_widget_add_events(m_canvas, GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(m_canvas, "enter-notify-event", G_CALLBACK(pointer_crossed), this);
    g_signal_connect(m_canvas, "leave-notify-event", G_CALLBACK(pointer_crossed), this);
    gtk_widget_add_events(m_root.get(), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(m_root.get(), "enter-notify-event", G_CALLBACK(pointer_crossed), this);
    g_signal_connect(m_root.get(), "leave-notify-event", G_CALLBACK(pointer_crossed), this);
}

// Input methods compose into the canvas; what they commit is typed text.
void TerminalPaneView::connect_input_method()
{
    m_im = GObjectPtr<GtkIMContext>::adopt(gtk_im_multicontext_new());
    g_signal_connect(m_im.get(), "commit", G_CALLBACK(+[](GtkIMContext*, char const* text, gpointer self) {
        static_cast<TerminalPaneView*>(self)->committed(text);
    }),
        this);
    // The composition shows at the cursor as marked text until the input method commits it.
    g_signal_connect(m_im.get(), "preedit-changed", G_CALLBACK(+[](GtkIMContext* im, gpointer self) {
        auto* pane = static_cast<TerminalPaneView*>(self);
        // GTK allocates the composition text and GCharPtr takes it over. When the composition ends
        // the text is empty, which removes the marked text from the next frame.
        char* text = nullptr;
        gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
        pane->m_marked_text = text_of(GCharPtr(text));
        pane->queue_render();
    }),
        this);
    // The input method needs a window to place its popup, and the canvas has none before it is
    // realized.
    g_signal_connect(m_canvas, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer im) {
        gtk_im_context_set_client_window(GTK_IM_CONTEXT(im), gtk_widget_get_window(widget));
    }),
        m_im.get());
    g_signal_connect(m_canvas, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer im) -> gboolean {
        gtk_im_context_focus_in(GTK_IM_CONTEXT(im));
        // FALSE lets the remaining focus handlers run, among them the one that follows the focus
        // with the ring.
        return FALSE;
    }),
        m_im.get());
    g_signal_connect(m_canvas, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer im) -> gboolean {
        gtk_im_context_focus_out(GTK_IM_CONTEXT(im));
        return FALSE;
    }),
        m_im.get());
}

// The frame draws through OpenGL over the canvas, which keeps the input, where the
// display gives a GL 3.3 context; elsewhere the canvas draws it on the image path. The
// path is chosen once the canvas has a window, before any GL area is realized: one
// without a context draws the toolkit's error text over the pane and never renders.
void TerminalPaneView::connect_canvas_layout()
{
    g_signal_connect(m_canvas, "realize", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        // After the pane's realizing, which a new child of the overlay would disturb.
        auto* pane = static_cast<TerminalPaneView*>(self);
        // The raw pane pointer may be stale when this runs, so the weak reference is tested first.
        // The canvas is tested again too, since it can have been unrealized while the call waited.
        run_later([pane, alive = std::weak_ptr<bool>(pane->m_alive)] {
            if (!alive.expired() && gtk_widget_get_realized(pane->m_canvas))
                pane->choose_render_path(gtk_widget_get_window(pane->m_canvas));
        });
    }),
        this);
    // Every allocation of the canvas lays the grid out again; the session hears of a new one.
    g_signal_connect(m_canvas, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
        static_cast<TerminalPaneView*>(self)->recalculate_grid_size();
    }),
        this);
    // A move to a monitor with another scale can leave the size in points unchanged, yet the
    // glyphs have to be made again for the new pixel density.
    g_signal_connect(m_canvas, "notify::scale-factor", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
        static_cast<TerminalPaneView*>(self)->recalculate_grid_size();
    }),
        this);
}

// The pane's close button, offered while its tab shows more than one pane.
void TerminalPaneView::build_close_button()
{
    m_close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(m_close, "velmora-terminal-pane-close");
    gtk_widget_set_tooltip_text(m_close, l10n::text("ny_common_close").c_str());
    gtk_button_set_relief(GTK_BUTTON(m_close), GTK_RELIEF_NONE);
    gtk_widget_set_halign(m_close, GTK_ALIGN_END);
    gtk_widget_set_valign(m_close, GTK_ALIGN_START);
    gtk_widget_set_margin_top(m_close, 3);
    gtk_widget_set_margin_end(m_close, 6);
    g_signal_connect(m_close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        if (auto* pane = static_cast<TerminalPaneView*>(self); pane->on_close_requested)
            pane->on_close_requested();
    }),
        this);
    gtk_widget_show(m_close);
    // Without this mark the show_all at the end of the constructor, or one on a parent, would
    // reveal the button while the pane is not hovered. show_controls alone decides when it is
    // seen.
    gtk_widget_set_no_show_all(m_close, TRUE);
    gtk_widget_hide(m_close);
    g_signal_connect(m_close, "enter-notify-event", G_CALLBACK(pointer_crossed), this);
    g_signal_connect(m_close, "leave-notify-event", G_CALLBACK(pointer_crossed), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_close);
}

// The state of a session that could not start, over the canvas, and the note that typing
// goes nowhere while no session runs.
void TerminalPaneView::build_state_labels()
{
    m_status = gtk_label_new("");
    gtk_widget_set_name(m_status, "velmora-terminal-status");
    gtk_widget_set_no_show_all(m_status, TRUE);
    gtk_widget_set_halign(m_status, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_status, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_status);
    // The label lies over the canvas, so the pointer is let through for selecting and scrolling
    // beneath it.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_root.get()), m_status, TRUE);
    // Keys typed while no session runs go nowhere yet: the pane says so, at its foot.
    m_input_note = gtk_label_new(INPUT_NOT_SENT);
    gtk_widget_set_name(m_input_note, "velmora-terminal-input-note");
    gtk_label_set_line_wrap(GTK_LABEL(m_input_note), TRUE);
    gtk_label_set_justify(GTK_LABEL(m_input_note), GTK_JUSTIFY_CENTER);
    gtk_widget_set_no_show_all(m_input_note, TRUE);
    gtk_widget_set_halign(m_input_note, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_input_note, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(m_input_note, 16);
    gtk_widget_set_margin_start(m_input_note, 12);
    gtk_widget_set_margin_end(m_input_note, 12);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_input_note);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_root.get()), m_input_note, TRUE);
}

// The ring round a pane whose canvas has the keyboard: with splits it says which pane the
// keys go to, and after F6 or Tab that they came back to the terminal at all. Over
// everything the pane draws, the GL frame included, and letting the pointer through.
void TerminalPaneView::build_focus_ring()
{
    m_focus_ring = gtk_drawing_area_new();
    gtk_widget_set_name(m_focus_ring, "velmora-terminal-pane-focus");
    gtk_widget_set_halign(m_focus_ring, GTK_ALIGN_FILL);
    gtk_widget_set_valign(m_focus_ring, GTK_ALIGN_FILL);
    g_signal_connect(m_focus_ring, "draw", G_CALLBACK(+[](GtkWidget* ring, cairo_t* cr, gpointer self) -> gboolean {
        static_cast<TerminalPaneView*>(self)->draw_focus_ring(ring, cr);
        return TRUE;
    }),
        this);
    gtk_widget_set_no_show_all(m_focus_ring, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_focus_ring);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_root.get()), m_focus_ring, TRUE);
    auto const follow = +[](GtkWidget* canvas, GdkEvent*, gpointer ring) -> gboolean {
        // The canvas is asked for its state instead of looking at the event, so one handler serves
        // both focus signals.
        gtk_widget_set_visible(GTK_WIDGET(ring), gtk_widget_has_focus(canvas));
        return FALSE;
    };
    // Held by the ring: a focus change while the pane is taken apart finds no ring gone.
    g_signal_connect_object(m_canvas, "focus-in-event", G_CALLBACK(follow), m_focus_ring, G_CONNECT_AFTER);
    g_signal_connect_object(m_canvas, "focus-out-event", G_CALLBACK(follow), m_focus_ring, G_CONNECT_AFTER);
}

void TerminalPaneView::draw_focus_ring(GtkWidget* ring, cairo_t* cr) const
{
    // Black or white, whichever stands out more from the pane's background: at least 4.5:1
    // against any background, in the light palette and the dark one alike.
    auto const background = m_frame ? terminal::colour_of(m_frame->defaultBackground) : terminal::chrome().surface;
    // Undoes the sRGB curve of a channel between 0 and 1, because the luminance weights below
    // apply to linear light.
    auto const linear = [](double channel) { return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4); };
    double const luminance = 0.2126 * linear(background[0]) + 0.7152 * linear(background[1]) + 0.0722 * linear(background[2]);
    // Compares the contrast of black and of white with the background and takes the larger, black
    // on a tie. On pure black the luminance is 0, giving 1 for black and 21 for white, so the ink
    // is white. The choice changes near a luminance of 0.18, where both give about 4.6.
    double const ink = (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? 0 : 1;
    cairo_set_source_rgb(cr, ink, ink, ink);
    double const width = 2;
    cairo_set_line_width(cr, width);
    // A stroke is centred on its path, so moving in by half of its 2 keeps the whole line inside
    // the widget.
    cairo_rectangle(cr, width / 2, width / 2, gtk_widget_get_allocated_width(ring) - width, gtk_widget_get_allocated_height(ring) - width);
    cairo_stroke(cr);
}

// The session behind the pane: its errors, frames, titles, settings and exit reach the pane
// while the pane lives.
void TerminalPaneView::start_session(terminal::TerminalRuntime const& runtime, std::optional<std::string> directory)
{
    m_session = terminal::TerminalSession::create(runtime, terminal::glib_main_poster(), std::move(directory));
    // The session can call back after the pane has gone, so each callback holds this weak
    // reference beside the raw pane pointer.
    std::weak_ptr<bool> alive = m_alive;
    // The message goes to the host log through append and onto the label over the canvas, where it
    // stays until the next frame arrives.
    m_session->on_error = [this, alive](std::string const& message) {
        if (alive.expired())
            return;
        terminal::terminal_log(fmt::format("pane.sessionError pane={} message={}", m_id, message), terminal::LogType::error);
        append("\r\n[terminal error] " + message + "\r\n");
        gtk_label_set_text(GTK_LABEL(m_status), message.c_str());
        gtk_widget_show(m_status);
    };
    m_session->on_update = [this, alive](terminal::TerminalGpuFrame const& frame, auto const& images) {
        if (alive.expired())
            return;
        // The pictures of a snapshot come before the frame that shows them.
        if (images && images->changed) {
            // The number rises only when pictures changed, so the GL renderer does not upload its
            // textures again for a frame that changes text alone.
            terminal::apply_image_snapshot(m_images, *images);
            ++m_images_generation;
        }
        // The frame is copied, as the argument is only a reference and redraws, clicks and copying
        // read it later. Its arrival also shows that a session is running, so the error and the
        // note about unsent typing are both taken down.
        m_frame = frame;
        gtk_widget_hide(m_status);
        gtk_widget_hide(m_input_note);
        queue_render();
    };
    // The weak reference is tested before on_title_changed, which is itself a member of the pane.
    m_session->on_titles = [this, alive](std::string const& process, std::optional<std::string> const& title) {
        if (!alive.expired() && on_title_changed)
            on_title_changed(process, title);
    };
    m_session->on_config_changed = [this, alive] {
        if (!alive.expired())
            apply_settings(terminal::TerminalSettings::current());
    };
    m_session->on_input_not_sent = [this, alive] {
        if (!alive.expired())
            gtk_widget_show(m_input_note);
    };
    m_session->on_exit = [this, alive] {
        terminal::terminal_log(fmt::format("pane.exited pane={}", m_id));
        if (!alive.expired() && on_exited)
            on_exited();
    };
    // Started after the callbacks are set, so that an early error or frame finds its handler.
    m_session->start();
}

// The grip at the top centre from which the pane is dragged onto another pane, and the
// highlight of the half a pane dragged over this one would take.
void TerminalPaneView::build_drag_and_drop()
{
    build_drag_handle();
    build_drop_overlay();
    accept_pane_drops();
}

void TerminalPaneView::build_drag_handle()
{
    m_handle = gtk_drawing_area_new();
    gtk_widget_set_name(m_handle, "velmora-terminal-pane-drag-handle");
    gtk_widget_set_tooltip_text(m_handle, "Move Pane");
    gtk_widget_set_size_request(m_handle, 34, 20);
    gtk_widget_set_halign(m_handle, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_handle, GTK_ALIGN_START);
    gtk_widget_set_margin_top(m_handle, 3);
    gtk_widget_add_events(m_handle, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK
            | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    // The grip carries the pane's id from the start, so dragged_pane can read it from the source
    // widget during a hover, before any drag data has been delivered. The copy is freed with the
    // widget.
    g_object_set_data_full(G_OBJECT(m_handle), "velmora-pane-id", g_strdup(m_id.c_str()), g_free);
    // The cursor belongs to the widget's window, which exists only once the grip is realized.
    g_signal_connect(m_handle, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
        auto const cursor
            = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(gtk_widget_get_display(widget), "grab"));
        gdk_window_set_cursor(gtk_widget_get_window(widget), cursor.get());
    }),
        nullptr);
    g_signal_connect(m_handle, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer self) -> gboolean {
        static_cast<TerminalPaneView*>(self)->draw_handle(widget, cr);
        return TRUE;
    }),
        this);
    // The grip tracks its own hover for the plate behind its dots, then passes the crossing on,
    // because entering the grip leaves the canvas while the pointer is still over the pane.
    auto hover = +[](GtkWidget* widget, GdkEventCrossing* event, gpointer self) -> gboolean {
        static_cast<TerminalPaneView*>(self)->m_handle_hovered = event->type == GDK_ENTER_NOTIFY;
        gtk_widget_queue_draw(widget);
        return pointer_crossed(widget, event, self);
    };
    g_signal_connect(m_handle, "enter-notify-event", G_CALLBACK(hover), this);
    g_signal_connect(m_handle, "leave-notify-event", G_CALLBACK(hover), this);
    connect_handle_presses();
    connect_handle_drag();
    gtk_widget_show(m_handle);
    gtk_widget_set_no_show_all(m_handle, TRUE);
    gtk_widget_hide(m_handle);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_handle);
}

// Press, motion and release on the grip: a press held and moved far enough starts the
// drag.
void TerminalPaneView::connect_handle_presses()
{
    // The grip keeps its presses from the canvas beneath.
    g_signal_connect(m_handle, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        // Only the primary button can start a drag, but the other buttons are swallowed here as
        // well.
        if (event->button == GDK_BUTTON_PRIMARY)
            static_cast<TerminalPaneView*>(self)->m_drag.press(event->x, event->y);
        return TRUE;
    }),
        this);
    g_signal_connect(m_handle, "button-release-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton*, gpointer self) -> gboolean {
        // The press is released first, since show_controls keeps the controls up while one is
        // pending. The call after pointer_crossed is needed because that function refreshes
        // nothing when the hover state has not changed.
        static_cast<TerminalPaneView*>(self)->m_drag.release();
        pointer_crossed(widget, nullptr, self);
        static_cast<TerminalPaneView*>(self)->show_controls();
        return TRUE;
    }),
        this);
    g_signal_connect(m_handle, "motion-notify-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventMotion* event, gpointer self) -> gboolean {
        auto* pane = static_cast<TerminalPaneView*>(self);
        // motion answers true at the point where the drag should start. m_dragging is set before
        // GTK takes over the pointer, so crossings caused by the start of the drag do not hide the
        // grip.
        if (pane->m_drag.motion(event->x, event->y)) {
            terminal::terminal_log(fmt::format("pane.dragBegin pane={}", pane->m_id));
            pane->m_dragging = true;
            gtk_drag_begin_with_coordinates(widget, pane_drag_targets(), GDK_ACTION_MOVE, GDK_BUTTON_PRIMARY,
                reinterpret_cast<GdkEvent*>(event), int(event->x), int(event->y));
        }
        return TRUE;
    }),
        this);
}

// The drag from the grip: its image, the pane's id as its data, and the end that puts the
// controls back as the pointer now finds them.
void TerminalPaneView::connect_handle_drag()
{
    g_signal_connect(m_handle, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer) {
        // The drag image: the grip on a small plate, centred on the pointer.
        auto* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 18);
        auto* cr = cairo_create(image);
        auto const& palette = terminal::chrome();
        rounded_rectangle(cr, 1, 1, 30, 16, 6);
        source_colour(cr, blend(palette.header, palette.text, 0.08f), 0.94);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0.773, 0.784, 0.776, 0.8);
        grip_dots(cr, 32, 18);
        cairo_destroy(cr);
        // The offset moves the image's centre onto the pointer: 16 and 9 are half of 32 and 18.
        cairo_surface_set_device_offset(image, -16, -9);
        gtk_drag_set_icon_surface(context, image);
        // The drag context holds its own reference to the surface, so this one can be let go.
        cairo_surface_destroy(image);
    }),
        nullptr);
    g_signal_connect(m_handle, "drag-data-get",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
            auto const& id = static_cast<TerminalPaneView*>(self)->m_id;
            // The id is sent as 8-bit units with its length and without a terminator; dropped
            // reads it back by that length.
            gtk_selection_data_set(data, gdk_atom_intern_static_string(terminal::PANE_DRAG_TYPE.data()), 8,
                reinterpret_cast<guchar const*>(id.data()), int(id.size()));
        }),
        this);
    g_signal_connect(m_handle, "drag-end", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gpointer self) {
        auto* pane = static_cast<TerminalPaneView*>(self);
        terminal::terminal_log(fmt::format("pane.dragEnd pane={} moved={}", pane->m_id,
            gdk_drag_context_get_selected_action(context) == GDK_ACTION_MOVE));
        // Cleared before the controls are refreshed; otherwise they would stay up after a drag
        // that ended outside the pane.
        pane->m_dragging = false;
        pointer_crossed(widget, nullptr, self);
        pane->show_controls();
    }),
        this);
}

void TerminalPaneView::build_drop_overlay()
{
    m_drop_overlay = gtk_drawing_area_new();
    gtk_widget_set_name(m_drop_overlay, "velmora-terminal-drop-overlay");
    g_signal_connect(m_drop_overlay, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer) -> gboolean {
        auto const accent = accent_of(widget);
        double const width = gtk_widget_get_allocated_width(widget);
        double const height = gtk_widget_get_allocated_height(widget);
        source_colour(cr, accent, 0.12);
        cairo_paint(cr);
        cairo_rectangle(cr, 1.5, 1.5, std::max(0.0, width - 3), std::max(0.0, height - 3));
        cairo_set_line_width(cr, 3);
        source_colour(cr, accent, 0.95);
        cairo_stroke(cr);
        return TRUE;
    }),
        nullptr);
    gtk_widget_show(m_drop_overlay);
    gtk_widget_set_no_show_all(m_drop_overlay, TRUE);
    gtk_widget_hide(m_drop_overlay);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_drop_overlay);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_root.get()), m_drop_overlay, TRUE);
    // Under the pane's controls; a GL area laid over the canvas later goes under it.
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_root.get()), m_drop_overlay, 0);
    // The highlight takes the offered half at every allocation, so it follows resizes.
    g_signal_connect(m_root.get(), "get-child-position",
        G_CALLBACK(+[](GtkOverlay* overlay, GtkWidget* child, GdkRectangle* rect, gpointer self) -> gboolean {
            auto* pane = static_cast<TerminalPaneView*>(self);
            // FALSE leaves the placing to the overlay, which uses the child's alignment and
            // margins; that is the case for the children other than the highlight.
            if (child != pane->m_drop_overlay || !pane->m_drop_direction)
                return FALSE;
            double const width = gtk_widget_get_allocated_width(GTK_WIDGET(overlay));
            double const height = gtk_widget_get_allocated_height(GTK_WIDGET(overlay));
            auto const frame = terminal::drop_overlay_frame(*pane->m_drop_direction, width, height);
            rect->x = int(std::lround(frame.x));
            // The frame counts y from the bottom and GTK counts it from the top. In a pane 400
            // high, a frame with y 0 and height 200 is placed at y 200, the lower half.
            rect->y = int(std::lround(height - frame.y - frame.height));
            rect->width = std::max(1, int(std::lround(frame.width)));
            rect->height = std::max(1, int(std::lround(frame.height)));
            return TRUE;
        }),
        this);
}

// This pane as a drop target: the half a drag is over is highlighted, and a drop on it asks
// to move the dragged pane there.
void TerminalPaneView::accept_pane_drops()
{
    // No default behaviour is asked for, so the handlers below must answer each motion with
    // gdk_drag_status and end each drop with gtk_drag_finish themselves.
    gtk_drag_dest_set(m_root.get(), GtkDestDefaults(0), nullptr, 0, GDK_ACTION_MOVE);
    gtk_drag_dest_set_target_list(m_root.get(), pane_drag_targets());
    g_signal_connect(m_root.get(), "drag-motion",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) -> gboolean {
            auto* pane = static_cast<TerminalPaneView*>(self);
            auto const offered = pane->update_drop_target(context, x, y, gtk_widget_get_allocated_width(widget),
                gtk_widget_get_allocated_height(widget));
            // A refusal is told by an action of 0. The handler still returns TRUE, because the
            // pane has dealt with the motion either way.
            gdk_drag_status(context, offered ? GDK_ACTION_MOVE : GdkDragAction(0), time);
            return TRUE;
        }),
        this);
    // The toolkit leaves the target just before a drop on it; the drop then finds its half
    // again at its own point, from the half last offered.
    g_signal_connect(m_root.get(), "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
        auto* pane = static_cast<TerminalPaneView*>(self);
        // Saved before clear_drop_target wipes it, for the drop that may follow at once.
        pane->m_left_direction = pane->m_drop_direction;
        pane->clear_drop_target();
    }),
        this);
    g_signal_connect(m_root.get(), "drag-drop",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) -> gboolean {
            auto* pane = static_cast<TerminalPaneView*>(self);
            double const height = gtk_widget_get_allocated_height(widget);
            // y is turned to count from the bottom, as in update_drop_target. The exchange empties
            // the saved half, so a later drop cannot pick up an old one.
            auto const direction = terminal::nearest_drop_direction(
                x, height - y, gtk_widget_get_allocated_width(widget), height, std::exchange(pane->m_left_direction, std::nullopt));
            if (!direction || !pane->dragged_pane(context)) {
                pane->clear_drop_target();
                gtk_drag_finish(context, FALSE, FALSE, time);
                return TRUE;
            }
            // The data arrives in a later signal that does not know the half, so it waits in
            // m_dropping until dropped takes it.
            pane->m_dropping = direction;
            gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(terminal::PANE_DRAG_TYPE.data()), time);
            return TRUE;
        }),
        this);
    g_signal_connect(m_root.get(), "drag-data-received",
        G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer self) {
            static_cast<TerminalPaneView*>(self)->dropped(context, data, time);
        }),
        this);
}

void TerminalPaneView::draw_handle(GtkWidget* widget, cairo_t* cr)
{
    // A pane that cannot be dragged draws no grip, even if the widget is still up.
    if (!m_drag.enabled())
        return;
    double const width = gtk_widget_get_allocated_width(widget);
    double const height = gtk_widget_get_allocated_height(widget);
    auto const& palette = terminal::chrome();
    if (m_handle_hovered) {
        rounded_rectangle(cr, 1, 1, std::max(0.0, width - 2), std::max(0.0, height - 2), 8);
        source_colour(cr, blend(palette.header, palette.text, 0.08f), 0.94);
        cairo_fill(cr);
        source_colour(cr, palette.text, 0.72);
    } else {
        // At rest the dots still read on the pane (3:1 and more): a lighter blend left
        // them at some 2.6:1 on the terminal's surface.
        source_colour(cr, blend(palette.surface, palette.text, GRIP_AT_REST), 1);
    }
    grip_dots(cr, width, height);
}

// The pane a drag carries, while it comes from another pane of this process.
std::optional<std::string> TerminalPaneView::dragged_pane(GdkDragContext* context) const
{
    // GTK gives no source widget for a drag from another process, so such a drag is refused here.
    auto* source = gtk_drag_get_source_widget(context);
    auto const* id = source ? static_cast<char const*>(g_object_get_data(G_OBJECT(source), "velmora-pane-id")) : nullptr;
    auto parsed = id ? terminal::pane_id_of_drop(id) : std::nullopt;
    // A pane cannot be dropped on itself, and with no handler for the move no half is offered at
    // all.
    if (!parsed || *parsed == m_id || !on_pane_move_requested)
        return std::nullopt;
    return parsed;
}

// The half offered to the drag at (x, y), top-down in the pane, shown by the highlight.
bool TerminalPaneView::update_drop_target(GdkDragContext* context, double x, double y, double width, double height)
{
    // The drag is over the pane again, so the half kept from an earlier leave is out of date.
    m_left_direction.reset();
    if (!dragged_pane(context)) {
        clear_drop_target();
        return false;
    }
    // The half now offered goes in with the point, so the choice can take it into account.
    auto const direction = terminal::nearest_drop_direction(x, height - y, width, height, m_drop_direction);
    if (!direction) {
        clear_drop_target();
        return false;
    }
    // The direction is stored before the resize is queued: the resize asks get-child-position
    // again, which reads it. Motions within the same half cost no new layout.
    if (direction != m_drop_direction) {
        m_drop_direction = direction;
        gtk_widget_show(m_drop_overlay);
        gtk_widget_queue_resize(m_drop_overlay);
    }
    return true;
}

void TerminalPaneView::clear_drop_target()
{
    m_drop_direction.reset();
    gtk_widget_hide(m_drop_overlay);
}

void TerminalPaneView::dropped(GdkDragContext* context, GtkSelectionData* data, guint time)
{
    // Taken and cleared first, so that no way out of this method leaves a half behind for the next
    // drop.
    auto const direction = m_dropping;
    m_dropping.reset();
    clear_drop_target();
    std::optional<std::string> source;
    // GTK reports a length of -1 when the source gave no data, so the bytes are read only for a
    // positive length.
    if (gtk_selection_data_get_length(data) > 0)
        source = terminal::pane_id_of_drop(std::string_view(
            reinterpret_cast<char const*>(gtk_selection_data_get_data(data)), std::size_t(gtk_selection_data_get_length(data))));
    bool const accepted = direction && source && *source != m_id && on_pane_move_requested;
    // The drop is finished on both paths, since the source waits for it. The delete flag is FALSE
    // because the source has no data to remove; the move itself is made by the callback below.
    gtk_drag_finish(context, accepted, FALSE, time);
    if (!accepted) {
        terminal::terminal_log(fmt::format("pane.drop refused target={}", m_id));
        return;
    }
    // The tree is rebuilt around this pane once the drop's signals have run.
    run_later([this, alive = std::weak_ptr<bool>(m_alive), source = *source, direction = *direction] {
        if (alive.expired())
            return;
        // The handler may still refuse the move, and its answer goes only to the log: the drag was
        // already finished as accepted.
        bool const moved = on_pane_move_requested(source, direction);
        terminal::terminal_log(fmt::format(
            "pane.drop source={} target={} direction={} moved={}", source, m_id, terminal::split_direction_name(direction), moved));
    }, G_PRIORITY_DEFAULT_IDLE);
}

void TerminalPaneView::committed(char const* text)
{
    // A commit ends the composition. During a key press the text is gathered for key_press to
    // send; at other times, as when a candidate is clicked, it goes to the session at once. Empty
    // text is not sent, nor is text for a read-only pane.
    m_marked_text.clear();
    if (m_accumulating)
        m_accumulated += text;
    else if (*text && !m_read_only)
        m_session->send(text);
}

gboolean TerminalPaneView::key_press(GdkEventKey* event)
{
    // Returns TRUE when the pane has used the key, FALSE to leave it to the window. The order is
    // fixed: keys the window needs, then editing shortcuts, then the read-only block, then the
    // input method, and last the translation into terminal bytes.
    terminal::KeyPress key;
    key.keyval = event->keyval;
    key.shift = event->state & GDK_SHIFT_MASK;
    key.control = event->state & GDK_CONTROL_MASK;
    key.alt = event->state & GDK_MOD1_MASK;
    auto utf8 = [](guint keyval) {
        std::string text;
        // A key without a character, such as an arrow, gives 0 and so an empty string.
        // g_unichar_to_utf8 writes at most six bytes and no terminator, hence the explicit length.
        if (auto code = gdk_keyval_to_unicode(keyval)) {
            char buffer[8];
            text.assign(buffer, std::size_t(g_unichar_to_utf8(code, buffer)));
        }
        return text;
    };
    // Shift and A give "a" here and "A" as the text. With Control held the text is empty, and the
    // key is judged by its unmodified form.
    key.unmodified_text = utf8(gdk_keyval_to_lower(event->keyval));
    key.text = key.control ? std::string() : utf8(event->keyval);
    // The window moves the focus on or opens its menu with these.
    if (terminal::leaves_terminal(key))
        return FALSE;
    // Checked before the read-only block so that copying and finding still work in a read-only
    // pane; paste makes that check itself when the clipboard answers.
    if (auto shortcut = terminal::editing_shortcut(key)) {
        if (*shortcut == terminal::EditingShortcut::paste)
            paste();
        else if (*shortcut == terminal::EditingShortcut::find)
            show_search();
        else
            copy();
        return TRUE;
    }
    // The key counts as used, so typing into a read-only pane does not fall through to the window.
    if (m_read_only) {
        terminal::terminal_log(fmt::format("canvas.keyDown ignoredReadOnly keyval={}", key.keyval));
        return TRUE;
    }
    // The input method sees the key first; text it commits during the press is typed.
    m_accumulating = true;
    // Drops what an earlier press gathered, so the same text cannot be sent twice.
    m_accumulated.clear();
    // With Control held the input method is not asked at all, so it cannot take a control
    // combination from the terminal.
    bool const filtered = !key.control && gtk_im_context_filter_keypress(m_im.get(), event);
    m_accumulating = false;
    // A key taken without any text is usually a step in a composition: nothing is sent, but the
    // key is still used up.
    if (filtered) {
        if (!m_accumulated.empty()) {
            terminal::terminal_log(fmt::format("canvas.keyDown sent pane={} keyval={} bytes={} inputMethod=true", m_id, key.keyval,
                m_accumulated.size()));
            m_session->send(m_accumulated);
        }
        return TRUE;
    }
    // Cursor keys are encoded differently when the running program has asked for application mode.
    // The last frame tells which applies; before the first one it is taken as off.
    bool const application_cursor = m_frame && m_frame->applicationCursor;
    if (auto input = terminal::key_input(key, application_cursor)) {
        terminal::terminal_log(fmt::format("canvas.keyDown sent pane={} keyval={} bytes={} applicationCursor={}", m_id, key.keyval,
            input->size(), application_cursor));
        m_session->send(*input);
        return TRUE;
    }
    return FALSE;
}

// The find bar over the top-right corner: it collects the query and its two options, and
// shows the count of the pane's search.
void TerminalPaneView::build_search_bar()
{
    m_search_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(m_search_bar, "velmora-terminal-search-bar");
    gtk_widget_set_halign(m_search_bar, GTK_ALIGN_END);
    gtk_widget_set_valign(m_search_bar, GTK_ALIGN_START);
    // The close button shares this corner with a top margin of 3, so the bar starts lower down.
    gtk_widget_set_margin_top(m_search_bar, 29);
    gtk_widget_set_margin_end(m_search_bar, 12);
    m_search_field = gtk_search_entry_new();
    gtk_widget_set_name(m_search_field, "velmora-terminal-search-field");
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_search_field), "Search");
    gtk_entry_set_width_chars(GTK_ENTRY(m_search_field), 16);
    // The field's two signals and the toggles all call their handler with the widget and the data
    // alone, so one function serves them all.
    auto submit = +[](GtkWidget*, gpointer self) { static_cast<TerminalPaneView*>(self)->submit_search(); };
    g_signal_connect(m_search_field, "search-changed", G_CALLBACK(submit), this);
    g_signal_connect(m_search_field, "activate", G_CALLBACK(submit), this);
    gtk_box_pack_start(GTK_BOX(m_search_bar), m_search_field, TRUE, TRUE, 0);
    auto toggle = [&](char const* label, char const* tooltip) {
        auto* button = gtk_toggle_button_new_with_label(label);
        gtk_widget_set_tooltip_text(button, tooltip);
        g_signal_connect(button, "toggled", G_CALLBACK(submit), this);
        gtk_box_pack_start(GTK_BOX(m_search_bar), button, FALSE, FALSE, 0);
        return button;
    };
    m_case_button = toggle("Aa", "Match Case");
    m_word_button = toggle("ab", "Match Whole Word");
    m_search_status = gtk_label_new("");
    gtk_widget_set_name(m_search_status, "velmora-terminal-search-status");
    gtk_box_pack_start(GTK_BOX(m_search_bar), m_search_status, FALSE, FALSE, 0);
    auto icon = [&](char const* name, char const* icon_name, char const* tooltip, void (*action)(GtkButton*, gpointer)) {
        auto* button = gtk_button_new_from_icon_name(icon_name, GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(button, name);
        gtk_widget_set_tooltip_text(button, tooltip);
        g_signal_connect(button, "clicked", G_CALLBACK(action), this);
        gtk_box_pack_start(GTK_BOX(m_search_bar), button, FALSE, FALSE, 0);
        return button;
    };
    m_previous_button = icon("velmora-terminal-search-previous", "go-up-symbolic", "Previous Match",
        +[](GtkButton*, gpointer self) { static_cast<TerminalPaneView*>(self)->step_search(-1); });
    m_next_button = icon("velmora-terminal-search-next", "go-down-symbolic", "Next Match",
        +[](GtkButton*, gpointer self) { static_cast<TerminalPaneView*>(self)->step_search(+1); });
    m_clear_button = icon("velmora-terminal-search-clear", "user-trash-symbolic", "Clear Search", +[](GtkButton*, gpointer self) {
        auto* pane = static_cast<TerminalPaneView*>(self);
        // The search is submitted directly after the text is cleared, so the highlights do not
        // wait for the field's own change signal.
        gtk_entry_set_text(GTK_ENTRY(pane->m_search_field), "");
        pane->submit_search();
        gtk_widget_grab_focus(pane->m_search_field);
    });
    icon("velmora-terminal-search-close", "window-close-symbolic", "Close Search", +[](GtkButton*, gpointer self) {
        auto* pane = static_cast<TerminalPaneView*>(self);
        gtk_widget_hide(pane->m_search_bar);
        // The search is cleared before apply_search, which then removes the highlights and
        // disables the buttons. The focus goes back to the canvas because its holder, the bar, is
        // now hidden.
        pane->m_search.clear();
        pane->apply_search();
        pane->focus();
    });
    gtk_widget_show_all(m_search_bar);
    // Set after show_all has made the bar's children visible: from here a plain show or hide of
    // the bar is enough, and a later show_all on the pane skips it.
    gtk_widget_set_no_show_all(m_search_bar, TRUE);
    gtk_widget_hide(m_search_bar);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_search_bar);
    // Sets the labels and buttons for a search that has not begun. The session does not exist yet,
    // so this counts on there being no active match to scroll to.
    apply_search();
}

terminal::SearchQuery TerminalPaneView::bar_query() const
{
    return { gtk_entry_get_text(GTK_ENTRY(m_search_field)), gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_case_button)) != FALSE,
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_word_button)) != FALSE };
}

void TerminalPaneView::show_search()
{
    // The field can take the focus only once the bar is visible.
    gtk_widget_show(m_search_bar);
    gtk_widget_grab_focus(m_search_field);
}

void TerminalPaneView::submit_search()
{
    auto query = bar_query();
    // A search is started only when submit asks for one. Its results come back later with the
    // query they belong to, and accept compares the two, so results for an older query can be
    // turned down.
    if (m_search.submit(query)) {
        std::weak_ptr<bool> alive = m_alive;
        m_session->search(query.text, query.case_sensitive, query.whole_word,
            [this, alive](std::string const& text, bool case_sensitive, bool whole_word, terminal::TerminalSearchResults const& found) {
                if (!alive.expired() && m_search.accept({ text, case_sensitive, whole_word }, found))
                    apply_search();
            });
    }
    // Runs whether or not a search was started, so the count and the buttons follow the new query
    // without waiting for results.
    apply_search();
}

void TerminalPaneView::step_search(int delta)
{
    m_search.step(delta);
    apply_search();
}

void TerminalPaneView::apply_search()
{
    gtk_label_set_text(GTK_LABEL(m_search_status), m_search.status_text().c_str());
    gtk_widget_set_sensitive(m_previous_button, m_search.can_step());
    gtk_widget_set_sensitive(m_next_button, m_search.can_step());
    gtk_widget_set_sensitive(m_clear_button, m_search.can_clear());
    // With an active match the session is scrolled to the line it starts on; the redraw then shows
    // the highlights.
    if (auto match = m_search.active_match())
        m_session->scroll_to_line(match->startLine);
    queue_render();
}

// Pointer input reaches the canvas, or the GL area laid over it.
void TerminalPaneView::connect_pointer(GtkWidget* widget)
{
    gtk_widget_add_events(widget, POINTER_EVENTS);
    g_signal_connect(widget, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer self) -> gboolean {
        static_cast<TerminalPaneView*>(self)->wheel(event);
        return TRUE;
    }),
        this);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        auto* pane = static_cast<TerminalPaneView*>(self);
        // The controls are children of the root, so a press they leave unhandled can reach this
        // handler too. It must not take their focus or start a selection.
        if (pane->over_controls(reinterpret_cast<GdkEvent*>(event)))
            return FALSE;
        terminal::terminal_log(fmt::format("canvas.mouseDown pane={} button={}", pane->m_id, event->button));
        gtk_widget_grab_focus(pane->m_canvas);
        if (pane->on_activated)
            pane->on_activated();
        // The menu opens without moving the selection, so its Copy entry still acts on the text
        // selected before.
        if (event->button == GDK_BUTTON_SECONDARY) {
            pane->popup_menu(reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        }
        if (event->button == GDK_BUTTON_PRIMARY) {
            // Notes the picture under the press, if any; the release opens it only when it ends on
            // the same one.
            pane->m_pressed_image = pane->image_at_root(event->x_root, event->y_root);
            // Both ends start on the same cell, which counts as a click until a motion moves the
            // focus end.
            pane->m_anchor = pane->m_focus = pane->point_at_root(event->x_root, event->y_root);
            pane->queue_render();
        }
        return FALSE;
    }),
        this);
    g_signal_connect(widget, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer self) -> gboolean {
        auto* pane = static_cast<TerminalPaneView*>(self);
        if (pane->m_anchor) {
            // Moving with an anchor set turns the press into a selection, so the picture under it
            // no longer opens on release.
            pane->m_pressed_image.reset();
            pane->m_focus = pane->point_at_root(event->x_root, event->y_root);
            pane->queue_render();
        }
        return FALSE;
    }),
        this);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
        // A press and release on one cell is a click, not a selection; a click on an image
        // that ends on the same image shows it larger.
        auto* pane = static_cast<TerminalPaneView*>(self);
        // Taken and cleared together, so that a later release cannot open the picture again.
        auto const pressed = std::exchange(pane->m_pressed_image, std::nullopt);
        if (pane->m_anchor == pane->m_focus && pressed && pane->image_at_root(event->x_root, event->y_root) == pressed)
            if (auto found = pane->m_images.images.find(*pressed); found != pane->m_images.images.end())
                pane->preview(found->second, *pressed);
        // A press and release on the same cell leaves both ends equal, and the selection goes.
        // After a real drag they differ and stay, so the text remains selected for copying.
        if (pane->m_anchor == pane->m_focus) {
            pane->m_anchor.reset();
            pane->m_focus.reset();
            pane->queue_render();
        }
        return FALSE;
    }),
        this);
}

// Presses on the find bar and the close button are theirs, not the canvas's.
bool TerminalPaneView::over_controls(GdkEvent* event) const
{
    // This is the widget whose window got the event, which may be a child of a control, such as
    // the field in the find bar.
    auto* target = gtk_get_event_widget(event);
    for (auto* control : { m_search_bar, m_close, m_handle })
        if (target && (target == control || gtk_widget_is_ancestor(target, control)))
            return true;
    return false;
}

// Wheel lines become terminal rows; fractions of a row wait for the next event.
void TerminalPaneView::wheel(GdkEventScroll* event)
{
    // Positive means up. A wheel step counts as three rows, while a smooth scroll adds its own
    // amount with the sign turned round.
    double delta = 0;
    if (event->direction == GDK_SCROLL_SMOOTH)
        delta = -event->delta_y;
    else if (event->direction == GDK_SCROLL_UP)
        delta = 3;
    else if (event->direction == GDK_SCROLL_DOWN)
        delta = -3;
    m_scroll_remainder += delta;
    // Truncation goes toward zero in both directions. Three smooth events of 0.4 downward bring
    // the sum to -0.4, -0.8 and -1.2: the third gives -1, leaves -0.2 and scrolls the session by
    // +1.
    auto const whole = std::trunc(m_scroll_remainder);
    if (whole == 0)
        return;
    m_scroll_remainder -= whole;
    // The selection is held in cells of the visible grid, so after a scroll it would cover
    // different text.
    m_anchor.reset();
    m_focus.reset();
    queue_render();
    auto point = point_at_root(event->x_root, event->y_root).value_or(terminal::GridPoint {});
    auto const cols = m_frame ? m_frame->cols : 1;
    // The column is held inside the grid, 0 to 79 for 80 columns, and without a frame it is 0. The
    // last argument is false for a read-only pane.
    m_session->scroll(-std::int64_t(whole), std::uint16_t(std::clamp<std::int64_t>(point.col, 0, std::max<std::int64_t>(cols - 1, 0))),
        std::uint16_t(point.row), !m_read_only);
}

void TerminalPaneView::popup_menu(GdkEvent* event)
{
    auto* menu = gtk_menu_new();
    gtk_widget_set_name(menu, "velmora-terminal-menu");
    auto item = [&](char const* label, std::function<void()> action, bool enabled = true) {
        auto* entry = gtk_menu_item_new_with_label(label);
        gtk_widget_set_sensitive(entry, enabled);
        on_activate(entry, std::move(action));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    };
    auto separator = [&] { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); };
    // The same test that copy makes, so the entry is enabled exactly when copying would find text.
    auto selected = m_frame ? terminal::selected_text(*m_frame, m_anchor, m_focus) : std::nullopt;
    item("Copy", [this] { copy(); }, selected && !selected->empty());
    item("Paste", [this] { paste(); });
    item("Search\u2026", [this] { show_search(); });
    separator();
    struct Split {
        char const* label;
        terminal::SplitDirection direction;
    };
    for (auto const& split : { Split { "Split Right", terminal::SplitDirection::right }, Split { "Split Left", terminal::SplitDirection::left },
             Split { "Split Down", terminal::SplitDirection::down }, Split { "Split Up", terminal::SplitDirection::up } })
        item(split.label, [this, direction = split.direction] {
            terminal::terminal_log(fmt::format("canvas.menu split{} pane={}", terminal::split_direction_name(direction), m_id));
            if (on_split_requested)
                on_split_requested(direction);
        });
    separator();
    item("Change Tab Title...", [this] {
        if (on_title_edit_requested)
            on_title_edit_requested();
    });
    item("Reset Terminal", [this] {
        // What was drawn is dropped before the session restarts. Raising the image number makes
        // the renderer let go of the old textures at its next upload.
        m_frame.reset();
        m_images = {};
        ++m_images_generation;
        m_session->restart();
        // The restarted session starts at the runtime's default size: it hears the grid the
        // pane shows, which the old one knew.
        m_grid = {};
        recalculate_grid_size();
        queue_render();
    });
    auto* read_only = gtk_check_menu_item_new_with_label("Terminal Read-only");
    // Set before the handler is connected: changing the mark emits "activate", and with the
    // handler in place, opening this menu on a read-only pane would switch the mode off.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(read_only), m_read_only);
    on_activate(read_only, [this] { m_read_only = !m_read_only; });
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), read_only);
    gtk_widget_show_all(menu);
    destroy_menu_once_closed(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), m_canvas, nullptr);
    gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
}

// Connects an action with captures to a menu entry. GTK passes a single pointer, so the action is
// boxed on the heap, run through that pointer and deleted when the handler goes with the entry.
template<typename F>
void TerminalPaneView::on_activate(GtkWidget* entry, F action)
{
    auto* boxed = new std::function<void()>(std::move(action));
    g_signal_connect_data(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        boxed, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
}

std::optional<terminal::GridPoint> TerminalPaneView::point_at_root(double x_root, double y_root) const
{
    auto* window = gtk_widget_get_window(m_canvas);
    if (!window)
        return std::nullopt;
    int x = 0, y = 0;
    // Events may come from the window of the canvas, the root or another child, so positions are
    // taken from the screen and reduced by the canvas's own origin.
    gdk_window_get_origin(window, &x, &y);
    return point_at(x_root - x, y_root - y);
}

std::optional<terminal::GridPoint> TerminalPaneView::point_at(double x, double y) const
{
    if (!m_glyphs || !m_frame)
        return std::nullopt;
    auto const metrics = m_glyphs->metrics();
    // A press in the left margin gives a negative x here, 2 becoming -4; grid_point receives the
    // grid's size along with it. Without glyphs or a frame there are no cells to point at.
    return terminal::grid_point(x - TEXT_INSET_X, y - TEXT_INSET_Y, metrics.width, metrics.height, m_frame->rows, m_frame->cols);
}

void TerminalPaneView::queue_render()
{
    // The canvas is queued as well as the GL area, since it paints the background beneath and is
    // the whole picture when GL is not in use.
    gtk_widget_queue_draw(m_canvas);
    if (m_gl && !m_gl_failed)
        gtk_gl_area_queue_render(GTK_GL_AREA(m_gl));
}

// Whether the display gives the terminal an OpenGL 3.3 context, asked once for the process
// with a context of its own on the first canvas's window.
bool TerminalPaneView::gl_available(GdkWindow* window)
{
    // The first answer holds for the process, a refusal included, so later panes neither make a
    // trial context nor log the reason again.
    static std::optional<bool> available;
    if (available)
        return *available;
    GError* error = nullptr;
    auto* context = gdk_window_create_gl_context(window, &error);
    if (context) {
        gdk_gl_context_set_required_version(context, 3, 3);
        // Creating a context does not prove that the version can be had; realizing it does. On
        // failure the context is cleared, so the null test below covers both cases.
        if (!gdk_gl_context_realize(context, &error))
            g_clear_object(&context);
    }
    available = context != nullptr;
    if (!*available) {
        // The error may be unset when no context came back, so a fixed text stands in for its
        // message.
        terminal::terminal_log(fmt::format("canvas.gl unavailable reason={}", error ? error->message : "no context"), terminal::LogType::error);
        g_clear_error(&error);
    }
    g_clear_object(&context);
    return *available;
}

void TerminalPaneView::choose_render_path(GdkWindow* window)
{
    // The path is chosen once per pane. A canvas realized again, for example after the pane has
    // moved to another parent, keeps its GL area or stays on the image path.
    if (m_gl || m_gl_failed)
        return;
    if (!window || !gl_available(window)) {
        // draw tests this flag, so setting it and queuing a redraw is all it takes to switch to
        // the image path.
        m_gl_failed = true;
        gtk_widget_queue_draw(m_canvas);
        return;
    }
    m_gl = gtk_gl_area_new();
    gtk_gl_area_set_required_version(GTK_GL_AREA(m_gl), 3, 3);
    gtk_widget_set_name(m_gl, "velmora-terminal-gl");
    gtk_widget_add_events(m_gl, POINTER_EVENTS);
    g_signal_connect(m_gl, "render", G_CALLBACK(+[](GtkGLArea* area, GdkGLContext*, gpointer self) -> gboolean {
        static_cast<TerminalPaneView*>(self)->render_gl(area);
        return TRUE;
    }),
        this);
    g_signal_connect(m_gl, "unrealize", G_CALLBACK(+[](GtkWidget* area, gpointer self) {
        // The renderer's objects go with the context, and only while it can be made current.
        auto* pane = static_cast<TerminalPaneView*>(self);
        auto* context = gtk_gl_area_get_context(GTK_GL_AREA(area));
        // An area with an error has no usable context, and without m_gl_ready there is nothing to
        // free. The context is checked again after being made current, because deleting names in
        // another context could hit objects that belong to someone else.
        if (pane->m_gl_ready && context && !gtk_gl_area_get_error(GTK_GL_AREA(area))) {
            gdk_gl_context_make_current(context);
            if (gdk_gl_context_get_current() == context)
                pane->m_renderer.release();
        }
        // Cleared even when nothing was freed, so that the next realize makes render_gl set the
        // renderer up in its new context.
        pane->m_gl_ready = false;
    }),
        this);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_root.get()), m_gl);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_root.get()), m_gl, TRUE);
    // Position 0 puts the area beneath the overlays added earlier, so the highlight, labels and
    // controls stay visible over the frame.
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_root.get()), m_gl, 0);
    gtk_widget_show(m_gl);
}

// The glyphs of the settings at the canvas's scale, made anew when the scale changes.
terminal::TerminalGlyphs* TerminalPaneView::glyphs_at(float scale)
{
    // Besides a new scale, apply_settings forces this by dropping the glyphs. The result may be
    // null, which the callers test for.
    if (!m_glyphs || m_glyph_scale != scale) {
        m_glyphs = terminal::TerminalGlyphs::create(m_font_family, m_settings.size, scale, m_settings.lineHeight);
        m_glyph_scale = scale;
    }
    return m_glyphs.get();
}

// The grid the canvas holds at its size, told to the session when its columns or rows
// changed.
void TerminalPaneView::recalculate_grid_size()
{
    int const width = gtk_widget_get_allocated_width(m_canvas), height = gtk_widget_get_allocated_height(m_canvas);
    float const scale = float(std::max(1, gtk_widget_get_scale_factor(m_canvas)));
    auto* glyphs = glyphs_at(scale);
    // A canvas not yet laid out is 1 by 1. Reporting that would shrink the session to a tiny grid
    // just before its real size arrives.
    if (!glyphs || width <= 1 || height <= 1)
        return;
    auto const cell = glyphs->metrics();
    // The inset is taken off both sides: a canvas of 812 by 408 leaves 800 by 400 for the cells.
    // The lower limit of 1 keeps a very small pane from giving a negative size. There is a report
    // only when the session needs to hear of a change.
    auto const report
        = m_grid.recalculate(std::max(1, width - 2 * TEXT_INSET_X), std::max(1, height - 2 * TEXT_INSET_Y), cell.width, cell.height, scale);
    if (!report) {
        queue_render();
        return;
    }
    terminal::terminal_log(fmt::format("canvas.gridSize pane={} bounds={}x{} cell={:.2f}x{:.2f} cols={} rows={} scale={}", m_id, width,
        height, cell.width, cell.height, report->cols, report->rows, scale));
    m_session->resize(report->cols, report->rows, report->cell_width, report->cell_height);
    queue_render();
}

terminal::CellGeometry TerminalPaneView::cell_geometry() const
{
    auto const metrics = m_glyphs->metrics();
    // Needs m_glyphs to be set, which drawn_images checks first. A scale not yet known counts as
    // 1.
    return { metrics.width, metrics.height, m_glyph_scale > 0 ? m_glyph_scale : 1.0 };
}

// Drawing and clicking both go through this list, so the picture that answers a click is the one
// seen there.
std::vector<terminal::RenderImagePlacement> TerminalPaneView::drawn_images() const
{
    if (!m_glyphs || m_images.placements.empty())
        return {};
    // Where they are drawn and hit, with the grid's inset.
    auto placements = terminal::visible_image_placements(m_frame ? &*m_frame : nullptr, m_images.placements, cell_geometry());
    for (auto& placement : placements) {
        placement.x += TEXT_INSET_X;
        placement.y += TEXT_INSET_Y;
    }
    return placements;
}

std::optional<std::uint32_t> TerminalPaneView::image_at_root(double x_root, double y_root) const
{
    auto* window = gtk_widget_get_window(m_canvas);
    // Ends early when no image is placed, which spares most presses the work of laying them out.
    if (!window || m_images.placements.empty())
        return std::nullopt;
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    return terminal::image_at(drawn_images(), x_root - x, y_root - y);
}

void TerminalPaneView::preview(terminal::ImageSurface const& image, std::uint32_t id)
{
    // At most one preview is open for a pane; an older window, hidden or still showing, is
    // destroyed before the next is made.
    if (m_preview)
        gtk_widget_destroy(m_preview);
    m_preview = terminal_image_preview_window(image, "Terminal Image " + std::to_string(id));
    // Ties the preview to the pane's window so that the window manager keeps it above. A pane
    // outside a window has none to give.
    if (auto* toplevel = gtk_widget_get_toplevel(m_root.get()); GTK_IS_WINDOW(toplevel))
        gtk_window_set_transient_for(GTK_WINDOW(m_preview.get()), GTK_WINDOW(toplevel));
    gtk_window_present(GTK_WINDOW(m_preview.get()));
}

void TerminalPaneView::copy()
{
    auto text = m_frame ? terminal::selected_text(*m_frame, m_anchor, m_focus) : std::nullopt;
    if (!text || text->empty()) {
        terminal::terminal_log(fmt::format("canvas.copy empty pane={}", m_id));
        return;
    }
    // The length is given in bytes, as GTK expects. An empty selection returned above, so it does
    // not overwrite what the clipboard holds.
    gtk_clipboard_set_text(gtk_widget_get_clipboard(m_canvas, GDK_SELECTION_CLIPBOARD), text->c_str(), int(text->size()));
}

void TerminalPaneView::paste()
{
    // The clipboard answers later; the pane takes the text only while it lives.
    struct Request {
        std::weak_ptr<bool> alive;
        TerminalPaneView* pane;
    };
    auto* clipboard = gtk_widget_get_clipboard(m_canvas, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(clipboard, +[](GtkClipboard*, char const* text, gpointer data) {
        // Takes ownership first, so the request is freed on each way out.
        std::unique_ptr<Request> request(static_cast<Request*>(data));
        // The weak reference is tested before the pane is touched. Read-only is tested here and
        // not at the request, as it may have been switched on while the clipboard was answering.
        if (request->alive.expired() || !text || !*text || request->pane->m_read_only)
            return;
        auto* pane = request->pane;
        // The modes are read when the text arrives, since the program in the terminal may have
        // changed them after the request.
        bool const bracketed = pane->m_frame && pane->m_frame->bracketedPaste;
        bool const alternate = pane->m_frame && pane->m_frame->alternateScreen;
        pane->m_session->send(terminal::paste_text(text, bracketed, alternate));
    },
        new Request { m_alive, this });
}

// Pane messages go to the host log; the canvas shows only what the runtime drew.
void TerminalPaneView::append(std::string const& text)
{
    // Blank text is not logged, and the line breaks that on_error puts round its message are cut
    // off again.
    auto const first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return;
    auto const last = text.find_last_not_of(" \t\r\n");
    bridge::forward_host_log(4, "MacTerminal", "", "", "terminal pane message: " + text.substr(first, last - first + 1));
}

// Without default settings, as when there is no display, the answer is light.
bool TerminalPaneView::prefers_dark()
{
    gboolean dark = FALSE;
    if (auto* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// The configured family when one is installed, at the configured size; the glyphs are made
// anew on the next frame.
void TerminalPaneView::apply_settings(terminal::TerminalSettings const& settings)
{
    m_font_family = "monospace";
    // A configured family that is not installed falls back to monospace, as does an empty setting.
    if (!settings.family.empty())
        m_font_family = settings.resolved_font_family(terminal::installed_fonts(false)).value_or("monospace");
    m_settings = settings;
    // Dropped before the grid is recalculated, so that the cells are measured with the new font; a
    // change in their size then reaches the session as a new grid.
    m_glyphs.reset();
    recalculate_grid_size();
    gtk_widget_queue_draw(m_canvas);
}

// The frame's quads at the widget's size and scale; the glyphs are made on the first frame.
std::optional<std::pair<terminal::FrameQuads, terminal::RenderContext>> TerminalPaneView::build(GtkWidget* widget)
{
    float const scale = float(std::max(1, gtk_widget_get_scale_factor(widget)));
    // The glyphs are asked for first, so they are made even while there is no frame yet.
    if (!glyphs_at(scale) || !m_frame)
        return std::nullopt;
    auto const metrics = m_glyphs->metrics();
    terminal::RenderContext context;
    context.cell_width = metrics.width;
    context.cell_height = metrics.height;
    context.baseline = metrics.baseline;
    context.ligatures = m_settings.ligatures;
    auto const& palette = terminal::chrome();
    context.cursor_colour = palette.cursor;
    context.selection_colour = palette.selectionBackground;
    // Replaces the palette's own alpha, so the selection tints the cells without covering them.
    context.selection_colour[3] = 0.35f;
    context.selection_foreground = palette.selectionForeground;
    context.scale = scale;
    // The grid's own area; its quads are then moved in by the inset.
    context.view_width = float(std::max(1, gtk_widget_get_allocated_width(widget) - 2 * TEXT_INSET_X));
    context.view_height = float(std::max(1, gtk_widget_get_allocated_height(widget) - 2 * TEXT_INSET_Y));
    // The offset and size of the visible part go in, as matches are kept for the whole scrollback
    // and only those on screen are marked.
    context.search_highlights = m_search.highlights(m_frame->scrollbarOffset, m_frame->rows, m_frame->cols);
    context.selection = terminal::selection_spans(m_anchor, m_focus, m_frame->cols);
    // The composition is placed at the cursor of the frame being drawn and so moves with it.
    context.marked_text = m_marked_text;
    context.marked_row = m_frame->cursorRow;
    context.marked_col = m_frame->cursorCol;
    auto quads = terminal::build_frame_quads(*m_frame, context, m_glyphs.get());
    // Both layers move by the same inset, which keeps backgrounds under their glyphs. The images
    // get it separately, in drawn_images.
    for (auto* layer : { &quads.background, &quads.foreground })
        for (auto& quad : *layer) {
            quad.x += TEXT_INSET_X;
            quad.y += TEXT_INSET_Y;
        }
    // The context goes back with the quads because draw needs its scale for the image.
    return std::pair { std::move(quads), context };
}

void TerminalPaneView::render_gl(GtkGLArea* area)
{
    if (m_gl_failed)
        return;
    std::string reason;
    // There are two ways to fail: the area has no context, or the renderer cannot set itself up in
    // it. After the second, release frees what init had made so far. Once m_gl_ready is set, init
    // is not run again until the area is unrealized.
    if (auto* error = gtk_gl_area_get_error(area))
        reason = error->message;
    else if (!m_gl_ready && !(m_gl_ready = m_renderer.init(reason)))
        m_renderer.release();
    if (!reason.empty()) {
        terminal::terminal_log(fmt::format("canvas.gl unavailable pane={} reason={}", m_id, reason), terminal::LogType::error);
        // The pane stays on the image path from here on. Hiding the area uncovers the canvas,
        // which draws the frame now that the flag is set.
        m_gl_failed = true;
        gtk_widget_hide(m_gl);
        gtk_widget_queue_draw(m_canvas);
        return;
    }
    auto const background = m_frame ? terminal::colour_of(m_frame->defaultBackground) : terminal::chrome().surface;
    // The quads are built before the atlas is uploaded, so glyphs that building adds to it are in
    // the texture when they are drawn.
    auto built = build(GTK_WIDGET(area));
    float const scale = float(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(area))));
    float const width = float(gtk_widget_get_allocated_width(GTK_WIDGET(area)));
    float const height = float(gtk_widget_get_allocated_height(GTK_WIDGET(area)));
    if (built)
        m_renderer.upload_atlas(m_glyphs->atlas_surface(), m_glyphs->generation());
    m_renderer.upload_images(m_images.images, m_images_generation);
    // Without a frame the quads and images are empty, and draw only clears to the background.
    m_renderer.draw(built ? built->first : terminal::FrameQuads {}, background, width, height, scale,
        built ? drawn_images() : std::vector<terminal::RenderImagePlacement> {});
}

// The image path, where the frame does not draw through OpenGL.
void TerminalPaneView::draw(GtkWidget* widget, cairo_t* cr)
{
    auto const width = gtk_widget_get_allocated_width(widget);
    auto const height = gtk_widget_get_allocated_height(widget);
    auto const background = m_frame ? terminal::colour_of(m_frame->defaultBackground) : terminal::chrome().surface;
    cairo_set_source_rgba(cr, background[0], background[1], background[2], background[3]);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    // While the GL area draws the frame, or before a path has been chosen, the canvas stops at the
    // background. Only the flag for a failed GL path lets it go on.
    if (!m_frame || !m_gl_failed)
        return;
    auto built = build(widget);
    if (!built)
        return;
    auto& [quads, context] = *built;
    auto const drawn = drawn_images();
    // The callback paints the images at two depths, so pictures under the text and over it come
    // out as they do on the GL path. The returned surface belongs to this method and is destroyed
    // below.
    auto* image = terminal::rasterize_quads(quads, background, float(width), float(height), context.scale,
        m_glyphs->atlas_surface(), [&](cairo_t* target, bool below_text) { terminal::paint_images(target, m_images, drawn, below_text); });
    // The surface holds device pixels: at scale 2, a width of 800 is 1600 pixels. The device scale
    // makes cairo lay it over 800 again instead of drawing it at double size.
    cairo_surface_set_device_scale(image, context.scale, context.scale);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(image);
}

}
