/*
 * Performs mouse and keyboard requests on the app's own windows by building GDK events for them,
 * and gives the toplevels the numbers by which callers name them. A request's window id is parsed
 * on the calling thread; the rest runs on the main thread through on_main, which bounds the wait.
 * There the window is resolved, a Content gathers its GDK window, origin and devices, and the
 * events are dispatched at once or queued. The answer comes back through a shared slot as the
 * window's number in text. The numbers are kept as data on the GtkWindow objects and come from a
 * single counter.
 */
#include <velmora/ui/gtk/app/input.h>

#include "gtk/common/widgets/window_numbers.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/platform/app_input.h>
#include <velmora/platform/main_thread.h>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace velmora::ui {

namespace windows {

namespace {

GQuark number_quark()
{
    static GQuark quark = g_quark_from_static_string("velmora-window-number");
    return quark;
}

}

// Returns the toplevels in the order they were first numbered, numbering those that have none yet.
// A window skipped here, such as a popup, or a hidden one unless hidden_too is set, gets no number
// until a call includes it. The counter has no lock, so this belongs on the main thread, like the
// GTK calls it makes.
std::vector<GtkWindow*> numbered_windows(bool hidden_too)
{
    static std::int64_t next = 1;
    std::vector<std::pair<std::int64_t, GtkWindow*>> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL)
            continue;
        if (!hidden_too && !gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        auto number = reinterpret_cast<std::intptr_t>(g_object_get_qdata(G_OBJECT(window), number_quark()));
        // Missing data reads as null, so 0 means not numbered yet; the counter starts at 1 to keep
        // real numbers apart from that. The number is stored in the pointer value itself, so there
        // is nothing to free with the window.
        if (number == 0) {
            number = static_cast<std::intptr_t>(next++);
            g_object_set_qdata(G_OBJECT(window), number_quark(), reinterpret_cast<gpointer>(number));
        }
        found.emplace_back(number, window);
    }
    // Only the list's links belong to the caller. The windows are not referenced, so the returned
    // pointers hold good only while the windows live.
    g_list_free(toplevels);
    std::ranges::sort(found, {}, &std::pair<std::int64_t, GtkWindow*>::first);
    std::vector<GtkWindow*> windows;
    for (auto& [number, window] : found)
        windows.push_back(window);
    return windows;
}

// Gives 0 for a window that numbered_windows has not reached, which is why callers list the
// windows first.
std::int64_t number_of(GtkWindow* window)
{
    return reinterpret_cast<std::intptr_t>(g_object_get_qdata(G_OBJECT(window), number_quark()));
}

}

