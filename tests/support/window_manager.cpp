/*
 * Runs a window manager as a child process for the tests and lists the windows it manages. start()
 * refuses a display that is already managed, spawns the program and polls until the screen's
 * manager selection has an owner; the returned object owns the process, and its destructor ends
 * and reaps it. clients() reads the window list and each window's properties from the X server
 * over a connection of its own, so it needs nothing from the child but the properties it
 * publishes.
 */
#include <velmora/testing/window_manager.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the child unchanged, so that it finds the same DISPLAY that XOpenDisplay(nullptr) uses
// here.
extern char** environ;

namespace velmora::testing {

namespace {

constexpr char const* PROGRAM = "/usr/bin/openbox";

// One 32-bit property of a window as a list; empty when the window has none.
std::vector<unsigned long> cardinals(Display* display, Window window, char const* name, Atom type)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Xlib hands format 32 data over as an array of C longs, even where a long has 64 bits, so the
    // values are read as unsigned long and not as 32-bit integers.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual, &format,
            &count, &after, &data) == Success && data && format == 32) {
        auto const* longs = reinterpret_cast<unsigned long const*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}

// The UTF-8 title comes first; the older WM_NAME serves windows that set no _NET_WM_NAME or an
// empty one. Empty when neither gives a title.
std::string title_of(Display* display, Window window)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
            XInternAtom(display, "UTF8_STRING", False), &actual, &format, &count, &after, &data) == Success && data && format == 8)
        title.assign(reinterpret_cast<char const*>(data), count);
    if (data)
        XFree(data);
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name)
            title = name;
        if (name)
            XFree(name);
    }
    return title;
}

// Whether a window manager owns the screen's selection, as each claims it once it manages.
bool managed(Display* display)
{
    // The selection is named after the screen: "WM_S0" for screen 0.
    auto const selection = "WM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

}

std::expected<std::unique_ptr<WindowManager>, std::string> WindowManager::start()
{
    if (::access(PROGRAM, X_OK) != 0)
        return std::unexpected(std::string(PROGRAM) + " is not installed (Debian's openbox): the display tests of windows need it");
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(std::string("no X display to manage"));
    // Must come before the spawn: the wait below takes any owner of the selection as the sign that
    // the child is ready, so an earlier manager would end it at once.
    if (managed(display)) {
        XCloseDisplay(display);
        return std::unexpected(std::string("the display has a window manager already"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // No session manager to join; nothing else to start.
    char const* argv[] = { PROGRAM, "--sm-disable", nullptr };
    pid_t pid = -1;
    // posix_spawn returns the error number itself, which is why strerror gets `spawned` and not
    // errno.
    int const spawned = ::posix_spawn(&pid, PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        XCloseDisplay(display);
        return std::unexpected(std::string("cannot start ") + PROGRAM + ": " + std::strerror(spawned));
    }
    // Owns the child from here on, so the return after a timeout also ends the process through the
    // destructor.
    std::unique_ptr<WindowManager> manager(new WindowManager(pid));
    // A bound for "never": it manages the screen in a fraction of a second.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ready = false;
    while (!(ready = managed(display)) && std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            // waitpid has just reaped the child and its pid may be used again, so the destructor
            // must not signal it.
            manager->m_pid = -1;
            XCloseDisplay(display);
            return std::unexpected(std::string(PROGRAM) + " ended before it managed the screen");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    if (!ready)
        return std::unexpected(std::string(PROGRAM) + " did not manage the screen within 60 s");
    return manager;
}

WindowManager::~WindowManager()
{
    // Besides marking a child already reaped, this keeps kill() from getting -1, which would
    // signal every process the user may signal.
    if (m_pid <= 0)
        return;
    // It ends at once when asked; one that does not within 5 s is made to.
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::vector<ClientWindow> WindowManager::clients() const
{
    std::vector<ClientWindow> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    for (auto const window : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW)) {
        ClientWindow client { .id = window };
        // A window need not tell its pid; without the property the client keeps the default of
        // ClientWindow.
        if (auto const pid = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL); !pid.empty())
            client.pid = static_cast<pid_t>(pid.front());
        client.title = title_of(display, window);
        found.push_back(std::move(client));
    }
    XCloseDisplay(display);
    return found;
}

std::vector<ClientWindow> WindowManager::clients_of(pid_t pid) const
{
    auto all = clients();
    std::erase_if(all, [pid](ClientWindow const& client) { return client.pid != pid; });
    return all;
}

}
