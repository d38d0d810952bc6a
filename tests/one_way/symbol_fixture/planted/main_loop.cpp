// Main-loop sources made without the helper, under several spellings.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>

gboolean fixture_tick(gpointer) { return G_SOURCE_REMOVE; }

// Through pointers to the posts.
guint posted_through_a_pointer(bool now)
{
    if (now) {
        auto* post = &g_idle_add;
        return post(fixture_tick, nullptr);
    }
    auto* later = &g_timeout_add_seconds;
    return later(1, fixture_tick, nullptr);
}

guint watched_signal() { return g_unix_signal_add(SIGTERM, fixture_tick, nullptr); }

guint watched_descriptor(int fd)
{
    GSource* source = g_unix_fd_source_new(fd, G_IO_IN);
    guint const id = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id;
}

guint watched_child(GPid child) { return g_child_watch_add(child, [](GPid, gint, gpointer) {}, nullptr); }

// The media framework's bus watch, declared here rather than through its headers.
extern "C" guint gst_bus_add_watch(void* bus, gboolean (*func)(void*, void*, gpointer), gpointer data);
guint watched_bus(void* bus) { return gst_bus_add_watch(bus, [](void*, void*, gpointer) -> gboolean { return TRUE; }, nullptr); }
