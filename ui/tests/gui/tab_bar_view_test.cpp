// The tab bar on GTK: its buttons follow the core's record, a tap reports the tab, and the more
// button opens the overflow tabs in a panel over the page that a pick closes.

#include "nyapp/fake_core.h"
#include "gtk/nyapp/tab_bar_view.h"

#include <velmora/platform/main_thread.h>

#include <velmora/testing/main_loop.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/x_pointer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::ui::nyapp {
namespace {

using velmora::testing::pump_until;

using namespace std::chrono_literals;

// The texts of the labels inside a widget, depth first.
void collect_labels(GtkWidget* widget, std::vector<std::string>& texts)
{
    if (GTK_IS_LABEL(widget))
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next)
            collect_labels(GTK_WIDGET(child->data), texts);
        g_list_free(children);
    }
}

// The first widget of a type inside a widget, depth first.
GtkWidget* first_of_type(GtkWidget* widget, GType type)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && !found; child = child->next)
            found = first_of_type(GTK_WIDGET(child->data), type);
        g_list_free(children);
    }
    return found;
}

// Every label inside a widget, depth first.
void collect_label_widgets(GtkWidget* widget, std::vector<GtkWidget*>& found)
{
    if (GTK_IS_LABEL(widget))
        found.push_back(widget);
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child; child = child->next)
            collect_label_widgets(GTK_WIDGET(child->data), found);
        g_list_free(children);
    }
}

// A widget's rectangle in its toplevel's window.
velmora::testing::PixelRect rect_in_window(GtkWidget* widget)
{
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
    return { x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget) };
}

// Until the window has painted a few frames since now, so that what it shows is on screen.
bool frames_painted(GtkWidget* window, int frames = 3)
{
    auto* clock = gtk_widget_get_frame_clock(window);
    if (!clock)
        return false;
    int painted = 0;
    auto const handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
    bool const done = pump_until([&] {
        gtk_widget_queue_draw(window);
        return painted >= frames;
    }, 60s);
    g_signal_handler_disconnect(clock, handler);
    gdk_display_sync(gtk_widget_get_display(window));
    return done;
}

std::vector<std::string> labels_of(GtkWidget* widget)
{
    std::vector<std::string> texts;
    collect_labels(widget, texts);
    return texts;
}

class TabBarViewGui : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        platform::mark_main_thread();
    }

    void SetUp() override
    {
        core->tab_bars["a"] = { .color = 0xFF666666, .selected_color = 0xFF1677FF, .background_color = 0xFFFFFFFF,
            .items_count = 7, .is_visible = true, .selected_index = 0, .overflow_start_index = 4 };
        for (int i = 0; i < 7; ++i)
            core->tab_items["a"].push_back({ .index = i, .page_path = "pages/p" + std::to_string(i), .text = "Tab " + std::to_string(i) });
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
        // The bar under a page, in the overlay its panel opens in, or as a host packs it, in a
        // plain box alone.
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (in_overlay()) {
            auto* layer = gtk_overlay_new();
            gtk_container_add(GTK_CONTAINER(window), layer);
            gtk_container_add(GTK_CONTAINER(layer), box);
        } else {
            gtk_container_add(GTK_CONTAINER(window), box);
        }
        page = gtk_event_box_new();
        gtk_box_pack_start(GTK_BOX(box), page, TRUE, TRUE, 0);
        view = std::make_unique<gtk::GtkTabBarView>(core, "a", [this](std::int32_t index, std::string const& path) {
            chosen.emplace_back(index, path);
        });
        gtk_box_pack_end(GTK_BOX(box), view->widget(), FALSE, FALSE, 0);
        gtk_widget_show_all(window);
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view->widget()); }, 60s));
    }

    void TearDown() override
    {
        view.reset();
        gtk_widget_destroy(window);
    }

    virtual bool in_overlay() const { return true; }

    // A dark bar with light tints, whose panel shows at once, not part way through its fade over
    // the page: its card is the bar's plate, #1F1F1F.
    void paint_bar_dark()
    {
        auto& bar = core->tab_bars["a"];
        bar.background_color = 0xFF1F1F1F;
        bar.color = 0xFFB8B8B8;
        bar.selected_color = 0xFF6CB4FF;
        view->refresh();
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    }

    std::shared_ptr<testing::FakeCore> core = std::make_shared<testing::FakeCore>();
    GtkWidget* window = nullptr;
    GtkWidget* page = nullptr;
    std::unique_ptr<gtk::GtkTabBarView> view;
    std::vector<std::pair<std::int32_t, std::string>> chosen;
};

