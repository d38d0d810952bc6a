// A start that cannot go on says why where the person looks: a start from the desktop has no
// terminal, and its words reached only stderr. They show in a window of their own as well, the
// same words, which the person can copy; the tests copy them out of the window with the real
// keyboard and read them back from the clipboard. These tests run as root: a folder given to
// another uid is the person's.

#include "brevon_env.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/odd_entries.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>
#include <velmora/testing/x_pointer.h>

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Xlib's macros break GoogleTest's names: after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using velmora::testing::Child;
using velmora::testing::OTHER_OWNER;
using velmora::testing::ScreenPoint;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;
using velmora::testing::WindowManager;
using velmora::testing::XKeyboard;
using velmora::testing::XPointer;
namespace fs = std::filesystem;

namespace {

constexpr char const* WINDOW_TITLE = "Brevon cannot start";
constexpr char const* LINE_START = "brevon: cannot start \xE2\x80\x94 ";

// Where the shown window titled `title` is on the screen, as the window manager lists it (framed
// by the manager, the window is no child of the root). None while there is no such window.
std::optional<ScreenPoint> window_middle(WindowManager const& manager, std::string const& title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<ScreenPoint> middle;
    for (auto const& client : manager.clients()) {
        XWindowAttributes attributes {};
        int x = 0, y = 0;
        Window child = 0;
        if (client.title == title && XGetWindowAttributes(display, client.id, &attributes) && attributes.map_state == IsViewable
            && XTranslateCoordinates(display, client.id, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
            middle = ScreenPoint { x + attributes.width / 2, y + attributes.height / 2 };
            break;
        }
    }
    XCloseDisplay(display);
    return middle;
}

// The words of brevon's start-failure window as a person copies them: the pointer over the window,
// Ctrl+A and Ctrl+C, and the clipboard read back. Then Escape closes the window. Empty when the
// window never came.
std::string copy_words_and_close(WindowManager const& manager)
{
    std::optional<ScreenPoint> middle;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !middle && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        middle = window_middle(manager, WINDOW_TITLE);
    if (!middle)
        return {};
    std::string why;
    auto pointer = XPointer::of_default_display(XPointer::Settle::own_loop, &why);
    auto keyboard = XKeyboard::of_default_display(XPointer::Settle::own_loop, &why);
    if (!pointer || !keyboard) {
        ADD_FAILURE() << why;
        return {};
    }
    pointer->move_to(*middle);
    std::string words;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The keys reach brevon on its own loop's next turns: the clipboard is read until it holds
    // what they copied.
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         words.empty() && std::chrono::steady_clock::now() < deadline;) {
        keyboard->tap("<Control>a");
        keyboard->tap("<Control>c");
        if (gchar* text = gtk_clipboard_wait_for_text(clipboard)) {
            words = text;
            g_free(text);
        }
    }
    keyboard->tap("Escape");
    return words;
}

// The words of the start-up failure line on brevon's output.
std::string line_words(std::string const& output)
{
    auto const at = output.find(LINE_START);
    if (at == std::string::npos)
        return {};
    auto const start = at + std::string_view(LINE_START).size();
    return output.substr(start, output.find('\n', start) - start);
}

// A person's fresh home (another uid's) in a folder every user may pass through, as /home is,
// for a run as root to be refused on.
fs::path persons_fresh_home(TempDir const& root)
{
    ::chmod(root.path().c_str(), 0755);
    auto const home = root.path() / "home";
    fs::create_directory(home);
    EXPECT_EQ(::chown(home.c_str(), OTHER_OWNER, OTHER_OWNER), 0);
    return home;
}

// brevon's environment for a run as root on the person's `home` with none of the session's
// folders or its bus, and `more`.
std::vector<std::string> root_run_on(fs::path const& home, std::vector<std::string> more = {})
{
    std::vector<std::string> env { "HOME=" + home.string(), "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
        "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS" };
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

// A run as root refused on the person's folders: its window says to run brevon as the person, in
// the words of the line on its output, and closes on Escape.
void expect_sent_to_run_as_the_person(WindowManager const& manager, Child& brevon)
{
    ASSERT_TRUE(brevon.wait_for_output(LINE_START, std::chrono::seconds(60))) << brevon.output;
    auto const copied = copy_words_and_close(manager);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 1) << brevon.output;
    auto const words = line_words(brevon.output);
    EXPECT_NE(words.find("run brevon as " + std::to_string(OTHER_OWNER)), std::string::npos) << brevon.output;
    EXPECT_EQ(copied, words);
}

// A session bus's configuration in `dir`, listening there, whose accessibility and settings
// services each write their name into `asked` when they are asked for, and start nothing.
fs::path session_bus_asking_to(fs::path const& dir, fs::path const& asked)
{
    auto const services = dir / "services";
    fs::create_directory(services);
    for (char const* name : { "org.a11y.Bus", "ca.desrt.dconf" })
        std::ofstream(services / (std::string(name) + ".service"))
            << "[D-BUS Service]\nName=" << name << "\nExec=/bin/sh -c 'echo " << name << " >> " << asked.string() << "'\n";
    auto const config = dir / "session.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << dir.string() << "</listen><auth>EXTERNAL</auth><servicedir>" << services.string()
                          << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return config;
}

// Each on a display a window manager manages, as a person's desktop is.
class StartFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "another user's folders need a run as root";
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        auto manager = WindowManager::start();
        ASSERT_TRUE(manager) << manager.error();
        m_manager = std::move(*manager);
    }

    std::unique_ptr<WindowManager> m_manager;
};

}

