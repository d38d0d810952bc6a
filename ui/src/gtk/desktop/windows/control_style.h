#pragma once

// The look every control of the application shares, whichever window or dialog it is in: the
// keyboard's focus mark, a text field's outline, the hint an empty field shows, a menu's
// heading. One style for the screen, installed once before the first window. Main thread only.

namespace velmora::ui::desktop {

void install_control_style();

}