TEST_F(TabBarViewGui, DrawsTheTabsThatFitAndReportsATap)
{
    ASSERT_EQ(view->tab_buttons().size(), 4u);
    ASSERT_TRUE(view->more_button());
    EXPECT_EQ(labels_of(view->tab_buttons()[2]), std::vector<std::string> { "Tab 2" });
    gtk_button_clicked(GTK_BUTTON(view->tab_buttons()[2]));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], std::pair(2, std::string("pages/p2")));
    EXPECT_EQ(view->host().selected_index(), 2);

    // A badge from the core shows after the bar is refreshed.
    core->tab_items["a"][1].badge = "5";
    view->refresh();
    EXPECT_EQ(labels_of(view->tab_buttons()[1]), (std::vector<std::string> { "5", "Tab 1" }));

    core->tab_bars["a"].is_visible = false;
    view->refresh();
    EXPECT_FALSE(gtk_widget_get_visible(view->widget()));
}

TEST_F(TabBarViewGui, TheMoreButtonOpensTheOverflowTabsAndAPickClosesThem)
{
    gtk_button_clicked(GTK_BUTTON(view->more_button()));
    ASSERT_TRUE(view->overflow_panel());
    EXPECT_TRUE(view->host().more_presented());
    ASSERT_EQ(view->overflow_cells().size(), 3u);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view->overflow_cells()[0]); }, 60s));
    gtk_button_clicked(GTK_BUTTON(view->overflow_cells()[1]));
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].first, 5);
    EXPECT_FALSE(view->overflow_panel());
    EXPECT_FALSE(view->host().more_presented());

    // Closed by a click beside the panel, on the page: the host hears it once, and the click
    // does nothing else.
    std::string why;
    auto const pointer = velmora::testing::XPointer::of_default_display(velmora::testing::XPointer::Settle::pump_main_loop, &why);
    ASSERT_TRUE(pointer) << why;
    int pressed = 0;
    g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, int* count) -> gboolean {
        *count += event->type == GDK_BUTTON_PRESS;
        return FALSE;
    }), &pressed);
    gtk_button_clicked(GTK_BUTTON(view->more_button()));
    ASSERT_TRUE(view->overflow_panel());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view->overflow_panel()); }, 60s));
    ASSERT_TRUE(pointer->move_to(page, 10, 10));
    pointer->click();
    ASSERT_TRUE(pump_until([&] { return !view->host().more_presented(); }, 60s)) << "a click beside the panel left it open";
    EXPECT_FALSE(view->overflow_panel());
    EXPECT_EQ(pressed, 0) << "the click that closed the panel reached the page";
    EXPECT_EQ(chosen.size(), 1u) << "the click that closed the panel picked a tab";
    // The next click is the page's again.
    pointer->click();
    ASSERT_TRUE(pump_until([&] { return pressed == 1; }, 60s));
}

