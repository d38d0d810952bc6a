#pragma once

// The browser's short messages over its page ("Link copied", a download that failed): white
// semibold text on a round, nearly black plate of its own, so the text reads the same on a light
// page as on a dark one. Each message is a bubble of its own that fades in, stays, fades out and
// is gone; one shown while another still stands lies on top of it at the same place.

#include <chrono>
#include <string>

#include <gtk/gtk.h>

namespace velmora::ui::gtk {

struct BrowserToast {
    // The widget name a reader of the screen finds the bubble by.
    char const* name;
    // From the call to the start of the fade-out, the fade-in counted in.
    std::chrono::milliseconds shown;
    // Long texts (a failure's reason) wrap rather than widen the bubble past the page.
    bool wrap = false;
};

// Shows `text` over the page `host` layers: centred, its bottom 28 px above the host's.
void show_browser_toast(GtkOverlay* host, BrowserToast const& toast, std::string const& text);

}
