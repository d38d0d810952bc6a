// A home compiled in a merged unit: its object cannot tell its posts from its neighbour's.
#include <glib.h>

guint merged_post(GSourceFunc work) { return g_idle_add(work, nullptr); }
