#include "handlers.h"
#include "widgets.h"

#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/platform/app_input.h>
#include <velmora/ui/gtk/app/input.h>


#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace brevon::ui_steps::input {

namespace {

// The centre of a widget in the coordinates of its window's content, where synthetic input
// lands.
std::optional<std::pair<double, double>> centre_of(GtkWidget* widget)
{
    auto* window = gtk_widget_get_toplevel(widget);
    auto* content = GTK_IS_WINDOW(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    int x = 0, y = 0;
    if (!content || !gtk_widget_get_mapped(widget)
        || !gtk_widget_translate_coordinates(widget, content, gtk_widget_get_allocated_width(widget) / 2,
            gtk_widget_get_allocated_height(widget) / 2, &x, &y))
        return std::nullopt;
    return std::pair { double(x), double(y) };
}

// The pointer acts in the window of `widget`: a pop-up that took the focus does not take
// clicks meant for the window under it.
bool perform_mouse(GtkWidget* widget, velmora::platform::AppMouseAction action, std::string& last)
{
    auto window = velmora::ui::window_id_for_widget(widget);
    if (!window) {
        last = "not in a shown window";
        return false;
    }
    auto done = velmora::ui::make_gtk_app_input()->perform_app_mouse({ window, action });
    if (!done)
        last = done.error().to_string();
    return done.has_value();
}

// A key event for `window`, from the keyboard of its display.
GdkEvent* key_press(GdkWindow* window, guint keyval)
{
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    return event;
}

GtkWidget* shown_page_web_view()
{
    GtkWidget* found = nullptr;
    walk_windows([&](GtkWidget* widget) {
        if (!is_web_view(widget) || !gtk_widget_get_mapped(widget))
            return false;
        found = widget;
        return true;
    });
    return found;
}

// A touchpad scroll step at `view`, as its window delivers it.
void scroll(GtkWidget* view, double delta, bool stop)
{
    auto* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_y = delta;
    event->scroll.is_stop = stop;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(view, event);
    gdk_event_free(event);
}

}

bool hover(Run&, nlohmann::json const& step)
{
    // The pointer moving over a named widget, as its window would deliver it.
    auto* widget = named_widget(text(step, "hover"));
    GdkWindow* window = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
    if (!window)
        return false;
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    event->motion.window = GDK_WINDOW(g_object_ref(window));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = 4;
    event->motion.y = 4;
    if (auto* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    return true;
}

bool key_in(Run&, nlohmann::json const& step)
{
    // A key pressed while the named window of the application has the keyboard.
    auto* widget = named_widget(text(step, "keyIn"));
    GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GdkWindow* window = toplevel && gtk_widget_get_mapped(toplevel) ? gtk_widget_get_window(toplevel) : nullptr;
    if (!window)
        return false;
    GdkEvent* event = key_press(window, gdk_keyval_from_name(text(step, "key").c_str()));
    if (auto* seat = gdk_display_get_default_seat(gdk_window_get_display(window)))
        gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_widget_event(toplevel, event);
    gdk_event_free(event);
    return true;
}

bool pointer_over(Run& run, nlohmann::json const& step)
{
    // The pointer moves onto the middle of the named widget through its window, as the
    // windowing system would deliver it.
    auto* widget = named_widget(text(step, "pointerOver"));
    auto centre = widget && gtk_widget_get_mapped(widget) ? centre_of(widget) : std::nullopt;
    return centre && perform_mouse(widget, velmora::platform::mouse::Move { centre->first, centre->second }, run.last);
}

bool app_focus(Run&, nlohmann::json const& step)
{
    // The focus event the windowing system sends when the user comes into the main window
    // (true) or leaves the application for another one (false, to every window).
    bool const in = step.at("appFocus").get<bool>();
    bool sent = false;
    find_toplevel([&](GtkWindow* toplevel) {
        auto* widget = GTK_WIDGET(toplevel);
        GdkWindow* window = gtk_widget_get_mapped(widget) ? gtk_widget_get_window(widget) : nullptr;
        if (!window || (in && toplevel != main_window()))
            return false;
        GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
        event->focus_change.window = GDK_WINDOW(g_object_ref(window));
        event->focus_change.send_event = TRUE;
        event->focus_change.in = in;
        gtk_widget_send_focus_change(widget, event);
        gdk_event_free(event);
        sent = true;
        return false;
    });
    return sent;
}

bool grab_focus(Run& run, nlohmann::json const& step)
{
    // The keyboard's focus goes to the named control with its window showing where it is, as
    // the keyboard's own moves leave it: for a control whose picture with its focus mark is
    // measured, where no key of the test would land on it alone.
    auto* widget = named_widget(text(step, "grabFocus"));
    auto* toplevel = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_toplevel(widget) : nullptr;
    if (!GTK_IS_WINDOW(toplevel)) {
        run.last = "not shown";
        return false;
    }
    gtk_widget_grab_focus(widget);
    gtk_window_set_focus_visible(GTK_WINDOW(toplevel), TRUE);
    return gtk_widget_has_focus(widget) || note(run, false, "", "it takes no focus");
}

bool drop_focus(Run& run, nlohmann::json const& step)
{
    // The named control's window keeps the keys but gives them to none of its controls: the
    // picture of a window's only control without its focus mark, where no key moves the
    // keyboard off it.
    auto* widget = named_widget(text(step, "dropFocus"));
    auto* toplevel = widget && gtk_widget_get_mapped(widget) ? gtk_widget_get_toplevel(widget) : nullptr;
    if (!GTK_IS_WINDOW(toplevel)) {
        run.last = "not shown";
        return false;
    }
    gtk_window_set_focus(GTK_WINDOW(toplevel), nullptr);
    return !gtk_widget_has_focus(widget) || note(run, false, "", "it keeps the focus");
}

bool key(Run& run, nlohmann::json const& step)
{
    velmora::platform::AppKeyboardRequest request { std::nullopt, velmora::platform::keyboard::Press { text(step, "key"), {} } };
    auto pressed = velmora::ui::make_gtk_app_input()->perform_app_keyboard(request);
    if (!pressed)
        run.last = pressed.error().to_string();
    return pressed.has_value();
}

bool accelerator(Run& run, nlohmann::json const& step)
{
    // A shortcut pressed in the main window, as the keyboard would press it.
    guint keyval = 0;
    GdkModifierType modifiers {};
    gtk_accelerator_parse(text(step, "accelerator").c_str(), &keyval, &modifiers);
    GtkWidget* window = mapped_app_window();
    if (!keyval || !window) {
        run.last = keyval ? "no main window" : "not a shortcut";
        return false;
    }
    auto* display = gtk_widget_get_display(window);
    GdkEvent* event = key_press(gtk_widget_get_window(window), keyval);
    event->key.state = modifiers;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
        event->key.hardware_keycode = guint16(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
    return true;
}

bool pull(Run&, nlohmann::json const& step)
{
    // A touchpad pull at the page: smooth scroll steps that drag the content down by `points`,
    // then the end of the gesture, delivered as the page web view receives them.
    double const points = step.at("pull").get<double>();
    auto* view = shown_page_web_view();
    if (!view)
        return false;
    // Touchpad deltas are tenths of the distance the content moves.
    for (double left = points; left > 0; left -= 30)
        scroll(view, -std::min(left, 30.0) / 10, false);
    scroll(view, 0, true);
    return true;
}

bool drag(Run& run, nlohmann::json const& step)
{
    // Drags the named widget by (dx, dy) with the pointer, as a user would.
    if (run.acted)
        return true;
    auto* widget = named_widget(text(step, "drag"));
    auto centre = widget ? centre_of(widget) : std::nullopt;
    if (!centre)
        return false;
    auto by = step.at("by");
    run.acted = perform_mouse(widget, velmora::platform::mouse::Drag { centre->first, centre->second,
                                  centre->first + by[0].get<double>(), centre->second + by[1].get<double>() },
        run.last);
    return run.acted;
}

bool press(Run& run, nlohmann::json const& step)
{
    auto* widget = named_widget(text(step, "press"));
    auto centre = widget ? centre_of(widget) : std::nullopt;
    auto const button = step.value("button", "") == "secondary" ? velmora::platform::AppMouseButton::Right
                                                                  : velmora::platform::AppMouseButton::Left;
    // "clicks": 2 presses twice, the second completing a double-click.
    auto const clicks = std::uint8_t(std::clamp(step.value("clicks", 1), 1, 3));
    return centre
        && perform_mouse(widget, velmora::platform::mouse::Click { centre->first, centre->second, button, clicks }, run.last);
}

namespace {

// Where on the screen a point of a widget is, in the display's pixels.
std::pair<int, int> on_screen(GtkWidget* widget, int x, int y)
{
    auto* toplevel = gtk_widget_get_toplevel(widget);
    int ox = 0, oy = 0, wx = 0, wy = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
    gtk_widget_translate_coordinates(widget, toplevel, x, y, &wx, &wy);
    return { ox + wx, oy + wy };
}

}

bool screen_point(Run& run, nlohmann::json const& step)
{
    // Says where on the screen the named widget's middle is, or with "in" the middle of the
    // element a selector finds in the page shown in that widget, as "UI point <step> <x> <y>":
    // the test moves the real pointer there and clicks, as a person would.
    auto const target = text(step, "screenPoint");
    if (!step.contains("in")) {
        auto* widget = named_widget(target);
        if (!widget || !gtk_widget_get_mapped(widget)) {
            run.last = "not shown";
            return false;
        }
        auto const [x, y] = on_screen(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2);
        VELMORA_LOG_INFO("brevon", "UI point {} {} {}", run.at, x, y);
        return true;
    }
    auto* holder = named_widget(text(step, "in"));
    GtkWidget* view = holder ? shown_web_view_in(holder) : nullptr;
    if (!view) {
        run.last = "no web view shown";
        return false;
    }
    if (!run.widget_answer) {
        run.widget_answer = std::make_shared<std::optional<std::string>>();
        auto const script = "(() => { const e = document.querySelector(" + nlohmann::json(target).dump()
            + "); if (!e) return null; e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();"
              " return r.width > 0 && r.height > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null; })()";
        evaluate_into(view, script, run.widget_answer);
        return false;
    }
    if (!*run.widget_answer)
        return false;
    auto const answer = velmora::json::parse_lenient<nlohmann::json>(**run.widget_answer);
    run.last = **run.widget_answer;
    run.widget_answer.reset();
    if (!answer.is_array() || answer.size() != 2)
        return false;
    auto const [x, y] = on_screen(view, int(std::lround(answer[0].get<double>())), int(std::lround(answer[1].get<double>())));
    VELMORA_LOG_INFO("brevon", "UI point {} {} {}", run.at, x, y);
    return true;
}

}
