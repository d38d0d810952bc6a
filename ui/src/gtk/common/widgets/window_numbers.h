#pragma once

// The numbers that name this application's windows to automation: handed out once per window,
// in the order windows are first seen, and kept on the window itself. Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <vector>

namespace velmora::ui::windows {

// Our ordinary top-level windows in number order: those on screen, and hidden ones too when
// `hidden_too`.
std::vector<GtkWindow*> numbered_windows(bool hidden_too = false);
// The window's number; 0 for a window not numbered yet.
std::int64_t number_of(GtkWindow* window);

}
