#pragma once

// The binding's one way onto a later turn of the main loop, for work that must wait until the
// signal or the allocation under way is over: a click whose handler rebuilds its own button, a
// menu whose choice takes the menu away, a size that is known only after the allocation.

#include <velmora/platform/main_thread.h>

#include <glib.h>

namespace velmora::ui::gtk {

// Runs `job` on a later turn of the main loop at the GLib `priority`. The default one is the
// platform's post_to_main (and may be asked from any thread); G_PRIORITY_HIGH_IDLE runs it before
// the toolkit's next resize and redraw, G_PRIORITY_DEFAULT_IDLE after them. A job the loop never
// runs is freed without running.
void run_later(platform::MainJob job, int priority = G_PRIORITY_DEFAULT);

}
