// The real X pointer, moved and pressed through the server's test extension as a person's hand
// moves a mouse. A step acts over several turns of the runner: the pointer first comes to rest
// on the widget, so the window hears it enter before any press, and a drag moves in steps
// between its press and its release.
//
// {"pointer": "move" | "hover" | "click" | "double click" | "right click" | "press" | "release"
//  | "drag" | "scroll", "on": widget name, or "label": the text of a shown menu item or button,
//  "index": the nth shown widget so named (0 first), "at": [x, y] as fractions of the widget
//  (its middle by default), "offset": [dx, dy] pixels from there, "to": [x, y] where a drag
//  ends, "notches": wheel notches (positive down), "passing": true for a move that holds once
//  the pointer went there}
//
// {"realKey": accelerator as the toolkit spells it ("Return", "<Control>Tab", "F6")}: the real
//  keyboard's key, to the window the server gives the keyboard to.

#include "handlers.h"
#include "widgets.h"

#include <velmora/testing/x_pointer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevon::ui_steps::input {

namespace {

using velmora::testing::ScreenPoint;
using velmora::testing::XPointer;

constexpr int DRAG_MOVES = 6;

// How far the step on the runner's current index has come; a new step starts again at 0.
struct Progress {
    std::size_t step = std::size_t(-1);
    int phase = 0;
    std::optional<ScreenPoint> at; // where the pointer was moved onto the widget
    // A click sent: its button, and the count of that button's releases brevon will have
    // taken in once the click's last release has reached it.
    std::optional<std::pair<unsigned, std::uint64_t>> awaited;
};
Progress progress;

// The button releases brevon has taken in from the display, by button. A click reaches the
// program when the server hands it over, which a window manager's grab of the press (the
// click that also gives a window the keyboard) holds back until the manager has run; on a
// loaded machine the next step ran first, and a click on the browser's star landed after the
// step that opened another tab. A click step holds once its releases have come in; they are
// counted as they come, before the toolkit handles them, since a handler may run a loop of
// its own whose steps follow; the release that completes a click has its step looked at
// before that too, since what the click does may end the program (a notice's OK).
std::array<std::uint64_t, 8> releases {};

bool click_arrived()
{
    return progress.awaited && releases[progress.awaited->first] >= progress.awaited->second;
}

void count_then_handle(GdkEvent* event, gpointer)
{
    if (event->type == GDK_BUTTON_RELEASE && event->button.button < releases.size()) {
        ++releases[event->button.button];
        if (click_arrived())
            look_now();
    }
    gtk_main_do_event(event);
}

std::uint64_t releases_of(unsigned button)
{
    static bool const counting = (gdk_event_handler_set(count_then_handle, nullptr, nullptr), true);
    (void)counting;
    return button < releases.size() ? releases[button] : 0;
}

bool labelled(GtkWidget* widget, std::string const& label)
{
    if (!GTK_IS_MENU_ITEM(widget) && !GTK_IS_BUTTON(widget))
        return false;
    // Its own label, or one among what it holds (an entry with an icon beside its text).
    char const* shown = GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_label(GTK_MENU_ITEM(widget)) : gtk_button_get_label(GTK_BUTTON(widget));
    if (shown)
        return label == shown;
    bool found = false;
    auto reads = [&](GtkWidget* inner) {
        found = GTK_IS_LABEL(inner) && label == gtk_label_get_text(GTK_LABEL(inner));
        return found;
    };
    walk(widget, reads);
    return found;
}

GtkWidget* target_of(nlohmann::json const& step)
{
    int index = step.value("index", 0);
    bool const by_label = step.contains("label");
    auto const wanted = by_label ? text(step, "label") : text(step, "on");
    GtkWidget* found = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (!gtk_widget_get_mapped(widget) || !(by_label ? labelled(widget, wanted) : name_matches(wanted, widget)))
            return false;
        if (index-- > 0)
            return false;
        found = widget;
        return true;
    });
    return found;
}

std::optional<ScreenPoint> point_of(GtkWidget* widget, nlohmann::json const& fractions, nlohmann::json const& offset = {})
{
    double fx = 0.5, fy = 0.5;
    if (fractions.is_array() && fractions.size() == 2) {
        fx = fractions[0].get<double>();
        fy = fractions[1].get<double>();
    }
    int const width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    auto point = velmora::testing::on_screen(widget, std::min(width - 1, int(width * fx)), std::min(height - 1, int(height * fy)));
    // Pixels away from that point, where the pointer goes on past the widget.
    if (point && offset.is_array() && offset.size() == 2) {
        point->x += offset[0].get<int>();
        point->y += offset[1].get<int>();
    }
    return point;
}