// The panel keeps the keyboard while it shows: the arrows move among its tabs as they lie and
// stay at its ends, Tab goes round them; Escape closes it and gives the keyboard back to the more
// button, and the host hears of it once.
TEST_F(TabBarViewGui, TheOverflowPanelKeepsTheKeyboardUntilEscapeGivesItBackToMore)
{
    std::string why;
    auto const keyboard = velmora::testing::XKeyboard::of_default_display(velmora::testing::XPointer::Settle::pump_main_loop, &why);
    ASSERT_TRUE(keyboard) << why;
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 60s)) << "the window never took the keyboard";
    gtk_button_clicked(GTK_BUTTON(view->more_button()));
    ASSERT_TRUE(view->overflow_panel());
    ASSERT_EQ(view->overflow_cells().size(), 3u);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view->overflow_cells()[0]); }, 60s));
    auto const has_keyboard = [&](GtkWidget* widget) { return gtk_window_get_focus(GTK_WINDOW(window)) == widget; };
    auto const cell = [&](std::size_t at) { return view->overflow_cells()[at]; };
    EXPECT_TRUE(has_keyboard(cell(0)));
    struct Step {
        char const* key;
        std::size_t lands_on;
    };
    for (auto const& [key, lands_on] : { Step { "Right", 1 }, Step { "Right", 2 }, Step { "Right", 2 }, Step { "Down", 2 },
             Step { "Left", 1 }, Step { "Up", 1 }, Step { "Tab", 2 }, Step { "Tab", 0 }, Step { "<Shift>Tab", 2 }, Step { "Left", 1 } }) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(keyboard->tap(key));
        EXPECT_TRUE(pump_until([&] { return has_keyboard(cell(lands_on)); }, 60s)) << "not on the panel's tab " << lands_on;
    }
    ASSERT_TRUE(keyboard->tap("Escape"));
    ASSERT_TRUE(pump_until([&] { return !view->host().more_presented(); }, 60s)) << "Escape left the panel open";
    EXPECT_FALSE(view->overflow_panel());
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(has_keyboard(view->more_button())) << "the keyboard did not come back to the more button";
}

// A person presses on a tab's icon square or on the more button's icon, not only on the
// caption under it: the real pointer's click there selects the tab, or opens the panel.
TEST_F(TabBarViewGui, TheRealPointerOnATabsIconSquareOrTheMoreIconActs)
{
    std::string why;
    auto const pointer = velmora::testing::XPointer::of_default_display(velmora::testing::XPointer::Settle::pump_main_loop, &why);
    ASSERT_TRUE(pointer) << why;

    auto* square = first_of_type(view->tab_buttons()[3], GTK_TYPE_OVERLAY);
    ASSERT_TRUE(square);
    ASSERT_TRUE(pointer->click(square));
    ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }, 60s)) << "a click on the icon square selected nothing";
    EXPECT_EQ(chosen[0].first, 3);

    auto* icon = first_of_type(view->more_button(), GTK_TYPE_IMAGE);
    ASSERT_TRUE(icon);
    ASSERT_TRUE(pointer->click(icon));
    ASSERT_TRUE(pump_until([&] { return view->overflow_panel() && gtk_widget_get_mapped(view->overflow_panel()); }, 60s))
        << "a click on the more icon opened no panel";
    EXPECT_TRUE(view->host().more_presented());
}

// A dark bar's overflow panel is the bar's own dark plate, whatever the desktop's theme: its
// captions, drawn in the bar's light tints, read on it at 4.5:1 as they do on the bar.
TEST_F(TabBarViewGui, TheOverflowPanelIsPaintedInTheTabBarsColours)
{
    paint_bar_dark();
    gtk_button_clicked(GTK_BUTTON(view->more_button()));
    ASSERT_TRUE(view->overflow_panel());
    ASSERT_EQ(view->overflow_cells().size(), 3u);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view->overflow_cells()[2]); }, 60s));
    ASSERT_TRUE(frames_painted(window));
    auto const picture = velmora::testing::Screenshot::of_window(window);
    ASSERT_TRUE(picture);
    velmora::testing::Rgb const plate { 0x1F, 0x1F, 0x1F };
    for (auto* cell : view->overflow_cells()) {
        SCOPED_TRACE(gtk_widget_get_name(cell));
        auto const shown = picture->most_common(rect_in_window(cell));
        EXPECT_EQ(shown, plate) << "the cell lies on " << int(shown.r) << "," << int(shown.g) << "," << int(shown.b);
        std::vector<GtkWidget*> captions;
        collect_label_widgets(cell, captions);
        ASSERT_EQ(captions.size(), 1u);
        auto const area = rect_in_window(captions[0]);
        auto const background = picture->most_common(area);
        auto const ink = picture->farthest_from(background, area);
        EXPECT_GE(velmora::testing::contrast_ratio(ink, background), 4.5)
            << "caption ink " << int(ink.r) << "," << int(ink.g) << "," << int(ink.b) << " on " << int(background.r) << ","
            << int(background.g) << "," << int(background.b);
    }
}

