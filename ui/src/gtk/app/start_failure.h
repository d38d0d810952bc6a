#pragma once

// The words of a start that cannot go on, where the person who started brevon reads them: a
// start from the desktop has no terminal, and its stderr reaches no one.

#include <string>

namespace velmora::ui::gtk {

// Writes `line` (the start-up failure line, which ends with `words`) to stderr and shows `words`
// in a window of their own titled `title` (selectable, to copy into a search or a report), then
// waits until the person closes it, or a SIGINT or SIGTERM asks the process to end. The signals
// are watched before the line is written: one sent in answer to it (by a session manager, a
// test) closes the window rather than kill the process. The display is open. Main thread.
void show_start_failure(std::string const& title, std::string const& line, std::string const& words);

}
