/*
 * Sends mouse and keyboard requests to a real GTK window and reads their effect from its widgets.
 * Each test starts with a shown window holding an entry, a button and a scroll area, and addresses
 * it by the id looked up from its title. Requests come from the main thread or from a worker; in
 * the worker's case the main thread has to keep running pump() so that the request can be served.
 * The last test ends the main loop for good and therefore needs a process of its own.
 */
#include <velmora/platform/app_input.h>
#include <velmora/platform/main_thread.h>
#include <velmora/testing/own_process.h>
#include <velmora/ui/gtk/app/input.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <thread>

namespace velmora::ui {
namespace {

using namespace platform;

// Runs the default main context until `until` holds or the time is up; without a predicate it runs
// for the whole time. The iteration does not block, so the deadline is seen even when no event
// arrives, and the short sleep keeps the idle loop from spinning. It does not tell which way it
// ended, so callers check the condition again afterwards.
void pump(std::chrono::milliseconds at_most, std::function<bool()> until = [] { return false; })
{
    auto end = std::chrono::steady_clock::now() + at_most;
    while (std::chrono::steady_clock::now() < end && !until())
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class AppInputTest : public testing::Test {
protected:
    // gtk_init_check() returns false when no display can be opened, where gtk_init() would end the
    // process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override
    {
        mark_main_thread();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "input target");
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        entry = gtk_entry_new();
        button = gtk_button_new_with_label("press me");
        // An event box has a window of its own to receive events, which a plain box lacks. The
        // mask has to ask for scrolls explicitly.
        area = gtk_event_box_new();
        gtk_widget_set_size_request(area, 300, 100);
        gtk_widget_add_events(area, GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
        gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), &clicks);
        g_signal_connect(area, "scroll-event", G_CALLBACK(on_scroll), this);
        gtk_widget_show_all(window);
        // Sizes are assigned only as the main loop runs, and a widget without a layout reports a
        // height of 1. centre() would give wrong points before that.
        pump(std::chrono::milliseconds(300), [&] { return gtk_widget_get_allocated_height(area) > 1; });
        id = window_id_for_title("input target").value_or("");
        ASSERT_FALSE(id.empty());
    }
    void TearDown() override
    {
        // The next test opens a window with the same title, so this one is destroyed and its
        // pending events are run first.
        gtk_widget_destroy(window);
        pump(std::chrono::milliseconds(20));
    }
    static void on_clicked(GtkButton*, gpointer count) { ++*static_cast<int*>(count); }
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self)
    {
        double dx = 0, dy = 0;
        // Only smooth scroll events carry deltas; a discrete one would add 0 here.
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
        static_cast<AppInputTest*>(self)->scrolled_y += dy;
        return TRUE;
    }

    // The centre of a widget in the window's content coordinates.
    std::pair<double, double> centre(GtkWidget* widget)
    {
        int x = 0, y = 0;
        // Measured from the window's child, not the window itself, so decorations drawn by GTK do
        // not shift the point.
        gtk_widget_translate_coordinates(widget, gtk_bin_get_child(GTK_BIN(window)), gtk_widget_get_allocated_width(widget) / 2,
            gtk_widget_get_allocated_height(widget) / 2, &x, &y);
        return { x, y };
    }

    std::shared_ptr<AppInput> input = make_gtk_app_input();
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* button = nullptr;
    GtkWidget* area = nullptr;
    int clicks = 0;
    double scrolled_y = 0;
    std::string id;
};

TEST_F(AppInputTest, ClicksReachTheWidgetUnderThePoint)
{
    auto [x, y] = centre(button);
    auto result = input->perform_app_mouse({ id, mouse::Click { x, y } });
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(*result, (AppMouseResult { id, "click" }));
    pump(std::chrono::milliseconds(500), [&] { return clicks == 1; });
    EXPECT_EQ(clicks, 1);

    // A click beside the button does not press it.
    auto [ex, ey] = centre(area);
    ASSERT_TRUE(input->perform_app_mouse({ id, mouse::Click { ex, ey } }));
    // No predicate here: that a click did not happen can only be seen by letting the full time
    // pass.
    pump(std::chrono::milliseconds(100));
    EXPECT_EQ(clicks, 1);

    ASSERT_TRUE(input->perform_app_mouse({ id, mouse::Scroll { ex, ey, 0, 2.5 } }));
    // The 2.5 asked for arrives rounded to 3. There is no pump in between, so the handler has to
    // have run before the request returned.
    EXPECT_EQ(scrolled_y, 3);
}