// Under a bar of no colour of its own the card takes the page colour the app declares for its
// appearance.
TEST_F(TabBarViewGui, UnderABarOfNoColourTheOverflowPanelTakesTheDeclaredPageColour)
{
    auto& bar = core->tab_bars["a"];
    bar.background_color = 0;
    bar.color = 0xFFB8B8B8;
    bar.selected_color = 0xFF6CB4FF;
    view->set_declared_page_color([] { return std::optional<std::uint32_t>(0x202830); });
    view->refresh();
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    gtk_button_clicked(GTK_BUTTON(view->more_button()));
    ASSERT_TRUE(view->overflow_panel());
    ASSERT_FALSE(view->overflow_cells().empty());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(view->overflow_cells().back()); }, 60s));
    ASSERT_TRUE(frames_painted(window));
    auto const picture = velmora::testing::Screenshot::of_window(window);
    ASSERT_TRUE(picture);
    velmora::testing::Rgb const plate { 0x20, 0x28, 0x30 };
    for (auto* cell : view->overflow_cells()) {
        auto const shown = picture->most_common(rect_in_window(cell));
        EXPECT_EQ(shown, plate) << "the cell lies on " << int(shown.r) << "," << int(shown.g) << "," << int(shown.b);
    }
}

// A host that packs the bar into a plain box of its window, with no overlay and no layer given.
class TabBarViewInAPlainBox : public TabBarViewGui {
protected:
    bool in_overlay() const override { return false; }
};