namespace {

using windows::number_of;
using windows::numbered_windows;

using platform::PlatformError;
constexpr auto DEADLINE = std::chrono::milliseconds(2000);

// A given number must match exactly and never falls back to another window. Without one, the
// active window is preferred, then the lowest-numbered one. Null means that nothing matched, and
// the callers turn it into an error text.
GtkWindow* resolve_window(std::optional<std::int64_t> number)
{
    auto windows = numbered_windows();
    if (number) {
        for (auto* window : windows)
            if (number_of(window) == *number)
                return window;
        return nullptr;
    }
    for (auto* window : windows)
        if (gtk_window_is_active(window))
            return window;
    return windows.empty() ? nullptr : windows.front();
}

// The deepest visible GDK window under a point of `root`, and the point in its coordinates;
// the X server would pick it for a real pointer.
GdkWindow* window_at(GdkWindow* root, double x, double y, double& out_x, double& out_y)
{
    GdkWindow* current = root;
    out_x = x;
    out_y = y;
    // Each pass goes one level down, into the first visible child that contains the point, and the
    // search ends where no child does. With the point at 50,40 and a child placed at 30,10, it
    // goes on inside that child at 20,30.
    for (bool descended = true; descended;) {
        descended = false;
        for (GList* child = gdk_window_peek_children(current); child; child = child->next) {
            auto* candidate = GDK_WINDOW(child->data);
            if (!gdk_window_is_visible(candidate))
                continue;
            int cx = 0, cy = 0;
            gdk_window_get_position(candidate, &cx, &cy);
            int width = gdk_window_get_width(candidate), height = gdk_window_get_height(candidate);
            double lx = out_x - cx, ly = out_y - cy;
            // The right and bottom edges are exclusive: a child 100 wide takes lx from 0 up to but
            // not including 100, so two children side by side never both claim a point.
            if (lx >= 0 && ly >= 0 && lx < width && ly < height) {
                current = candidate;
                out_x = lx;
                out_y = ly;
                descended = true;
                break;
            }
        }
    }
    return current;
}

guint gdk_button(platform::AppMouseButton button)
{
    switch (button) {
    case platform::AppMouseButton::Left:
        return 1;
    case platform::AppMouseButton::Middle:
        return 2;
    case platform::AppMouseButton::Right:
        return 3;
    }
    return 1;
}

// GDK's state describes the buttons as they were just before the event. A release therefore
// carries its own button's mask, while a press is sent with none.
GdkModifierType button_mask(guint button)
{
    return button == 1 ? GDK_BUTTON1_MASK : button == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
}

// One window's content, where points are measured from.
struct Content {
    GtkWindow* window;
    GdkWindow* gdk;
    int origin_x;
    int origin_y;
    GdkDevice* pointer;
    GdkDevice* keyboard;
};

// Immediate runs the handlers before deliver returns. Queued leaves the event for a later turn of
// the main loop, so a whole press and release sequence is waiting before its first handler runs,
// and a handler that runs a nested loop on the press can still receive the release.
enum class Delivery { Immediate, Queued };

void deliver(GdkEvent* event, Delivery delivery)
{
    if (delivery == Delivery::Immediate)
        gtk_main_do_event(event);
    else
        gdk_event_put(event);
    // Neither call takes the event over: gtk_main_do_event only reads it and gdk_event_put queues
    // a copy. It is freed here either way, which also drops the window reference it holds.
    gdk_event_free(event);
}

// Takes a point measured from the content's top left corner and builds an event for the GDK window
// found under it. With a content origin of 0,37 the point 10,20 is looked up at 10,57 in the
// toplevel. The caller adds the button, state or scroll deltas and then hands the event to
// deliver, which frees it.
GdkEvent* pointer_event(Content const& content, GdkEventType type, double x, double y)
{
    double local_x = 0, local_y = 0;
    GdkWindow* target = window_at(content.gdk, content.origin_x + x, content.origin_y + y, local_x, local_y);
    GdkEvent* event = gdk_event_new(type);
    // Freeing an event releases its window, so the event needs a reference of its own.
    event->any.window = GDK_WINDOW(g_object_ref(target));
    event->any.send_event = TRUE;
    int root_x = 0, root_y = 0;
    // Root coordinates are worked out from whole pixels: a local x of 10.7 stays 10.7 in the
    // event's x but counts as 10 for x_root.
    gdk_window_get_root_coords(target, static_cast<int>(local_x), static_cast<int>(local_y), &root_x, &root_y);
    switch (type) {
    case GDK_MOTION_NOTIFY:
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = local_x;
        event->motion.y = local_y;
        event->motion.x_root = root_x;
        event->motion.y_root = root_y;
        break;
    case GDK_SCROLL:
        event->scroll.time = GDK_CURRENT_TIME;
        event->scroll.x = local_x;
        event->scroll.y = local_y;
        event->scroll.x_root = root_x;
        event->scroll.y_root = root_y;
        break;
    // Every type other than motion and scroll is filled in as a button event, so a further kind of
    // event needs a case of its own.
    default:
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = local_x;
        event->button.y = local_y;
        event->button.x_root = root_x;
        event->button.y_root = root_y;
        break;
    }
    // GTK expects pointer events to name their device and looks up grabs by it; gdk_event_new
    // leaves it unset.
    gdk_event_set_device(event, content.pointer);
    gdk_event_set_source_device(event, content.pointer);
    return event;
}

void move(Content const& c, double x, double y, GdkModifierType state, Delivery delivery)
{
    GdkEvent* event = pointer_event(c, GDK_MOTION_NOTIFY, x, y);
    event->motion.state = state;
    deliver(event, delivery);
}

void button(Content const& c, GdkEventType type, guint number, double x, double y, GdkModifierType state, Delivery delivery)
{
    GdkEvent* event = pointer_event(c, type, x, y);
    event->button.button = number;
    event->button.state = state;
    deliver(event, delivery);
}

// The press of a click of `count`: GDK follows the press that completes a double or triple
// click with its own double- or triple-press event, and so do we.
void press(Content const& c, guint number, double x, double y, std::uint8_t count, Delivery delivery)
{
    // The plain press goes out for every count, and counts above 3 are treated as a triple click.
    button(c, GDK_BUTTON_PRESS, number, x, y, GdkModifierType(0), delivery);
    if (count == 2)
        button(c, GDK_2BUTTON_PRESS, number, x, y, GdkModifierType(0), delivery);
    else if (count >= 3)
        button(c, GDK_3BUTTON_PRESS, number, x, y, GdkModifierType(0), delivery);
}

// Collects what pointer_event needs, or says in words why the window cannot take pointer input: no
// child, an empty allocation, or no GDK window because it is not realized.
std::expected<Content, std::string> content_of(GtkWindow* window)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (!child)
        return std::unexpected(std::string("the window has no content widget"));
    GtkAllocation area {};
    gtk_widget_get_allocation(child, &area);
    if (area.width <= 0 || area.height <= 0)
        return std::unexpected(fmt::format("the window's content widget has empty bounds {}x{}", area.width, area.height));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk)
        return std::unexpected(std::string("the window has no GDK window to receive events"));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    // The content's origin inside the toplevel's own GDK window (past any decorations).
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(child, GTK_WIDGET(window), 0, 0, &x, &y);
    return Content { window, gdk, x, y, gdk_seat_get_pointer(seat), gdk_seat_get_keyboard(seat) };
}

