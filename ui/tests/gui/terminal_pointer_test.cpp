// Terminal panes worked with the real pointer, moved and pressed through the X server's test
// extension, over sessions of a scripted runtime: a drag selects the text it passes, the wheel
// scrolls, a right click opens the pane's menu, a click on an image shows it larger, a click on
// a pane makes it the one typing reaches, and a window resized by its user resizes the
// sessions' grids, as a reset does for the session it restarts. Without an OpenGL context the
// panes draw their sessions on the image path; the texts a pane writes itself stand out from
// the terminal's surface in the light and the dark desktop theme.

#include "gtk/terminal/terminal_view.h"
#include "terminal/pictures.h"
#include "terminal/scripted_runtime.h"
#include "terminal_gui.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/x_pointer.h>
#include <velmora/ui/terminal/glyph_atlas.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velmora::ui;
using terminal::testing::ScriptedFrame;
using terminal::testing::ScriptedRuntime;
using velmora::testing::contrast_ratio;
using velmora::testing::PixelRect;
using velmora::testing::Rgb;
using velmora::testing::Screenshot;
using velmora::testing::spin_for;
using velmora::testing::XPointer;

namespace terminal_pointer_test {

using terminal::gui_testing::frames_drawn;
using terminal::gui_testing::focus_window;
using terminal::gui_testing::shown_named;
using terminal::gui_testing::type_key;
using terminal::testing::png_base64;

// The limit is ten seconds unless the caller gives another. The result says whether the condition
// came true, so the caller's ASSERT or EXPECT reports a timeout.
bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return velmora::testing::pump_until(done, limit);
}

// A visible toplevel window of that name (a pop-up menu's window holds the menu).
bool toplevel_shows(std::string const& name)
{
    bool shown = false;
    // The caller owns the list but not the windows in it. No main loop runs during the walk, so
    // the windows are still there when they are looked at.
    GList* windows = gtk_window_list_toplevels();
    for (auto* item = windows; item; item = item->next) {
        auto* window = GTK_WIDGET(item->data);
        // GTK puts a GtkMenu inside a pop-up toplevel of its own, so a menu's name sits on the
        // window's child.
        auto* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        // Being mapped is required because a closed menu keeps its toplevel in the list, and a
        // name alone would still match it.
        if (gtk_widget_get_mapped(window) && (name == gtk_widget_get_name(window) || (child && name == gtk_widget_get_name(child))))
            shown = true;
    }
    g_list_free(windows);
    return shown;
}

// The entry of an open menu that reads `label`.
GtkWidget* menu_item(std::string const& label)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (auto* item = windows; item && !found; item = item->next) {
        auto* menu = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
        // A menu that was opened earlier and closed stays in the toplevel list; skipping unmapped
        // ones keeps the pointer from being sent to an entry that is not on screen.
        if (!menu || !GTK_IS_MENU(menu) || !gtk_widget_get_mapped(menu))
            continue;
        auto* entries = gtk_container_get_children(GTK_CONTAINER(menu));
        // A null label has to be ruled out before the comparison, since comparing a std::string
        // with a null pointer is undefined.
        for (auto* entry = entries; entry && !found; entry = entry->next)
            if (char const* text = gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data)); text && label == text)
                found = GTK_WIDGET(entry->data);
        // This frees the list's links alone. The entry in `found` still belongs to its menu and is
        // good for as long as the menu keeps it.
        g_list_free(entries);
    }
    g_list_free(windows);
    return found;
}

// The runtime's table with a session id of its own for each session, so writes tell the panes
// apart.
terminal::TerminalRuntime numbered(ScriptedRuntime& runtime)
{
    auto table = runtime.table();
    // The counter is shared because copies of the table must go on counting together. It starts at
    // 0 and is raised before it is returned, so the first session is 1 and the second is 2.
    auto next = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The capture is evaluated before the assignment, so `create` holds the runtime's own function
    // and not this replacement, which would call itself.
    table.session_create = [create = table.session_create, next](std::uint16_t cols, std::uint16_t rows, std::string_view directory) {
        // The scripted function still runs for its effects; its own id is dropped in favour of the
        // counted one.
        create(cols, rows, directory);
        return ++*next;
    };
    return table;
}

