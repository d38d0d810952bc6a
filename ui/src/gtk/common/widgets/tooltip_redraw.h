#pragma once

// A widget's tooltip is a window of its own that stands over whatever the widget's window shows
// below it, a page that draws in a window of its own as well: once the tooltip went, a rectangle
// of its size stayed where it stood (the window's background) until the page next drew.

namespace velmora::ui::gtk {

// Makes the window a tooltip was shown for draw again as the tooltip goes, for every window of
// the process from now on. The toolkit makes its tooltip windows out of the widgets' sight, so
// their going is heard process-wide: installed once, at the user interface's start, before its
// first window; later calls do nothing. Main thread, the toolkit initialised.
void redraw_under_leaving_tooltips();

}