std::expected<std::string, std::string> mouse_on_main(std::optional<std::int64_t> number, platform::AppMouseAction const& action)
{
    GtkWindow* window = resolve_window(number);
    if (!window)
        return std::unexpected(number ? fmt::format("no window with window number {} in this app", *number)
                                      : std::string("no window available for mouse input"));
    // Taken before any event goes out, because the handlers of an immediate event may close the
    // window.
    auto answer = std::to_string(number_of(window));
    auto content = content_of(window);
    VELMORA_TRY_VOID(content);
    // Presented only after the content has been checked, so a request that fails there does not
    // bring the window forward.
    gtk_window_present(window);
    auto const& c = *content;
    std::visit(
        [&](auto const& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, platform::mouse::Move>) {
                move(c, a.x, a.y, GdkModifierType(0), Delivery::Immediate);
            } else if constexpr (std::is_same_v<A, platform::mouse::Down>) {
                button(c, GDK_BUTTON_PRESS, gdk_button(a.button), a.x, a.y, GdkModifierType(0), Delivery::Immediate);
            } else if constexpr (std::is_same_v<A, platform::mouse::Up>) {
                auto b = gdk_button(a.button);
                button(c, GDK_BUTTON_RELEASE, b, a.x, a.y, button_mask(b), Delivery::Immediate);
            } else if constexpr (std::is_same_v<A, platform::mouse::Click>) {
                auto b = gdk_button(a.button);
                // The answer returned for a click or a drag means that its events are queued, not
                // that the widgets have handled them yet.
                press(c, b, a.x, a.y, a.click_count, Delivery::Queued);
                button(c, GDK_BUTTON_RELEASE, b, a.x, a.y, button_mask(b), Delivery::Queued);
            } else if constexpr (std::is_same_v<A, platform::mouse::Drag>) {
                auto b = gdk_button(a.button);
                // A drag is a press at the start, a single motion straight to the end point with
                // the button held, and a release there; no points in between are sent.
                press(c, b, a.from_x, a.from_y, 1, Delivery::Queued);
                move(c, a.to_x, a.to_y, button_mask(b), Delivery::Queued);
                button(c, GDK_BUTTON_RELEASE, b, a.to_x, a.to_y, button_mask(b), Delivery::Queued);
            } else {
                GdkEvent* event = pointer_event(c, GDK_SCROLL, a.x, a.y);
                event->scroll.direction = GDK_SCROLL_SMOOTH;
                // GDK's smooth deltas grow downward and rightward, as a page's scroll deltas do.
                event->scroll.delta_x = -static_cast<double>(platform::scroll_wheel_value(a.dx));
                // A wheel value of 3 becomes a delta of -3. Both axes travel in the one event.
                event->scroll.delta_y = -static_cast<double>(platform::scroll_wheel_value(a.dy));
                deliver(event, Delivery::Immediate);
            }
        },
        action);
    return answer;
}

