// The control-session indicator: a frame and a capsule over the main window while a session
// runs; its Stop button asks for the end, and hiding takes both away.

#include "gtk/shell/views/control_session_indicator.h"

#include <velmora/platform/main_thread.h>

#include <gtest/gtest.h>

namespace velmora::ui {
namespace {

TEST(ControlSessionIndicator, ShowsOverTheWindowStopsOnRequestAndHides)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    platform::mark_main_thread();
    int stops = 0;
    ControlSessionIndicator indicator([&] { ++stops; });
    EXPECT_FALSE(indicator.show(nullptr));

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_widget_show_all(window);
    ASSERT_TRUE(indicator.show(GTK_WINDOW(window)));
    ASSERT_TRUE(indicator.capsule());
    EXPECT_TRUE(gtk_widget_get_visible(indicator.capsule()));

    GtkWidget* stop = nullptr;
    std::function<void(GtkWidget*)> find = [&](GtkWidget* widget) {
        if (std::string("velmora-control-session-stop") == gtk_widget_get_name(widget))
            stop = widget;
        if (GTK_IS_CONTAINER(widget))
            gtk_container_foreach(GTK_CONTAINER(widget), [](GtkWidget* child, gpointer f) {
                (*static_cast<std::function<void(GtkWidget*)>*>(f))(child);
            }, &find);
    };
    find(indicator.capsule());
    ASSERT_TRUE(stop);
    gtk_button_clicked(GTK_BUTTON(stop));
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(indicator.shown()) << "the core takes the indicator away when the session has ended";

    indicator.hide();
    EXPECT_FALSE(indicator.shown());
    EXPECT_FALSE(indicator.capsule());
    // Showing again after a window went away starts afresh.
    gtk_widget_destroy(window);
    EXPECT_FALSE(indicator.show(nullptr));
}

}
}
