#include "gtk/desktop/dialogs/banner_panel.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace velmora::ui::banner_panel_test {
namespace {

GtkWidget* find_button(GtkWidget* root, std::string const& label)
{
    if (GTK_IS_BUTTON(root)) {
        char const* text = gtk_button_get_label(GTK_BUTTON(root));
        if (text && label == text)
            return root;
        if (label.empty() && !text)
            return root;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* item = children; item && !found; item = item->next)
            found = find_button(GTK_WIDGET(item->data), label);
        g_list_free(children);
    }
    return found;
}

void pump(std::chrono::milliseconds duration)
{
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The picture an image in the window shows, if one does.
GdkPixbuf* shown_picture(GtkWidget* root)
{
    if (GTK_IS_IMAGE(root) && gtk_image_get_storage_type(GTK_IMAGE(root)) == GTK_IMAGE_PIXBUF)
        return gtk_image_get_pixbuf(GTK_IMAGE(root));
    GdkPixbuf* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (GList* item = children; item && !found; item = item->next)
            found = shown_picture(GTK_WIDGET(item->data));
        g_list_free(children);
    }
    return found;
}

class BannerPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    std::vector<std::tuple<std::string, bool, std::string>> outcomes;
    BannerPanel panel { [this](std::string const& id, bool dismissed, std::string const& action) {
        outcomes.emplace_back(id, dismissed, action);
    } };
};

TEST_F(BannerPanelTest, ActionsAreReportedAfterTheCardIsGone)
{
    panel.show("b1", "Build finished", "All 12 targets are up to date.",
        { { "open", "Open", platform::DesktopBannerActionStyle::Primary }, { "skip", "" }, { "later", "Later" } }, " DARK ",
        true, "Builder", "/nonexistent/icon.png");
    ASSERT_NE(panel.window(), nullptr);
    pump(std::chrono::milliseconds(300)); // the slide-in ends
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(panel.window()), &width, &height);
    EXPECT_EQ(width, 328);
    ASSERT_EQ(find_button(panel.window(), "skip"), nullptr);
    GtkWidget* open = find_button(panel.window(), "Open");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(find_button(panel.window(), "Later"), nullptr);
    gtk_button_clicked(GTK_BUTTON(open));
    EXPECT_EQ(panel.window(), nullptr);
    EXPECT_EQ(panel.current_id(), "");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], std::make_tuple(std::string("b1"), false, std::string("open")));
}

TEST_F(BannerPanelTest, ReplacingReportsNothingAndCloseIsADismissal)
{
    panel.show("b1", "First", "", {}, "", false, "", "");
    EXPECT_EQ(find_button(panel.window(), ""), nullptr); // not dismissible: no close button
    panel.show("b2", "Second", "", {}, "#fff", true, "", "");
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(panel.current_id(), "b2");
    GtkWidget* close = find_button(panel.window(), "");
    ASSERT_NE(close, nullptr);
    gtk_button_clicked(GTK_BUTTON(close)); // mid-slide
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], std::make_tuple(std::string("b2"), true, std::string()));
    pump(std::chrono::milliseconds(50));
}

TEST_F(BannerPanelTest, TheReportMayShowTheNextBanner)
{
    BannerPanel* self = nullptr;
    BannerPanel chained([&](std::string const& id, bool, std::string const&) {
        self->hide();
        if (id == "first")
            self->show("second", "Next", "", { { "ok", "OK" } }, "", false, "", "");
    });
    self = &chained;
    chained.show("first", "Queue", "", { { "ok", "OK" } }, "", false, "", "");
    gtk_button_clicked(GTK_BUTTON(find_button(chained.window(), "OK")));
    EXPECT_EQ(chained.current_id(), "second");
    ASSERT_NE(chained.window(), nullptr);
    pump(std::chrono::milliseconds(50));
}

// The source's icon file is read and decoded off the main thread: a FIFO named as the icon held
// the banner's show (and every window) until something wrote to it; a picture shows once read.
TEST_F(BannerPanelTest, TheSourcesIconIsReadOffTheMainThread)
{
    velmora::testing::TempDir dir("banner-icon");
    auto const fifo = dir.path() / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opens the FIFO's other end once the show has returned, or after ten seconds: a show that
    // reads the file itself is held in its open until then, and is let go so that it ends too.
    std::mutex returned_mutex;
    std::condition_variable returned_changed;
    bool returned = false;
    bool held = false;
    std::thread release([&] {
        {
            std::unique_lock lock(returned_mutex);
            held = !returned_changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
        }
        int const fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    panel.show("b1", "From a FIFO", "", {}, "", true, "Builder", fifo.string());
    {
        std::lock_guard lock(returned_mutex);
        returned = true;
    }
    returned_changed.notify_one();
    release.join();
    EXPECT_FALSE(held) << "the show waited for the icon's file";

    auto* drawn = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 64);
    gdk_pixbuf_fill(drawn, 0x2050c0ff);
    gdk_pixbuf_save(drawn, (dir.path() / "icon.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(drawn);
    panel.show("b2", "From a picture", "", {}, "", true, "Builder", (dir.path() / "icon.png").string());
    ASSERT_TRUE(velmora::testing::pump_until([&] { return panel.window() && shown_picture(panel.window()); }));
    EXPECT_EQ(gdk_pixbuf_get_width(shown_picture(panel.window())), 36);
}

}
}
