// Names that merely begin like the guarded calls, and calls of nothing guarded.
#include <glib.h>

#include <string>

gboolean g_idle_add_fixture_free(gpointer) { return FALSE; }

std::string kept(std::string const& text) { return text + "pthread_create"; }

gchar* copied(gchar const* text) { return g_strdup(text); }
