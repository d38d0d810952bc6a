#pragma once

// The words of a start that cannot go on, where the person who started brevon reads them: a
// start from the desktop has no terminal, and its stderr reaches no one.

#include <velmora/base/threads/thread_checker.h>
#include <velmora/platform/main_thread.h>

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace velmora::ui::gtk {

// The end of a start-failure window: SIGINT and SIGTERM are watched from the moment this is
// made, so that one sent before the window shows (while the toolkit starts, or the line is
// being written in answer to it by a session manager or a test) closes the window as soon as it
// is there rather than kill the process half-way. Made on the main thread before whatever the
// window needs is set up, and dropped after it is taken down again. `display_lost`, where given,
// runs when the window's X display goes while it shows (the session ended, the server stopped):
// the toolkit then ends the process at once, with no exit handler run.
class StartFailureEnd {
public:
    explicit StartFailureEnd(std::function<void()> display_lost = nullptr);
    ~StartFailureEnd();
    StartFailureEnd(StartFailureEnd const&) = delete;
    StartFailureEnd& operator=(StartFailureEnd const&) = delete;

private:
    friend void show_start_failure(StartFailureEnd&, std::string const&, std::string const&, std::string const&);
    void close();

    base::ThreadChecker m_thread;
    std::function<void()> m_display_lost;
    GtkWidget* m_dialog = nullptr;
    bool m_asked = false;
    platform::SignalWatch m_interrupted;
    platform::SignalWatch m_terminated;
};

// Writes `line` (the start-up failure line, which ends with `words`) to stderr and shows `words`
// in a window of their own titled `title` (selectable, to copy into a search or a report), given
// the keyboard once it is on the screen, then waits until the person closes it, or `end` is
// asked for. The display is open. Main thread.
void show_start_failure(StartFailureEnd& end, std::string const& title, std::string const& line, std::string const& words);

}