// Run as root on a person's fresh home, brevon stops before it makes anything: the window that
// says so makes nothing there either (the toolkit's stand-in for a missing runtime folder, the
// font cache).
TEST_F(StartFailure, ARefusalBeforeTheDisplayShowsItsWordsInAWindowAndMakesNothing)
{
    TempDir root("brevon-refused-window");
    auto const home = persons_fresh_home(root);
    auto brevon = Child::spawn({ BREVON_BIN }, root_run_on(home));
    expect_sent_to_run_as_the_person(*m_manager, brevon);
    EXPECT_TRUE(fs::is_empty(home)) << "nothing made in the person's home";
}

// Run as root on a person's session, brevon is refused and makes nothing in any folder of theirs:
// with `sudo -E` the person's home, runtime folder and session bus are kept, with `su` without
// `-` root's home and the person's runtime folder and bus. The window that says so asked the
// person's bus for its accessibility service, which, started for it, left root's at-spi/ and
// dconf/user in the person's runtime folder; and the `su` start was not refused at all. Here the
// bus's services write down that they were asked for, and start nothing.
TEST_F(StartFailure, ARefusalOnAPersonsSessionMakesNothingInTheirRuntimeFolder)
{
    struct Case {
        char const* name;
        bool persons_home;
    };
    for (auto const& c : { Case { "sudo -E", true }, Case { "su without -", false } }) {
        SCOPED_TRACE(c.name);
        TempDir root("brevon-refused-session");
        auto const home = persons_fresh_home(root);
        auto const runtime = root.path() / "run";
        auto const roots_home = root.path() / "root";
        for (auto const& folder : { runtime, roots_home })
            fs::create_directory(folder);
        ASSERT_EQ(::chown(runtime.c_str(), OTHER_OWNER, OTHER_OWNER), 0);
        ::chmod(runtime.c_str(), 0700);
        auto const asked = root.path() / "asked";
        auto const config = session_bus_asking_to(root.path(), asked);
        auto bus = Child::spawn({ "/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1" },
            { "XDG_RUNTIME_DIR=" + runtime.string() });
        ASSERT_TRUE(bus.wait_for_output("\n", std::chrono::seconds(60))) << bus.output;
        auto const address = bus.output.substr(0, bus.output.find('\n'));
        auto brevon = Child::spawn({ BREVON_BIN },
            { "HOME=" + (c.persons_home ? home : roots_home).string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                "DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME" });
        expect_sent_to_run_as_the_person(*m_manager, brevon);
        for (auto const& folder : { home, runtime, roots_home }) {
            std::vector<std::string> made;
            for (auto const& entry : fs::recursive_directory_iterator(folder))
                made.push_back(entry.path().string());
            EXPECT_EQ(made, std::vector<std::string> {}) << "nothing made in " << folder;
        }
        std::ifstream services(asked);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(services), {}), "") << "no service of the bus asked for";
    }
}

