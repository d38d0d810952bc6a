// The application binding with a start that needs no core: prints each command line the
// instance receives, so that a test can see a second launch arrive at the first. With
// VELMORA_UI_PROBE_ACTION set, once its window is up it presses Ctrl+Q ("ctrl-q") or closes the
// window as its close button would ("close").
#include <velmora/ui/gtk/app/application.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

GtkWidget* s_window = nullptr;

void press_ctrl_q(GtkWidget* window)
{
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_q;
    event->key.state = GDK_CONTROL_MASK;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), GDK_KEY_q, &keys, &count) && count > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

gboolean act(gpointer)
{
    if (!s_window || !gtk_widget_get_mapped(s_window))
        return G_SOURCE_CONTINUE;
    std::string_view action = std::getenv("VELMORA_UI_PROBE_ACTION");
    std::printf("acting: %s\n", action.data());
    std::fflush(stdout);
    if (action == "ctrl-q")
        press_ctrl_q(s_window);
    else if (action == "close")
        gtk_window_close(GTK_WINDOW(s_window));
    return G_SOURCE_REMOVE;
}

}

int main(int argc, char** argv)
{
    velmora::ui::ApplicationOptions options;
    if (char const* id = std::getenv("VELMORA_UI_PROBE_APP_ID"))
        options.app_id = id;
    options.program_name = "velmora-ui-probe";
    options.version = "1.2.3";
    options.start = []() -> std::expected<void, std::string> {
        if (std::getenv("VELMORA_UI_PROBE_FAIL"))
            return std::unexpected("probe told to fail");
        return {};
    };
    options.on_main_window_created = [](void* window) { s_window = GTK_WIDGET(window); };
    options.on_command_line = [](std::vector<std::string> const& args) {
        if (std::getenv("VELMORA_UI_PROBE_ACTION"))
            g_timeout_add(100, act, nullptr);
        std::string line = "command line:";
        for (auto const& arg : args)
            line += " " + arg;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    return velmora::ui::run_application(argc, argv, options);
}
