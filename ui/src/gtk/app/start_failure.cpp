#include "start_failure.h"

#include <velmora/platform/main_thread.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <csignal>
#include <cstdio>

namespace velmora::ui::gtk {

namespace {

// The end whose window shows on an X display, and the handler the toolkit had for a lost one.
StartFailureEnd* g_showing = nullptr;
#ifdef GDK_WINDOWING_X11
XIOErrorHandler g_toolkits_handler = nullptr;
#endif

}

StartFailureEnd::StartFailureEnd(std::function<void()> display_lost)
    : m_display_lost(std::move(display_lost))
    , m_interrupted(SIGINT, [this] { close(); })
    , m_terminated(SIGTERM, [this] { close(); })
{
}

StartFailureEnd::~StartFailureEnd()
{
    if (g_showing != this)
        return;
    g_showing = nullptr;
#ifdef GDK_WINDOWING_X11
    XSetIOErrorHandler(g_toolkits_handler);
#endif
}

// Answered on the dialog's own loop, which is where the watches' sources are dispatched: a
// signal that came before the window is answered once the window's loop runs.
void StartFailureEnd::close()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_asked = true;
    if (m_dialog)
        gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_CLOSE);
}

namespace {

// Once the window is on the screen, it takes the keyboard, with the display's own time for the
// request: presented before it was mapped, the focus asked for went nowhere, and a window
// manager that weighs a request by its time kept it under the window in front.
gboolean take_keyboard(GtkWidget* dialog, GdkEvent*, gpointer)
{
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    if (GdkWindow* window = gtk_widget_get_window(dialog); GDK_IS_X11_WINDOW(window))
        time = gdk_x11_get_server_time(window);
#endif
    gtk_window_present_with_time(GTK_WINDOW(dialog), time);
    return FALSE;
}

}

void show_start_failure(StartFailureEnd& end, std::string const& title, std::string const& line, std::string const& words)
{
    VELMORA_ASSERT_ON_THREAD(end.m_thread);
#ifdef GDK_WINDOWING_X11
    // Ahead of the toolkit's own handler, which ends the process there.
    if (end.m_display_lost && GDK_IS_X11_DISPLAY(gdk_display_get_default()) && !g_showing) {
        g_showing = &end;
        g_toolkits_handler = XSetIOErrorHandler(+[](Display* display) -> int {
            if (g_showing && g_showing->m_display_lost)
                g_showing->m_display_lost();
            return g_toolkits_handler ? g_toolkits_handler(display) : 0;
        });
    }
#endif
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);

    GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Close", GTK_RESPONSE_CLOSE, nullptr);
    gtk_widget_set_name(dialog, "velmora-start-failure");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 18);
    gtk_box_set_spacing(GTK_BOX(area), 12);

    GtkWidget* heading = gtk_label_new(nullptr);
    char* markup = g_markup_printf_escaped("<b>%s</b>", title.c_str());
    gtk_label_set_markup(GTK_LABEL(heading), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_container_add(GTK_CONTAINER(area), heading);

    // The same words as on stderr, whole: a path or a command in them is copied as it stands.
    GtkWidget* label = gtk_label_new(words.c_str());
    gtk_widget_set_name(label, "velmora-start-failure-words");
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 72);
    gtk_label_set_width_chars(GTK_LABEL(label), 48);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_container_add(GTK_CONTAINER(area), label);

    g_signal_connect(dialog, "map-event", G_CALLBACK(take_keyboard), nullptr);
    gtk_widget_show_all(dialog);
    // The keys go to the words first: Ctrl+A and Ctrl+C copy them, Escape closes the window.
    gtk_widget_grab_focus(label);
    end.m_dialog = dialog;
    if (!end.m_asked)
        gtk_dialog_run(GTK_DIALOG(dialog));
    end.m_dialog = nullptr;
    gtk_widget_destroy(dialog);
}

}