// The real pointer on its more button opens the panel all the same, over the window's content
// just above the bar: an opaque card of the bar's plate to its very edges, with no band of
// another colour round it. It closes as it does in an overlay: a click beside it closes it and
// reaches nothing, Escape gives the keyboard back to the more button, and the bar leaving the
// screen takes it away.
TEST_F(TabBarViewInAPlainBox, TheMoreButtonOpensAnOpaqueCardThatClosesAsInAnOverlay)
{
    paint_bar_dark();
    std::string why;
    auto const pointer = velmora::testing::XPointer::of_default_display(velmora::testing::XPointer::Settle::pump_main_loop, &why);
    ASSERT_TRUE(pointer) << why;
    auto const keyboard = velmora::testing::XKeyboard::of_default_display(velmora::testing::XPointer::Settle::pump_main_loop, &why);
    ASSERT_TRUE(keyboard) << why;
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, 60s)) << "the window never took the keyboard";
    // The bar is laid out anew in its colours before the pointer goes to its more button.
    ASSERT_TRUE(frames_painted(window));
    auto const opened = [&] {
        return view->overflow_panel() && !view->overflow_cells().empty() && gtk_widget_get_mapped(view->overflow_cells().back());
    };

    ASSERT_TRUE(pointer->click(view->more_button()));
    ASSERT_TRUE(pump_until(opened, 60s)) << "the more button opened no panel";
    EXPECT_TRUE(view->host().more_presented());
    ASSERT_TRUE(frames_painted(window));
    auto const picture = velmora::testing::Screenshot::of_window(window);
    ASSERT_TRUE(picture);
    auto const card = rect_in_window(view->overflow_panel());
    ASSERT_GT(card.width, 100);
    EXPECT_LE(card.y + card.height, rect_in_window(view->widget()).y) << "the card is not above the bar";
    velmora::testing::Rgb const plate { 0x1F, 0x1F, 0x1F };
    int off_plate = 0;
    for (int x = card.x; x < card.x + card.width; ++x)
        off_plate += (picture->pixel(x, card.y) != plate) + (picture->pixel(x, card.y + card.height - 1) != plate);
    for (int y = card.y; y < card.y + card.height; ++y)
        off_plate += (picture->pixel(card.x, y) != plate) + (picture->pixel(card.x + card.width - 1, y) != plate);
    EXPECT_EQ(off_plate, 0) << "pixels of the card's edges not of the bar's plate";

    int pressed = 0;
    g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, int* count) -> gboolean {
        *count += event->type == GDK_BUTTON_PRESS;
        return FALSE;
    }), &pressed);
    ASSERT_TRUE(pointer->move_to(page, 10, 10));
    pointer->click();
    ASSERT_TRUE(pump_until([&] { return !view->host().more_presented(); }, 60s)) << "a click beside the panel left it open";
    EXPECT_FALSE(view->overflow_panel());
    EXPECT_EQ(pressed, 0) << "the click that closed the panel reached the page";
    EXPECT_TRUE(chosen.empty()) << "the click that closed the panel picked a tab";

    ASSERT_TRUE(pointer->click(view->more_button()));
    ASSERT_TRUE(pump_until(opened, 60s)) << "the panel did not open again";
    auto const has_keyboard = [&](GtkWidget* widget) { return gtk_window_get_focus(GTK_WINDOW(window)) == widget; };
    ASSERT_TRUE(keyboard->tap("Tab"));
    EXPECT_TRUE(pump_until([&] { return has_keyboard(view->overflow_cells()[1]); }, 60s)) << "Tab left the panel's tabs";
    ASSERT_TRUE(keyboard->tap("Escape"));
    ASSERT_TRUE(pump_until([&] { return !view->host().more_presented(); }, 60s)) << "Escape left the panel open";
    EXPECT_TRUE(has_keyboard(view->more_button())) << "the keyboard did not come back to the more button";

    ASSERT_TRUE(pointer->click(view->more_button()));
    ASSERT_TRUE(pump_until(opened, 60s)) << "the panel did not open a third time";
    view->hold_back(true);
    EXPECT_FALSE(view->overflow_panel()) << "the panel stayed as its bar left the screen";
    EXPECT_TRUE(pump_until([&] { return !view->host().more_presented(); }, 60s)) << "the host never heard the panel close";
    EXPECT_TRUE(chosen.empty());
}

using TabBarViewGuiDeathTest = TabBarViewGui;

// The bar is its widgets', which are the main thread's: a refresh from another thread is a fault
// found at the call, not a bar redrawn behind the main loop's back.
TEST_F(TabBarViewGuiDeathTest, ARefreshFromAnotherThreadEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    view->refresh();
    EXPECT_DEATH(std::thread([&] { view->refresh(); }).join(), "GtkTabBarView::redraw.*not on the thread it belongs to");
}

TEST_F(TabBarViewGui, ABarTheCoreLearnsOfLaterShowsAtTheNextRefresh)
{
    auto later = std::make_shared<testing::FakeCore>();
    gtk::GtkTabBarView bar(later, "b", [](std::int32_t, std::string const&) { });
    EXPECT_FALSE(gtk_widget_get_visible(bar.widget()));
    later->tab_bars["b"] = core->tab_bars["a"];
    later->tab_items["b"] = core->tab_items["a"];
    bar.refresh();
    EXPECT_TRUE(gtk_widget_get_visible(bar.widget()));
    EXPECT_EQ(bar.tab_buttons().size(), 4u);
}

}
}
