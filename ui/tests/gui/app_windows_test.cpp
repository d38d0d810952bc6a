// The application's windows as automation sees them, on a real GTK window holding a web page:
// the list, the raise and the picture, whose page area must show the page itself.

#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/gtk/app/input.h>

#include <velmora/testing/window_manager.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::ui::app_windows_test {
namespace {

using namespace platform;

bool pump(std::chrono::milliseconds at_most, std::function<bool()> const& until)
{
    auto end = std::chrono::steady_clock::now() + at_most;
    while (!until()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

template<typename T>
std::expected<T, PlatformError> await(auto&& start)
{
    std::optional<std::expected<T, PlatformError>> answer;
    start([&](std::expected<T, PlatformError> value) { answer = std::move(value); });
    if (!pump(std::chrono::seconds(10), [&] { return answer.has_value(); }))
        return std::unexpected(PlatformError::platform("no answer"));
    return std::move(*answer);
}

class AppWindowsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Only this test process runs WebKit without its sandbox (containers refuse it).
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    }
    void SetUp() override
    {
        // The window opens under a window manager, as on a person's desktop.
        auto started = velmora::testing::WindowManager::start();
        ASSERT_TRUE(started) << started.error();
        manager = std::move(*started);
        mark_main_thread();
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), "page window");
        gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
        auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        auto* label = gtk_label_new("native bar");
        gtk_widget_set_size_request(label, 320, 40);
        view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer loaded) {
            if (event == WEBKIT_LOAD_FINISHED)
                *static_cast<bool*>(loaded) = true;
        }),
            &loaded);
        webkit_web_view_load_html(view, "<html><body style='margin:0;background:#00c000'></body></html>", "about:blank");
        gtk_widget_show_all(window);
        ASSERT_TRUE(pump(std::chrono::seconds(20), [&] { return loaded && gtk_widget_get_allocated_height(GTK_WIDGET(view)) > 100; }));
        id = window_id_for_title("page window").value_or("");
        ASSERT_FALSE(id.empty());
    }
    void TearDown() override
    {
        gtk_widget_destroy(window);
        pump(std::chrono::milliseconds(50), [] { return false; });
    }

    std::unique_ptr<velmora::testing::WindowManager> manager;
    std::shared_ptr<AppScreenshot> windows = make_gtk_app_screenshot();
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded = false;
    std::string id;
};

TEST_F(AppWindowsTest, TheWindowIsListedWithItsContentSizeAndRaised)
{
    auto listed = await<std::vector<WindowInfo>>([&](auto done) { windows->list_app_windows(std::move(done)); });
    ASSERT_TRUE(listed) << listed.error().to_string();
    auto entry = pick_app_window(*listed, id);
    ASSERT_TRUE(entry) << to_json(*listed);
    EXPECT_EQ(entry->title, "page window");
    EXPECT_TRUE(entry->visible);
    EXPECT_EQ(entry->width, std::uint32_t(gtk_widget_get_allocated_width(gtk_bin_get_child(GTK_BIN(window)))));
    EXPECT_GT(entry->height, 100u);

    auto raised = await<WindowInfo>([&](auto done) { windows->bring_app_window_to_front(id, true, std::move(done)); });
    ASSERT_TRUE(raised) << raised.error().to_string();
    EXPECT_EQ(raised->id, id);

    auto other = await<WindowInfo>([&](auto done) { windows->bring_app_window_to_front("987654", true, std::move(done)); });
    EXPECT_EQ(other.error(), PlatformError::invalid_parameter("window id does not belong to this app: 987654"));
}

TEST_F(AppWindowsTest, ThePictureHoldsTheWebPage)
{
    auto png = await<std::string>([&](auto done) { windows->take_app_screenshot(id, std::move(done)); });
    ASSERT_TRUE(png) << png.error().to_string();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(png->data()), png->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(picture, nullptr);
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    EXPECT_EQ(gdk_pixbuf_get_width(picture), gtk_widget_get_allocated_width(content));
    EXPECT_EQ(gdk_pixbuf_get_height(picture), gtk_widget_get_allocated_height(content));

    // The middle of the page's area has the page's own colour.
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view), content, gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2,
        gtk_widget_get_allocated_height(GTK_WIDGET(view)) / 2, &x, &y);
    guchar const* pixel = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture)
        + x * gdk_pixbuf_get_n_channels(picture);
    EXPECT_EQ(int(pixel[0]), 0x00);
    EXPECT_EQ(int(pixel[1]), 0xc0);
    EXPECT_EQ(int(pixel[2]), 0x00);
    g_object_unref(loader);

    auto bad = await<std::string>([&](auto done) { windows->take_app_screenshot("x", std::move(done)); });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), PlatformError::Kind::InvalidParameter);
}

// A picture asked for while a size change waits for the toolkit's next frame shows the window
// laid out for it: drawn at once, the window's content was still waiting for its allocation,
// which the toolkit refuses to draw (a critical warning, and none of the native part drawn).
TEST_F(AppWindowsTest, APictureTakenWhileASizeChangeWaitsShowsTheWindowLaidOut)
{
    int criticals = 0;
    auto const handler = g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL),
        [](gchar const*, GLogLevelFlags, gchar const*, gpointer count) { ++*static_cast<int*>(count); }, &criticals);
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(content));
    GtkWidget* bar = GTK_WIDGET(children->data);
    g_list_free(children);
    // The bar above the page grows; the picture is asked for before the window is laid out again.
    gtk_widget_set_size_request(bar, 320, 80);
    auto png = await<std::string>([&](auto done) { windows->take_app_screenshot(id, std::move(done)); });
    g_log_remove_handler("Gtk", handler);
    ASSERT_TRUE(png) << png.error().to_string();
    EXPECT_EQ(criticals, 0);
    EXPECT_EQ(gtk_widget_get_allocated_height(bar), 80);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(png->data()), png->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), gtk_widget_get_allocated_height(content));
    g_object_unref(loader);
}

}

}
