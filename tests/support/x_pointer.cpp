/*
 * Drives the X server's pointer and keyboard through the XTest extension, on the connection the
 * toolkit itself has open. Both factories get that connection from test_display(), which names the
 * reason when it can't be used. Widget positions are turned into screen points first, then fake
 * events are queued and settle_events() sends them off: it either only flushes, for a program
 * whose loop runs by itself, or waits for the server and pumps the main context so that handlers
 * have run on return.
 */
#include <velmora/testing/x_pointer.h>

#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <utility>
#include <vector>

namespace velmora::testing {

namespace {

Display* x_display(void* display) { return static_cast<Display*>(display); }

// The display of the toolkit's default display, once it is an X display with the test
// extension; null with the reason otherwise.
Display* test_display(std::string* why)
{
    auto say = [&](char const* reason) -> Display* {
        if (why)
            *why = reason;
        return nullptr;
    };
    auto* display = gdk_display_get_default();
    if (!display)
        return say("no display");
    if (!GDK_IS_X11_DISPLAY(display))
        return say("the pointer is driven through X");
    auto* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(xdisplay, &event_base, &error_base, &major, &minor))
        return say("the X server has no test extension");
    return xdisplay;
}

void settle_events(Display* display, XPointer::Settle settle, std::chrono::milliseconds pause)
{
    if (settle == XPointer::Settle::own_loop) {
        // Xlib buffers requests, so without the flush the events could stay in this process.
        // Nothing is waited for here.
        XFlush(display);
        return;
    }
    // The server has made the event once the round trip is back; the toolkit then handles what
    // it was sent, however long a loaded machine takes, and a little more happens after.
    XSync(display, False);
    // A program that keeps making events, as an animation may, could keep the queue from running
    // empty; the limit ends the wait.
    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (gdk_events_pending() && std::chrono::steady_clock::now() < limit)
        g_main_context_iteration(nullptr, FALSE);
    spin_for(pause);
}

}

std::optional<ScreenPoint> on_screen(GtkWidget* widget, int x, int y)
{
    if (!widget || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    auto* toplevel = gtk_widget_get_toplevel(widget);
    auto* window = gtk_widget_get_window(toplevel);
    // The point is moved into the toplevel's coordinates and added to its origin on the screen:
    // (5, 5) in a widget at (20, 30) of a toplevel at (100, 50) gives (125, 85). A toplevel's own
    // point needs no translation.
    int ox = 0, oy = 0, wx = x, wy = y;
    if (!window || (widget != toplevel && !gtk_widget_translate_coordinates(widget, toplevel, x, y, &wx, &wy)))
        return std::nullopt;
    gdk_window_get_origin(window, &ox, &oy);
    return ScreenPoint { ox + wx, oy + wy };
}

std::optional<ScreenPoint> centre_on_screen(GtkWidget* widget)
{
    if (!widget)
        return std::nullopt;
    return on_screen(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2);
}

void spin_for(std::chrono::milliseconds time)
{
    auto const until = std::chrono::steady_clock::now() + time;
    // FALSE keeps an iteration from blocking when no source is ready, so the loop sees the time
    // run out; it spins meanwhile.
    while (std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE);
}

std::optional<XPointer> XPointer::of_default_display(Settle settle, std::string* why)
{
    auto* display = test_display(why);
    if (!display)
        return std::nullopt;
    // The connection stays the toolkit's: it is borrowed and never closed here, so the toolkit's
    // display must outlive the pointer.
    return XPointer(display, settle);
}

void XPointer::settled() const { settle_events(x_display(m_display), m_settle, pause); }

void XPointer::move_to(ScreenPoint point) const
{
    // -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(x_display(m_display), -1, point.x, point.y, CurrentTime);
    settled();
}

bool XPointer::move_to(GtkWidget* widget, int x, int y) const
{
    auto const point = on_screen(widget, x, y);
    if (point)
        move_to(*point);
    return point.has_value();
}

bool XPointer::hover(GtkWidget* widget) const
{
    auto const point = centre_on_screen(widget);
    if (point)
        move_to(*point);
    return point.has_value();
}

void XPointer::press(unsigned button) const
{
    XTestFakeButtonEvent(x_display(m_display), button, True, CurrentTime);
    settled();
}

void XPointer::release(unsigned button) const
{
    XTestFakeButtonEvent(x_display(m_display), button, False, CurrentTime);
    settled();
}

void XPointer::click(unsigned button, int times) const
{
    // The presses of a double-click follow each other without a pause between them, as the
    // toolkit counts clicks by the time and distance between presses.
    for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(x_display(m_display), button, True, CurrentTime);
        XTestFakeButtonEvent(x_display(m_display), button, False, CurrentTime);
    }
    settled();
}

