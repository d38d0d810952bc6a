// The GTK drawing of a media player. The picture is the engine's widget inside a stage that
// cuts it at the player's edges, so that an aspect-filling picture can be larger than the
// player; the poster is scaled to fit. The controls are named widgets ("velmora-player-...")
// so that a run driven by steps can find them.

#include "media_player_view.h"
#include "gst_media_engine.h"
#include "poster_downloads.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_limits.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/desktop/l10n.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <map>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GObjectPtr;

namespace {

// Maps the symbol names the player's core gives in its controls to icon theme names. The table is
// built once, on the first call. An unknown symbol gives null, which set_symbol takes as "keep the
// present image".
char const* icon_for(std::string const& symbol)
{
    static std::map<std::string, char const*> const ICONS {
        { "play.fill", "media-playback-start" },
        { "pause.fill", "media-playback-pause" },
        { "speaker.wave.2.fill", "audio-volume-high" },
        { "speaker.wave.1.fill", "audio-volume-medium" },
        { "speaker.slash.fill", "audio-volume-muted" },
        { "gearshape.fill", "emblem-system" },
        { "arrow.up.left.and.arrow.down.right", "view-fullscreen" },
        { "arrow.down.right.and.arrow.up.left", "view-restore" },
    };
    auto found = ICONS.find(symbol);
    return found == ICONS.end() ? nullptr : found->second;
}

// Adds the player's style sheet to the default screen once per process, however many players are
// made. Without a screen the flag stays unset, so the next player made tries again.
void install_style()
{
    static bool installed = false;
    if (installed || !gdk_screen_get_default())
        return;
    // The flag has no lock, so this belongs on the main thread, as the widgets do.
    installed = true;
    auto const provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(),
        ".velmora-player-stage { background-color: black; }\n"
        ".velmora-player-bar { background-image: linear-gradient(to bottom, rgba(0,0,0,0), rgba(0,0,0,0.6)); }\n"
        ".velmora-player-bar button { color: white; background: none; border: none; box-shadow: none; padding: 0; min-width: 28px; min-height: 28px; }\n"
        ".velmora-player-bar label { color: white; font-size: 11px; font-feature-settings: \"tnum\"; }\n"
        ".velmora-player-panel { background-color: rgba(41,41,41,0.98); border-radius: 10px; border: 0.5px solid rgba(255,255,255,0.15); padding: 8px; }\n"
        ".velmora-player-panel label, .velmora-player-panel button { color: white; }\n"
        ".velmora-player-panel-header { font-size: 11px; font-weight: 600; color: rgba(255,255,255,0.6); }\n",
        -1, nullptr);
    // The screen keeps its own reference to the provider, so the local pointer may let go at the
    // end of this function. The application priority places these rules above the theme's.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Makes a flat 28 by 28 icon button. The widget name is what style rules and driven runs can find
// it by. The symbols passed by build_controls are all in the table, so icon_for gives an icon for
// each.
GtkWidget* symbol_button(char const* name, char const* symbol)
{
    auto* button = gtk_button_new();
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_size_request(button, 28, 28);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon_for(symbol), GTK_ICON_SIZE_MENU));
    return button;
}

void set_symbol(GtkWidget* button, std::string const& symbol)
{
    // A symbol without an icon leaves the image as it was.
    if (auto const* icon = icon_for(symbol))
        gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU));
}