// Masks are combined with OR, so repeated modifiers change nothing, Command together with Control
// gives a single control mask, and an empty list gives 0.
GdkModifierType gdk_modifiers(std::vector<platform::AppKeyboardModifier> const& modifiers)
{
    // The command key's role (shortcuts such as copy and select-all) is the control key's here.
    int mask = 0;
    for (auto m : modifiers) {
        switch (m) {
        case platform::AppKeyboardModifier::Command:
        case platform::AppKeyboardModifier::Control:
            mask |= GDK_CONTROL_MASK;
            break;
        case platform::AppKeyboardModifier::Shift:
            mask |= GDK_SHIFT_MASK;
            break;
        case platform::AppKeyboardModifier::Option:
            // GDK normally reports the Alt key as Mod1.
            mask |= GDK_MOD1_MASK;
            break;
        }
    }
    return GdkModifierType(mask);
}

// Sends one key event to the toplevel's GDK window, from where GTK routes it to the focused
// widget. Delivery is immediate, so a press has been handled before its release is built.
void post_key(Content const& c, guint keyval, GdkModifierType state, bool down)
{
    GdkEvent* event = gdk_event_new(down ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(c.gdk));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Finds a physical key that yields this keyval in the display's keymap and takes the first
    // match, for handlers that look at the keycode instead of the keyval. For a character that no
    // key yields, keycode and group stay 0 and the keyval alone carries it.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(c.gdk)), keyval, &keys, &count)
        && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event, c.keyboard);
    gdk_event_set_source_device(event, c.keyboard);
    deliver(event, Delivery::Immediate);
}

std::expected<std::string, std::string> keyboard_on_main(
    std::optional<std::int64_t> number, platform::AppKeyboardAction const& action)
{
    GtkWindow* window = resolve_window(number);
    if (!window)
        return std::unexpected(number ? fmt::format("no window with window number {} in this app", *number)
                                      : std::string("no window available for keyboard input"));
    auto answer = std::to_string(number_of(window));
    // Presented before the GDK window is fetched, since presenting a hidden window shows it and
    // thereby realizes it.
    gtk_window_present(window);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk)
        return std::unexpected(std::string("failed to create key event"));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
    // Built by hand instead of through content_of, because keys need neither a content widget nor
    // an origin: post_key reads only the GDK window and the keyboard.
    Content c { window, gdk, 0, 0, gdk_seat_get_pointer(seat), gdk_seat_get_keyboard(seat) };
    if (auto const* type = std::get_if<platform::keyboard::Type>(&action)) {
        // Text arrives as the characters' own key events, which the focused widget's input
        // method turns back into the text. Bytes that are not UTF-8 are typed as the U+FFFD they
        // read as, and the text goes on after them.
        std::string const text = base::utf8_lossy(type->text);
        for (std::size_t at = 0; at < text.size();) {
            char32_t character = 0;
            // The position moves on by the length of the character, two bytes for é, so the loop
            // always lands on the start of the next one.
            at += base::decode_utf8(text, at, character);
            if (character == 0)
                continue;
            // A character without a keysym of its own gets its code point combined with
            // 0x01000000: U+1F600 becomes 0x0101F600.
            guint keyval = gdk_unicode_to_keyval(character);
            post_key(c, keyval, GdkModifierType(0), true);
            post_key(c, keyval, GdkModifierType(0), false);
        }
        return answer;
    }
    // Whatever is not Type is taken to be Press here; std::get would throw for any further
    // alternative added to the action.
    auto const& press = std::get<platform::keyboard::Press>(action);
    auto key = platform::find_named_key(press.key);
    if (!key)
        return std::unexpected(key.error().text());
    guint keyval = gdk_keyval_from_name(std::string(key->desktop_name).c_str());
    // This is what gdk_keyval_from_name gives for a name it does not know.
    if (keyval == GDK_KEY_VoidSymbol)
        return std::unexpected(std::string("failed to create key event"));
    auto state = gdk_modifiers(press.modifiers);
    // Modifiers travel only as state on the key's own two events; no separate press or release of
    // Control or Shift is sent.
    post_key(c, keyval, state, true);
    post_key(c, keyval, state, false);
    return answer;
}

