#pragma once

// A click of the real pointer where a step of brevon's says a page's control is on the screen
// ("UI point <n> <x> <y>"): the X server's test extension moves the pointer there and presses
// and releases its first button, as a person's hand would. Xlib's macros (None among them)
// break GoogleTest's names: include this after it.

#include <velmora/testing/child_process.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

namespace brevon_steps {

// The pointer of the X display moves to the screen's bottom-right corner, where a panel's tray
// holds a status-bar item, and rests there.
inline void move_pointer_to_screen_corner()
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int const screen = DefaultScreen(display);
    XTestFakeMotionEvent(display, screen, DisplayWidth(display, screen) - 1, DisplayHeight(display, screen) - 1, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// The pointer of the X display moves to the point and presses and releases its first button.
inline void click_at(int x, int y)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

// Waits (at most `limit`) for brevon to say where its step `index` points, and clicks there.
inline void click_where_step_points(velmora::testing::Child& brevon, std::size_t index, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto const needle = "UI point " + std::to_string(index) + " ";
    ASSERT_TRUE(brevon.wait_for_output(needle, limit)) << brevon.output;
    std::istringstream rest(brevon.output.substr(brevon.output.find(needle) + needle.size()));
    int x = 0, y = 0;
    ASSERT_TRUE(rest >> x >> y) << brevon.output;
    click_at(x, y);
}

}