// The window that says why takes the keyboard as it shows, wherever the pointer is: Escape, typed
// with the pointer away from it, closes it. It opened without the keyboard (under the window in
// front, with a window manager), and the keys went elsewhere.
TEST_F(StartFailure, TheWindowTakesTheKeyboardAsItShows)
{
    TempDir root("brevon-refused-keyboard");
    auto const home = persons_fresh_home(root);
    std::string why;
    auto pointer = XPointer::of_default_display(XPointer::Settle::own_loop, &why);
    auto keyboard = XKeyboard::of_default_display(XPointer::Settle::own_loop, &why);
    ASSERT_TRUE(pointer && keyboard) << why;
    pointer->move_to({ 0, 0 });
    auto brevon = Child::spawn({ BREVON_BIN }, root_run_on(home));
    std::optional<ScreenPoint> shown;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !shown && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        shown = window_middle(*m_manager, WINDOW_TITLE);
    ASSERT_TRUE(shown) << brevon.output;
    ASSERT_TRUE(shown->x > 0 && shown->y > 0) << "the pointer is away from the window";
    // The window takes the keyboard once it is on the screen: Escape is typed until it has.
    std::optional<int> status;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !status && std::chrono::steady_clock::now() < deadline;) {
        keyboard->tap("Escape");
        status = brevon.wait_exit(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, 1) << brevon.output;
    if (!status)
        ::kill(brevon.pid, SIGTERM);
}

// Asked to end just as its refusal's folder is made (while the toolkit starts for the window), a
// refused run still removes the folder: the signal ended the process there, the folder left.
TEST_F(StartFailure, ARefusalAskedToEndAsItBeginsLeavesNoFolderBehind)
{
    TempDir root("brevon-refused-ended");
    auto const home = persons_fresh_home(root);
    auto const temporary = root.path() / "tmp";
    fs::create_directory(temporary);
    int const made = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(made, 0);
    ASSERT_GE(::inotify_add_watch(made, temporary.c_str(), IN_CREATE), 0);
    auto brevon = Child::spawn({ BREVON_BIN }, root_run_on(home, { "TMPDIR=" + temporary.string() }));
    pollfd ready { made, POLLIN, 0 };
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the folder is made";
    ::kill(brevon.pid, SIGTERM);
    ::close(made);
    EXPECT_TRUE(brevon.wait_exit(std::chrono::seconds(60))) << brevon.output;
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(temporary))
        left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string> {}) << brevon.output;
}

// A refusal whose display goes while its window shows (the session ended, the server stopped)
// removes its folder: the toolkit ended the process at once there, the folder left behind.
TEST_F(StartFailure, ARefusalWhoseDisplayGoesLeavesNoFolderBehind)
{
    TempDir root("brevon-refused-display-gone");
    auto const home = persons_fresh_home(root);
    auto const temporary = root.path() / "tmp";
    fs::create_directory(temporary);
    // A display of the test's own, which it stops; the server writes its number once it listens.
    auto server = Child::spawn({ "/bin/sh", "-c",
        "exec /usr/bin/Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>&1 >/dev/null 2>&1" });
    ASSERT_TRUE(server.wait_for_output("\n", std::chrono::seconds(60))) << server.output;
    auto const display = ":" + server.output.substr(0, server.output.find('\n'));
    auto brevon = Child::spawn({ BREVON_BIN }, root_run_on(home, { "DISPLAY=" + display, "TMPDIR=" + temporary.string() }));
    ASSERT_TRUE(brevon.wait_for_output(LINE_START, std::chrono::seconds(60))) << brevon.output;
    ::kill(server.pid, SIGTERM);
    EXPECT_TRUE(brevon.wait_exit(std::chrono::seconds(60))) << brevon.output;
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(temporary))
        left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string> {}) << brevon.output;
}

