#include "start_failure.h"

#include <velmora/platform/main_thread.h>

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace velmora::ui::gtk {

void show_start_failure(std::string const& title, std::string const& line, std::string const& words)
{
    GtkWidget* dialog = nullptr;
    // Answered on the dialog's own loop, which is where the watches' sources are dispatched.
    auto const close = [&dialog] {
        if (dialog)
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    };
    platform::SignalWatch const interrupted(SIGINT, close);
    platform::SignalWatch const terminated(SIGTERM, close);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);

    dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_Close", GTK_RESPONSE_CLOSE, nullptr);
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

    gtk_widget_show_all(dialog);
    // The keys go to the words first: Ctrl+A and Ctrl+C copy them, Escape closes the window.
    gtk_widget_grab_focus(label);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}
