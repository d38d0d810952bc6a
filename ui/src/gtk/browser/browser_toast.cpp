#include "browser_toast.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <algorithm>
#include <utility>

namespace velmora::ui::gtk {

namespace {

constexpr auto FADE_IN = std::chrono::milliseconds(180);
constexpr auto FADE_OUT = std::chrono::milliseconds(250);

void style_bubble(GtkWidget* label)
{
    auto const style = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(style.get(),
        "label { background-color: rgba(0, 0, 0, 0.78); border-radius: 14px; padding: 6px 14px;"
        " color: white; font-weight: 600; font-size: 12pt; }",
        -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The page under a bubble draws in a window of its own, which the bubble's own drawing does not
// draw again: the bubble's rounded corners (and, as it fades, all of it) were blended over
// white rather than over the page, and where a bubble that went stood the white stayed until
// the page drew again. The overlay draws again, page and all, on each step of a fade and when a
// bubble goes.
void redraw_under(GtkWidget* bubble)
{
    if (GtkWidget* host = gtk_widget_get_parent(bubble))
        gtk_widget_queue_draw(host);
}

// One fade of a bubble's opacity, paced by its window's frame clock; `then` runs once it ends.
struct Fade {
    double from;
    double to;
    std::chrono::milliseconds length;
    void (*then)(GtkWidget*);
    gint64 began = -1;
};

gboolean step_fade(GtkWidget* bubble, GdkFrameClock* clock, gpointer data)
{
    auto& fade = *static_cast<Fade*>(data);
    gint64 const now = gdk_frame_clock_get_frame_time(clock);
    if (fade.began < 0)
        fade.began = now;
    double const done = std::min(1.0, double(now - fade.began) / double(std::chrono::microseconds(fade.length).count()));
    gtk_widget_set_opacity(bubble, fade.from + (fade.to - fade.from) * done);
    redraw_under(bubble);
    if (done < 1.0)
        return G_SOURCE_CONTINUE;
    if (fade.then)
        fade.then(bubble);
    return G_SOURCE_REMOVE;
}

void start_fade(GtkWidget* bubble, Fade fade)
{
    gtk_widget_add_tick_callback(bubble, step_fade, new Fade(fade), [](gpointer data) { delete static_cast<Fade*>(data); });
}

void remove_bubble(GtkWidget* bubble)
{
    redraw_under(bubble);
    gtk_widget_destroy(bubble);
}

// From within the bubble's own frame tick, once that tick has returned.
void remove_bubble_later(GtkWidget* bubble)
{
    run_later([watched = GObjectWeak<GtkWidget>(bubble)] {
        if (auto const live = watched.lock())
            remove_bubble(live.get());
    });
}

}

void show_browser_toast(GtkOverlay* host, BrowserToast const& toast, std::string const& text)
{
    if (!host)
        return;
    GtkWidget* bubble = gtk_label_new(text.c_str());
    gtk_widget_set_name(bubble, toast.name);
    style_bubble(bubble);
    gtk_label_set_line_wrap(GTK_LABEL(bubble), toast.wrap);
    gtk_widget_set_halign(bubble, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(bubble, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(bubble, 28);
    // Clicks go through to the page under it.
    gtk_overlay_add_overlay(host, bubble);
    gtk_overlay_set_overlay_pass_through(host, bubble, TRUE);
    gtk_widget_set_opacity(bubble, 0);
    gtk_widget_show(bubble);
    start_fade(bubble, { 0, 1, FADE_IN, nullptr });
    // The bubble is the overlay's: a page closed before the fade-out took it along.
    run_later(toast.shown, [watched = GObjectWeak<GtkWidget>(bubble)] {
        auto const live = watched.lock();
        if (!live)
            return;
        // A bubble in a page off screen gets no frames to fade by.
        if (!gtk_widget_get_mapped(live.get()))
            return remove_bubble(live.get());
        start_fade(live.get(), { gtk_widget_get_opacity(live.get()), 0, FADE_OUT, remove_bubble_later });
    });
}

}