// The cell the panes lay their grid out in: the settings' defaults, the system's monospace.
terminal::CellMetrics default_cell()
{
    // Without a usable font this gives empty metrics, which SetUp recognises by a width that is
    // not above zero and answers with a skip.
    auto glyphs = terminal::TerminalGlyphs::create("monospace", 13, 1);
    return glyphs ? glyphs->metrics() : terminal::CellMetrics {};
}

// How far a pane's grid sits in from its canvas's edges.
constexpr int INSET_X = 6;
// Both insets must agree with the pane's own layout: cell_point aims by them, the resize test
// subtracts each twice from the canvas, and the image-path test expects bare background in them.
constexpr int INSET_Y = 4;

// A widget's rectangle in its window.
PixelRect rect_in_window(GtkWidget* widget)
{
    // The widget's own origin is carried over to its toplevel, giving the coordinates used to pick
    // areas out of a window's screenshot. The widget must already be laid out, or its size is not
    // yet the real one.
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    return { x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) };
}

// Fixture for the pointer tests. SetUp makes an empty window that is not yet shown; a test first
// loads the runtime's frames and images and then calls show, which builds the panes on the
// runtime's table. The pointer is aimed after that, through canvas and cell_point.
class TerminalPointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings come from a configuration folder of the test's own.
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // Unlike gtk_init, this returns false without a display instead of ending the process. A
        // skip here leaves the test body out, but TearDown still runs.
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        std::string why;
        pointer = XPointer::of_default_display(XPointer::Settle::pump_main_loop, &why);
        if (!pointer)
            GTEST_SKIP() << why;
        cell = default_cell();
        if (cell.width <= 0)
            GTEST_SKIP() << "no monospace font";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 400);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
    }
    void TearDown() override
    {
        // The view goes first, while the window that holds its widget still exists. The window is
        // null when SetUp skipped before making it.
        workspace.reset();
        if (window)
            gtk_widget_destroy(window);
    }

    // A failed ASSERT in here returns from this helper and not from the test, which is why tests
    // check the canvas or wait again before using it.
    void show(terminal::TerminalRuntime table)
    {
        workspace = std::make_unique<gtk::TerminalWorkspaceView>("pointer-test", terminal::Presentation::main, std::move(table));
        gtk_container_add(GTK_CONTAINER(window), workspace->widget());
        gtk_widget_show_all(window);
        focus_window(window);
        ASSERT_TRUE(wait_until([&] { return !shown_named(window, "velmora-terminal-canvas").empty(); }));
        // The canvas counts as shown once it is found, which can be before its layout settles;
        // pointer positions are worked out from that layout.
        spin_for(std::chrono::milliseconds(200));
    }

    GtkWidget* canvas(std::size_t index = 0)
    {
        // The canvases are looked up anew on each call, so a pane added by a split is found. An
        // index past the last one gives null, which lets a test wait for the second pane.
        auto shown = shown_named(window, "velmora-terminal-canvas");
        return index < shown.size() ? shown[index] : nullptr;
    }

    // The point of a canvas in the middle of a cell, past the grid's inset.
    velmora::testing::ScreenPoint cell_point(GtkWidget* canvas, int row, int col) const
    {
        // Across, the point is one pixel inside the cell's left edge; down, it is half way through
        // the row. With a cell of 8 by 17, row 1 and column 12 give x = 6 + 97 = 103 and y = 4 +
        // 25 = 29. The canvas must be on screen, as the result is dereferenced unchecked.
        return *velmora::testing::on_screen(canvas, INSET_X + int(col * cell.width + 1), INSET_Y + int((row + 0.5) * cell.height));
    }

    // This is the model's whole JSON snapshot, not a number; callers search it for the generation
    // they wait for.
    std::string frame_generation() const { return workspace->model().automation_snapshot_json(); }

    velmora::testing::TempDir config { "terminal-pointer" };
    std::optional<XPointer> pointer;
    terminal::CellMetrics cell;
    GtkWidget* window = nullptr;
    ScriptedRuntime runtime;
    // Declared after the runtime so that it is destroyed before it, even if TearDown did not reset
    // it.
    std::unique_ptr<gtk::TerminalWorkspaceView> workspace;
};

}

using terminal_pointer_test::TerminalPointer;
namespace tpt = terminal_pointer_test;