// One row of the settings panel: a header, a separator, or a choice whose click `picked` hears,
// the entry's position on the row as "velmora-position".
GtkWidget* settings_row(MediaSettingsEntry const& entry, std::size_t position, GCallback picked, gpointer data)
{
    // Headers and separators return from the switch, while both kinds of choice leave it and share
    // the button built below. Header text is a key looked up for translation; a choice's text is
    // shown as it stands.
    switch (entry.kind) {
    case MediaSettingsEntry::Kind::header: {
        auto* label = gtk_label_new(l10n::text(entry.text).c_str());
        gtk_style_context_add_class(gtk_widget_get_style_context(label), "velmora-player-panel-header");
        gtk_widget_set_halign(label, GTK_ALIGN_START);
        gtk_widget_set_margin_start(label, 6);
        gtk_widget_set_margin_top(label, 4);
        gtk_widget_set_margin_bottom(label, 2);
        return label;
    }
    case MediaSettingsEntry::Kind::separator: {
        auto* line = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_widget_set_size_request(line, 184, -1);
        return line;
    }
    case MediaSettingsEntry::Kind::quality:
    case MediaSettingsEntry::Kind::speed:
        break;
    }
    auto* row = gtk_button_new();
    gtk_widget_set_name(row, ("velmora-player-setting-" + entry.text).c_str());
    gtk_button_set_relief(GTK_BUTTON(row), GTK_RELIEF_NONE);
    gtk_widget_set_size_request(row, 184, 26);
    auto* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    auto* title = gtk_label_new(entry.text.c_str());
    gtk_widget_set_margin_start(title, 8);
    gtk_box_pack_start(GTK_BOX(inner), title, FALSE, FALSE, 0);
    if (entry.selected) {
        auto* check = gtk_image_new_from_icon_name("object-select-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_margin_end(check, 8);
        gtk_box_pack_end(GTK_BOX(inner), check, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(row), inner);
    // The position is kept in the pointer value itself, so nothing is allocated or freed. Position
    // 0 is stored as a null pointer, and a missing entry also reads back as 0, so the first row
    // needs no special case.
    g_object_set_data(G_OBJECT(row), "velmora-position", GSIZE_TO_POINTER(position));
    g_signal_connect(row, "clicked", picked, data);
    return row;
}

// Draws what the core tells it through render and passes user input back through m_player; the
// playback state itself is not decided here. The whole player is one widget tree under m_root,
// which moves between the page's layer and a full-screen window. Signal handlers get this object
// as their data and read m_player at each event, since it may be null before set_player and during
// destruction.
class GtkMediaPlayerSurface final : public MediaPlayerSurface {
public:
    explicit GtkMediaPlayerSurface(GtkFixed* layer)
        : m_layer(GObjectPtr<GtkFixed>::ref(layer))
    {
        install_style();
        // A new widget starts with a floating reference; sinking it makes this object an owner, so
        // the tree survives each time the root is taken out of a parent.
        m_root = GObjectPtr<GtkWidget>::sink(gtk_event_box_new());
        gtk_widget_set_name(m_root.get(), "velmora-player");
        gtk_widget_add_events(m_root.get(), GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK);
        connect_pointer_events();

        auto* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(m_root.get()), overlay);

        // An overlay stacks its children in the order they are added: stage, spinner, controls,
        // dismiss layer, settings panel. Changing the order of these three calls would change
        // which part covers which and which gets the clicks.
        build_stage(overlay);
        build_controls(overlay);
        build_settings_panel(overlay);

        // Showing everything first also shows the inner parts no member points to, such as the bar
        // and the click area. The parts that depend on the player's state are then hidden until
        // render asks for them.
        gtk_widget_show_all(m_root.get());
        gtk_widget_hide(m_dismiss);
        gtk_widget_hide(m_panel);
        gtk_widget_hide(m_controls);
        gtk_widget_hide(m_spinner);
        gtk_widget_hide(m_poster);
        gtk_widget_hide(m_settings);
    }

    ~GtkMediaPlayerSurface() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // The decode's answer captures this object, so it is dropped before anything it touches is
        // torn down. The player is cleared next, so that signals sent while the widgets are
        // removed find nobody to call.
        m_poster_decode.reset();
        m_player = nullptr;
        remove();
    }

    void set_player(NyMediaPlayer* player) override { m_player = player; }

    void mount() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // A root that already has a parent, be it the layer or the full-screen window, stays where
        // it is. A new one goes in at the origin, and set_frame moves it to its place.
        if (!gtk_widget_get_parent(m_root.get()))
            gtk_fixed_put(m_layer.get(), m_root.get(), 0, 0);
        gtk_widget_show(m_root.get());
    }

    void set_frame(ComponentRect const& frame) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // In full screen the frame is only recorded, as the window decides the size there;
        // exit_fullscreen then puts the player back at the latest frame, not the one it had on
        // entering.
        m_frame = frame;
        if (m_fullscreen_window)
            return;
        place_in_layer();
        layout();
    }

    void set_corner_radius(double radius) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // A negative or non-finite radius becomes 0, which the draw handler takes as no clipping.
        // The radius is read only while drawing, so a redraw is enough and no new layout is
        // needed.
        m_corner_radius = std::isfinite(radius) ? std::max(0.0, radius) : 0.0;
        gtk_widget_queue_draw(m_root.get());
    }

    void set_visible(bool visible) override { gtk_widget_set_visible(m_root.get(), visible); }

    // Takes the player off the screen, from full screen too. Each step checks its own state first,
    // so a second call, such as the destructor's after an explicit removal, finds nothing left to
    // do. The root itself lives on in m_root and can be mounted again.
    void remove() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        close_fullscreen_window();
        unbind_video();
        if (auto* parent = gtk_widget_get_parent(m_root.get()))
            gtk_container_remove(GTK_CONTAINER(parent), m_root.get());
    }

    // Brings every widget in line with one snapshot of the controls. It is called again with
    // m_shown itself after a move into or out of full screen, so it must give the same result when
    // repeated with the same values.
    void render(MediaPlayerControls const& controls) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        m_rendering = true;
        // Stored before the rest because layout reads the rotation, fit and video size from here,
        // and so do a later bind_player and the poster's decode answer.
        m_shown = controls;
        gtk_widget_set_visible(m_controls, controls.overlay_shown);
        // Faded controls are made transparent rather than hidden, so they keep their place and
        // still receive pointer events. Only overlay_shown removes them altogether.
        gtk_widget_set_opacity(m_controls, controls.controls_visible ? 1.0 : 0.0);
        set_symbol(m_play, controls.play_symbol);
        set_symbol(m_volume_button, controls.volume_symbol);
        set_symbol(m_fullscreen, controls.fullscreen_symbol);
        // Setting a range's value from code does not emit "change-value", which the slider
        // handlers listen to, so a render is not sent back to the player as if a person had
        // dragged the slider. A progress that is not finite, such as one of an unknown duration,
        // shows as 0.
        gtk_range_set_value(GTK_RANGE(m_progress), std::isfinite(controls.progress) ? controls.progress : 0);
        gtk_widget_set_visible(m_progress, !controls.progress_hidden);
        gtk_label_set_text(GTK_LABEL(m_time), controls.time_label.c_str());
        gtk_range_set_value(GTK_RANGE(m_volume), std::isfinite(controls.volume) ? std::clamp(controls.volume, 0.0, 1.0) : 1.0);
        gtk_widget_set_visible(m_settings, !controls.settings_button_hidden);
        gtk_widget_set_visible(m_spinner, controls.spinner);
        if (controls.spinner)
            gtk_spinner_start(GTK_SPINNER(m_spinner));
        else
            gtk_spinner_stop(GTK_SPINNER(m_spinner));
        // A poster may be wanted before its picture is decoded; it then stays hidden here, and the
        // decode's answer shows it by looking at m_shown.
        gtk_widget_set_visible(m_poster, controls.poster_shown && m_poster_pixbuf.get());
        if (auto* engine = current_engine())
            engine->set_rotation(controls.rotation_degrees);
        render_settings(controls.settings_panel);
        // Runs last, when the new controls and poster visibility are in place; it places the
        // picture even when only the rotation or video size has changed.
        layout();
        m_rendering = false;
    }

    void bind_player(MediaEngine* engine) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // Only a GStreamer engine has a widget to show. Any other engine, or null, counts as
        // having no picture, so the present one is taken out and the stage is left with the
        // poster.
        auto* gst = dynamic_cast<GstMediaEngine*>(engine);
        GtkWidget* video = gst ? gst->widget() : nullptr;
        // Binding the widget already shown changes nothing, which avoids taking a playing picture
        // out of its window and putting it back.
        if (video == m_video.get())
            return;
        unbind_video();
        if (!video)
            return;
        // The reference is taken before the widget leaves its old parent, whose reference could
        // otherwise be the last. A GTK widget can have only one parent, so it must be out of the
        // old one before it enters the stage.
        m_video = GObjectPtr<GtkWidget>::ref(video);
        if (auto* parent = gtk_widget_get_parent(video))
            gtk_container_remove(GTK_CONTAINER(parent), video);
        gtk_layout_put(GTK_LAYOUT(m_stage), video, 0, 0);
        // The poster lies above the picture.
        {
            // The stage draws its children in the order they were put in, so the poster is taken
            // out and put back after the video. The extra reference keeps it alive in between,
            // since the stage holds the only other one and m_poster is a plain pointer.
            auto const kept = GObjectPtr<GtkWidget>::ref(m_poster);
            gtk_container_remove(GTK_CONTAINER(m_stage), m_poster);
            gtk_layout_put(GTK_LAYOUT(m_stage), m_poster, 0, 0);
        }
        gtk_widget_show(video);
        // The engine may be new and know nothing of the rotation already shown, so it is told here
        // instead of at the next render. A non-null video means gst is non-null too.
        gst->set_rotation(m_shown.rotation_degrees);
        layout();
    }

    // The picture is checked by its header here and decoded off the main thread, in the shown
    // mini-app's share: a large one takes a while to read. It shows once decoded, if still wanted.
    bool set_poster_image(std::string const& bytes) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // A picture refused here leaves the present poster untouched. True means only that
        // decoding has begun: if it fails later, the answer is null and the earlier poster also
        // stays.
        if (check_picture(bytes) != PictureCheck::Fits)
            return false;
        m_poster_decode = poster_downloads().decode(bytes, bridge::get_current_nyapp().appid, [this](std::shared_ptr<GdkPixbuf> pixbuf) {
            if (!pixbuf)
                return;
            // Takes a reference of its own, so the picture outlives the shared pointer that came
            // with the answer.
            m_poster_pixbuf = GObjectPtr<GdkPixbuf>::ref(pixbuf.get());
            // Forgets the size the previous poster was scaled for. Layout skips a poster whose
            // size and rotation are unchanged, so without this a new picture in a player of the
            // same size would not appear.
            m_poster_scaled_for = {};
            layout();
            gtk_widget_set_visible(m_poster, m_shown.poster_shown);
        });
        return true;
    }

    void clear_poster_image() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // A decode still under way is dropped first; its answer would otherwise bring back a
        // poster after it had been cleared.
        m_poster_decode.reset();
        m_poster_pixbuf.reset();
        gtk_image_clear(GTK_IMAGE(m_poster));
        gtk_widget_hide(m_poster);
    }

    // Moves the whole widget tree into a window of its own covering one monitor. The same widgets
    // are used in both places, so the picture and controls carry on as they were. False means no
    // monitor was found, and nothing has changed by then.
    bool enter_fullscreen() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        GdkDisplay* display = gtk_widget_get_display(m_root.get());
        // A display need not name a primary monitor; the first one is then used.
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return false;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        m_fullscreen_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(m_fullscreen_window, "velmora-player-fullscreen-window");
        gtk_window_set_decorated(GTK_WINDOW(m_fullscreen_window), FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(m_fullscreen_window), TRUE);
        gtk_window_move(GTK_WINDOW(m_fullscreen_window), area.x, area.y);
        gtk_window_set_default_size(GTK_WINDOW(m_fullscreen_window), area.width, area.height);
        g_signal_connect(m_fullscreen_window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
            auto* self = static_cast<GtkMediaPlayerSurface*>(data);
            if (event->keyval != GDK_KEY_Escape || !self->m_player)
                return FALSE;
            self->m_player->exit_fullscreen();
            return TRUE;
        }), this);
        // Returning TRUE keeps GTK from destroying the window itself, which would take the
        // player's widgets with it. The window goes only through close_fullscreen_window, after
        // the root has been taken out.
        g_signal_connect(m_fullscreen_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                player->exit_fullscreen();
            return TRUE;
        }), this);
        if (auto* parent = gtk_widget_get_parent(m_root.get()))
            gtk_container_remove(GTK_CONTAINER(parent), m_root.get());
        // Clears the fixed size place_in_layer had requested, so that the root fills the window
        // instead of holding it to the size of the page's frame.
        gtk_widget_set_size_request(m_root.get(), -1, -1);
        gtk_container_add(GTK_CONTAINER(m_fullscreen_window), m_root.get());
        // Must be set before the render below: once the window exists, size() answers with this,
        // and layout would otherwise work with an old or empty size.
        m_fullscreen_size = { 0, 0, static_cast<double>(area.width), static_cast<double>(area.height) };
        gtk_window_fullscreen(GTK_WINDOW(m_fullscreen_window));
        // This also shows parts meant to stay hidden, such as the settings panel, the spinner and
        // the poster. The render that follows puts each back as the last controls had it.
        gtk_widget_show_all(m_fullscreen_window);
        render(m_shown);
        gtk_window_present(GTK_WINDOW(m_fullscreen_window));
        return true;
    }

    void exit_fullscreen() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // The window must go first: while it exists, place_in_layer returns at once and size()
        // still gives the monitor's size. After it, the render lays everything out for the page's
        // frame.
        close_fullscreen_window();
        place_in_layer();
        render(m_shown);
    }

    double width() const override { return size().width; }
    double height() const override { return size().height; }