bool XPointer::click(GtkWidget* widget, unsigned button, int times) const
{
    // Hovering settles before the press, so with pump_main_loop the widget has had its turn to
    // handle the crossing and motion first.
    if (!hover(widget))
        return false;
    click(button, times);
    return true;
}

void XPointer::drag(ScreenPoint from, ScreenPoint to, int steps) const
{
    move_to(from);
    press();
    // Multiplying before dividing keeps the rounding from adding up: from 0 to 100 in 12 steps the
    // first stop is 8, the second 16 and the last exactly 100. Each stop settles, so a drag takes
    // at least `steps` pauses when pumping.
    for (int step = 1; step <= steps; ++step)
        move_to({ from.x + (to.x - from.x) * step / steps, from.y + (to.y - from.y) * step / steps });
    release();
}

void XPointer::scroll(int notches, bool horizontal) const
{
    // X reports the wheel as buttons: 4 up, 5 down, 6 left, 7 right.
    unsigned const button = horizontal ? (notches > 0 ? 7 : 6) : (notches > 0 ? 5 : 4);
    // One press and release for each notch: -3 sends button 4 three times, and 0 sends nothing.
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(x_display(m_display), button, True, CurrentTime);
        XTestFakeButtonEvent(x_display(m_display), button, False, CurrentTime);
    }
    settled();
}

std::optional<XKeyboard> XKeyboard::of_default_display(XPointer::Settle settle, std::string* why)
{
    auto* display = test_display(why);
    if (!display)
        return std::nullopt;
    return XKeyboard(display, settle);
}

bool XKeyboard::tap(std::string const& accelerator) const
{
    guint keyval = 0;
    GdkModifierType modifiers {};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
    auto* display = x_display(m_display);
    // GDK's key values are X keysyms, so they need no conversion. A string that doesn't parse
    // leaves keyval 0 and ends in the same false as a missing key.
    KeyCode const key = keyval ? XKeysymToKeycode(display, keyval) : 0;
    if (!key)
        return false;
    // A key whose symbol lies on the shifted level of its key (a capital) is typed with Shift.
    if (XkbKeycodeToKeysym(display, key, 0, 0) != keyval && XkbKeycodeToKeysym(display, key, 0, 1) == keyval)
        modifiers = GdkModifierType(modifiers | GDK_SHIFT_MASK);
    std::vector<KeyCode> held;
    // Only these three modifiers are held; one the keyboard has no key for is left out, and the
    // key is still pressed.
    for (auto const& [mask, symbol] : { std::pair { GDK_CONTROL_MASK, XK_Control_L }, std::pair { GDK_SHIFT_MASK, XK_Shift_L },
             std::pair { GDK_MOD1_MASK, XK_Alt_L } })
        if ((modifiers & mask) != 0)
            if (KeyCode const modifier = XKeysymToKeycode(display, symbol))
                held.push_back(modifier);
    // Modifiers go down before the key and come up after it in reverse: "<Control><Shift>Tab"
    // presses Control, Shift and Tab, then releases Tab, Shift and Control. None stays held for
    // the next tap.
    for (auto const modifier : held)
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier)
        XTestFakeKeyEvent(display, *modifier, False, CurrentTime);
    settle_events(display, m_settle, std::chrono::milliseconds(40));
    return true;
}

}
