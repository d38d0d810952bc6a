// Windows in a scheme of their own, side by side in one process whose theme is dark: each
// window's menu bar, and the menu it opens, are drawn in the window's scheme, and a window given
// none keeps the theme's.

#include "gtk/desktop/windows/window_scheme.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/screenshot.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>

namespace velmora::ui::desktop {
namespace {

using namespace std::chrono_literals;
using velmora::testing::pump_until;
using velmora::testing::relative_luminance;
using velmora::testing::Screenshot;

// Until the window has painted a few frames since now, so that what it shows is on screen.
bool frames_painted(GtkWidget* window)
{
    auto* clock = gtk_widget_get_frame_clock(window);
    if (!clock)
        return false;
    int painted = 0;
    auto const handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }), &painted);
    bool const done = pump_until([&] {
        gtk_widget_queue_draw(window);
        return painted >= 3;
    }, 60s);
    g_signal_handler_disconnect(clock, handler);
    gdk_display_sync(gtk_widget_get_display(window));
    return done;
}

// A window with a menu bar of one menu, "File", holding one item.
struct MenuWindow {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* title = gtk_menu_item_new_with_label("File");
    GtkWidget* menu = gtk_menu_new();

    explicit MenuWindow(int x)
    {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_label("Quit Everything Now"));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
        gtk_window_move(GTK_WINDOW(window), x, 0);
        gtk_widget_show_all(window);
    }
    ~MenuWindow() { gtk_widget_destroy(window); }

    // The ground of the menu bar, and of the menu once it is open.
    std::optional<double> bar_luminance() const
    {
        auto const shown = Screenshot::of_window(window);
        if (!shown)
            return std::nullopt;
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(bar, window, 0, 0, &x, &y);
        return relative_luminance(shown->most_common({ x, y, gtk_widget_get_allocated_width(bar), gtk_widget_get_allocated_height(bar) }));
    }
    std::optional<double> menu_luminance() const
    {
        auto const shown = Screenshot::of_window(menu);
        return shown ? std::optional(relative_luminance(shown->most_common(shown->whole()))) : std::nullopt;
    }
};

TEST(WindowSchemeGui, EachWindowsMenuBarAndMenuTakeItsOwnSchemeInADarkAndALightTheme)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    MenuWindow light(0), dark(320), themed(640);
    set_window_scheme(GTK_WINDOW(light.window), false);
    set_window_scheme(GTK_WINDOW(dark.window), true);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(light.bar) && gtk_widget_get_mapped(dark.bar) && gtk_widget_get_mapped(themed.bar); }, 60s));
    struct Case {
        char const* name;
        MenuWindow* window;
        std::optional<bool> dark;
    };
    for (bool const theme_dark : { true, false }) {
        SCOPED_TRACE(theme_dark ? "dark theme" : "light theme");
        g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", theme_dark, nullptr);
        for (auto const& [name, window, dark_scheme] : { Case { "light", &light, false }, Case { "dark", &dark, true }, Case { "no scheme", &themed, {} } }) {
            SCOPED_TRACE(name);
            bool const drawn_dark = dark_scheme.value_or(theme_dark);
            auto const expect_scheme = [&](std::optional<double> luminance) {
                ASSERT_TRUE(luminance);
                if (drawn_dark)
                    EXPECT_LE(*luminance, 0.1);
                else
                    EXPECT_GE(*luminance, 0.7);
            };
            ASSERT_TRUE(frames_painted(window->window));
            expect_scheme(window->bar_luminance());
            // The menu opens from its title, as a click on it opens it.
            gtk_menu_shell_select_item(GTK_MENU_SHELL(window->bar), window->title);
            ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window->menu); }, 60s));
            ASSERT_TRUE(frames_painted(gtk_widget_get_toplevel(window->menu)));
            expect_scheme(window->menu_luminance());
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(window->bar));
            ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window->menu); }, 60s));
        }
    }
}

}
}