TEST_F(AppInputTest, KeysAndTextReachTheFocusedEntry)
{
    gtk_widget_grab_focus(entry);
    // Without a window id the request goes to this window, and the result names the id that was
    // chosen.
    auto typed = input->perform_app_keyboard({ std::nullopt, keyboard::Type { "héllo wörld" } });
    ASSERT_TRUE(typed) << typed.error().to_string();
    EXPECT_EQ(*typed, (AppKeyboardResult { id, "type", std::nullopt }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "héllo wörld");

    auto pressed = input->perform_app_keyboard({ id, keyboard::Press { "BackSpace", {} } });
    ASSERT_TRUE(pressed) << pressed.error().to_string();
    EXPECT_EQ(pressed->modifier_reliability, std::nullopt);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "héllo wörl");

    auto all = input->perform_app_keyboard({ id, keyboard::Press { "left", { AppKeyboardModifier::Shift } } });
    ASSERT_TRUE(all);
    // Reliability is reported only when modifiers were asked for; the plain BackSpace above leaves
    // it empty.
    EXPECT_EQ(all->modifier_reliability, "native");
    int start = 0, end = 0;
    EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
    // The cursor stands after the last letter, so one step left with Shift held selects exactly
    // one character.
    EXPECT_EQ(end - start, 1);

    auto unknown = input->perform_app_keyboard({ id, keyboard::Press { "A", {} } });
    ASSERT_FALSE(unknown);
    // The name is put in lower case before the lookup, which is why the message says "a" for "A".
    EXPECT_EQ(unknown.error(), PlatformError::platform("unknown key name: a"));
    // A byte that is not UTF-8 types the U+FFFD it reads as, and the text goes on after it.
    gtk_entry_set_text(GTK_ENTRY(entry), "");
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" and
    // "c" are such digits. The cut-off sequence e2 82 gives one U+FFFD, not one per byte.
    ASSERT_TRUE(input->perform_app_keyboard({ id, keyboard::Type { "a\xff" "b\xe2\x82" "c" } }));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "a\uFFFDb\uFFFDc");
}

TEST_F(AppInputTest, WindowErrorsAndRequestsFromAnotherThread)
{
    auto missing = input->perform_app_mouse({ "987654", mouse::Move { 1, 1 } });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), PlatformError::platform("no window with window number 987654 in this app"));
    // The window id is bad as well, yet the error is about the coordinates: they are checked
    // first. With finite ones, the next request fails on the id.
    auto bad = input->perform_app_mouse({ "abc", mouse::Move { std::nan(""), 1 } });
    EXPECT_EQ(bad.error(), PlatformError::invalid_parameter("mouse coordinates must be finite numbers"));
    bad = input->perform_app_mouse({ "abc", mouse::Move { 1, 1 } });
    EXPECT_EQ(bad.error().kind(), PlatformError::Kind::InvalidParameter);

    auto [x, y] = centre(button);
    std::atomic<bool> done = false;
    // Starts as an error, so the check below cannot pass unless the worker stored a result.
    std::expected<AppMouseResult, PlatformError> answer = std::unexpected(PlatformError::callback_dropped());
    std::thread worker([&] {
        answer = input->perform_app_mouse({ std::nullopt, mouse::Click { x, y } });
        done = true;
    });
    // The worker waits for the main thread to serve its request, so pumping must come before
    // join(). After the join, `answer` can be read without a lock.
    pump(std::chrono::milliseconds(1500), [&] { return done.load() && clicks == 1; });
    worker.join();
    ASSERT_TRUE(answer) << answer.error().to_string();
    EXPECT_EQ(answer->window_id, id);
    EXPECT_EQ(clicks, 1);
}

// Once the main loop has ended a request can never be answered: the caller hears that it was
// canceled, at once, not that the main thread was too busy.
TEST_F(AppInputTest, RequestsAfterTheMainLoopEndedAreCanceled)
{
    VELMORA_NEEDS_OWN_PROCESS("the main loop ends once per process and for good");
    end_main_loop();
    std::optional<std::expected<AppMouseResult, PlatformError>> mouse;
    std::optional<std::expected<AppKeyboardResult, PlatformError>> keyboard;
    // Nothing pumps the main context while join() waits, so both requests must return by
    // themselves.
    std::thread([&] {
        mouse = input->perform_app_mouse({ id, mouse::Move { 1, 1 } });
        keyboard = input->perform_app_keyboard({ id, keyboard::Press { "BackSpace", {} } });
    }).join();
    ASSERT_TRUE(mouse);
    ASSERT_TRUE(keyboard);
    ASSERT_FALSE(*mouse);
    EXPECT_EQ(mouse->error(), PlatformError::platform("app mouse request was canceled"));
    ASSERT_FALSE(*keyboard);
    EXPECT_EQ(keyboard->error(), PlatformError::platform("app keyboard request was canceled"));
}

}
}
