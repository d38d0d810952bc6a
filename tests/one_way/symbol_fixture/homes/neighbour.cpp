// Posts beside the home, in the same merged unit.
#include <glib.h>

guint neighbour_post(GSourceFunc work) { return g_idle_add(work, nullptr); }
