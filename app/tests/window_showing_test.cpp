// The main window as the X server shows it: it comes on screen once, at the frame it then keeps,
// not first at another size or place and then moved and resized while a person already sees it
// (and may already be reaching for one of its buttons).

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(Frame const&) const = default;
};

std::ostream& operator<<(std::ostream& out, Frame const& frame)
{
    return out << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height;
}

// What the server reports of the top-level windows while it runs: the first window to come on
// screen that is no pop-up, the frame it came up at and every other frame it took after that.
class FirstWindowShown {
public:
    FirstWindowShown()
        : m_display(XOpenDisplay(nullptr))
    {
        if (!m_display)
            return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~FirstWindowShown()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    FirstWindowShown(FirstWindowShown const&) = delete;
    FirstWindowShown& operator=(FirstWindowShown const&) = delete;

    bool ok() const { return m_display != nullptr; }

    // Takes in what the server has reported until now.
    void read()
    {
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == CreateNotify) {
                auto const& created = event.xcreatewindow;
                m_windows[created.window] = { { created.x, created.y, created.width, created.height }, created.override_redirect != 0 };
            } else if (event.type == ConfigureNotify) {
                auto const& configured = event.xconfigure;
                Frame const frame { configured.x, configured.y, configured.width, configured.height };
                auto& window = m_windows[configured.window];
                // A change of stacking alone reports the same frame.
                if (window.frame == frame)
                    continue;
                window.frame = frame;
                if (m_shown && m_shown->window == configured.window)
                    m_shown->after.push_back(frame);
            } else if (event.type == MapNotify && !m_shown) {
                auto const& mapped = event.xmap;
                auto const& window = m_windows[mapped.window];
                if (!mapped.override_redirect && !window.pop_up)
                    m_shown = Shown { mapped.window, window.frame, {} };
            }
        }
    }

    struct Shown {
        Window window;
        Frame at;
        std::vector<Frame> after;
    };
    std::optional<Shown> const& shown() const { return m_shown; }

private:
    struct Known {
        Frame frame;
        bool pop_up = false;
    };
    Display* m_display;
    std::map<Window, Known> m_windows;
    std::optional<Shown> m_shown;
};

// Runs brevon on the shipped bundle with the steps until they are done; what it showed is read
// into `watch` when given.
void run_steps(SessionBus& bus, TempDir& home, nlohmann::json const& steps, FirstWindowShown* watch = nullptr)
{
    auto const file = home.path() / "steps.json";
    std::ofstream(file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + file.string() }));
    brevon_steps::expect_steps_ran_then_quit(brevon, std::chrono::seconds(120));
    if (watch)
        watch->read();
}

}

TEST(ShellWindow, TheMainWindowComesUpOnceAtTheFrameItKeeps)
{
    // Home's page shown in the main area, and a moment more for anything that would still
    // change the window.
    nlohmann::json const shown_home = nlohmann::json::array({
        { { "webView", "velmora-content-card" }, { "expect", true } },
        { { "wait", 1 } },
    });
    struct Case {
        char const* name;
        // Run first, in the same home: what the launch watched finds left behind.
        nlohmann::json before;
        std::optional<Frame> frame;
    };
    std::vector<Case> const cases {
        { "a first launch, at the initial size", nullptr, std::nullopt },
        { "a launch after the window was left elsewhere, at the frame restored",
            nlohmann::json::array({
                { { "moveWindow", { 40, 30, 1000, 700 } } },
                { { "wait", 1 } },
                { { "windowFrame", { 40, 30, 1000, 700 } } },
            }),
            Frame { 40, 30, 1000, 700 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-window-showing");
        if (!c.before.is_null())
            run_steps(bus, home, c.before);
        auto steps = shown_home;
        if (c.frame)
            steps.push_back({ { "windowFrame", { c.frame->x, c.frame->y, c.frame->width, c.frame->height } } });
        FirstWindowShown watch;
        ASSERT_TRUE(watch.ok()) << "no X display";
        run_steps(bus, home, steps, &watch);
        ASSERT_TRUE(watch.shown()) << "no window came on screen";
        EXPECT_EQ(watch.shown()->after, std::vector<Frame> {}) << "it came up at " << watch.shown()->at;
    }
}
