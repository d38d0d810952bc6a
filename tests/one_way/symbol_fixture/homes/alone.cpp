// The home of the fixture's post, compiled on its own.
#include <glib.h>

guint posted(GSourceFunc work) { return g_idle_add(work, nullptr); }