// A start that ends within (a store another owner left where brevon needs it to start, as a run
// as root leaves them) shows the words of the store itself, whose it is and the command that
// gives it back, in the window and on stderr, where the index's came wrapped as
// initializationFailed(message: "internal error: Runtime error: …"), the data folder's, its
// lock's, the state folder's and the profile's were a bare "Permission denied" for the person,
// and the cache was passed over in silence; the store is left as it is.
TEST_F(StartFailure, AStartThatEndsShowsTheStoresOwnWordsInAWindow)
{
    struct Case {
        char const* name;
        fs::path store;
        bool folder;
        char const* words_start;
    };
    for (auto const& c : { Case { "the mini-app index", "data/app.brevon/velmora/nyapp-index.db", false, "" },
             Case { "the data folder", "data/app.brevon", true, "" },
             Case { "the data folder's lock", "data/app.brevon/instance.lock", false, "" },
             Case { "the state folder", "data/app.brevon/app_state", true, "" },
             Case { "the browser profile", "data/app.brevon/app_state/browser-profile", true, "browser profile: " },
             Case { "the browser cache", "cache/app.brevon/browser-cache", true, "browser profile: " } }) {
        SCOPED_TRACE(c.name);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-start-failure");
        auto const store = home.path() / c.store;
        fs::create_directories(store.parent_path());
        if (c.folder)
            fs::create_directory(store);
        else
            std::ofstream(store) << "";
        ASSERT_EQ(::chown(store.c_str(), OTHER_OWNER, OTHER_OWNER), 0);
        ASSERT_EQ(::chmod(store.c_str(), c.folder ? 0700 : 0600), 0);
        auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), {}));
        ASSERT_TRUE(brevon.wait_for_output(LINE_START, std::chrono::seconds(60))) << brevon.output;
        auto const copied = copy_words_and_close(*m_manager);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 1) << brevon.output;
        auto const words = line_words(brevon.output);
        EXPECT_EQ(words,
            std::string(c.words_start) + store.string() + " belongs to " + std::to_string(OTHER_OWNER) + " with mode "
                + (c.folder ? "0700" : "0600") + ", and brevon, running as root, may not use it; to give it back, run: sudo chown "
                + (c.folder ? "-R " : "") + "root '" + store.string() + "'")
            << brevon.output;
        EXPECT_EQ(copied, words);
        struct stat info {};
        ASSERT_EQ(::stat(store.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, OTHER_OWNER) << "left as it is";
        EXPECT_EQ(info.st_mode & 0777, c.folder ? 0700u : 0600u) << "left as it is";
    }
}

// The launcher clicked again while the window says why the start ended: the later launch finds
// nothing to show, where it would have opened the main window over a core that never started.
TEST_F(StartFailure, ALaterLaunchWhileTheWindowShowsOpensNothing)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-start-failure-again");
    auto const index = home.path() / "data/app.brevon/velmora/nyapp-index.db";
    fs::create_directories(index.parent_path());
    std::ofstream(index) << "";
    ASSERT_EQ(::chown(index.c_str(), OTHER_OWNER, OTHER_OWNER), 0);
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), {}));
    ASSERT_TRUE(brevon.wait_for_output(LINE_START, std::chrono::seconds(60))) << brevon.output;
    std::optional<ScreenPoint> shown;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !shown && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        shown = window_middle(*m_manager, WINDOW_TITLE);
    ASSERT_TRUE(shown) << brevon.output;

    auto again = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), {}));
    EXPECT_TRUE(again.wait_exit(std::chrono::seconds(60))) << again.output;
    EXPECT_FALSE(window_middle(*m_manager, "Brevon")) << "no main window";
    EXPECT_FALSE(brevon.wait_exit(std::chrono::milliseconds(0))) << "the first still shows why: " << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 1) << brevon.output;
}
