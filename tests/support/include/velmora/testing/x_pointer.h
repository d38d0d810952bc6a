#pragma once

// The real pointer of the X server, moved and pressed through the server's test extension as a
// person's hand moves a mouse: the program hears the motions, presses, releases and wheel
// notches from the server, with the grabs, crossings and click counting a real mouse brings,
// where synthetic toolkit events reach only the handlers they are handed to. Xlib stays out of
// this header, so its macros reach no test.

#include <chrono>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace velmora::testing {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(ScreenPoint const&) const = default;
};

// A point of a shown widget, in the widget's own coordinates, on the screen; nothing while the
// widget is not on screen.
std::optional<ScreenPoint> on_screen(GtkWidget* widget, int x, int y);
// The middle of a shown widget on the screen.
std::optional<ScreenPoint> centre_on_screen(GtkWidget* widget);

// Runs the default main context for `time`, a dispatch at a time.
void spin_for(std::chrono::milliseconds time);

class XPointer {
public:
    // How the program takes in the events the pointer makes. A test that runs the toolkit in
    // its own process pumps its main loop after each event, for `pause`, once the server has
    // handled the event; a program whose own main loop is running (brevon running its steps)
    // takes them on its loop's next turns.
    enum class Settle { pump_main_loop, own_loop };

    // The pointer of the toolkit's default display: nothing, with the reason in `why`, when
    // that is not an X display or its server has no test extension.
    static std::optional<XPointer> of_default_display(Settle settle, std::string* why = nullptr);

    void move_to(ScreenPoint point) const;
    // To a point of the widget (its own coordinates); false while it is not on screen.
    bool move_to(GtkWidget* widget, int x, int y) const;
    // Onto the middle of the widget, where a person rests the pointer to hover it.
    bool hover(GtkWidget* widget) const;
    // Buttons as X numbers them: 1 primary, 2 middle, 3 secondary.
    void press(unsigned button = 1) const;
    void release(unsigned button = 1) const;
    // Presses and releases where the pointer is, `times` in a row (2 makes a double-click).
    void click(unsigned button = 1, int times = 1) const;
    void right_click() const { click(3); }
    // Moves onto the widget's middle and clicks there; false while it is not on screen.
    bool click(GtkWidget* widget, unsigned button = 1, int times = 1) const;
    // Presses at `from`, moves to `to` in `steps` even steps and lets go there.
    void drag(ScreenPoint from, ScreenPoint to, int steps = 12) const;
    // Wheel notches where the pointer is: positive rolls down (towards newer content),
    // negative up; with `horizontal`, positive rolls right.
    void scroll(int notches, bool horizontal = false) const;

    // How long the main loop is pumped after each event with Settle::pump_main_loop.
    std::chrono::milliseconds pause { 40 };

private:
    XPointer(void* display, Settle settle)
        : m_display(display)
        , m_settle(settle)
    {
    }
    void settled() const;

    void* m_display = nullptr;
    Settle m_settle = Settle::pump_main_loop;
};

// The real keyboard of the same X server, pressed through its test extension: the keys reach
// the window the server gives the keyboard to, and from there the widget that has the focus,
// as a person's keys do.
class XKeyboard {
public:
    static std::optional<XKeyboard> of_default_display(XPointer::Settle settle, std::string* why = nullptr);

    // Presses and releases a key as the toolkit spells an accelerator ("Return", "F10",
    // "<Control>Tab", "<Shift>F6", "a"), its modifiers held around it; false when the
    // keyboard has no such key.
    bool tap(std::string const& accelerator) const;

private:
    XKeyboard(void* display, XPointer::Settle settle)
        : m_display(display)
        , m_settle(settle)
    {
    }

    void* m_display = nullptr;
    XPointer::Settle m_settle = XPointer::Settle::pump_main_loop;
};

}
