#include <velmora/platform/person_launch.h>

#include <velmora/base/files/persons_files.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <sys/stat.h>

namespace velmora::platform {

namespace {

// Runs in the child between its fork and its exec: umask is safe there, and so is the read of
// a value kept before any thread started.
void persons_umask_in_child(gpointer) { ::umask(base::persons_umask()); }

}

void own_files_owner_only() { base::keep_persons_umask(::umask(077)); }

bool launch_app_for_person(GAppInfo* app, GList* uris, GError** error)
{
    if (G_IS_DESKTOP_APP_INFO(app))
        return g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(app), uris, nullptr, G_SPAWN_SEARCH_PATH,
            persons_umask_in_child, nullptr, nullptr, nullptr, error);
    // Not a desktop entry, so not started here by a fork of ours: whatever starts it does so
    // with its own umask.
    return g_app_info_launch_uris(app, uris, nullptr, error);
}

bool launch_uri_for_person(char const* uri, GError** error)
{
    GAppInfo* app = nullptr;
    char* scheme = g_uri_parse_scheme(uri);
    if (scheme && g_ascii_strcasecmp(scheme, "file") != 0) {
        app = g_app_info_get_default_for_uri_scheme(scheme);
    } else {
        GFile* file = g_file_new_for_uri(uri);
        app = g_file_query_default_handler(file, nullptr, nullptr);
        g_object_unref(file);
    }
    g_free(scheme);
    if (!app) {
        g_set_error(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "No application is registered as handling this address");
        return false;
    }
    GList uris { const_cast<char*>(uri), nullptr, nullptr };
    bool const launched = launch_app_for_person(app, &uris, error);
    g_object_unref(app);
    return launched;
}

bool spawn_for_person(char** argv, GError** error)
{
    return g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, persons_umask_in_child, nullptr, nullptr, error);
}

}
