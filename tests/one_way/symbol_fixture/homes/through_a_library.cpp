// A post another library's header code makes, as its own function: it counts for none of the
// sources that include it.
#include <glib.h>

namespace library::detail {
// Kept out of line, as a library's larger functions are.
[[gnu::noinline]] inline guint post(GSourceFunc work) { return g_idle_add(work, nullptr); }
}

guint posted_through_a_library(GSourceFunc work) { return library::detail::post(work); }
