// Programs started for the person with brevon's own umask.
#include <gtk/gtk.h>

bool opened(char const* uri) { return g_app_info_launch_default_for_uri(uri, nullptr, nullptr); }

bool started(GAppInfo* app) { return g_app_info_launch(app, nullptr, nullptr, nullptr); }

// The null child setup runs nothing between fork and exec, so the program inherits the umask of
// this process as it stands.
bool composed(char** argv) { return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr); }

extern "C" gboolean (*const kept_show)(GtkWindow*, char const*, guint32, GError**) = &gtk_show_uri_on_window;