// Runs the body on the main thread within the deadline; a late body still runs, its answer
// dropped. A body that will never answer (the main loop has ended, or the body gave up without
// an answer) is a cancellation, told apart from a main thread that was only too busy.
std::expected<std::string, PlatformError> on_main(
    std::function<std::expected<std::string, std::string>()> body, char const* canceled, char const* timed_out)
{
    // Shared by the waiting caller and the posted body, so that a body running after the caller
    // has given up still has a place to store its answer. The mutex guards the answer between the
    // two threads.
    struct Slot {
        std::mutex mutex;
        std::optional<std::expected<std::string, std::string>> answer;
    };
    auto slot = std::make_shared<Slot>();
    auto waited = platform::run_on_main_and_wait(
        [slot, body = std::move(body)] {
            // Runs outside the lock; otherwise a caller whose wait had ended would block on the
            // mutex until the body finished.
            auto answer = body();
            std::lock_guard lock(slot->mutex);
            slot->answer = std::move(answer);
        },
        DEADLINE);
    std::lock_guard lock(slot->mutex);
    // The wait's outcome is tested before the slot, so an answer stored between the end of the
    // wait and the lock is still dropped.
    if (!waited)
        return std::unexpected(PlatformError::platform(platform::main_loop_has_ended() ? canceled : timed_out));
    if (!slot->answer)
        return std::unexpected(PlatformError::platform(canceled));
    if (!*slot->answer)
        return std::unexpected(PlatformError::platform(slot->answer->error()));
    return **slot->answer;
}

class GtkAppInput final : public platform::AppInput {
public:
    std::expected<platform::AppMouseResult, PlatformError> perform_app_mouse(platform::AppMouseRequest const& request) override
    {
        VELMORA_TRY_VOID(platform::validate_app_mouse(request.action));
        auto number = platform::parse_window_id(request.window_id);
        VELMORA_TRY_VOID(number);
        // The action is captured by copy, because a late body can run after this call has returned
        // and the request is gone.
        auto answer = on_main([number = *number, action = request.action] { return mouse_on_main(number, action); },
            "app mouse request was canceled", "app mouse timed out");
        VELMORA_TRY_VOID(answer);
        return platform::AppMouseResult { *answer, std::string(platform::action_name(request.action)) };
    }

    std::expected<platform::AppKeyboardResult, PlatformError> perform_app_keyboard(
        platform::AppKeyboardRequest const& request) override
    {
        auto number = platform::parse_window_id(request.window_id);
        VELMORA_TRY_VOID(number);
        // Filled in only for a key press with at least one modifier; typed text and plain presses
        // leave it empty.
        std::optional<std::string> reliability;
        if (auto const* press = std::get_if<platform::keyboard::Press>(&request.action); press && !press->modifiers.empty())
            reliability = "native";
        auto answer = on_main([number = *number, action = request.action] { return keyboard_on_main(number, action); },
            "app keyboard request was canceled", "app keyboard timed out");
        VELMORA_TRY_VOID(answer);
        return platform::AppKeyboardResult { *answer, std::string(platform::action_name(request.action)), reliability };
    }
};

}

std::shared_ptr<platform::AppInput> make_gtk_app_input()
{
    return std::make_shared<GtkAppInput>();
}

// The comparison is exact, and among windows with equal titles the lowest-numbered one wins. A
// window whose title is null is passed over, even when an empty title is asked for. GTK is called
// directly here, with no hop to the main thread, so the caller must already be on it.
std::optional<std::string> window_id_for_title(std::string_view title)
{
    for (auto* window : numbered_windows()) {
        char const* t = gtk_window_get_title(window);
        if (t && title == t)
            return std::to_string(number_of(window));
    }
    return std::nullopt;
}

// Null and a widget that sits in no window both give nullopt. Any other pointer must be a live
// GObject, since the type check reads it. For a widget outside a window, gtk_widget_get_toplevel
// returns its topmost ancestor, hence the second check. Going through the list also makes sure the
// window has a number.
std::optional<std::string> window_id_for_widget(void* widget)
{
    auto* top = widget && GTK_IS_WIDGET(widget) ? gtk_widget_get_toplevel(GTK_WIDGET(widget)) : nullptr;
    if (!top || !GTK_IS_WINDOW(top))
        return std::nullopt;
    for (auto* window : numbered_windows())
        if (window == GTK_WINDOW(top))
            return std::to_string(number_of(window));
    return std::nullopt;
}

}