private:
    // The engine is the core's, made and dropped by it: asked for each time, never kept.
    GstMediaEngine* current_engine() const
    {
        return m_player ? dynamic_cast<GstMediaEngine*>(m_player->core().player()) : nullptr;
    }

    // The one place that decides which size counts, so layout, the panel's position and the sizes
    // told to the core agree in and out of full screen.
    ComponentRect size() const { return m_fullscreen_window ? m_fullscreen_size : m_frame; }

    // The pointer over the player reaches it (moves, crossings, clicks); the root also clips
    // everything inside to the player's rounded corners.
    void connect_pointer_events()
    {
        g_signal_connect(m_root.get(), "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                player->mouse_moved();
            return FALSE;
        }), this);
        // A crossing marked inferior is the pointer passing between the root and a window inside
        // it, such as a button's. It has not entered or left the player, so it is not reported,
        // here or in the leave handler.
        g_signal_connect(m_root.get(), "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player; player && event->detail != GDK_NOTIFY_INFERIOR)
                player->mouse_entered();
            return FALSE;
        }), this);
        g_signal_connect(m_root.get(), "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player; player && event->detail != GDK_NOTIFY_INFERIOR)
                player->mouse_exited();
            return FALSE;
        }), this);
        g_signal_connect(m_root.get(), "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
            auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player;
            // A double click arrives as two plain presses and then an extra double-press event.
            // Only the plain ones count, so it is told as two clicks and not three.
            if (!player || event->type != GDK_BUTTON_PRESS)
                return FALSE;
            if (event->button == 1)
                player->overlay_clicked();
            else if (event->button == 3)
                player->overlay_secondary_clicked();
            return TRUE;
        }), this);

        // The player's rounded corners: everything inside is drawn through the clip.
        g_signal_connect(m_root.get(), "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
            double const radius = static_cast<GtkMediaPlayerSurface*>(data)->m_corner_radius;
            if (radius <= 0)
                return FALSE;
            double const w = gtk_widget_get_allocated_width(widget);
            double const h = gtk_widget_get_allocated_height(widget);
            // The radius is held to half the shorter side, where the corners meet. A radius of 30
            // on a player 100 by 40 becomes 20, which gives fully round ends.
            double const r = std::min({ radius, w / 2, h / 2 });
            cairo_new_sub_path(cr);
            cairo_arc(cr, w - r, r, r, -G_PI / 2, 0);
            cairo_arc(cr, w - r, h - r, r, 0, G_PI / 2);
            cairo_arc(cr, r, h - r, r, G_PI / 2, G_PI);
            cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
            cairo_close_path(cr);
            cairo_clip(cr);
            // This handler runs before the widget's own drawing, and FALSE lets that drawing go on
            // with the same cairo context, now clipped.
            return FALSE;
        }), this);
    }

    // The stage the picture and the poster lie on, and the spinner over them.
    void build_stage(GtkWidget* overlay)
    {
        m_stage = gtk_layout_new(nullptr, nullptr);
        gtk_style_context_add_class(gtk_widget_get_style_context(m_stage), "velmora-player-stage");
        gtk_container_add(GTK_CONTAINER(overlay), m_stage);
        m_poster = gtk_image_new();
        gtk_widget_set_name(m_poster, "velmora-player-poster");
        gtk_layout_put(GTK_LAYOUT(m_stage), m_poster, 0, 0);

        m_spinner = gtk_spinner_new();
        gtk_widget_set_name(m_spinner, "velmora-player-spinner");
        gtk_widget_set_size_request(m_spinner, 32, 32);
        gtk_widget_set_halign(m_spinner, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(m_spinner, GTK_ALIGN_CENTER);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_spinner);
        // The spinner lies over the middle of the picture; passing events through lets a click
        // there reach what is below.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), m_spinner, TRUE);
    }

    // The controls over the picture: an area that takes clicks on the picture, and the bar with
    // play, progress, time, volume, settings and full screen.
    void build_controls(GtkWidget* overlay)
    {
        m_controls = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_name(m_controls, "velmora-player-controls");
        // The area draws nothing and has no handler of its own. It fills the space above the bar,
        // and a press on it rises through its parents to the root's handler, which tells the
        // player of the click.
        auto* play_area = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(play_area), FALSE);
        gtk_widget_set_vexpand(play_area, TRUE);
        gtk_box_pack_start(GTK_BOX(m_controls), play_area, TRUE, TRUE, 0);
        auto* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_style_context_add_class(gtk_widget_get_style_context(bar), "velmora-player-bar");
        gtk_widget_set_size_request(bar, -1, 48);
        gtk_box_pack_end(GTK_BOX(m_controls), bar, FALSE, FALSE, 0);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_controls);

        m_play = symbol_button("velmora-player-play", "play.fill");
        gtk_widget_set_margin_start(m_play, 8);
        connect_click(m_play, [](NyMediaPlayer& player) { player.toggle_play_pause(); });
        gtk_box_pack_start(GTK_BOX(bar), m_play, FALSE, FALSE, 0);

        m_progress = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.001);
        gtk_widget_set_name(m_progress, "velmora-player-progress");
        gtk_scale_set_draw_value(GTK_SCALE(m_progress), FALSE);
        gtk_widget_set_hexpand(m_progress, TRUE);
        gtk_widget_set_valign(m_progress, GTK_ALIGN_CENTER);
        // Sent for a person's change, before the slider moves. The asked value can lie beyond the
        // range, when a step passes its end for example, so 1.05 is passed on as 1. FALSE lets GTK
        // then move the slider itself.
        g_signal_connect(m_progress, "change-value", G_CALLBACK(+[](GtkRange*, GtkScrollType, gdouble value, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                player->progress_slider_changed(std::clamp(value, 0.0, 1.0));
            return FALSE;
        }), this);
        gtk_box_pack_start(GTK_BOX(bar), m_progress, TRUE, TRUE, 0);

        m_time = gtk_label_new("0:00 / 0:00");
        gtk_widget_set_name(m_time, "velmora-player-time");
        gtk_box_pack_start(GTK_BOX(bar), m_time, FALSE, FALSE, 0);

        m_volume_button = symbol_button("velmora-player-volume", "speaker.wave.2.fill");
        connect_click(m_volume_button, [](NyMediaPlayer& player) { player.toggle_mute(); });
        gtk_box_pack_start(GTK_BOX(bar), m_volume_button, FALSE, FALSE, 0);

        m_volume = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 1, 0.01);
        gtk_widget_set_name(m_volume, "velmora-player-volume-slider");
        gtk_scale_set_draw_value(GTK_SCALE(m_volume), FALSE);
        gtk_widget_set_size_request(m_volume, 60, -1);
        gtk_widget_set_valign(m_volume, GTK_ALIGN_CENTER);
        gtk_range_set_value(GTK_RANGE(m_volume), 1);
        g_signal_connect(m_volume, "change-value", G_CALLBACK(+[](GtkRange*, GtkScrollType, gdouble value, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                player->volume_slider_changed(std::clamp(value, 0.0, 1.0));
            return FALSE;
        }), this);
        gtk_box_pack_start(GTK_BOX(bar), m_volume, FALSE, FALSE, 0);

        m_settings = symbol_button("velmora-player-settings", "gearshape.fill");
        connect_click(m_settings, [](NyMediaPlayer& player) { player.show_settings_menu(); });
        gtk_box_pack_start(GTK_BOX(bar), m_settings, FALSE, FALSE, 0);

        m_fullscreen = symbol_button("velmora-player-fullscreen", "arrow.up.left.and.arrow.down.right");
        gtk_widget_set_margin_end(m_fullscreen, 8);
        connect_click(m_fullscreen, [](NyMediaPlayer& player) { player.toggle_fullscreen(); });
        gtk_box_pack_start(GTK_BOX(bar), m_fullscreen, FALSE, FALSE, 0);
    }

    // The settings panel, and the transparent layer under it whose click dismisses it.
    void build_settings_panel(GtkWidget* overlay)
    {
        m_dismiss = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(m_dismiss), FALSE);
        // TRUE ends the press here. If it went on to the root, closing the panel would also count
        // as a click on the picture.
        g_signal_connect(m_dismiss, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                player->dismiss_settings_panel();
            return TRUE;
        }), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_dismiss);
        m_panel = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
        gtk_widget_set_name(m_panel, "velmora-player-settings-panel");
        gtk_style_context_add_class(gtk_widget_get_style_context(m_panel), "velmora-player-panel");
        gtk_widget_set_halign(m_panel, GTK_ALIGN_START);
        gtk_widget_set_valign(m_panel, GTK_ALIGN_START);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), m_panel);
    }

    // Connects a button to an action on the player. Only the action's type is used: the handler
    // makes a new one at each click, because a plain C callback has no room for it beside the
    // surface in its data. The action must therefore be a lambda that captures nothing.
    template <typename Action>
    void connect_click(GtkWidget* button, Action)
    {
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                Action {}(*player);
        }), this);
    }

    void place_in_layer()
    {
        if (m_fullscreen_window)
            return;
        int const x = static_cast<int>(std::lround(m_frame.x));
        int const y = static_cast<int>(std::lround(m_frame.y));
        // A child already in the layer can only be moved, and one without a parent, as after full
        // screen, has to be put in.
        if (gtk_widget_get_parent(m_root.get()) == GTK_WIDGET(m_layer.get()))
            gtk_fixed_move(m_layer.get(), m_root.get(), x, y);
        else
            gtk_fixed_put(m_layer.get(), m_root.get(), x, y);
        // At least 1 in each direction, because GTK reads a request of -1 as no request at all. A
        // frame 0.4 wide rounds to 0 and is asked for as 1.
        gtk_widget_set_size_request(m_root.get(), std::max(1, static_cast<int>(std::lround(m_frame.width))),
            std::max(1, static_cast<int>(std::lround(m_frame.height))));
    }

    void close_fullscreen_window()
    {
        if (!m_fullscreen_window)
            return;
        // Destroying a window destroys what is inside it, so the root is taken out first; m_root
        // keeps it alive until it is placed again.
        if (gtk_widget_get_parent(m_root.get()) == m_fullscreen_window)
            gtk_container_remove(GTK_CONTAINER(m_fullscreen_window), m_root.get());
        // The member is cleared before the window is destroyed, so code run by the destruction
        // already sees the player as out of full screen.
        gtk_widget_destroy(std::exchange(m_fullscreen_window, nullptr));
    }

    void unbind_video()
    {
        if (!m_video.get())
            return;
        // The engine takes its widget out of its parent when it is destroyed, so the widget may
        // have left the stage already. Only the reference is then left to drop.
        if (gtk_widget_get_parent(m_video.get()) == m_stage)
            gtk_container_remove(GTK_CONTAINER(m_stage), m_video.get());
        m_video.reset();
    }

    // The picture and the poster in the stage, by the player's size, fit and rotation.
    void layout()
    {
        auto const area = size();
        int const width = std::max(1, static_cast<int>(std::lround(area.width)));
        int const height = std::max(1, static_cast<int>(std::lround(area.height)));
        gtk_layout_set_size(GTK_LAYOUT(m_stage), width, height);
        if (m_video.get()) {
            double w = width, h = height, x = 0, y = 0;
            // A quarter turn swaps the picture's sides: a 1920 by 1080 video turned by 90 degrees
            // is fitted as 1080 by 1920.
            bool const turned = m_shown.rotation_degrees == 90 || m_shown.rotation_degrees == 270;
            double const vw = turned ? m_shown.video_height : m_shown.video_width;
            double const vh = turned ? m_shown.video_width : m_shown.video_height;
            // To fill, the larger of the two scales is taken and the excess hangs equally over
            // both edges. A 1920 by 1080 video in a 400 by 400 player is scaled by 0.37 to 711 by
            // 400 and placed at x = -156, and the stage cuts the rest. Before the video's size is
            // known, and for the other fits, the widget takes the whole player and the sink fits
            // the picture inside it.
            if (m_shown.gravity == VideoGravity::resize_aspect_fill && vw > 0 && vh > 0) {
                double const scale = std::max(width / vw, height / vh);
                w = vw * scale;
                h = vh * scale;
                x = (width - w) / 2;
                y = (height - h) / 2;
            }
            gtk_layout_move(GTK_LAYOUT(m_stage), m_video.get(), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
            gtk_widget_set_size_request(m_video.get(), static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
        }
        // Scaling is costly and layout runs at every render, so the poster is rescaled only when
        // the player's size or the rotation differs from the last time.
        if (m_poster_pixbuf.get()
            && (m_poster_scaled_for.width != width || m_poster_scaled_for.height != height || m_poster_rotation != m_shown.rotation_degrees)) {
            // The poster turns with the picture.
            m_poster_rotation = m_shown.rotation_degrees;
            auto turned = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_rotate_simple(m_poster_pixbuf.get(),
                m_poster_rotation == 90 ? GDK_PIXBUF_ROTATE_CLOCKWISE
                    : m_poster_rotation == 180 ? GDK_PIXBUF_ROTATE_UPSIDEDOWN
                    : m_poster_rotation == 270 ? GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE
                                               : GDK_PIXBUF_ROTATE_NONE));
            // Rotation gives null when there is no memory for the copy; the poster is then shown
            // unturned.
            if (!turned)
                turned = m_poster_pixbuf;
            int const pw = gdk_pixbuf_get_width(turned.get());
            int const ph = gdk_pixbuf_get_height(turned.get());
            // The smaller scale is taken here, so the whole poster is seen. One of 800 by 600 in a
            // 400 by 400 player is scaled by 0.5 to 400 by 300 and placed at 0, 50. Scaling starts
            // from the decoded picture each time, so repeated resizing does not blur it.
            double const scale = std::min(static_cast<double>(width) / pw, static_cast<double>(height) / ph);
            int const sw = std::max(1, static_cast<int>(pw * scale));
            int const sh = std::max(1, static_cast<int>(ph * scale));
            auto const scaled = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(turned.get(), sw, sh, GDK_INTERP_BILINEAR));
            gtk_image_set_from_pixbuf(GTK_IMAGE(m_poster), scaled.get());
            gtk_layout_move(GTK_LAYOUT(m_stage), m_poster, (width - sw) / 2, (height - sh) / 2);
            m_poster_scaled_for = { 0, 0, static_cast<double>(width), static_cast<double>(height) };
        }
    }

    void render_settings(std::optional<std::vector<MediaSettingsEntry>> const& entries)
    {
        if (!entries) {
            // Forgetting the entries makes the next opening fill the panel anew.
            m_settings_entries.reset();
            gtk_widget_hide(m_panel);
            gtk_widget_hide(m_dismiss);
            return;
        }
        // Renders come often while the panel is open. Rebuilding the rows only when the entries
        // differ keeps a button from being destroyed between its press and its release, which
        // would lose the click.
        if (m_settings_entries != entries) {
            m_settings_entries = entries;
            fill_panel(*entries);
        }
        gtk_widget_show(m_dismiss);
        gtk_widget_show(m_panel);
        place_panel();
    }

    void fill_panel(std::vector<MediaSettingsEntry> const& entries)
    {
        // The list is a copy made for the caller, so rows can be destroyed while walking it.
        // Freeing it frees the list alone, not the widgets.
        GList* children = gtk_container_get_children(GTK_CONTAINER(m_panel));
        for (GList* child = children; child; child = child->next)
            gtk_widget_destroy(GTK_WIDGET(child->data));
        g_list_free(children);
        auto const picked = +[](GtkButton* button, gpointer data) {
            auto position = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "velmora-position"));
            if (auto* player = static_cast<GtkMediaPlayerSurface*>(data)->m_player)
                player->settings_entry_clicked(position);
        };
        // The index counts headers and separators too. With a header first and two choices after
        // it, a click on the second choice reports 2, its place in the entries the core gave.
        for (std::size_t i = 0; i < entries.size(); ++i)
            gtk_box_pack_start(GTK_BOX(m_panel), settings_row(entries[i], i, G_CALLBACK(picked), this), FALSE, FALSE, 0);
        // A box measures only its visible children, so the rows must be shown before place_panel
        // asks for the panel's natural size.
        gtk_widget_show_all(m_panel);
    }

    // Above the settings button, kept 8 points inside the player.
    void place_panel()
    {
        auto const area = size();
        GtkRequisition natural;
        gtk_widget_get_preferred_size(m_panel, nullptr, &natural);
        GtkAllocation button;
        gtk_widget_get_allocation(m_settings, &button);
        int bx = 0, by = 0;
        // The translation fails while the widgets are not realized; the button's usual place is
        // then assumed. The 38 follows from the bar: a 28 high button centred in 48 has its top 38
        // above the bottom edge.
        if (!gtk_widget_translate_coordinates(m_settings, m_root.get(), 0, 0, &bx, &by)) {
            bx = static_cast<int>(area.width) - 60;
            by = static_cast<int>(area.height) - 38;
        }
        double const mid_x = bx + button.width / 2.0;
        double const max_y = by + button.height;
        // The panel is centred on the button and then pushed inside the edges. In a 640 by 360
        // player, with a 200 by 150 panel and the 28 by 28 button at 568, 322, x would be 482 but
        // is held to 432, and y would be 358 but is held to 202. The inner maximum keeps a panel
        // larger than the player at 8, so its top left corner stays in view.
        double const x = std::min(std::max(8.0, mid_x - natural.width / 2.0), std::max(8.0, area.width - natural.width - 8));
        double const y = std::min(std::max(8.0, max_y + 8), std::max(8.0, area.height - natural.height - 8));
        gtk_widget_set_margin_start(m_panel, static_cast<int>(x));
        gtk_widget_set_margin_top(m_panel, static_cast<int>(y));
    }

    GObjectPtr<GtkFixed> m_layer;
    GObjectPtr<GtkWidget> m_root;
    // These plain pointers are owned by the widget tree under m_root and are valid as long as it
    // is.
    GtkWidget* m_stage = nullptr;
    GtkWidget* m_poster = nullptr;
    GtkWidget* m_spinner = nullptr;
    GtkWidget* m_controls = nullptr;
    GtkWidget* m_play = nullptr;
    GtkWidget* m_progress = nullptr;
    GtkWidget* m_time = nullptr;
    GtkWidget* m_volume_button = nullptr;
    GtkWidget* m_volume = nullptr;
    GtkWidget* m_settings = nullptr;
    GtkWidget* m_fullscreen = nullptr;
    GtkWidget* m_panel = nullptr;
    GtkWidget* m_dismiss = nullptr;
    // Null outside full screen; size(), set_frame and place_in_layer all take this pointer as the
    // sign of which mode the player is in.
    GtkWidget* m_fullscreen_window = nullptr;
    GObjectPtr<GtkWidget> m_video;
    GObjectPtr<GdkPixbuf> m_poster_pixbuf;
    // The poster's picture being decoded; dropped, its answer never comes.
    Subscription m_poster_decode;
    // The player size the poster image was last scaled for; with m_poster_rotation it tells layout
    // whether the image is still right.
    ComponentRect m_poster_scaled_for;
    ComponentRect m_frame;
    ComponentRect m_fullscreen_size;
    MediaPlayerControls m_shown;
    // The entries the panel's rows were built from, empty while the panel is closed.
    std::optional<std::vector<MediaSettingsEntry>> m_settings_entries;
    // Not owned. It is set by set_player and may be null, so each use checks it.
    NyMediaPlayer* m_player = nullptr;
    bool m_rendering = false;
    double m_corner_radius = 0;
    int m_poster_rotation = 0;
    // The player is its widgets': the main thread's.
    base::ThreadChecker m_thread;
};

}

// The surface takes its own reference to the layer. The player is not yet in it when this returns:
// mount or set_frame puts it there.
std::unique_ptr<MediaPlayerSurface> make_media_player_surface(GtkFixed* layer)
{
    return std::make_unique<GtkMediaPlayerSurface>(layer);
}

}