TEST_F(TerminalPointer, ADragSelectsTheTextItPassesAndARightClickOpensThePanesMenu)
{
    runtime.frames.push_back(ScriptedFrame::of_lines({ { "h", "e", "l", "l", "o", " ", "w", "o", "r", "l", "d" } }, 40));
    show(runtime.table());
    // The drag needs text under it, so the scripted frame must have reached the model first.
    ASSERT_TRUE(tpt::wait_until([&] { return frame_generation().find(R"("generation":1)") != std::string::npos; }));
    auto* shown = canvas();
    ASSERT_TRUE(shown);

    // Pressed on the first cell, moved to the sixth and let go there: the first five cells.
    pointer->drag(cell_point(shown, 0, 0), cell_point(shown, 0, 5), 6);
    tpt::type_key(window, GDK_KEY_C, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // This runs the main loop until the clipboard's owner answers and gives null when there is no
    // text, hence the fallback in the comparison. The string is the caller's to free.
    gchar* copied = gtk_clipboard_wait_for_text(clipboard);
    EXPECT_STREQ(copied ? copied : "(nothing)", "hello");
    g_free(copied);

    // A click without a drag clears the selection; a right click opens the menu.
    pointer->move_to(cell_point(shown, 0, 2));
    pointer->click();
    pointer->right_click();
    EXPECT_TRUE(tpt::wait_until([] { return tpt::toplevel_shows("velmora-terminal-menu"); })) << "the pane's menu is open";
    // The pointer moves from column 2, where the menu was opened, to column 30 before Escape and a
    // click dismiss the menu.
    pointer->move_to(cell_point(shown, 0, 30));
    tpt::type_key(window, GDK_KEY_Escape);
    pointer->click();
    EXPECT_TRUE(tpt::wait_until([] { return !tpt::toplevel_shows("velmora-terminal-menu"); }));
}

TEST_F(TerminalPointer, AClickOnAnImageShowsItLarger)
{
    auto frame = ScriptedFrame::of_lines({ { "a" }, { "b" }, { "c" } }, 40);
    // The frame announces the same image generation, 1, that the snapshot below carries.
    frame.image_generation = 1;
    runtime.frames.push_back(frame);
    runtime.image_snapshot = terminal::TerminalImageSnapshot { .changed = true,
        .generation = 1,
        .images = { { .id = 7, .width = 32, .height = 16, .pngBase64 = tpt::png_base64(32, 16) } },
        .placements = { { .imageId = 7, .placementId = 1, .line = 0, .col = 10, .columns = 6, .rows = 2, .sourceWidth = 32,
            .sourceHeight = 16 } } };
    show(runtime.table());
    ASSERT_TRUE(tpt::wait_until([&] { return frame_generation().find(R"("generation":1)") != std::string::npos; }));
    auto* shown = canvas();
    ASSERT_TRUE(shown);
    // A preview already open would let the wait below pass without the click having done anything.
    EXPECT_FALSE(tpt::toplevel_shows("velmora-terminal-image-preview"));
    pointer->move_to(cell_point(shown, 1, 12));
    pointer->click();
    EXPECT_TRUE(tpt::wait_until([] { return tpt::toplevel_shows("velmora-terminal-image-preview"); })) << "the preview window opens";
}

TEST_F(TerminalPointer, AClickOnAPaneMakesItTheOneTypingReaches)
{
    // Numbered sessions are needed here: the first pane's writes are recorded as "write 1" and
    // those of the split's new pane as "write 2".
    show(tpt::numbered(runtime));
    ASSERT_TRUE(workspace->model().split_active_pane(terminal::SplitDirection::right));
    ASSERT_TRUE(tpt::wait_until([&] { return canvas(1) != nullptr; }));
    spin_for(std::chrono::milliseconds(200));
    auto const& tab = workspace->model().tabs().front();
    // A split to the right leaves the old pane as the first child and puts the new one second. The
    // ids are copied now; the later check reads the tab from the model again.
    auto const left = tab.root->children[0]->pane, right = tab.root->children[1]->pane;
    // If the left pane were active already, the click would have nothing to change and the test
    // would prove nothing.
    ASSERT_EQ(tab.activePaneID, right) << "the new pane is the active one";

    pointer->move_to(*velmora::testing::centre_on_screen(canvas(0)));
    pointer->click();
    EXPECT_TRUE(tpt::wait_until([&] { return workspace->model().tabs().front().activePaneID == left; }));
    tpt::type_key(window, GDK_KEY_x);
    auto wrote = [&](std::string const& line) {
        // The calls are kept in a local so that the search and the end it is compared with belong
        // to the same vector.
        auto const calls = runtime.calls_seen();
        return std::ranges::find(calls, line) != calls.end();
    };
    EXPECT_TRUE(tpt::wait_until([&] { return wrote("write 1 x"); })) << "the left pane's session took the key";
    // Looked at after the left session has recorded the key, so the key has been delivered by
    // then.
    EXPECT_FALSE(wrote("write 2 x"));
}

TEST_F(TerminalPointer, APaneResizedByItsWindowResizesItsSession)
{
    show(runtime.table());
    // The grid each size of the window gives the pane, as the session hears of it.
    auto expected = [&] {
        auto* shown = canvas();
        int const width = gtk_widget_get_allocated_width(shown), height = gtk_widget_get_allocated_height(shown);
        // Both insets come off each side, and four more pixels off the height; the rest is divided
        // by the unrounded cell and cut to whole cells. A canvas of 800 by 366 with a cell of 8.4
        // by 17 gives 788 / 8.4 = 93 columns and 354 / 17 = 20 rows. Small canvases stop at 20
        // columns and 4 rows, and 65535 is the most the runtime's 16-bit sizes hold.
        int const cols = std::clamp(int((width - 2 * tpt::INSET_X) / cell.width), 20, 65535),
                  rows = std::clamp(int((height - 2 * tpt::INSET_Y - 4) / cell.height), 4, 65535);
        // The cell is rounded here although the division above used its exact size, so the example
        // reads "resize 93x20 8x17".
        return "resize " + std::to_string(cols) + "x" + std::to_string(rows) + " " + std::to_string(int(std::round(cell.width)))
            + "x" + std::to_string(int(std::round(cell.height)));
    };
    auto resizes = [&] {
        std::vector<std::string> seen;
        for (auto const& call : runtime.calls_seen())
            if (call.starts_with("resize "))
                seen.push_back(call);
        return seen;
    };
    // The last resize alone is compared, because a window on its way to a new size may pass
    // through grids in between.
    auto last_is = [&](std::string const& wanted) {
        auto const seen = resizes();
        return !seen.empty() && seen.back() == wanted;
    };
    // The expected grid is worked out again at each poll, since the canvas may still be changing
    // size while the test waits.
    ASSERT_TRUE(tpt::wait_until([&] { return last_is(expected()); })) << expected() << " after " << testing::PrintToString(resizes());
    // The sizes grow, shrink and grow again, so that each step asks for a grid other than the one
    // before.
    for (auto const& [width, height] : { std::pair { 1000, 600 }, std::pair { 500, 300 }, std::pair { 900, 500 } }) {
        gtk_window_resize(GTK_WINDOW(window), width, height);
        // The window must have its new size before the grids are compared; until then the old
        // canvas and the old last resize still agree, and the check would pass at once.
        ASSERT_TRUE(tpt::wait_until([&] {
            return gtk_widget_get_allocated_width(window) == width && gtk_widget_get_allocated_height(window) == height;
        }));
        EXPECT_TRUE(tpt::wait_until([&] { return last_is(expected()); })) << expected() << " after " << testing::PrintToString(resizes());
    }
    auto const after = resizes();
    // Neighbours alone are compared: a grid may come back later, but the same one must not be sent
    // twice in a row.
    for (std::size_t i = 1; i < after.size(); ++i)
        EXPECT_NE(after[i], after[i - 1]) << "only a changed grid is sent";
}

TEST_F(TerminalPointer, TheWheelScrollsTheSessionTowardNewerOrOlderLines)
{
    runtime.frames.push_back(ScriptedFrame::of_lines({ { "a" }, { "b" } }, 40));
    show(runtime.table());
    ASSERT_TRUE(tpt::wait_until([&] { return frame_generation().find(R"("generation":1)") != std::string::npos; }));
    // "scroll " is seven characters long, so call[7] is the first character of the amount. "scroll
    // 3" counts as newer and "scroll -3" as older; calls that start with "scroll to" are left out.
    auto scrolled = [&](bool newer) {
        auto const calls = runtime.calls_seen();
        return std::ranges::any_of(calls, [&](std::string const& call) {
            return call.starts_with("scroll ") && !call.starts_with("scroll to") && (call[7] == '-') != newer;
        });
    };
    pointer->move_to(*velmora::testing::centre_on_screen(canvas()));
    pointer->scroll(2);
    EXPECT_TRUE(tpt::wait_until([&] { return scrolled(true); })) << testing::PrintToString(runtime.calls_seen());
    // The record still holds the first scroll's calls, but their sign differs, so they cannot
    // satisfy the wait for older lines.
    pointer->scroll(-2);
    EXPECT_TRUE(tpt::wait_until([&] { return scrolled(false); })) << testing::PrintToString(runtime.calls_seen());
}

TEST_F(TerminalPointer, AResetTerminalTellsTheRestartedSessionItsGrid)
{
    show(runtime.table());
    // Gives the place of the last such call counted from one, or -1 when there is none. For a
    // record of "create …", "resize …" the resize is at 2, so places can be compared for order and
    // place minus one is the index.
    auto last_call_of = [&](std::string const& start) {
        auto const calls = runtime.calls_seen();
        auto found = std::find_if(calls.rbegin(), calls.rend(), [&](std::string const& call) { return call.starts_with(start); });
        return found == calls.rend() ? std::ptrdiff_t(-1) : std::ptrdiff_t(calls.rend() - found);
    };
    ASSERT_TRUE(tpt::wait_until([&] { return last_call_of("resize ") > 0; })) << testing::PrintToString(runtime.calls_seen());
    // Read after the wait above, because without a resize the index would be out of range and at()
    // would throw. This is the grid the restarted session has to hear again.
    auto const grid = runtime.calls_seen().at(std::size_t(last_call_of("resize ") - 1));

    pointer->move_to(*velmora::testing::centre_on_screen(canvas()));
    pointer->right_click();
    GtkWidget* reset = nullptr;
    // The condition also stores the entry it finds, so the pointer can be sent to it once the menu
    // is open.
    ASSERT_TRUE(tpt::wait_until([&] { return (reset = tpt::menu_item("Reset Terminal")) != nullptr; }));
    pointer->move_to(*velmora::testing::centre_on_screen(reset));
    pointer->click();
    // The restarted session starts at the runtime's default size and then hears the pane's grid.
    ASSERT_TRUE(tpt::wait_until([&] { return last_call_of("close ") > 0 && last_call_of("create ") > last_call_of("close "); }))
        << testing::PrintToString(runtime.calls_seen());
    // Requiring the resize to come after the last create rules out the one the first session
    // received.
    EXPECT_TRUE(tpt::wait_until([&] { return last_call_of("resize ") > last_call_of("create "); }))
        << testing::PrintToString(runtime.calls_seen());
    // The pane kept its size throughout, so the text of the call must be the same as before the
    // reset.
    EXPECT_EQ(runtime.calls_seen().at(std::size_t(last_call_of("resize ") - 1)), grid);
}

TEST(TerminalWithoutGl, APaneDrawsItsSessionOnTheImagePath)
{
    // The toolkit reads the variable once, when it starts.
    if (gdk_display_get_default())
        GTEST_SKIP() << "the toolkit started before the test";
    setenv("GDK_GL", "disable", 1);
    velmora::testing::TempDir config("terminal-no-gl");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    ScriptedRuntime runtime;
    runtime.frames.push_back(ScriptedFrame::of_lines({ { "M", "M", "M", "M", "M", "M", "M", "M" }, { "W", "W", "W", "W", "W", "W" } }, 40));
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    {
        // The inner scope ends the view before the window is destroyed, and both before the
        // runtime declared above them.
        gtk::TerminalWorkspaceView workspace("no-gl", terminal::Presentation::main, runtime.table());
        gtk_container_add(GTK_CONTAINER(window), workspace.widget());
        gtk_widget_show_all(window);
        ASSERT_TRUE(tpt::wait_until([&] { return workspace.model().automation_snapshot_json().find(R"("generation":1)") != std::string::npos; }));
        std::vector<GtkWidget*> canvases;
        ASSERT_TRUE(tpt::wait_until([&] { return !(canvases = tpt::shown_named(window, "velmora-terminal-canvas")).empty(); }));
        spin_for(std::chrono::milliseconds(500));
        auto const picture = Screenshot::of_window(window);
        ASSERT_TRUE(picture);
        auto const area = tpt::rect_in_window(canvases.front());
        // The frame's background (0x101010) fills the pane and its text (0xd0d0d0) is drawn on it.
        Rgb const background { 0x10, 0x10, 0x10 };
        EXPECT_EQ(picture->most_common(area), background);
        // The strip covers the pane's top 40 pixels. Taking the colour farthest from the
        // background finds the core of the strokes and passes over the softened pixels at their
        // edges.
        auto const ink = picture->farthest_from(background, { area.x, area.y, area.width, 40 });
        EXPECT_GT(contrast_ratio(ink, background), 7.0) << int(ink.r) << "," << int(ink.g) << "," << int(ink.b);
        // The text keeps off the pane's edges: nothing but background in the grid's inset, the
        // first row's letters just past it.
        EXPECT_EQ(picture->colours({ area.x, area.y, tpt::INSET_X, area.height }).size(), 1u) << "the leading inset";
        // A single colour in the strip means nothing is drawn there; a letter reaching into it
        // would add a second.
        EXPECT_EQ(picture->colours({ area.x, area.y, area.width, tpt::INSET_Y }).size(), 1u) << "the top inset";
        // Together with the two inset checks this pins the grid's origin: the first M must show
        // within 12 pixels past the insets.
        EXPECT_GT(picture->colours({ area.x + tpt::INSET_X, area.y + tpt::INSET_Y, 12, 12 }).size(), 1u) << "the first letter";
    }
    gtk_widget_destroy(window);
}

TEST(TerminalOwnTexts, StandOutFromTheSurfaceInTheLightAndTheDarkTheme)
{
    velmora::testing::TempDir config("terminal-texts");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    auto* settings = gtk_settings_get_default();
    for (bool const dark : { false, true }) {
        SCOPED_TRACE(dark ? "dark theme" : "light theme");
        // The theme is set before the window is made, so its widgets are styled by it from the
        // start. The settings object is shared by the whole process, which is why both properties
        // are set on each pass.
        g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
        auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 700, 300);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        {
            // The core's runtime: the session does not start and the pane says so.
            gtk::TerminalWorkspaceView workspace(dark ? "texts-dark" : "texts-light", terminal::Presentation::main);
            gtk_container_add(GTK_CONTAINER(window), workspace.widget());
            gtk_widget_show_all(window);
            tpt::focus_window(window);
            std::vector<GtkWidget*> status;
            ASSERT_TRUE(tpt::wait_until([&] { return !(status = tpt::shown_named(window, "velmora-terminal-status")).empty(); }));
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status.front())), "terminal runtime failed to start");
            // The find bar's count, with a query that finds nothing.
            workspace.focus_active_terminal();
            tpt::type_key(window, GDK_KEY_F, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
            std::vector<GtkWidget*> field;
            ASSERT_TRUE(tpt::wait_until([&] { return !(field = tpt::shown_named(window, "velmora-terminal-search-field")).empty(); }));
            gtk_entry_set_text(GTK_ENTRY(field.front()), "foo");
            // Activating the entry emits the same signal as Return does, which submits the query.
            gtk_widget_activate(field.front());
            std::vector<GtkWidget*> count;
            // The label is fetched and read at each poll, because it may appear before the search
            // has reported its result.
            ASSERT_TRUE(tpt::wait_until([&] {
                count = tpt::shown_named(window, "velmora-terminal-search-status");
                return !count.empty() && std::string(gtk_label_get_text(GTK_LABEL(count.front()))) == "0/0";
            }));
            // The label's text changes before it is painted; the screenshot has to wait for the
            // drawn frames.
            ASSERT_TRUE(tpt::frames_drawn(window));
            auto const picture = Screenshot::of_window(window);
            ASSERT_TRUE(picture);
            for (auto* label : { status.front(), count.front() }) {
                SCOPED_TRACE(gtk_widget_get_name(label));
                auto const area = tpt::rect_in_window(label);
                // Both colours are measured in the label's own rectangle: the most common one is
                // the surface and the farthest from it is the text. The check thus holds for
                // either theme without naming any theme colour.
                auto const background = picture->most_common(area);
                auto const ink = picture->farthest_from(background, area);
                EXPECT_GE(contrast_ratio(ink, background), 4.5) << "ink " << int(ink.r) << "," << int(ink.g) << "," << int(ink.b)
                                                                  << " on " << int(background.r) << "," << int(background.g) << ","
                                                                  << int(background.b);
            }
        }
        gtk_widget_destroy(window);
    }
}
