#pragma once

// A window manager on the test's X display, as a person's desktop has one. Without one a
// window the program did not mean to open goes unseen: nothing hands it the keyboard, puts
// it in front of the app's or lists it beside the app's. A test of windows, media or dialogs
// starts one for its run; it manages the screen until the test lets it go. Xlib stays out of
// this header, so its macros reach no test.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velmora::testing {

// A top-level window the window manager manages, as it lists them.
struct ClientWindow {
    unsigned long id = 0;
    // The process that says it owns the window; 0 when it says none.
    pid_t pid = 0;
    std::string title;
};

class WindowManager {
public:
    // Debian's openbox on the display of $DISPLAY, once it manages the screen; the reason when
    // it cannot be had (not installed: a missing install step in CI).
    static std::expected<std::unique_ptr<WindowManager>, std::string> start();
    ~WindowManager();
    WindowManager(WindowManager const&) = delete;
    WindowManager& operator=(WindowManager const&) = delete;

    // The windows it manages, in the order they came, and those of one process.
    std::vector<ClientWindow> clients() const;
    std::vector<ClientWindow> clients_of(pid_t pid) const;

private:
    explicit WindowManager(pid_t pid)
        : m_pid(pid)
    {
    }
    pid_t m_pid = -1;
};

}
