// A tooltip over a page, under the real pointer moved through the X server's test extension, in
// a window an embedding host builds after starting the GTK user interface, with no mini-app
// window opened before it: once the tooltip went, the page shows as it did before, where the
// rectangle the tooltip covered stayed in the window's background until the page next drew.

#include <velmora/ui/gtk/app/gtk_ui.h>

#include <velmora/testing/main_loop.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/x_pointer.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

using velmora::testing::pump_until;
using velmora::testing::Screenshot;
using velmora::testing::XPointer;

namespace {

GtkWindow* shown_tooltip()
{
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (gtk_window_get_type_hint(GTK_WINDOW(item->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP
            && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            found = GTK_WINDOW(item->data);
    g_list_free(windows);
    return found;
}

// Where the page is in a picture of its window.
velmora::testing::PixelRect page_area(GtkWidget* page)
{
    int page_x = 0, page_y = 0, window_x = 0, window_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(page), &page_x, &page_y);
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(page)), &window_x, &window_y);
    return { page_x - window_x, page_y - window_y, gtk_widget_get_allocated_width(page), gtk_widget_get_allocated_height(page) };
}

// The pixels of the page's area that differ in the two pictures by more than a screen's noise.
int differing_pixels(Screenshot const& a, Screenshot const& b, velmora::testing::PixelRect area)
{
    if (a.width() != b.width() || a.height() != b.height())
        return area.width * area.height;
    int changed = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) {
            auto const p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::max({ std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b) }) > 4)
                ++changed;
        }
    return changed;
}

}

TEST(LeavingTooltip, NothingOfATooltipStaysOnTheHostsPageOnceItWent)
{
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    std::string why;
    auto const pointer = XPointer::of_default_display(XPointer::Settle::pump_main_loop, &why);
    ASSERT_TRUE(pointer) << why;
    // The host starts the user interface before its first window, as the application does.
    auto const ui = velmora::ui::make_gtk_ui();

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* titlebar = gtk_header_bar_new();
    auto* button = gtk_button_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, "A tooltip long enough to stand well over the page below");
    gtk_header_bar_pack_start(GTK_HEADER_BAR(titlebar), button);
    gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    auto* page = webkit_web_view_new();
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(page),
        "<html><body style='margin:0;background:#2f6fb0;height:100vh'></body></html>", "about:blank");
    gtk_container_add(GTK_CONTAINER(window), page);
    gtk_widget_show_all(window);

    // The page drew once its whole area shows its colour.
    auto const page_drawn = [&] {
        auto const shot = Screenshot::of_window(page);
        auto const area = page_area(page);
        if (!shot || area.width < 100 || area.height < 100)
            return false;
        auto const colours = shot->colours(area);
        auto const blue = colours.find({ 0x2f, 0x6f, 0xb0 });
        return blue != colours.end() && blue->second == area.width * area.height;
    };
    ASSERT_TRUE(pump_until(page_drawn)) << "the page never drew";
    auto const before = Screenshot::of_window(page);
    ASSERT_TRUE(before);

    // The pointer rests on the button until its tooltip stands over the page.
    ASSERT_TRUE(pointer->hover(button));
    ASSERT_TRUE(pump_until([] { return shown_tooltip() != nullptr; })) << "no tooltip showed";
    // It stands over the page once it drew there.
    ASSERT_TRUE(pump_until([&] {
        auto const covered = Screenshot::of_window(page);
        return covered && differing_pixels(*before, *covered, page_area(page)) > 0;
    })) << "the tooltip stood nowhere over the page";

    // The pointer leaves the button for the page's far corner, which takes the tooltip away.
    ASSERT_TRUE(pointer->move_to(page, gtk_widget_get_allocated_width(page) - 10, gtk_widget_get_allocated_height(page) - 10));
    ASSERT_TRUE(pump_until([&] { return shown_tooltip() == nullptr; })) << "the tooltip never went";
    // The page itself never draws again: only the window's redraw brings back what the tooltip
    // covered, and this watches long enough for a queued one.
    bool const restored = pump_until([&] {
        auto const after = Screenshot::of_window(page);
        return after && differing_pixels(*before, *after, page_area(page)) == 0;
    }, std::chrono::seconds(10));
    auto const after = Screenshot::of_window(page);
    ASSERT_TRUE(after);
    EXPECT_TRUE(restored) << differing_pixels(*before, *after, page_area(page)) << " pixels of the page differ from its picture before";
    gtk_widget_destroy(window);
}