// Whether a press where the pointer rests reaches `widget`: the toolkit hands a press to the
// window the display finds under the pointer and on up through its owner's ancestors. The
// cover a page area lays over a page while it loads takes every press there itself, so a
// click on a page as it loads never reached it. A button takes presses through an input
// window of its own, and on a loaded machine the turns that lay the window out and slide its
// parts into place wait behind the steps' own, so a button can keep an allocation for two
// looks while its window is not yet where the allocation says; a press then went past it.
// A click on a page, or on what holds it, reaches it only through a page's own window: a
// window laid over the page area (a picture of a page sliding in, an overlay) took the click
// meant for a page that had just shown, and the page never had it. Other widgets are taken as
// reached (a pane's canvas takes its presses through the window laid over it).
bool reached_under_pointer(GtkWidget* widget, std::string& why)
{
    auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkWindow* under = seat ? gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr) : nullptr;
    gpointer owner = nullptr;
    if (under)
        gdk_window_get_user_data(under, &owner);
    if (owner && std::string_view(gtk_widget_get_name(GTK_WIDGET(owner))) == "velmora-page-cover") {
        why = "under the pointer is the cover of a page that loads";
        return false;
    }
    bool const on_page = shown_web_view_in(widget) != nullptr;
    if (!GTK_IS_BUTTON(widget) && !on_page)
        return true;
    if (owner && (owner == widget || gtk_widget_is_ancestor(GTK_WIDGET(owner), widget))
        && (!on_page || is_web_view(GTK_WIDGET(owner))))
        return true;
    why = std::string("under the pointer is ") + (owner ? gtk_widget_get_name(GTK_WIDGET(owner)) : "no window of ours");
    return false;
}

// The display's one real pointer, shared by every pointer step; null (and why, in the run) when
// the display has none.
XPointer const* default_pointer(Run& run)
{
    static std::string why;
    static std::optional<XPointer> const pointer = XPointer::of_default_display(XPointer::Settle::own_loop, &why);
    if (!pointer)
        run.last = why;
    return pointer ? &*pointer : nullptr;
}

}

bool real_pointer(Run& run, nlohmann::json const& step)
{
    auto const* pointer = default_pointer(run);
    if (!pointer)
        return false;
    if (progress.step != run.at)
        progress = { run.at, 0, std::nullopt, std::nullopt };
    if (progress.awaited) {
        // The widget may be gone once the click has done its work (a menu item's menu).
        if (!click_arrived()) {
            run.last = "the click has not reached brevon";
            return false;
        }
        progress.awaited.reset();
        return true;
    }
    auto const action = text(step, "pointer");
    if (action == "press" || action == "release") {
        // Where the pointer already is: the press or release of a drag the steps spell out.
        action == "press" ? pointer->press() : pointer->release();
        return true;
    }
    auto* widget = target_of(step);
    auto const from = widget ? point_of(widget, step.value("at", nlohmann::json()), step.value("offset", nlohmann::json())) : std::nullopt;
    if (!from) {
        run.last = "not on screen";
        return false;
    }
    // The pointer comes to rest on the widget where it stays: a window still finding its place
    // moves the widget from under it.
    if (progress.at != from) {
        pointer->move_to(*from);
        progress.at = from;
        // "passing": the pointer goes there and the step holds, whatever the widget does then
        // (a tooltip goes away under it).
        return action == "move" && step.value("passing", false);
    }
    if (action == "move" || action == "hover")
        return true;
    // A press goes only where it reaches the widget (a step that aims past it excepted); the
    // next look moves the pointer again if the widget has moved meanwhile.
    bool const presses = action == "click" || action == "double click" || action == "right click" || (action == "drag" && progress.phase == 0);
    if (presses && !step.contains("offset") && !reached_under_pointer(widget, run.last))
        return false;
    int const phase = progress.phase++;
    if (action == "click" || action == "double click" || action == "right click") {
        unsigned const button = action == "right click" ? 3 : 1;
        int const times = action == "double click" ? 2 : 1;
        progress.awaited = std::pair(button, releases_of(button) + times);
        pointer->click(button, times);
        return false;
    }
    if (action == "scroll") {
        pointer->scroll(step.value("notches", 1));
        return true;
    }
    if (action != "drag") {
        run.last = "unknown pointer action " + action;
        return false;
    }
    auto const to = point_of(widget, step.value("to", nlohmann::json()));
    if (phase == 0) {
        pointer->press();
        return false;
    }
    if (phase <= DRAG_MOVES && to) {
        int const at = phase;
        pointer->move_to({ from->x + (to->x - from->x) * at / DRAG_MOVES, from->y + (to->y - from->y) * at / DRAG_MOVES });
        return false;
    }
    pointer->release();
    return true;
}

bool real_pointer_drag_by(Run& run, nlohmann::json const& step)
{
    auto const* pointer = default_pointer(run);
    if (!pointer)
        return false;
    if (progress.step != run.at)
        progress = { run.at, 0, std::nullopt, std::nullopt };
    // The start is taken once: the widget may travel with the pointer.
    if (!progress.at) {
        auto* widget = named_widget(text(step, "pointerDragBy"));
        auto const from = widget && gtk_widget_get_mapped(widget) ? point_of(widget, nlohmann::json()) : std::nullopt;
        if (!from) {
            run.last = "not on screen";
            return false;
        }
        pointer->move_to(*from);
        progress.at = from;
        return false;
    }
    int const phase = progress.phase++;
    if (phase == 0) {
        pointer->press();
        return false;
    }
    int const dx = step.at("by")[0].get<int>(), dy = step.at("by")[1].get<int>();
    if (phase <= DRAG_MOVES) {
        pointer->move_to({ progress.at->x + dx * phase / DRAG_MOVES, progress.at->y + dy * phase / DRAG_MOVES });
        return false;
    }
    pointer->release();
    return true;
}

bool real_key(Run& run, nlohmann::json const& step)
{
    static std::string why;
    static std::optional<velmora::testing::XKeyboard> const keyboard
        = velmora::testing::XKeyboard::of_default_display(XPointer::Settle::own_loop, &why);
    if (!keyboard) {
        run.last = why;
        return false;
    }
    if (!keyboard->tap(text(step, "realKey"))) {
        run.last = "no such key";
        return false;
    }
    return true;
}

}
