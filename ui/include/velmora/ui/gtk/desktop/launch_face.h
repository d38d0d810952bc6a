#pragma once

// The face the application's first window comes up in, told to the core.

namespace velmora::ui {

// Tells the core whether the first window comes up light or dark (the desktop's toolkit theme),
// as a host that shows a launch face of its own tells it: the core then asks the add-ons for a
// launch campaign for that face. Main thread; before the core starts, which reads it then.
void report_launch_face();

}
